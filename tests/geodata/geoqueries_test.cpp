// Extent, label and block boxes, layer visibility, block lookup, text widths and variable expansion.

#include <cmath>
#include <iterator>
#include <numbers>
#include <random>

#include "foundation/strings.h"
#include "geodata/geodata.h"
#include "geodata/geoqueries.h"
#include "geodata_testutil.h"
#include "tests/support/testsupport.h"

namespace {

// Measures every character as half the font's pixel height wide and records the last font.
class FakeMeasurer : public TTextMeasurer {
public:
    // Returns half the pixel height per character, so widths are easy to predict: abcd at 100
    // pixels measures 200 pixels.
    double textWidthPixels(const QString& text, const TMeasureFont& font) override
    {
        last = font;
        return 0.5 * font.pixelHeight * double(text.size());
    }
    TMeasureFont last;
};

// Throws on every call, to check that a measuring failure does not escape the width calculation.
class ThrowingMeasurer : public TTextMeasurer {
public:
    double textWidthPixels(const QString&, const TMeasureFont&) override { throw std::runtime_error("no font"); }
};

// Installs a measurer for its lifetime and clears it with nullptr on exit, so later tests fall
// back to the estimate.
struct MeasurerScope {
    explicit MeasurerScope(TTextMeasurer* m) { geoData_setMeasureCanvas(m); }
    ~MeasurerScope() { geoData_setMeasureCanvas(nullptr); }
};

// Sets the global fixed scale number and puts it back to 0 on exit; the visibility table creates
// one per case.
struct FixedScaleScope {
    explicit FixedScaleScope(int n) { geoGraphics_fixedScaleNumber = n; }
    ~FixedScaleScope() { geoGraphics_fixedScaleNumber = 0; }
};

// A one-point element with a label: anchor (10, 20), size 2, "abcd" (3.6 wide without a canvas).
struct LabelledPoint {
    TGeoSet g;
    int l = -1;
    // One layer with one column, one element at the point (10,20), and a label anchored at that
    // same point with justification LB.
    LabelledPoint()
    {
        geoData_initGeoSet(g);
        l = addLayerWithColumns(g, QStringLiteral("t"), {QStringLiteral("id")});
        const int e = addElementWithValues(g, l, {QStringLiteral("1")});
        geoData_setElemPoints(g, l, e, {pnt(10, 20)}, true);
        TElement& el = element();
        el.labelString = QStringLiteral("abcd");
        el.labelSize = 2;
        el.labelX = 10;
        el.labelY = 20;
        el.labelJust = QStringLiteral("LB");
    }
    // The labelled element is the layer's only element, at index 0.
    TElement& element() { return g.aLayers[size_t(l)].aElements[0]; }
    TLayer& layer() { return g.aLayers[size_t(l)]; }
};

} // namespace

// With no points the extent stays inverted: both lows are at 999999999.999 and both highs at its
// negative, so each low lies above its high.
TEST(GeoQueries, EmptySetHasTheEmptyExtent)
{
    TGeoSet g;
    geoData_initGeoSet(g);
    addLayerWithColumns(g, QStringLiteral("t"), {});
    double xl, yl, xh, yh;
    geoData_getExtent(g, xl, yl, xh, yh, false, true);
    EXPECT_EQ(xl, 999999999.999);
    EXPECT_EQ(yl, 999999999.999);
    EXPECT_EQ(xh, -999999999.999);
    EXPECT_EQ(yh, -999999999.999);
}

