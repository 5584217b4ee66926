/*
 * Turns the key=value items of one legend line into the settings of a TLayer. GeoLegendItems
 * indexes the items once by A-Z-folded key and keeps the first occurrence, and every reader here
 * asks it for values. The set...WhenPresent helpers leave a field at its earlier value when the
 * item is empty, while direct assignments reset the field to the converted value, which is 0 or
 * empty when the key is absent. geoLegend_applyLayerKeys goes through flags, groups, query-layer
 * locks, joins, the default symbology, categories, scales, point rotation and labels in a fixed
 * order, because later steps read fields that earlier steps set. geoLegend_readSymbology reads one
 * symbology for a key suffix and calls geoLegend_readPointSymbology six times with longer
 * suffixes.
 */
#include "formats/geolegendkeys.h"

#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "geodata/geodata.h"

#include <QStringList>
#include <algorithm>

namespace {

// Every stored key and every lookup key goes through this one function, so a lookup matches
// whatever case of A to Z the legend line used.
QString foldKey(QStringView key) { return text_lowerAZ(key.toString()); }

// Builds a suffixed key name: base "color" with suffix "3" gives "color3", the colour of category
// 3; with an empty suffix the base alone is the key.
QString withSuffix(const char* base, const QString& suffix) { return QString::fromLatin1(base) + suffix; }

// True unless the value is exactly "0".
bool trueUnlessZero(const GeoLegendItems& items, QStringView key) { return !items.isExactly(key, u"0"); }
// False unless the value is exactly "1".
bool falseUnlessOne(const GeoLegendItems& items, QStringView key) { return items.isExactly(key, u"1"); }

// An empty or absent value leaves field as it was, so the caller's earlier default survives; a
// non-empty value that is no integer still overwrites field, with the 0 that intValue gives.
void setIntWhenPresent(const GeoLegendItems& items, QStringView key, int& field)
{
    if (items.isPresent(key)) field = items.intValue(key);
}

// Same rule for numbers: a non-empty value such as "abc" sets field to 0.
void setNumberWhenPresent(const GeoLegendItems& items, QStringView key, double& field)
{
    if (items.isPresent(key)) field = items.numberValue(key);
}

// Unlike a direct assignment of items.value, this keeps field's previous text when the item is
// empty or missing.
void setTextWhenPresent(const GeoLegendItems& items, QStringView key, QString& field)
{
    const QString v = items.value(key);
    if (!v.isEmpty()) field = v;
}

// The first group from groupBase on named name (A-Z folded); -1 when none or name is empty.
int findGroup(const TGeoSet& geoSet, int groupBase, const QString& name)
{
    // An empty name, which is what a group unknown to groupMap produces, gives no group without
    // scanning.
    if (name.isEmpty()) return -1;
    // Groups before groupBase belong to earlier legends and are skipped, so a name reused from an
    // earlier legend does not capture the layer; a negative base counts as 0.
    for (size_t g = size_t(std::max(groupBase, 0)); g < geoSet.aGroups.size(); ++g)
        if (text_sameText(geoSet.aGroups[g].groupName, name)) return int(g);
    return -1;
}

// Both keys may be present: "group" is applied after "groupindex" and, when its value is
// non-empty, overrides it, even when the name resolves to no group (-1).
void applyGroupKeys(TGeoSet& geoSet, int layerIndex, const GeoLegendItems& items, int groupBase,
                    const TStringList& groupMap)
{
    TLayer& layer = geoSet.aLayers[size_t(layerIndex)];
    const int groupCount = int(geoSet.aGroups.size());

    if (items.isPresent(u"groupindex")) {
        int g = items.intValue(u"groupindex");
        if (g >= 0) {
            // The index is relative to this legend: with groupBase 4, groupindex 2 gives group 6,
            // while groupindex 3 with 7 groups gives 7, which is past the end and so -1.
            g += groupBase;
            if (g >= groupCount) g = -1;
        } else {
            g = -1;  // every negative index means "no group"
        }
        layer.groupIndex = g;
    }

    const QString groupName = items.value(u"group");
    if (!groupName.isEmpty()) {
        // The name as written maps to the unique name the loader gave the group; a name this
        // legend never defined gives an empty unique name and so no group.
        const qsizetype entry = groupMap.indexOfName(groupName);
        const QString uniqueName = entry >= 0 ? groupMap.valueFromIndex(entry) : QString();
        layer.groupIndex = findGroup(geoSet, groupBase, uniqueName);
        // The layers of one group stay next to each other: a layer that would join a group which an
        // earlier layer, not the one just before it, already belongs to joins no group.
        if (layerIndex > 1 && geoSet.aLayers[size_t(layerIndex - 1)].groupIndex != layer.groupIndex) {
            // The immediate predecessor is already known to differ, so only layers 0 to
            // layerIndex-2 are scanned. Example: layers 0 and 1 are in group 5, layer 2 in group
            // 6, and layer 3 asks for group 5; layer 0 has group 5, so layer 3 gets -1. Layer 1 is
            // never checked, since its only earlier layer is its predecessor.
            for (int i = 0; i < layerIndex - 1; ++i) {
                if (geoSet.aLayers[size_t(i)].groupIndex == layer.groupIndex) {
                    layer.groupIndex = -1;
                    break;
                }
            }
        }
    }
}

void applyCategories(TLayer& layer, const GeoLegendItems& items)
{
    // Categories are numbered from 1 without gaps: with CATCOLVALUE1 and CATCOLVALUE2 set, an
    // empty or missing CATCOLVALUE3 ends the list, and CATCOLVALUE4 is never read.
    for (int n = 1; n <= geoLegend_maxCategories; ++n) {
        const QString digits = QString::number(n);
        QString value = items.value(QStringLiteral("CATCOLVALUE") + digits);
        if (value.isEmpty()) break;
        // The placeholder lets a legend name a category for the empty value, since an empty
        // CATCOLVALUE item would end the list.
        if (value == QStringView(geoLegend_nullCategoryValue)) value.clear();
        // One description is added per value, empty when CATCOLDESCR<n> is missing.
        layer.categoryStrings.add(value);
        layer.categoryStringsDescr.add(items.value(QStringLiteral("CATCOLDESCR") + digits));
    }
    // New entries start zeroed; every entry is then read with its category number.
    layer.aCategorySymbologies.resize(size_t(layer.categoryStrings.count()));
    // Entry i holds category i + 1, so index 0 reads keys such as color1 and pointSize1_ls.
    for (size_t i = 0; i < layer.aCategorySymbologies.size(); ++i)
        geoLegend_readSymbology(items, QString::number(i + 1), layer.aCategorySymbologies[i]);
}

// Must run after pointRotColName and the default symbology are read, because the label angle and
// label colour fall back to them.
void applyLabelKeys(TLayer& layer, const GeoLegendItems& items)
{
    layer.labelTextColName = items.value(u"labelText");
    layer.labelFormatString = items.value(u"labelFormatString");
    layer.labelAngleColName = items.value(u"labelAngle");
    // Labels of rotated points turn with the points unless the line says otherwise (an empty
    // "labelAngle" item does).
    if (layer.labelAngleColName.isEmpty() && !layer.pointRotColName.isEmpty() && !items.has(u"labelAngle"))
        layer.labelAngleColName = layer.pointRotColName;
    layer.labelJustColName = items.value(u"labelJust");
    layer.labelSizeColName = items.value(u"labelSize");
    layer.labelFontColName = items.value(u"labelFontCol");
    // An absent or empty labelPosition therefore gives -1 rather than the 0 that intValue would
    // give.
    layer.labelPosition = -1;
    setIntWhenPresent(items, u"labelPosition", layer.labelPosition);
    setNumberWhenPresent(items, u"labelXOffset", layer.labelXOffset);
    setNumberWhenPresent(items, u"labelYOffset", layer.labelYOffset);
    setNumberWhenPresent(items, u"labelheight", layer.labelHeight);
    setTextWhenPresent(items, u"labelfont", layer.labelFontName);
    setTextWhenPresent(items, u"labelstyle", layer.labelFontStyle);
    setTextWhenPresent(items, u"labelTextBorder", layer.labelTextBorder);
    // A labelcolor item overrides this default colour taken from the default symbology.
    layer.labelColor = layer.defaultSymbology.color;
    setIntWhenPresent(items, u"labelcolor", layer.labelColor);
    layer.labelColorSameAsSymbol = falseUnlessOne(items, u"labelColorSameAsSymbol");
    layer.labelJustStr = items.value(u"labelJustStr");
    layer.labelRotOffset = items.numberValue(u"labelRotOffset");
    // Only "1" sets the flag and nothing here clears it, so a layer that already has it keeps it
    // when the key is absent.
    if (items.isExactly(u"labelIsReadableAngle", u"1")) layer.labelIsReadableAngle = true;
    // labelRotOffset and labelMaxScale are assigned directly, so an absent key resets them to 0.
    layer.labelMaxScale = items.intValue(u"labelMaxScale");
}

} // namespace

