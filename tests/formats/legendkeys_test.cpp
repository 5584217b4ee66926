// The presentation keys of legend layer lines applied to a layer.

#include "formats/geolegendkeys.h"

#include "foundation/strings.h"
#include "geodata/geodata.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>
#include <functional>
#include <string>
#include <vector>

using testtext::u8;

namespace {

// The items of a layer line written as it stands in a legend file after "layer = ".
TStringList itemsOf(const QString& text)
{
    QString keyword;
    TStringList items;
    // Prefixing "layer = " makes the text a whole legend line, so the parser fills keyword with
    // "layer", which is dropped, and items with the key=value pieces; as the cases show, a quoted
    // value such as pattern="x,y" stays one item with its comma.
    strings_parseKeywordLine(QStringLiteral("layer = ") + text, keyword, items, KeywordLineStyle::Legend);
    return items;
}

// A geo set with one group from before the legend ("N") and the two groups the legend defined: its
// group "N" became "N_1", its group "Other" kept its name. Group base 1.
struct Scene {
    TGeoSet geoSet;
    // Each entry is old=new: the legend's group "N" is now named "N_1" in the set and "Other"
    // keeps its name, so a line naming the legend's groups, by name or by index, must land on
    // those set groups.
    TStringList groupMap{QStringLiteral("N=N_1"), QStringLiteral("Other=Other")};
    // With base 1, the cases show that groupindex=0 picks the first map entry (set group 1) and
    // groupindex=1 the second (set group 2); an index that reaches the map's count, or a negative
    // one, gives -1.
    int groupBase = 1;

    Scene()
    {
        // The set is reset first, so the three groups pushed below sit at indexes 0, 1 and 2, the
        // numbers the group cases expect.
        geoData_initGeoSet(geoSet);
        // The pre-legend "N" at index 0 lets the cases prove that group=n resolves through the map
        // to "N_1" at index 1, not to the same-named older group.
        for (const char* name : {"N", "N_1", "Other"}) {
            TLayerGroup g;
            g.groupName = QString::fromLatin1(name);
            geoSet.aGroups.push_back(g);
        }
    }

    // Appends a layer with the layer defaults; returns its index.
    int addLayer(int groupIndex = -1)
    {
        // The layer is filled with the library's defaults, so fields a line leaves alone show what
        // those defaults are.
        const int i = geoData_addLayer(geoSet);
        // A groupIndex of -1 means the layer is in no group; the cohesion test passes other values
        // to place earlier layers in groups.
        geoSet.aLayers[size_t(i)].groupIndex = groupIndex;
        return i;
    }