// Layer a holds (0,0) and (1,2). Layer b holds (-5,10) and a deleted element at (100,100), which
// no case may count.
TEST(GeoQueries, ExtentHonoursDisplayedAndTransformEnabledLayers)
{
    TGeoSet g;
    geoData_initGeoSet(g);
    const int a = addLayerWithColumns(g, QStringLiteral("a"), {});
    const int b = addLayerWithColumns(g, QStringLiteral("b"), {});
    geoData_setElemPoints(g, a, geoData_addElement(g, a, false, 1), {pnt(0, 0), pnt(1, 2)}, true);
    geoData_setElemPoints(g, b, geoData_addElement(g, b, false, 1), {pnt(-5, 10)}, true);
    const int deleted = geoData_addElement(g, b, false, 1);
    geoData_setElemPoints(g, b, deleted, {pnt(100, 100)}, true);
    g.aLayers[size_t(b)].aElements[size_t(deleted)].isDeleted = true;
    // A stored extent (a label box) reaches further than the points.
    TElement& e = g.aLayers[size_t(a)].aElements[0];
    e.xl = -1, e.yl = -1, e.xh = 3, e.yh = 2;

    struct Case {
        const char* name;
        bool hideB, transformed, enableA, onlyDisplayed, withExtents;
        double xl, yl, xh, yh;
    };
    const Case cases[] = {
        {"all", false, false, false, false, false, -5, 0, 1, 10},
        {"with element extents", false, false, false, false, true, -5, -1, 3, 10},
        {"b hidden but counted", true, false, false, false, false, -5, 0, 1, 10},
        {"b hidden and skipped", true, false, false, true, false, 0, 0, 1, 2},
        {"transformed: only enabled layers", false, true, true, false, false, 0, 0, 1, 2},
    };
    // g is shared across the cases, so every flag is set again each time. Stored element extents
    // count only when asked for, giving yl -1 and xh 3, while xl stays -5 from layer b. A hidden
    // layer is skipped only with onlyDisplayed, and in a transformed set only transform-enabled
    // layers count.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g.aLayers[size_t(b)].isDisplay = !c.hideB;
        g.isTransformed = c.transformed;
        g.aLayers[size_t(a)].isTransformEnabled = c.enableA;
        double xl, yl, xh, yh;
        geoData_getExtent(g, xl, yl, xh, yh, c.onlyDisplayed, c.withExtents);
        EXPECT_DOUBLE_EQ(xl, c.xl);
        EXPECT_DOUBLE_EQ(yl, c.yl);
        EXPECT_DOUBLE_EQ(xh, c.xh);
        EXPECT_DOUBLE_EQ(yh, c.yh);
    }
}

TEST(GeoQueries, TextWidthEstimateAndMeasuring)
{
    // Without a measurer the width is estimated at 0.45 times the height per character: 4 × 0.9 =
    // 3.6. An empty text is 0 wide.
    EXPECT_DOUBLE_EQ(geoData_getTextWidth(QStringLiteral("abcd"), QString(), QString(), 2, 0, 10, 0), 3.6);
    EXPECT_DOUBLE_EQ(geoData_getTextWidth(QString(), QString(), QString(), 2, 0, 10, 0), 0);

    FakeMeasurer fake;
    MeasurerScope scope(&fake);
    // Height 2 at 10 pixels per unit: measured at 100 pixels and scaled back.
    EXPECT_DOUBLE_EQ(geoData_getTextWidth(QStringLiteral("abcd"), QString(), QStringLiteral("bu"), 2, 30, 10, 10), 4);
    // The fake returns 0.5 × 100 × 4 = 200 pixels, scaled by 2/100 to 4. The style letters b and u
    // turn on bold and underline, the rotation 30 arrives as 300 tenths, and an empty font name
    // becomes Arial.
    EXPECT_EQ(fake.last.name, QStringLiteral("Arial"));
    EXPECT_EQ(fake.last.pixelHeight, 100);
    EXPECT_TRUE(fake.last.bold);
    EXPECT_FALSE(fake.last.italic);
    EXPECT_TRUE(fake.last.underline);
    EXPECT_FALSE(fake.last.strikeOut);
    EXPECT_EQ(fake.last.charSpacingPixels, 10);
    EXPECT_EQ(fake.last.escapementTenths, 300);
    // Large texts are measured at their own size; without a view scale at 100 pixels.
    EXPECT_DOUBLE_EQ(geoData_getTextWidth(QStringLiteral("ab"), QStringLiteral("Courier"), QString(), 50, 0, 10, 0), 50);
    // Height 50 at 10 pixels per unit is 500 pixels; 0.5 × 500 × 2 = 500 pixels, times 50/500,
    // gives 50.
    EXPECT_EQ(fake.last.pixelHeight, 500);
    EXPECT_EQ(fake.last.name, QStringLiteral("Courier"));
    // With 0 pixels per unit the font is 100 pixels: 100 pixels measured, times 3/100, gives 3.
    EXPECT_DOUBLE_EQ(geoData_getTextWidth(QStringLiteral("ab"), QString(), QString(), 3, 0, 0, 0), 3);
    EXPECT_EQ(fake.last.pixelHeight, 100);

    ThrowingMeasurer bad;
    // No scope of its own resets this measurer, but the MeasurerScope above still clears it when
    // the test ends.
    geoData_setMeasureCanvas(&bad);
    // The exception does not propagate out of the call; the expected width for this input is 1.0.
    EXPECT_DOUBLE_EQ(geoData_getTextWidth(QStringLiteral("ab"), QString(), QString(), 3, 0, 10, 0), 1.0);
}