// ---- GeoLegendItems ---------------------------------------------------------------------------------

GeoLegendItems::GeoLegendItems(const TStringList& items)
{
    m_values.reserve(items.count());
    for (const QString& item : items) {
        const qsizetype eq = item.indexOf(u'=');
        if (eq < 0) continue;  // an item without "=" is never found as a key
        // The key is the text before the first "=", folded: for "Color==5" the key is color and
        // the value is "=5".
        const QString key = foldKey(QStringView(item).first(eq));
        // QHash::insert would replace an existing value; checking contains first keeps the first
        // occurrence, so items display=0 then display=1 read display as 0.
        if (!m_values.contains(key)) m_values.insert(key, item.mid(eq + 1));
    }
}

// Also true for an item such as "labelAngle=" whose value is empty, which value and isPresent
// cannot tell from an absent key.
bool GeoLegendItems::has(QStringView key) const { return m_values.contains(foldKey(key)); }

QString GeoLegendItems::value(QStringView key) const { return m_values.value(foldKey(key)); }

int GeoLegendItems::intValue(QStringView key) const { return strings_strToInt(value(key)); }

double GeoLegendItems::numberValue(QStringView key) const { return strings_strToFloatDef(value(key), 0.0); }

// ---- symbologies --------------------------------------------------------------------------------------