    // Returns a reference into geoSet so the check reads the layer exactly as the keys left it.
    const TLayer& apply(int layerIndex, const QString& line)
    {
        // The items are parsed fresh on each call; groupBase and groupMap are the same for every
        // case.
        geoLegend_applyLayerKeys(geoSet, layerIndex, itemsOf(line), groupBase, groupMap);
        return geoSet.aLayers[size_t(layerIndex)];
    }
};

struct KeyCase {
    std::string line;
    // A prepare that sets a field away from its default shows whether a key, or its absence,
    // changes the field or leaves it.
    std::function<void(TLayer&)> prepare;  // runs on the fresh layer before the keys; may be empty
    std::function<void(const TLayer&)> check;
};

TEST(LegendLayerKeys, setsTheLayerFieldsAsTheKeysSay)
{
    // Each entry pairs one legend line with the fields it must set; the comments beside the lines
    // give the rule each case shows.
    const KeyCase cases[] = {
        // flags
        {"display=0", {}, [](const TLayer& l) { EXPECT_FALSE(l.isDisplay); }},
        {"DISPLAY=0", {}, [](const TLayer& l) { EXPECT_FALSE(l.isDisplay); }},  // keys fold A to Z
        {"display= 0", {}, [](const TLayer& l) { EXPECT_TRUE(l.isDisplay); }},  // a blank counts
        {"display=no", [](TLayer& l) { l.isDisplay = false; }, [](const TLayer& l) { EXPECT_TRUE(l.isDisplay); }},
        {"display=0, display=1", {}, [](const TLayer& l) { EXPECT_FALSE(l.isDisplay); }},  // the first counts
        {"readonly=1", {}, [](const TLayer& l) { EXPECT_TRUE(l.isReadOnlyData); }},
        {"readonly=0", [](TLayer& l) { l.isReadOnlyData = true; },
         [](const TLayer& l) { EXPECT_FALSE(l.isReadOnlyData); }},
        {"readonly=yes", [](TLayer& l) { l.isReadOnlyData = true; },
         [](const TLayer& l) { EXPECT_TRUE(l.isReadOnlyData); }},
        {"", [](TLayer& l) { l.isReadOnlyData = true; }, [](const TLayer& l) { EXPECT_TRUE(l.isReadOnlyData); }},
        {"isSelectable=0", {},
         [](const TLayer& l) {
             EXPECT_FALSE(l.isSelectable);
             // With no isSnapable key, isSnapable copies the value isSelectable got; the next
             // cases show that an explicit or empty isSnapable is applied after that copy.
             EXPECT_FALSE(l.isSnapable);  // takes the value of isSelectable
         }},
        {"isSelectable=0, isSnapable=1", {},
         [](const TLayer& l) {
             EXPECT_FALSE(l.isSelectable);
             EXPECT_TRUE(l.isSnapable);
         }},
        {"isSelectable=0, isSnapable=", {}, [](const TLayer& l) { EXPECT_FALSE(l.isSnapable); }},
        {"isSnapable=0", {},
         [](const TLayer& l) {
             EXPECT_TRUE(l.isSelectable);
             EXPECT_FALSE(l.isSnapable);
         }},
        {"isSnapable=x", [](TLayer& l) { l.isSnapable = false; }, [](const TLayer& l) { EXPECT_TRUE(l.isSnapable); }},
        {"isHidden=1, isForegroundDrawLayer=1, isDynamicDrawLayer=1, isTransform=1, isRelax=1", {},
         [](const TLayer& l) {
             EXPECT_TRUE(l.isHidden);
             EXPECT_TRUE(l.isForegroundDrawLayer);
             EXPECT_TRUE(l.isDynamicDrawLayer);
             EXPECT_TRUE(l.isTransformEnabled);
             EXPECT_TRUE(l.isRelaxDraw);
         }},
        {"isHidden=true, isRelax=2",
         [](TLayer& l) {
             l.isHidden = true;
             l.isRelaxDraw = true;
             l.isTransformEnabled = true;
         },
         [](const TLayer& l) {
             // These flags are true only for "1": "true" and "2" clear them, and isTransform,
             // absent here, clears the value prepare set.
             EXPECT_FALSE(l.isHidden);
             EXPECT_FALSE(l.isRelaxDraw);
             EXPECT_FALSE(l.isTransformEnabled);
         }},
        // a query layer can be neither edited nor picked, whatever the line says
        {"readonly=0, isSelectable=1, isSnapable=1", [](TLayer& l) { l.isQueryLayer = true; },
         [](const TLayer& l) {
             // readonly=0 and the two picking keys are overridden because prepare marked the layer
             // as a query layer.
             EXPECT_TRUE(l.isReadOnlyData);
             EXPECT_FALSE(l.isSelectable);
             EXPECT_FALSE(l.isSnapable);
         }},
        // joins: text, an absent key empties the field
        {"JOINTABLENAME=t, joincollink1=a, JOINCOLLINK2=b, DATACOLLINK1=c",
         [](TLayer& l) { l.dataColLink2 = "old"; },
         [](const TLayer& l) {
             EXPECT_EQ(u8(l.joinTablename), "t");
             EXPECT_EQ(u8(l.joinColLink1), "a");
             EXPECT_EQ(u8(l.joinColLink2), "b");
             EXPECT_EQ(u8(l.dataColLink1), "c");
             // The "old" value from prepare is gone because DATACOLLINK2 is not on the line.
             EXPECT_EQ(u8(l.dataColLink2), "");
         }},
        // default symbology
        {"color=255, width=2, fillcolor=7, style=3, pattern=\"x,y\"", {},
         [](const TLayer& l) {
             const TSymbology& s = l.defaultSymbology;
             EXPECT_EQ(s.color, 255);
             EXPECT_EQ(s.width, 2);
             EXPECT_EQ(s.fillColor, 7);
             EXPECT_EQ(s.style, 3);
             EXPECT_EQ(u8(s.pattern), "x,y");
             // lineTopColor -1, lineTopWidth 1 and a point distance of 1000 are what these fields
             // hold when their keys are absent.
             EXPECT_EQ(s.lineTopColor, -1);
             EXPECT_EQ(s.lineTopWidth, 1);
             EXPECT_EQ(s.symbLinePointDist, 1000);
             // Each point symbol of the symbology, the plain point and the line's start, end and
             // other points, copies color, width and fillcolor.
             EXPECT_EQ(s.symbPoint.pointColor, 255);  // point symbols take the line colour
             EXPECT_EQ(s.symbLineStartPoint.pointColor, 255);
             EXPECT_EQ(s.symbLineEndPoint.pointWidth, 2);
             EXPECT_EQ(s.symbLineEndPoint.pointFillColor, 7);
             EXPECT_DOUBLE_EQ(s.symbLinePoint.pointBlockScale, 1.0);
             EXPECT_DOUBLE_EQ(s.symbPoint.pointSize, 0.0);
             EXPECT_EQ(s.symbPoint.pointFontSymbol1, 65);  // absent glyph keys leave the fields
             EXPECT_EQ(l.labelColor, 255);                 // labels take the line colour
         }},
        {"color=255, pointColor_ls=9, pointSize_le=\"2,5\", lineTopColor=4, LINESYMBDIST=500, pointFontName1=Sym, "
         "pointFontSymbol2_lp=70, pointBlockName=B, pointBlockScale=0.5",
         {},
         [](const TLayer& l) {
             const TSymbology& s = l.defaultSymbology;
             // The suffix _ls applies a key to the line's start point only, so the middle point
             // keeps the copied colour 255.
             EXPECT_EQ(s.symbLineStartPoint.pointColor, 9);
             EXPECT_EQ(s.symbLineMiddlePoint.pointColor, 255);
             // The quoted "2,5" is read with a decimal comma as 2.5; _le targets the line's end
             // point.
             EXPECT_DOUBLE_EQ(s.symbLineEndPoint.pointSize, 2.5);
             EXPECT_EQ(s.lineTopColor, 4);
             EXPECT_EQ(s.symbLinePointDist, 500);
             EXPECT_EQ(u8(s.symbPoint.pointFontName1), "Sym");
             // A key without a suffix, such as pointFontName1, sets only the plain point symbol,
             // so the start point's font name stays empty.
             EXPECT_EQ(u8(s.symbLineStartPoint.pointFontName1), "");
             // The suffix _lp targets symbLinePoint; here the key is pointFontSymbol2.
             EXPECT_EQ(s.symbLinePoint.pointFontSymbol2, 70);
             EXPECT_EQ(u8(s.symbPoint.pointBlockName), "B");
             EXPECT_DOUBLE_EQ(s.symbPoint.pointBlockScale, 0.5);
         }},
        {"color=", [](TLayer& l) { l.defaultSymbology.color = 42; },
         [](const TLayer& l) { EXPECT_EQ(l.defaultSymbology.color, 42); }},  // only when present
        // categories
        {"CATCOLNAME1=kind, CATCOLVALUE1=1, CATCOLDESCR1=main, CATCOLVALUE2=2, CATCOLVALUE4=4, CATCOLDESCR4=x, "
         "color=255, color1=65280, color2=12, pointFontName12=Sym, pointSize2_le=3, color4=99",
         {},
         [](const TLayer& l) {
             EXPECT_EQ(u8(l.categoryColName1), "kind");
             // Values are read from CATCOLVALUE1 upward and stop at the first gap: 1 and 2 are
             // kept, 3 is missing, so CATCOLVALUE4 and CATCOLDESCR4 are ignored.
             EXPECT_EQ(u8(l.categoryStrings), (std::vector<std::string>{"1", "2"}));
             // Each kept value gets a description, empty where its CATCOLDESCR key is absent.
             EXPECT_EQ(u8(l.categoryStringsDescr), (std::vector<std::string>{"main", ""}));
             // One symbology per kept category; color4=99 has no category and makes no entry.
             ASSERT_EQ(l.aCategorySymbologies.size(), 2u);
             EXPECT_EQ(l.aCategorySymbologies[0].color, 65280);
             // Category 1 copies its colour into its point symbols, as the default symbology does.
             EXPECT_EQ(l.aCategorySymbologies[0].symbPoint.pointColor, 65280);
             EXPECT_EQ(l.aCategorySymbologies[1].color, 12);
             // In pointFontName12 the trailing 2 is the category and the rest names the field, so
             // category 2's plain point gets font name "Sym"; pointSize2_le likewise sets its end
             // point size.
             EXPECT_EQ(u8(l.aCategorySymbologies[1].symbPoint.pointFontName1), "Sym");
             EXPECT_DOUBLE_EQ(l.aCategorySymbologies[1].symbLineEndPoint.pointSize, 3.0);
             // Unlike the default symbology, a category's width is 0 when absent, while
             // lineTopColor still starts at -1.
             EXPECT_EQ(l.aCategorySymbologies[1].width, 0);  // a new entry starts zeroed
             EXPECT_EQ(l.aCategorySymbologies[1].lineTopColor, -1);
             // Category keys leave the default symbology with the plain color key's value.
             EXPECT_EQ(l.defaultSymbology.color, 255);
         }},
        {"CATCOLVALUE1=<nullvalue>, CATCOLVALUE2=a", {},
         [](const TLayer& l) { EXPECT_EQ(u8(l.categoryStrings), (std::vector<std::string>{"", "a"})); }},
        {"CATCOLVALUE2=a", {},
         [](const TLayer& l) {
             // Without CATCOLVALUE1 the list never starts, so no categories and no symbologies.
             EXPECT_EQ(l.categoryStrings.count(), 0);
             EXPECT_TRUE(l.aCategorySymbologies.empty());
         }},
        // scales and print mode
        {"maxScale=1000, minScale=abc", [](TLayer& l) { l.minScale = 7; },
         [](const TLayer& l) {
             EXPECT_EQ(l.maxScale, 1000);
             // A value that is not a number is read as 0 and replaces the 7 set by prepare.
             EXPECT_EQ(l.minScale, 0);
         }},
        {"", [](TLayer& l) { l.maxScale = 500; }, [](const TLayer& l) { EXPECT_EQ(l.maxScale, 500); }},
        {"scaleindependant=1", {}, [](const TLayer& l) { EXPECT_DOUBLE_EQ(l.fixedScalePixelToMeter, 15.0); }},
        {"scaleindependant=2", [](TLayer& l) { l.fixedScalePixelToMeter = 15; },
         [](const TLayer& l) { EXPECT_DOUBLE_EQ(l.fixedScalePixelToMeter, 0.0); }},
        {"printMode=7", {}, [](const TLayer& l) { EXPECT_EQ(l.printMode, 1); }},
        {"printMode=0", {}, [](const TLayer& l) { EXPECT_EQ(l.printMode, 1); }},
        {"printMode=3", {}, [](const TLayer& l) { EXPECT_EQ(l.printMode, 3); }},
        {"printMode=2", {}, [](const TLayer& l) { EXPECT_EQ(l.printMode, 2); }},
        {"", [](TLayer& l) { l.printMode = 3; }, [](const TLayer& l) { EXPECT_EQ(l.printMode, 1); }},
        {"useCadScales=0, REFSCALE=500, MINPIXELSIZE=2, maxpixelsize=9", {},
         [](const TLayer& l) {
             // These four keys are taken as written; REFSCALE, MINPIXELSIZE and maxpixelsize show
             // that key case does not matter.
             EXPECT_FALSE(l.doUseCadScales);
             EXPECT_EQ(l.referenceScale, 500);
             EXPECT_EQ(l.minPixelSize, 2);
             EXPECT_EQ(l.maxPixelSize, 9);
         }},
        // point rotation, coordinates and labels
        {"pointRot=rot, pointRotMode=2, pointRotOffset=\"1,5\", POINTXCOORD=e, POINTYCOORD=n", {},
         [](const TLayer& l) {
             EXPECT_EQ(u8(l.pointRotColName), "rot");
             EXPECT_EQ(l.pointRotMode, 2);
             // "1,5" is a decimal comma, read as 1.5.
             EXPECT_DOUBLE_EQ(l.pointRotOffset, 1.5);
             EXPECT_EQ(u8(l.pointXCoordName), "e");
             EXPECT_EQ(u8(l.pointYCoordName), "n");
             // With no labelAngle key the label angle column copies pointRot; the next case shows
             // that an empty labelAngle= clears it instead.
             EXPECT_EQ(u8(l.labelAngleColName), "rot");  // labels turn with the points
         }},
        {"pointRot=rot, labelAngle=", {}, [](const TLayer& l) { EXPECT_EQ(u8(l.labelAngleColName), ""); }},
        {"pointRot=rot, labelAngle=ang", {}, [](const TLayer& l) { EXPECT_EQ(u8(l.labelAngleColName), "ang"); }},
        {"labelText=name, labelFormatString=%s m, labelJust=j, labelSize=s, labelFontCol=f, labelJustStr=CM, "
         "labelRotOffset=90, labelMaxScale=2000, labelColorSameAsSymbol=1",
         {},
         [](const TLayer& l) {
             EXPECT_EQ(u8(l.labelTextColName), "name");
             EXPECT_EQ(u8(l.labelFormatString), "%s m");
             EXPECT_EQ(u8(l.labelJustColName), "j");
             EXPECT_EQ(u8(l.labelSizeColName), "s");
             EXPECT_EQ(u8(l.labelFontColName), "f");
             EXPECT_EQ(u8(l.labelJustStr), "CM");
             EXPECT_DOUBLE_EQ(l.labelRotOffset, 90.0);
             EXPECT_EQ(l.labelMaxScale, 2000);
             EXPECT_TRUE(l.labelColorSameAsSymbol);
             // labelPosition is -1 when its key is absent.
             EXPECT_EQ(l.labelPosition, -1);
         }},
        {"labelPosition=4, labelXOffset=\"1,5\", labelYOffset=-2, labelheight=3.25, labelfont=Arial, labelstyle=B, "
         "labelTextBorder=1, labelcolor=7, color=255",
         {},
         [](const TLayer& l) {
             EXPECT_EQ(l.labelPosition, 4);
             EXPECT_DOUBLE_EQ(l.labelXOffset, 1.5);
             EXPECT_DOUBLE_EQ(l.labelYOffset, -2.0);
             EXPECT_DOUBLE_EQ(l.labelHeight, 3.25);
             EXPECT_EQ(u8(l.labelFontName), "Arial");
             EXPECT_EQ(u8(l.labelFontStyle), "B");
             EXPECT_EQ(u8(l.labelTextBorder), "1");
             // labelcolor is applied after color's copy into labelColor, so 7 wins over 255.
             EXPECT_EQ(l.labelColor, 7);
         }},
        {"labelfont=, labelheight=",
         [](TLayer& l) {
             l.labelFontName = "Keep";
             l.labelHeight = 2.5;
             l.labelXOffset = 1;
         },
         [](const TLayer& l) {
             // Empty values keep the prepared font name and height, and the absent labelXOffset
             // keeps 1, unlike the join keys, which are cleared when absent.
             EXPECT_EQ(u8(l.labelFontName), "Keep");
             EXPECT_DOUBLE_EQ(l.labelHeight, 2.5);
             EXPECT_DOUBLE_EQ(l.labelXOffset, 1.0);
         }},
        {"labelIsReadableAngle=0", [](TLayer& l) { l.labelIsReadableAngle = true; },
         [](const TLayer& l) { EXPECT_TRUE(l.labelIsReadableAngle); }},
        {"labelIsReadableAngle=1", {}, [](const TLayer& l) { EXPECT_TRUE(l.labelIsReadableAngle); }},
        {"gridRasterSize=\"2,5\"", {}, [](const TLayer& l) { EXPECT_DOUBLE_EQ(l.gridRasterSize, 2.5); }},
        {"gridRasterSize=", [](TLayer& l) { l.gridRasterSize = 4; },
         [](const TLayer& l) { EXPECT_DOUBLE_EQ(l.gridRasterSize, 4.0); }},
        // groups: base 1, the legend's "N" is group 1 ("N_1"), its "Other" group 2
        {"groupindex=0", {}, [](const TLayer& l) { EXPECT_EQ(l.groupIndex, 1); }},
        {"groupindex=1", {}, [](const TLayer& l) { EXPECT_EQ(l.groupIndex, 2); }},
        {"groupindex=2", {}, [](const TLayer& l) { EXPECT_EQ(l.groupIndex, -1); }},  // reaches the count
        {"groupindex=-3", {}, [](const TLayer& l) { EXPECT_EQ(l.groupIndex, -1); }},
        {"groupindex=", [](TLayer& l) { l.groupIndex = 2; }, [](const TLayer& l) { EXPECT_EQ(l.groupIndex, 2); }},
        {"group=n", {}, [](const TLayer& l) { EXPECT_EQ(l.groupIndex, 1); }},  // the legend's N, not the old one
        {"group=OTHER", {}, [](const TLayer& l) { EXPECT_EQ(l.groupIndex, 2); }},
        {"group=Missing", [](TLayer& l) { l.groupIndex = 2; }, [](const TLayer& l) { EXPECT_EQ(l.groupIndex, -1); }},
        {"groupindex=1, group=N", {}, [](const TLayer& l) { EXPECT_EQ(l.groupIndex, 1); }},  // group wins
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.line);
        // A fresh Scene per case keeps a case's prepared fields and groups from reaching the next
        // one; SCOPED_TRACE names the failing line.
        Scene scene;
        const int i = scene.addLayer();
        // prepare runs after addLayer so it overrides a default rather than being overwritten by
        // it.
        if (c.prepare) c.prepare(scene.geoSet.aLayers[size_t(i)]);
        c.check(scene.apply(i, QString::fromStdString(c.line)));
    }
}