TEST(GeoQueries, LabelBoxByJustificationRotationAndOffsets)
{
    LabelledPoint f;
    // The offsets (1, -1) apply only when the last argument asks for them.
    f.layer().labelXOffset = 1;
    f.layer().labelYOffset = -1;
    struct Case {
        const char* just;
        double rot;
        bool useOffset;
        double x1, y1, x3, y3;
    };
    // The box is 3.6 wide and 2 high. The first letter places the anchor left, centre or right, so
    // CB spans x from 10 - 1.8 = 8.2 to 11.8. The second letter places it bottom, centre or top,
    // so RT spans y from 18 to 20. At 90 degrees the box turns counterclockwise about the anchor,
    // and corner 3 lands at (10 - 2, 20 + 3.6) = (8, 23.6).
    const Case cases[] = {
        {"LB", 0, false, 10, 20, 13.6, 22},
        {"CB", 0, false, 8.2, 20, 11.8, 22},
        {"RT", 0, false, 6.4, 18, 10, 20},
        {"LC", 0, false, 10, 19, 13.6, 21},
        {"X", 0, false, 10, 20, 13.6, 22},  // a one-letter code moves nothing
        {"LB", 0, true, 11, 19, 14.6, 21},
        {"LB", 90, false, 10, 20, 8, 23.6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.just) + " " + std::to_string(c.rot));
        f.element().labelJust = QString::fromLatin1(c.just);
        f.element().labelRot = c.rot;
        double x1, y1, x2, y2, x3, y3, x4, y4;
        ASSERT_TRUE(geoData_getLabelBox(f.g, x1, y1, x2, y2, x3, y3, x4, y4, f.l, 0, c.useOffset));
        EXPECT_NEAR(x1, c.x1, 1e-9);
        EXPECT_NEAR(y1, c.y1, 1e-9);
        EXPECT_NEAR(x3, c.x3, 1e-9);
        EXPECT_NEAR(y3, c.y3, 1e-9);
    }
    double x, y;
    f.element().labelRot = 0;
    // The label point shifted by the offsets is (11, 19).
    ASSERT_TRUE(geoData_getLabelPoint(f.g, x, y, f.l, 0, true));
    EXPECT_DOUBLE_EQ(x, 11);
    EXPECT_DOUBLE_EQ(y, 19);

    // A stored label position makes the offsets not apply.
    geoData_addColumn(f.layer(), QStringLiteral("labelx"), QString());
    geoData_addColumn(f.layer(), QStringLiteral("labely"), QString());
    // The position columns hold 10 and 20, and that stored position is returned unchanged.
    f.layer().labelPosXColIdx = 1;
    f.layer().labelPosYColIdx = 2;
    geoData_setValue(f.element(), 1, QStringLiteral("10"));
    geoData_setValue(f.element(), 2, QStringLiteral("20"));
    ASSERT_TRUE(geoData_getLabelPoint(f.g, x, y, f.l, 0, true));
    EXPECT_DOUBLE_EQ(x, 10);
    EXPECT_DOUBLE_EQ(y, 20);

    // No label: false and NaN.
    f.element().labelString.clear();
    double c[8];
    EXPECT_FALSE(geoData_getLabelBox(f.g, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], f.l, 0, false));
    for (double v : c) EXPECT_TRUE(std::isnan(v));
    EXPECT_FALSE(geoData_getLabelPoint(f.g, x, y, f.l, 0, false));
    EXPECT_TRUE(std::isnan(x));
    // Element 5 and layer 9 do not exist, which also gives false.
    EXPECT_FALSE(geoData_getLabelBox(f.g, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], f.l, 5, false));
    EXPECT_FALSE(geoData_getLabelBox(f.g, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], 9, 0, false));
}

