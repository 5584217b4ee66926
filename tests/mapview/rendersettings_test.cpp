// The render settings: capture, apply by groups, and the scope that puts its groups back.
#include "mapview/backgroundmap.h"
#include "mapview/geographics.h"
#include "mapview/rasterimages.h"
#include "mapview/rendersettings.h"
#include "mapview/textmeasurer.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <vector>

namespace {

// The five groups that kParts also lists, combined, so one apply or capture call covers every
// field these tests compare.
constexpr GeoRenderParts kAll = GeoRenderPart::View | GeoRenderPart::Print | GeoRenderPart::Preview |
                                GeoRenderPart::Highlights | GeoRenderPart::Measurer;

// Two distinct measurer objects, so the Measurer group of settingsA and settingsB differs by
// address.
CanvasTextMeasurer g_measurerA, g_measurerB;

// Two sets of settings that differ in every field.
GeoRenderSettings settingsA()
{
    GeoRenderSettings s;
    s.screenMinX = 100;
    s.screenMinY = 200;
    s.scalePixelToMeter = 2;
    s.activeRotation = 0.25;
    s.drawScreenXH = 640;
    s.drawScreenYH = 480;
    s.fixedScaleNumber = 500;
    s.fixedScaleWidthFactor = 2.5;
    s.lineWidthFactor = 1.5;
    s.isPrinting = true;
    s.printDpi = 600;
    s.isBackgroundPrinting = true;
    s.doLogCadLayers = true;
    s.isPrintPreview = true;
    s.doExpandLabelVariables = true;
    s.doDrawGrey = true;
    s.doUseDrawCache = true;
    s.doShowPointCross = true;
    s.brightPenColor = 0x808080;
    s.brightBrushColor = 0x404040;
    s.measurer = &g_measurerA;
    return s;
}

GeoRenderSettings settingsB()
{
    GeoRenderSettings s;
    s.screenMinX = -7;
    s.screenMinY = -9;
    s.scalePixelToMeter = 0.5;
    s.activeRotation = -1;
    s.drawScreenXH = 20;
    s.drawScreenYH = 30;
    s.fixedScaleNumber = 0;
    s.fixedScaleWidthFactor = 10;
    s.lineWidthFactor = 0.75;
    s.isPrinting = false;
    s.printDpi = 96;
    s.isBackgroundPrinting = false;
    s.doLogCadLayers = false;
    s.isPrintPreview = false;
    s.doExpandLabelVariables = false;
    s.doDrawGrey = false;
    s.doUseDrawCache = false;
    s.doShowPointCross = false;
    s.brightPenColor = -1;
    s.brightBrushColor = -1;
    s.measurer = &g_measurerB;
    return s;
}

// The fields of one group, as numbers.
std::vector<double> fieldsOf(const GeoRenderSettings& s, GeoRenderPart part)
{
    // Turns each group's mixed bools, ints, colors and pointer into one vector of doubles, so a
    // single EXPECT_EQ compares a whole group. A failure message then shows which position in that
    // group differs.
    switch (part) {
    case GeoRenderPart::View:
        return {s.screenMinX, s.screenMinY, s.scalePixelToMeter, s.activeRotation, double(s.drawScreenXH),
                double(s.drawScreenYH)};
    case GeoRenderPart::Print:
        return {double(s.fixedScaleNumber), s.fixedScaleWidthFactor, s.lineWidthFactor, double(s.isPrinting),
                double(s.printDpi), double(s.isBackgroundPrinting), double(s.doLogCadLayers)};
    case GeoRenderPart::Preview:
        return {double(s.isPrintPreview), double(s.doExpandLabelVariables), double(s.doDrawGrey),
                double(s.doUseDrawCache)};
    case GeoRenderPart::Highlights:
        return {double(s.doShowPointCross), double(s.brightPenColor), double(s.brightBrushColor)};
    case GeoRenderPart::Measurer:
        // The measurer is compared by address, converted through quintptr.
        return {double(reinterpret_cast<quintptr>(s.measurer))};
    }
    // Reached only for a value outside the five cases; the empty vector would compare equal for
    // any two settings.
    return {};
}

const GeoRenderPart kParts[] = {GeoRenderPart::View, GeoRenderPart::Print, GeoRenderPart::Preview,
                                GeoRenderPart::Highlights, GeoRenderPart::Measurer};

class RenderSettings : public ::testing::Test {
protected:
    // The settings live in globals as well as in the set, so they are reset both before and after
    // each test; otherwise values would leak from one test into the next.
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset()
    {
        geoGraphics_initialize();
        geoBackground_initialize();
        // These globals are set to fixed values next to the initializers, so every test starts
        // from the same known state.
        geoRaster_doUseDrawCache = false;
        geoGraphics_fixedScaleNumber = 0;
        geoGraphics_fixedScaleWidthFactor = 1.0;
        geoGraphics_doExpandLabelVariables = false;
        geoData_setMeasureCanvas(nullptr);
    }
    // Holds the view fields that apply writes into the set; drawScreenXH is read back from here
    // below.
    TGeoSet g;
};

}  // namespace