void geoLegend_readPointSymbology(const GeoLegendItems& items, const QString& suffix, const TSymbology& symbology,
                                  TSymbologyPoint& point)
{
    // pointSize and pointBlockScale are reset to 0 and 1, and colour, fill colour and width to the
    // symbology's, before their items are read; the font fields below keep their earlier values
    // when their items are empty.
    auto key = [&](const char* base) { return withSuffix(base, suffix); };
    point.pointSize = 0.0;
    setNumberWhenPresent(items, key("pointSize"), point.pointSize);
    // These defaults come from symbology as read so far, so the caller must read color, fillcolor
    // and width first, as geoLegend_readSymbology does.
    point.pointColor = symbology.color;
    point.pointFillColor = symbology.fillColor;
    point.pointWidth = symbology.width;
    setIntWhenPresent(items, key("pointColor"), point.pointColor);
    setIntWhenPresent(items, key("pointFillColor"), point.pointFillColor);
    setIntWhenPresent(items, key("pointWidth"), point.pointWidth);
    // Assigned directly: empty when the item is absent.
    point.pointBlockName = items.value(key("pointBlockName"));
    point.pointBlockScale = 1.0;
    setNumberWhenPresent(items, key("pointBlockScale"), point.pointBlockScale);

    setTextWhenPresent(items, key("pointFontName1"), point.pointFontName1);
    setNumberWhenPresent(items, key("pointFontSize1"), point.pointFontSize1);
    setIntWhenPresent(items, key("pointFontSymbol1"), point.pointFontSymbol1);
    setIntWhenPresent(items, key("pointFontColor1"), point.pointFontColor1);
    setNumberWhenPresent(items, key("pointFontXOffset1"), point.pointFontXOffset1);
    setNumberWhenPresent(items, key("pointFontYOffset1"), point.pointFontYOffset1);
    setTextWhenPresent(items, key("pointFontName2"), point.pointFontName2);
    setNumberWhenPresent(items, key("pointFontSize2"), point.pointFontSize2);
    setIntWhenPresent(items, key("pointFontSymbol2"), point.pointFontSymbol2);
    setIntWhenPresent(items, key("pointFontColor2"), point.pointFontColor2);
    setNumberWhenPresent(items, key("pointFontXOffset2"), point.pointFontXOffset2);
    setNumberWhenPresent(items, key("pointFontYOffset2"), point.pointFontYOffset2);
}