TEST(GeoQueries, LabelBoxLinesSpacingAndScales)
{
    LabelledPoint f;
    double c[8];
    auto box = [&]() {
        EXPECT_TRUE(geoData_getLabelBox(f.g, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], f.l, 0, false));
    };
    // Two lines: twice the height, width of the longer line.
    f.element().labelString = QStringLiteral("ab\rabcdef");
    // The lines are split at the carriage return. The width comes from the six-character line, 6 ×
    // 0.9 = 5.4, and the height from two lines of 2.
    box();
    EXPECT_NEAR(c[4] - c[0], 0.9 * 6, 1e-9);
    EXPECT_NEAR(c[5] - c[1], 4, 1e-9);
    // Line spacing from the CAD text border: 50 percent more between the lines.
    geoData_addColumn(f.layer(), QStringLiteral("cadtextborder"), QString());
    // LS=50 adds half a line height, 1, between the two lines: 2 + 1 + 2 = 5. The other fields in
    // the value leave the result unchanged.
    geoData_setValue(f.element(), 1, QStringLiteral("fill=1;LS=50;x"));
    box();
    EXPECT_NEAR(c[5] - c[1], 5, 1e-9);
    // Reference scale doubles the box; CAD text scale applies to CAD layers that use CAD scales.
    f.element().labelString = QStringLiteral("abcd");
    f.g.activeReferenceScale = 1000;
    f.layer().referenceScale = 500;
    // An active scale of 1000 over the layer's 500 gives a factor of 2: height 4 and width 2 × 3.6
    // = 7.2.
    box();
    EXPECT_NEAR(c[5] - c[1], 4, 1e-9);
    EXPECT_NEAR(c[4] - c[0], 7.2, 1e-9);
    f.g.activeReferenceScale = 0;
    f.layer().isCadLayer = true;
    f.layer().doUseCadScales = true;
    f.g.generalCadTextscale = 3;
    // With the reference scale off, the CAD text scale 3 multiplies the height of 2 to 6.
    box();
    EXPECT_NEAR(c[5] - c[1], 6, 1e-9);
}

TEST(GeoQueries, BlockBoxAndLookup)
{
    TGeoSet g;
    geoData_initGeoSet(g);
    for (const char* name : {"Alpha", "beta", "Gamma"}) {
        TBlockSymbol b;
        b.blockName = QString::fromLatin1(name);
        b.xl = -1, b.yl = -2, b.xh = 3, b.yh = 4;
        g.aBlockSymbols.push_back(b);
    }
    // The third block can also be found by its file name without folder and final extension, which
    // is Schacht.Rund.
    g.aBlockSymbols[2].blockFilename = QStringLiteral("C:\\symbole\\Schacht.Rund.blk");

    struct Lookup {
        const char* name;
        int index;
    };
    // Names match regardless of case, and the file name counts only in full, so Schacht on its own
    // and the empty name both find nothing (-1).
    for (const Lookup& c : {Lookup{"alpha", 0}, Lookup{"BETA", 1}, Lookup{"gamma", 2}, Lookup{"schacht.rund", 2},
                            Lookup{"Schacht", -1}, Lookup{"", -1}, Lookup{"delta", -1}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(geoData_findBlockSymbol(g, QString::fromLatin1(c.name)), c.index);
    }

    // Columns 0 to 2 hold the block name, the x scale and the y scale. The element at (100,200)
    // uses block beta with extent (-1,-2)-(3,4).
    const int l = addLayerWithColumns(g, QStringLiteral("b"), {QStringLiteral("cadblockname"), QStringLiteral("sx"), QStringLiteral("sy")});
    TLayer& layer = g.aLayers[size_t(l)];
    layer.cadBlockNameColIdx = 0;
    layer.cadBlockXScaleColIdx = 1;
    layer.cadBlockYScaleColIdx = 2;
    layer.doUseCadScales = false;
    const int e = addElementWithValues(g, l, {QStringLiteral("beta"), QStringLiteral("2"), QString()});
    geoData_setElemPoints(g, l, e, {pnt(100, 200)}, true);

    struct Case {
        const char* name;
        const char* sx;
        const char* sy;
        double rot;
        bool cadScales;
        double x1, y1, x3, y3;
    };
    // First case: the x scale is 2, and the empty y scale takes 2 as well, so x runs from 98 to
    // 106 and y from 196 to 208. With CAD scales on, the block scale 2 turns the x scale 1 into
    // the same box. Rotated by 90 degrees, corner (-1,-2) becomes (2,-1), giving (102,199), and
    // corner (3,4) becomes (-4,3), giving (96,203).
    const Case cases[] = {
        {"y takes the x scale", "2", "", 0, false, 98, 196, 106, 208},
        {"own y scale", "2", "0.5", 0, false, 98, 199, 106, 202},
        {"no x scale counts 1", "", "", 0, false, 99, 198, 103, 204},
        {"cad block scale", "1", "", 0, true, 98, 196, 106, 208},
        {"rotated", "1", "", 90, false, 102, 199, 96, 203},
    };
    // The general block scale takes effect only in the case with CAD scales switched on.
    g.generalCadBlockscale = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TElement& el = g.aLayers[size_t(l)].aElements[size_t(e)];
        geoData_setValue(el, 1, QString::fromLatin1(c.sx));
        geoData_setValue(el, 2, QString::fromLatin1(c.sy));
        el.pointRot = c.rot;
        g.aLayers[size_t(l)].doUseCadScales = c.cadScales;
        double x1, y1, x2, y2, x3, y3, x4, y4;
        ASSERT_TRUE(geoData_getBlockBox(g, x1, y1, x2, y2, x3, y3, x4, y4, l, e));
        EXPECT_NEAR(x1, c.x1, 1e-9);
        EXPECT_NEAR(y1, c.y1, 1e-9);
        EXPECT_NEAR(x3, c.x3, 1e-9);
        EXPECT_NEAR(y3, c.y3, 1e-9);
    }
    double c[8];
    geoData_setValue(g.aLayers[size_t(l)].aElements[size_t(e)], 0, QStringLiteral("delta"));
    // No block symbol is named delta, so the call gives false with NaN corners.
    EXPECT_FALSE(geoData_getBlockBox(g, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], l, e));
    EXPECT_TRUE(std::isnan(c[0]));
}