TEST(LegendLayerKeys, keepsTheLayersOfOneGroupTogether)
{
    struct Case {
        // Layer i sits at index before.size(); the listed layers take indexes 0 onward.
        std::vector<int> before;  // group indexes of the layers before the one the line names
        int expected;
    } cases[] = {
        {{2, 1}, -1},  // layer 0 is in group 2 and the previous layer is not: no group
        {{1, 2}, 2},   // the previous layer is in the group: joins it
        {{0, 1}, 2},   // no earlier layer is in the group
        {{2}, 2},      // the second layer is never moved out
        {{}, 2},
    };
    for (const Case& c : cases) {
        // Distinct sizes in the cases below that share nothing else make the trace name the case,
        // except the two two-layer cases, which the expected value tells apart.
        SCOPED_TRACE(c.before.size());
        Scene scene;
        for (int g : c.before)
            scene.addLayer(g);
        const int i = scene.addLayer();
        // group=Other maps to set group 2 through the map.
        EXPECT_EQ(scene.apply(i, QStringLiteral("group=Other")).groupIndex, c.expected);
    }
}

TEST(LegendLayerKeys, readsAtMostTheMaximumNumberOfCategories)
{
    QString line;
    // One value past the maximum is written, each item ending in a comma, to show the extra one is
    // dropped.
    for (int n = 1; n <= geoLegend_maxCategories + 1; ++n)
        line += QStringLiteral("CATCOLVALUE%1=v%1,").arg(n);
    // The colour goes to the last allowed category, the highest index a symbology can have.
    line += QStringLiteral("color%1=77").arg(geoLegend_maxCategories);
    Scene scene;
    const int i = scene.addLayer();
    const TLayer& layer = scene.apply(i, line);
    ASSERT_EQ(layer.categoryStrings.count(), geoLegend_maxCategories);
    // The last kept value is "v" plus the maximum, so this literal holds only while
    // geoLegend_maxCategories is 5000.
    EXPECT_EQ(u8(layer.categoryStrings[geoLegend_maxCategories - 1]), "v5000");
    ASSERT_EQ(layer.aCategorySymbologies.size(), size_t(geoLegend_maxCategories));
    // The symbology made for the last category receives color%1=77.
    EXPECT_EQ(layer.aCategorySymbologies.back().color, 77);
}