void geoLegend_readSymbology(const GeoLegendItems& items, const QString& suffix, TSymbology& symbology)
{
    auto key = [&](const char* base) { return withSuffix(base, suffix); };
    // color, fillcolor, style and width keep their earlier values when absent; lineTopColor,
    // lineTopWidth, pattern and LINESYMBDIST are reset first (to -1, 1, empty and 1000) and then
    // read.
    setIntWhenPresent(items, key("color"), symbology.color);
    setIntWhenPresent(items, key("fillcolor"), symbology.fillColor);
    setIntWhenPresent(items, key("style"), symbology.style);
    setIntWhenPresent(items, key("width"), symbology.width);
    symbology.lineTopColor = -1;
    symbology.lineTopWidth = 1;
    setIntWhenPresent(items, key("lineTopColor"), symbology.lineTopColor);
    setIntWhenPresent(items, key("lineTopWidth"), symbology.lineTopWidth);
    symbology.pattern = items.value(key("pattern"));
    // The point symbols come after the line fields because their colour, fill colour and width
    // default to the values just read.
    geoLegend_readPointSymbology(items, suffix, symbology, symbology.symbPoint);
    // Suffixes stack: the line start point of category 2 reads keys such as pointSize2_ls and
    // pointColor2_ls.
    geoLegend_readPointSymbology(items, suffix + QStringLiteral("_ls"), symbology, symbology.symbLineStartPoint);
    geoLegend_readPointSymbology(items, suffix + QStringLiteral("_lm"), symbology, symbology.symbLineMiddlePoint);
    geoLegend_readPointSymbology(items, suffix + QStringLiteral("_lv"), symbology, symbology.symbLineVertexPoint);
    geoLegend_readPointSymbology(items, suffix + QStringLiteral("_le"), symbology, symbology.symbLineEndPoint);
    geoLegend_readPointSymbology(items, suffix + QStringLiteral("_lp"), symbology, symbology.symbLinePoint);
    symbology.symbLinePointDist = 1000;
    setIntWhenPresent(items, key("LINESYMBDIST"), symbology.symbLinePointDist);
}

// ---- layer keys ---------------------------------------------------------------------------------------

void geoLegend_applyLayerKeys(TGeoSet& geoSet, int layerIndex, const TStringList& items, int groupBase,
                              const TStringList& groupMap)
{
    // Indexes the raw items and forwards to the overload that takes GeoLegendItems.
    geoLegend_applyLayerKeys(geoSet, layerIndex, GeoLegendItems(items), groupBase, groupMap);
}