TEST(GeoQueries, LayerVisibility)
{
    TGeoSet g;
    geoData_initGeoSet(g);
    const int l = addLayerWithColumns(g, QStringLiteral("t"), {});
    const int grp = geoData_addLayerGroup(g, QStringLiteral("Netz"));
    TLayer& layer = g.aLayers[size_t(l)];
    g.scalePixelToMeter = 3;  // scale number 1000

    struct Case {
        const char* name;
        bool display, inGroup, groupDisplay;
        int minScale, maxScale, fixed;
        bool checkScale, visible;
    };
    const Case cases[] = {
        {"plain", true, false, false, 0, 0, 0, true, true},
        {"switched off", false, false, true, 0, 0, 0, false, false},
        {"group switched off", true, true, false, 0, 0, 0, false, false},
        {"group on", true, true, true, 0, 0, 0, true, true},
        {"above max scale", true, false, true, 0, 999, 0, true, false},
        {"at max scale", true, false, true, 0, 1000, 0, true, true},
        {"scale ignored", true, false, true, 0, 999, 0, false, true},
        {"below min scale", true, false, true, 1001, 0, 0, true, false},
        {"fixed scale number replaces the view's", true, false, true, 0, 2000, 2500, true, false},
        {"fixed scale within range", true, false, true, 2000, 3000, 2500, true, true},
    };
    // The scale number is 1000 here. maxScale is inclusive (1000 visible, 999 not), minScale 1001
    // hides the layer, and a bound of 0 limits nothing. A nonzero fixed scale number of 2500 is
    // checked in place of the view's.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixedScaleScope fixed(c.fixed);
        layer.isDisplay = c.display;
        layer.groupIndex = c.inGroup ? grp : -1;
        // The group's flag matters only while the layer belongs to that group.
        g.aGroups[size_t(grp)].isDisplay = c.groupDisplay;
        layer.minScale = c.minScale;
        layer.maxScale = c.maxScale;
        EXPECT_EQ(geoData_isLayerVisible(g, l, c.checkScale), c.visible);
    }
    // Layer 4 does not exist.
    EXPECT_FALSE(geoData_isLayerVisible(g, 4, false));
    g.scalePixelToMeter = 0;
    // A pixel scale of 0 gives scale number 0, and 2 gives 1500, compared with 1000 for 3.
    EXPECT_EQ(geoData_getScaleNumber(g), 0);
    g.scalePixelToMeter = 2;
    EXPECT_EQ(geoData_getScaleNumber(g), 1500);
    // A group index outside the groups counts as no group.
    layer.groupIndex = 7;
    layer.isDisplay = true;
    layer.minScale = layer.maxScale = 0;
    EXPECT_TRUE(geoData_isLayerVisible(g, l, true));
}