TEST(LegendLayerKeys, itemLookupFoldsOnlyAToZAndNeedsAnEqualsSign)
{
    // The list mixes a folded key, an item with no "=", a value that itself holds "=", an empty
    // value and a non-ASCII key.
    const GeoLegendItems items(TStringList{"Display=0", "flag", "a=b=c", "empty=", QString::fromUtf16(u"\u00C4=1")});
    EXPECT_EQ(u8(items.value(u"DISPLAY")), "0");
    EXPECT_FALSE(items.has(u"flag"));  // an item without "=" is no key
    // The key ends at the first "=", so the value keeps the second one.
    EXPECT_EQ(u8(items.value(u"a")), "b=c");
    EXPECT_TRUE(items.has(u"empty"));
    // has() is true for a key with an empty value while isPresent() is false; the layer keys use
    // this to keep a field when a key is written empty.
    EXPECT_FALSE(items.isPresent(u"empty"));
    EXPECT_FALSE(items.has(u"\u00E4"));  // umlauts do not fold
    EXPECT_TRUE(items.has(u"\u00C4"));
    // A key that is missing reads as an empty value.
    EXPECT_EQ(u8(items.value(u"missing")), "");
}

TEST(LegendLayerKeys, badLayerIndexChangesNothing)
{
    Scene scene;
    scene.addLayer();
    // -1 is below the range and 1 is one past the only layer; neither may change layer 0 or add a
    // layer.
    for (int index : {-1, 1}) {
        geoLegend_applyLayerKeys(scene.geoSet, index, itemsOf(QStringLiteral("display=0")), 1, scene.groupMap);
        EXPECT_TRUE(scene.geoSet.aLayers[0].isDisplay);
        EXPECT_EQ(scene.geoSet.aLayers.size(), 1u);
    }
}

} // namespace