TEST_F(RenderSettings, CaptureReadsWhatApplySets)
{
    const GeoRenderSettings a = settingsA();
    // Applying with kAll writes into the globals and into g at once. The checks that follow read
    // those stores directly, not through capture.
    a.apply(g, kAll);
    // The globals themselves hold the values: they stay the storage.
    EXPECT_EQ(geoGraphics_fixedScaleNumber, 500);
    EXPECT_EQ(geoGraphics_getDpi(), 600);
    EXPECT_TRUE(geoGraphics_isPrintPreview);
    EXPECT_TRUE(geoRaster_doUseDrawCache);
    EXPECT_TRUE(geoBackground_state.isPrinting);
    EXPECT_EQ(geoData_getMeasureCanvas(), &g_measurerA);
    EXPECT_EQ(g.drawScreenXH, 640);
    // Capture is the reverse of apply. Comparing group by group shows that each field makes the
    // round trip.
    const GeoRenderSettings back = GeoRenderSettings::capture(g);
    for (GeoRenderPart part : kParts) EXPECT_EQ(fieldsOf(back, part), fieldsOf(a, part)) << int(part);
}

// Each group alone: the scope puts back exactly its own fields and leaves the others as they were set
// inside it.
TEST_F(RenderSettings, ScopePutsBackOnlyItsGroups)
{
    const GeoRenderSettings a = settingsA(), b = settingsB();
    for (GeoRenderPart part : kParts) {
        // Reapplied on each pass, because the previous pass leaves settingsB in every group except
        // the one its scope restored.
        a.apply(g, kAll);
        {
            // The scope records the current values of its group when it is built; saved() returns
            // that record, which must still equal settingsA.
            GeoRenderScope scope(g, part);
            EXPECT_EQ(fieldsOf(scope.saved(), part), fieldsOf(a, part)) << int(part);
            b.apply(g, kAll);
        }
        // The scope has been destroyed by now, so only `part` should be back to settingsA, and
        // every other group keeps settingsB from inside the scope.
        const GeoRenderSettings now = GeoRenderSettings::capture(g);
        for (GeoRenderPart other : kParts)
            EXPECT_EQ(fieldsOf(now, other), fieldsOf(other == part ? a : b, other))
                << "scope " << int(part) << ", group " << int(other);
    }
}

TEST_F(RenderSettings, ScopePutsBackWhenLeftByAnException)
{
    const GeoRenderSettings a = settingsA(), b = settingsB();
    a.apply(g, kAll);
    try {
        // Two groups are combined in one scope; both are restored as the exception unwinds the
        // block.
        GeoRenderScope scope(g, GeoRenderPart::View | GeoRenderPart::Print);
        b.apply(g, kAll);
        throw std::runtime_error("draw failed");
    } catch (const std::runtime_error&) {
    }
    const GeoRenderSettings now = GeoRenderSettings::capture(g);
    EXPECT_EQ(fieldsOf(now, GeoRenderPart::View), fieldsOf(a, GeoRenderPart::View));
    EXPECT_EQ(fieldsOf(now, GeoRenderPart::Print), fieldsOf(a, GeoRenderPart::Print));
    // Preview was not part of the scope, so the exception leaves settingsB in place for it.
    EXPECT_EQ(fieldsOf(now, GeoRenderPart::Preview), fieldsOf(b, GeoRenderPart::Preview));
}

// The background map's view values are reset when its print flag changes, and only then.
TEST_F(RenderSettings, BackgroundViewIsResetOnlyByAChangeOfItsPrintFlag)
{
    // `before` is the print flag when the scope opens and `inside` is the flag set within it.
    // `expected` is view.values[0] after the scope closes.
    struct Case {
        bool before, inside;
        int expected;
    };
    // For example, {false, true, 0}: restoring false over true is a change, so the 7 is cleared to
    // 0. With {true, true, 7} the restored flag equals the current one, so the 7 survives.
    for (const Case c : {Case{false, false, 7}, Case{true, true, 7}, Case{false, true, 0}, Case{true, false, 0}}) {
        geoBackground_setPrintMode(c.before);
        {
            GeoRenderScope scope(g, GeoRenderPart::Print);
            geoBackground_setPrintMode(c.inside);
            // The marker is written after the flag is set inside, so only the restore at scope
            // exit can clear it.
            geoBackground_state.view.values[0] = 7;
        }
        // The Print group gives back the background map's print flag as it was at scope entry.
        EXPECT_EQ(geoBackground_state.isPrinting, c.before);
        EXPECT_EQ(geoBackground_state.view.values[0], c.expected) << c.before << " " << c.inside;
    }
}