TEST(GeoQueries, ViewBox)
{
    TGeoSet g;
    geoData_initGeoSet(g);
    // The view starts at (100,200) and measures 300 × 400 pixels. Dividing by the scale of 10
    // gives 30 × 40, so it ends at (130,240).
    g.screenMinX = 100;
    g.screenMinY = 200;
    g.drawScreenXH = 300;
    g.drawScreenYH = 400;
    g.scalePixelToMeter = 10;
    double xl, yl, xh, yh;
    geoData_getViewBox(g, xl, yl, xh, yh);
    EXPECT_DOUBLE_EQ(xl, 100);
    EXPECT_DOUBLE_EQ(yl, 200);
    EXPECT_DOUBLE_EQ(xh, 130);
    EXPECT_DOUBLE_EQ(yh, 240);
    g.activeRotation = 0.3;
    // Rotated, the box becomes a square around the view's centre (115,220) with half-size 25,
    // which is half the diagonal √(30² + 40²) = 50.
    geoData_getViewBox(g, xl, yl, xh, yh);
    EXPECT_DOUBLE_EQ(xl, 115 - 25);
    EXPECT_DOUBLE_EQ(yl, 220 - 25);
    EXPECT_DOUBLE_EQ(xh, 115 + 25);
    EXPECT_DOUBLE_EQ(yh, 220 + 25);
}