void geoLegend_applyLayerKeys(TGeoSet& geoSet, int layerIndex, const GeoLegendItems& items, int groupBase,
                              const TStringList& groupMap)
{
    if (!geoData_layer(geoSet, layerIndex)) return;
    TLayer& layer = geoSet.aLayers[size_t(layerIndex)];

    // readonly has three outcomes: "1" and "0" set the flag, and anything else, absent included,
    // leaves what the loader set when it created the layer.
    if (items.isExactly(u"readonly", u"1"))
        layer.isReadOnlyData = true;
    else if (items.isExactly(u"readonly", u"0"))
        layer.isReadOnlyData = false;
    // Anything but exactly "0", including " 0" or an absent key, shows the layer.
    layer.isDisplay = trueUnlessZero(items, u"display");
    layer.isSelectable = trueUnlessZero(items, u"isSelectable");
    const QString snapable = items.value(u"isSnapable");
    // An empty isSnapable follows isSelectable; "0" gives false, and any other non-empty value,
    // such as "no", gives true.
    layer.isSnapable = snapable.isEmpty() ? layer.isSelectable : snapable != QStringView(u"0");
    layer.isHidden = falseUnlessOne(items, u"isHidden");
    layer.isForegroundDrawLayer = falseUnlessOne(items, u"isForegroundDrawLayer");
    layer.isDynamicDrawLayer = falseUnlessOne(items, u"isDynamicDrawLayer");
    layer.isTransformEnabled = falseUnlessOne(items, u"isTransform");
    layer.isRelaxDraw = falseUnlessOne(items, u"isRelax");

    // applyGroupKeys reads the group index of earlier layers, so the layers of a legend must be
    // applied in file order for the adjacency rule to hold.
    applyGroupKeys(geoSet, layerIndex, items, groupBase, groupMap);

    // A query layer shows the result of a database query: it can be neither edited nor picked.
    if (layer.isQueryLayer) {
        // These overrides come after the flag keys, so the line of a query layer cannot switch
        // them back on.
        layer.isReadOnlyData = true;
        layer.isSelectable = false;
        layer.isSnapable = false;
    }

    layer.joinTablename = items.value(u"JOINTABLENAME");
    layer.joinColLink1 = items.value(u"JOINCOLLINK1");
    layer.joinColLink2 = items.value(u"JOINCOLLINK2");
    layer.dataColLink1 = items.value(u"DATACOLLINK1");
    layer.dataColLink2 = items.value(u"DATACOLLINK2");

    // Read with an empty suffix, and before the categories and labels: applyLabelKeys takes its
    // colour.
    geoLegend_readSymbology(items, QString(), layer.defaultSymbology);

    layer.categoryColName1 = items.value(u"CATCOLNAME1");
    layer.categoryColName2 = items.value(u"CATCOLNAME2");
    applyCategories(layer, items);

    setIntWhenPresent(items, u"maxScale", layer.maxScale);
    setIntWhenPresent(items, u"minScale", layer.minScale);
    // Only exactly "1" gives the fixed ratio; every other value, absent included, gives 0.
    layer.fixedScalePixelToMeter = items.isExactly(u"scaleindependant", u"1") ? geoLegend_scaleIndependentPixelToMeter : 0.0;
    layer.printMode = items.intValue(u"printMode");
    // An absent key gives intValue 0, which becomes 1, as does a value such as 7.
    if (layer.printMode < 1 || layer.printMode > 3) layer.printMode = 1;
    layer.doUseCadScales = trueUnlessZero(items, u"useCadScales");
    layer.referenceScale = items.intValue(u"REFSCALE");
    layer.minPixelSize = items.intValue(u"MINPIXELSIZE");
    layer.maxPixelSize = items.intValue(u"MAXPIXELSIZE");

    // Set before applyLabelKeys, whose label angle falls back to this column.
    layer.pointRotColName = items.value(u"pointRot");
    layer.pointRotMode = items.intValue(u"pointRotMode");
    layer.pointRotOffset = items.numberValue(u"pointRotOffset");
    layer.pointXCoordName = items.value(u"POINTXCOORD");
    layer.pointYCoordName = items.value(u"POINTYCOORD");

    applyLabelKeys(layer, items);

    // gridRasterSize keeps its previous value when the item is empty.
    setNumberWhenPresent(items, u"gridRasterSize", layer.gridRasterSize);
}
