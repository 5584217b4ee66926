#pragma once
// The map document, engine, fake printer and scripted dialogs shared by the print and export tests,
// and a snapshot of the view and renderer state a render must leave as it found it.
#include "foundation/windowsdialogs.h"
#include "geodata/geodata.h"
#include "mapview/mapview.h"
#include "platform/printer.h"
#include "printout/printengine.h"
#include "tests/printout/printkit.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

struct RenderSnapshot {
    double scalePixelToMeter, screenMinX, screenMinY, activeRotation;
    int drawScreenXH, drawScreenYH;
    int fixedScaleNumber;
    double fixedScaleWidthFactor, lineWidthFactor;
    bool isPrinting;
    int printDpi;
    TTextMeasurer* measurer;
    bool backgroundPrinting;
    bool logCadLayers;
    bool operator==(const RenderSnapshot&) const = default;

    static RenderSnapshot of(const TGeoSet& g)
    {
        return {g.scalePixelToMeter,        g.screenMinX,
                g.screenMinY,               g.activeRotation,
                g.drawScreenXH,             g.drawScreenYH,
                geoGraphics_fixedScaleNumber, geoGraphics_fixedScaleWidthFactor,
                geoGraphics_lineWidthFactor, geoGraphics_isPrinting,
                geoGraphics_printDpi,        geoData_getMeasureCanvas(),
                geoBackground_state.isPrinting, geoGraphics_doLogCadLayers};
    }
};

// A text measurer standing for the preview's.
class PreviewMeasurer : public TTextMeasurer {
public:
    double textWidthPixels(const QString& text, const TMeasureFont&) override { return text.size(); }
};

class PrintFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        printkit::buildSquareScene(map);
        map.frameColor = printkit::blue;
        map.frameWidthMM = 0.5;
        map.doShowFrame = true;
        map.printReferenceScaleFactor = 1;
        geoGraphics_fixedScaleNumber = 500;
        geoData_setMeasureCanvas(&preview);
    }
    void TearDown() override
    {
        geoGraphics_fixedScaleNumber = 0;
        geoData_setMeasureCanvas(nullptr);
    }
    // Messages shown, in order.
    QStringList messages() const { return dialogs.texts(ScriptedDialogService::Kind::Message); }

    TGeoSet map;
    PrintEngine engine{map};
    PreviewMeasurer preview;
    ScriptedDialogService dialogs;
    ScopedDialogService dialogScope{&dialogs};
    TestDir dir;
};