TEST(GeoQueries, ExpandVariables)
{
    // The value holds the character reference &#13;, which is expected to come out as a carriage
    // return.
    strings_setEnvironmentVariable(QStringLiteral("INSPEX_TEST_VAR"), QStringLiteral("a&#13;b"));
    // A variable of the session that this program did not set and that is not configured stays out.
    const ScopedEnv secret("INSPEX_TEST_SECRET", "geheim");
    // INSPEX_TEST_SECRET is set in the session but not yet among the allowed names, so it expands
    // to nothing until it is allowed further down.
    TStringList vars{QStringLiteral("Farbe=rot"), QStringLiteral("leer=")};
    struct Case {
        const char* text;
        const char* expected;
    };
    // Variable names match regardless of case, so farbe finds Farbe. Unknown names give nothing,
    // and a $ without a ( that is later closed by a ) is kept as it is. The name runs to the first
    // ), so $(a$(farbe)) looks up a$(farbe and leaves the final ).
    const Case cases[] = {
        {"no variables", "no variables"},
        {"$(farbe)-x", "rot-x"},
        {"$(INSPEX_TEST_VAR)", "a\rb"},
        {"[$(INSPEX_TEST_SECRET)]", "[]"},
        {"$(leer)", ""},
        {"5$ und $x", "5$ und $x"},
        {"$(offen", "$(offen"},
        {"%uppercase(abc)", "ABC"},
        {"$", "$"},
        {"$$", "$$"},
        {"ende$", "ende$"},
        {"$$(farbe)", "$rot"},
        {"$(farbe)$(farbe)", "rotrot"},
        {"$(farbe)$", "rot$"},
        {"$(farbe))", "rot)"},
        {"x)$(farbe)", "x)rot"},
        {"$()", ""},
        {"$(unbekannt)!", "!"},
        {"$(a$(farbe))", ")"},
        {"$(farbe$(", "$(farbe$("},
        {"$ (farbe)", "$ (farbe)"},
        {"(farbe)", "(farbe)"},
        {"$x$(farbe", "$x$(farbe"},
        {"$($($(farbe)", ""},
        {"a$(farbe)b$(leer)c$d", "arotbc$d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(geoGraphics_expandVariables(QString::fromLatin1(c.text), vars), QString::fromLatin1(c.expected));
    }
    // Long texts: only dollar signs, many "$(" without a ")", and such a run closed at the end.
    const QString dollars(100000, u'$'), open = QStringLiteral("$(").repeated(50000);
    // A text made only of $ comes back unchanged, and so do 50000 unclosed $( pairs. Closing them
    // turns the whole run into one unknown name, which leaves only rot from the final variable.
    EXPECT_EQ(geoGraphics_expandVariables(dollars, vars), dollars);
    EXPECT_EQ(geoGraphics_expandVariables(open, vars), open);
    EXPECT_EQ(geoGraphics_expandVariables(open + QStringLiteral(")$(farbe)"), vars), QStringLiteral("rot"));
    EXPECT_EQ(geoGraphics_expandVariables(QStringLiteral("$(farbe)").repeated(1000), vars),
              QStringLiteral("rot").repeated(1000));
    // The allowed name is given in lower case and still matches the upper-case variable. Both
    // settings are put back to empty afterwards.
    strings_setAllowedEnvironmentNames({QStringLiteral("inspex_test_secret")});
    EXPECT_EQ(geoGraphics_expandVariables(QStringLiteral("$(INSPEX_TEST_SECRET)"), vars), QStringLiteral("geheim"));
    strings_setAllowedEnvironmentNames({});
    strings_setEnvironmentVariable(QStringLiteral("INSPEX_TEST_VAR"), QString());
}

namespace {

// The expansion as it is defined, step by step: the text before the next "$" is taken and dropped with
// the "$"; a rest that begins with "(" and holds a ")" gives the variable named up to that ")" and
// continues behind it, any other rest gets the "$" back. (Without the environment and templates.)
QString expandByDefinition(QString rest, const TStringList& variables)
{
    QString result;
    qsizetype dollar;
    // Trace of $(a$(f)): the first $ is at 0, and the rest (a$(f)) has its first ) at 5. So the
    // name is a$(f, and expansion continues with the final ), giving ).
    while ((dollar = rest.indexOf(u'$')) >= 0) {
        result += rest.left(dollar);
        rest.remove(0, dollar + 1);
        const qsizetype b = rest.indexOf(u')');
        if (rest.startsWith(u'(') && b >= 0) {
            result += variables.value(rest.mid(1, b - 1));
            rest.remove(0, b + 1);
        } else {
            result += u'$';
        }
    }
    return result + rest;
}

} // namespace

TEST(GeoQueries, ExpandVariablesOfManyTextsAsDefined)
{
    // The entry $(f=x gives the name $(f a value, so names that themselves contain $ and ( are
    // exercised.
    const TStringList vars{QStringLiteral("f=rot"), QStringLiteral("a=1"), QStringLiteral("$(f=x")};
    const QString pieces[] = {QStringLiteral("$"), QStringLiteral("("),    QStringLiteral(")"), QStringLiteral("f"),
                              QStringLiteral("a"), QStringLiteral("$(f)"), QStringLiteral("-")};
    // The fixed seed makes the 3000 texts, each of 0 to 15 pieces, the same on every run.
    std::mt19937 random(45);
    for (int i = 0; i < 3000; ++i) {
        QString text;
        const int n = int(random() % 16);
        for (int k = 0; k < n; ++k)
            text += pieces[random() % std::size(pieces)];
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(geoGraphics_expandVariables(text, vars), expandByDefinition(text, vars));
    }
}

TEST(GeoQueries, LabelBoxMeasuresTheExpandedText)
{
    LabelledPoint f;
    // The label is the reference $(n), and n expands to eight letters.
    f.g.slEnvVariables = TStringList{QStringLiteral("n=abcdefgh")};
    f.element().labelString = QStringLiteral("$(n)");
    double c[8];
    ASSERT_TRUE(geoData_getLabelBox(f.g, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], f.l, 0, false));
    // Without the global flag the raw four characters are measured: 4 × 0.9 = 3.6.
    EXPECT_NEAR(c[2] - c[0], 0.9 * 4, 1e-9);
    geoGraphics_doExpandLabelVariables = true;
    // With the flag set, the expanded abcdefgh is measured instead, 8 × 0.9 = 7.2. The flag is
    // global, so it is switched off again before the check.
    ASSERT_TRUE(geoData_getLabelBox(f.g, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], f.l, 0, false));
    geoGraphics_doExpandLabelVariables = false;
    EXPECT_NEAR(c[2] - c[0], 0.9 * 8, 1e-9);
}
