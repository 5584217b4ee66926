// The pipe-assignment dialog driven offscreen as a user would: shown on the demo target's map, it
// highlights what it finds of the inspection and fits the view; the pointer moved over a pipe fills the
// new assignment (swapped against the flow), a click ends the picking, "Übernehmen" answers. Also on
// empty map, on a map that was never loaded, in info mode, and the wheel zoom.

#include "wizardtest.h"
#include "formats/datasourcevxm.h"
#include "foundation/debugmessages.h"
#include "foundation/frmlog.h"
#include "importwizard/ui/frminspexwindows.h"
#include "mapview/geographics.h"
#include "mapview/mousetools.h"
#include "mapview/navigation.h"
#include "mapwidget/mapimagewidget.h"
#include "platform/clock.h"
#include "platform/safefile.h"
#include "tests/support/demotarget.h"
#include "tests/support/diskfaults.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>
#include <cerrno>
#include <optional>

namespace {

const QRgb kSelectionColor = qRgb(0, 255, 255);
const QRgb kNetworkColor = qRgb(175, 95, 95);
const QColor kFound(202, 255, 202);

class PipeSelectTest : public WizardTest {
protected:
    void SetUp() override
    {
        WizardTest::SetUp();
        // The mouse tools ignore mouse downs just after they start; the test's clock is past that.
        platform_setClock(&clock);
        applMouseEvents_initialize();
        clock.advanceMs(1000);
    }
    void TearDown() override
    {
        dialog.reset();
        platform_setClock(nullptr);
        WizardTest::TearDown();
    }

    // A dialog with the demo target's network loaded (no where clauses, no prefix).
    TfrmInspexPipeSelect& loadedDialog()
    {
        const QString path = testDemoTarget(dir);
        dialog = std::make_unique<TfrmInspexPipeSelect>();
        dialog->databasePath = path;
        dialog->loadGisData(QString());
        return *dialog;
    }

    void setInspection(TfrmInspexPipeSelect& d, const QString& from, const QString& to, const QString& name)
    {
        d.oldVonBauwerkBez = from;
        d.oldBisBauwerkBez = to;
        d.oldHaltungBez = name;
        d.pipeLen = 84.5;
        d.foundBauwerkBez = from;
    }

    // Shows the dialog and waits for its highlight timer: the pick tool runs unless in info mode.
    void showAndWait(TfrmInspexPipeSelect& d)
    {
        d.show();
        ASSERT_TRUE(waitFor([&] { return d.isMapReady(); }));
        QCoreApplication::processEvents();
    }

    // The pixel of the map image over a world point.
    static QPoint pixelOf(const TfrmInspexPipeSelect& d, double x, double y)
    {
        int sx = 0, sy = 0;
        geoGraphics_worldToScreen(d.geoSet, sx, sy, x, y);
        return QPoint(sx, sy);
    }

    // Moves the pointer over the map to a pixel. Qt drops a move to where the pointer already is, so
    // it first goes to a corner.
    static void pointAt(TfrmInspexPipeSelect& d, const QPoint& at)
    {
        QTest::mouseMove(d.imgOverlay, at == QPoint(1, 1) ? QPoint(2, 2) : QPoint(1, 1));
        QTest::mouseMove(d.imgOverlay, at);
    }

    static int countColor(const QImage& image, QRgb color)
    {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += (image.pixel(x, y) & 0xFFFFFF) == (color & 0xFFFFFF);
        return n;
    }

    static QColor fieldColor(const QLineEdit* e) { return e->palette().color(QPalette::Base); }

    ManualClock clock;
    std::unique_ptr<TfrmInspexPipeSelect> dialog;
};

// The pipe "HD" runs from S6 (2600200 1200100) to S10 (2600260 1200160); its middle:
constexpr double kHdX = 2600230, kHdY = 1200130;

TEST_F(PipeSelectTest, PointingAtAPipeFillsTheNewAssignmentInOrAgainstTheFlow)
{
    struct Case {
        const char* what;
        const char* from;
        const char* to;
        const char* newFrom;
        const char* newTo;
        const char* direction;
        int mode;
    };
    const Case cases[] = {
        {"inspected along the flow", "S6", "S10", "S6", "S10", "in Fliessrichtung", 1},
        {"inspected against the flow", "S10", "S6", "S10", "S6", "gegen Fliessrichtung", 2},
    };
    TfrmInspexPipeSelect& d = loadedDialog();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setInspection(d, QString::fromUtf8(c.from), QString::fromUtf8(c.to), QStringLiteral("X9"));
        showAndWait(d);
        EXPECT_EQ(applMouseEvents_toolState, applMouseEvents_pick);
        EXPECT_FALSE(d.btnOk->isEnabled());

        pointAt(d, pixelOf(d, kHdX, kHdY));
        EXPECT_EQ(d.edtNewVon->text(), QString::fromUtf8(c.newFrom));
        EXPECT_EQ(d.edtNewBis->text(), QString::fromUtf8(c.newTo));
        EXPECT_EQ(d.edtDirection->text(), QString::fromUtf8(c.direction));
        EXPECT_EQ(d.edtNewHaltung->text(), QStringLiteral("HD"));
        EXPECT_EQ(d.edtNewLen->text(), QStringLiteral("84.85"));
        EXPECT_TRUE(d.btnOk->isEnabled());
        // The picked pipe is drawn on the overlay in the selection colour.
        EXPECT_GT(countColor(d.imgOverlay->bitmap(), kSelectionColor), 20);

        // The click ends the picking; the fields keep the pipe.
        QTest::mouseClick(d.imgOverlay, Qt::LeftButton, {}, pixelOf(d, kHdX, kHdY));
        EXPECT_EQ(applMouseEvents_toolState, applMouseEvents_noTool);
        EXPECT_EQ(d.edtNewHaltung->text(), QStringLiteral("HD"));

        QTest::mouseClick(d.btnOk, Qt::LeftButton);
        EXPECT_FALSE(d.isVisible());
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_EQ(d.newVonBauwerkBez, QString::fromUtf8(c.newFrom));
        EXPECT_EQ(d.newBisBauwerkBez, QString::fromUtf8(c.newTo));
        EXPECT_EQ(d.newHaltungBez, QStringLiteral("HD"));
        EXPECT_EQ(d.newReverseMode, c.mode);
    }
}

TEST_F(PipeSelectTest, PointingAtEmptyMapOrAManholeClearsTheNewAssignment)
{
    TfrmInspexPipeSelect& d = loadedDialog();
    setInspection(d, QStringLiteral("S6"), QStringLiteral("S10"), QStringLiteral("X9"));
    showAndWait(d);
    // S3 (2600100 1200000) is a manhole that pipes reach; far from everything lies empty map.
    const QPoint targets[] = {pixelOf(d, 2600100, 1200000), QPoint(2, 2)};
    for (const QPoint& at : targets) {
        SCOPED_TRACE(at.x());
        pointAt(d, pixelOf(d, kHdX, kHdY));
        ASSERT_EQ(d.edtNewHaltung->text(), QStringLiteral("HD"));
        pointAt(d, at);
        for (const QLineEdit* e : {d.edtNewVon, d.edtNewBis, d.edtNewHaltung, d.edtNewLen, d.edtDirection})
            EXPECT_TRUE(e->text().isEmpty());
        EXPECT_FALSE(d.btnOk->isEnabled());
        EXPECT_EQ(countColor(d.imgOverlay->bitmap(), kSelectionColor), 0);
    }
    // "Übernehmen" with the three names empty leaves the dialog open.
    d.okClicked();
    EXPECT_TRUE(d.isVisible());
}

TEST_F(PipeSelectTest, NamesTypedAfterThePickAreTakenAsTheyStand)
{
    TfrmInspexPipeSelect& d = loadedDialog();
    setInspection(d, QStringLiteral("S6"), QStringLiteral("S10"), QStringLiteral("X9"));
    showAndWait(d);
    pointAt(d, pixelOf(d, kHdX, kHdY));
    QTest::mouseClick(d.imgOverlay, Qt::LeftButton, {}, pixelOf(d, kHdX, kHdY));
    d.edtNewHaltung->setText(QString());
    QTest::keyClicks(d.edtNewHaltung, QStringLiteral("HD neu"));
    QTest::mouseClick(d.btnOk, Qt::LeftButton);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.newHaltungBez, QStringLiteral("HD neu"));
    EXPECT_EQ(d.newReverseMode, 1);
}

TEST_F(PipeSelectTest, HighlightsWhatItFindsAndFitsTheView)
{
    struct Case {
        const char* what;
        const char* from;
        const char* to;
        const char* name;
        bool fromFound, toFound, pipeFound;
        double scale;  // 0: the full extent
    };
    const Case cases[] = {
        // HS is 5 long: the selection's view ends at the scale number 250.
        {"a short pipe by its name", "Q1", "Q2", "HS", false, false, true, 250},
        {"both manholes and the pipe between them", "S5", "S6", "X9", true, true, true, -1},
        {"nothing of it on the map", "Q1", "Q2", "Q3", false, false, false, 0},
    };
    TfrmInspexPipeSelect& d = loadedDialog();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setInspection(d, QString::fromUtf8(c.from), QString::fromUtf8(c.to), QString::fromUtf8(c.name));
        showAndWait(d);
        EXPECT_EQ(fieldColor(d.edtOldVon) == kFound, c.fromFound);
        EXPECT_EQ(fieldColor(d.edtOldBis) == kFound, c.toFound);
        EXPECT_EQ(fieldColor(d.edtOldHaltung) == kFound, c.pipeFound);
        EXPECT_EQ(d.edtPipeLen->text(), QStringLiteral("84.50"));
        const bool anything = c.fromFound || c.toFound || c.pipeFound;
        EXPECT_EQ(geoNavigation_countSelected(d.geoSet) > 0, anything);
        if (c.scale > 0) {
            EXPECT_NEAR(geoNavigation_getScale(d.geoSet), c.scale, 1e-6);
        } else if (c.scale < 0) {
            EXPECT_GE(geoNavigation_getScale(d.geoSet), 250);
        }
        if (!anything) {
            // The network the map shows, closer than the full extent (which holds the hidden S7).
            const double scale = d.geoSet.scalePixelToMeter;
            d.zoomToVisibleNetwork();
            EXPECT_DOUBLE_EQ(scale, d.geoSet.scalePixelToMeter);
            geoNavigation_zoomToFullExtent(d.geoSet);
            EXPECT_GT(scale, 2 * d.geoSet.scalePixelToMeter);
            d.zoomToVisibleNetwork();
        }
        // The map is drawn: the network in its colour, what was found in the selection colour.
        const QImage map = d.imgMap->bitmap();
        EXPECT_GT(countColor(map, kNetworkColor), 0);
        EXPECT_EQ(countColor(map, kSelectionColor) > 0, anything);
        saveScreenshot(&d, QStringLiteral("pipeselect-%1").arg(QString::fromUtf8(c.name)));
        d.hide();
    }
}

// Without a loaded map the import does not ask, but the dialog itself must stand it too: nothing to
// pick, and no pick tolerance from a scale of 0.
TEST_F(PipeSelectTest, MapNeverLoadedOffersNothingToPickAndDoesNotFail)
{
    dialog = std::make_unique<TfrmInspexPipeSelect>();
    TfrmInspexPipeSelect& d = *dialog;
    setInspection(d, QStringLiteral("S1"), QStringLiteral("S2"), QStringLiteral("H1"));
    for (const double scale : {1.0, 0.0}) {
        SCOPED_TRACE(scale);
        showAndWait(d);
        ASSERT_EQ(applMouseEvents_toolState, applMouseEvents_pick);
        d.geoSet.scalePixelToMeter = scale;
        pointAt(d, QPoint(100, 100));
        QTest::mouseClick(d.imgOverlay, Qt::LeftButton, {}, QPoint(100, 100));
        EXPECT_EQ(applMouseEvents_toolState, applMouseEvents_noTool);
        EXPECT_TRUE(d.edtNewHaltung->text().isEmpty());
        EXPECT_FALSE(d.btnOk->isEnabled());
        d.hide();
    }
}

TEST_F(PipeSelectTest, WheelZoomsAboutThePointer)
{
    TfrmInspexPipeSelect& d = loadedDialog();
    setInspection(d, QStringLiteral("Q1"), QStringLiteral("Q2"), QStringLiteral("Q3"));
    showAndWait(d);
    for (const int delta : {120, -120}) {
        SCOPED_TRACE(delta);
        const double before = d.geoSet.scalePixelToMeter;
        const QPoint at(150, 120);
        double wx = 0, wy = 0;
        geoGraphics_screenToWorld(d.geoSet, at.x(), at.y(), wx, wy);
        // Sent to the overlay, which leaves wheel events to the dialog, as any other control does.
        QWheelEvent wheel(QPointF(at), d.imgOverlay->mapToGlobal(QPointF(at)), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(d.imgOverlay, &wheel);
        EXPECT_TRUE(wheel.isAccepted());
        EXPECT_NEAR(d.geoSet.scalePixelToMeter, delta > 0 ? before * 1.2 : before / 1.2, 1e-9);
        double ax = 0, ay = 0;
        geoGraphics_screenToWorld(d.geoSet, at.x(), at.y(), ax, ay);
        EXPECT_NEAR(ax, wx, 1.5 / d.geoSet.scalePixelToMeter);
        EXPECT_NEAR(ay, wy, 1.5 / d.geoSet.scalePixelToMeter);
    }
    // Over any other control of the dialog as well.
    const double before = d.geoSet.scalePixelToMeter;
    QWheelEvent overField(QPointF(5, 5), d.edtOldVon->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(d.edtOldVon, &overField);
    EXPECT_NEAR(d.geoSet.scalePixelToMeter, before * 1.2, 1e-9);
}

TEST_F(PipeSelectTest, ToolBarSetsTheMouseToolAndItsCursor)
{
    TfrmInspexPipeSelect& d = loadedDialog();
    setInspection(d, QStringLiteral("Q1"), QStringLiteral("Q2"), QStringLiteral("Q3"));
    showAndWait(d);
    const struct {
        QToolButton* button;
        int state;
    } cases[] = {{d.tbZoomIn, applMouseEvents_zoomInWaiting},
                 {d.tbZoomOut, applMouseEvents_zoomOutWaiting},
                 {d.tbPan, applMouseEvents_panWaiting},
                 {d.tbSelectPipe, applMouseEvents_pick}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        QTest::mouseClick(c.button, Qt::LeftButton);
        EXPECT_EQ(applMouseEvents_toolState, c.state);
        EXPECT_EQ(d.imgOverlay->toolImage().cursor, d.imgMap->toolImage().cursor);
    }
    // Zoom in with a click on the map, then back to the whole network.
    QTest::mouseClick(d.tbZoomIn, Qt::LeftButton);
    const double before = d.geoSet.scalePixelToMeter;
    QTest::mouseClick(d.imgOverlay, Qt::LeftButton, {}, QPoint(200, 200));
    EXPECT_NEAR(d.geoSet.scalePixelToMeter, before * 1.2, 1e-9);
    QTest::mouseClick(d.tbFullExtent, Qt::LeftButton);
    EXPECT_NEAR(d.geoSet.scalePixelToMeter, before, 1e-9);
}

TEST_F(PipeSelectTest, AskedFromTheAnalysisPageInInfoModeItOnlyShows)
{
    TfrmInspexPipeSelect& d = loadedDialog();
    PipeAssignmentQuestion q;
    q.oldVonBauwerkBez = QStringLiteral("S6");
    q.oldBisBauwerkBez = QStringLiteral("S10");
    q.oldHaltungBez = QStringLiteral("HD");
    q.isInfoMode = true;
    q.fromAnalysisPage = true;
    bool checked = false;
    QTimer::singleShot(0, &d, [&] {
        checked = waitFor([&] { return d.isMapReady(); });
        EXPECT_EQ(d.btnSkip->text(), QStringLiteral("Schliessen"));
        EXPECT_FALSE(d.chkDontShowAgain->isVisible());
        EXPECT_FALSE(d.btnOk->isVisible());
        EXPECT_FALSE(d.edtNewVon->isVisible());
        EXPECT_FALSE(d.lblHint->isVisible());
        EXPECT_FALSE(d.tbSelectPipe->isEnabled());
        EXPECT_TRUE(d.tbZoomIn->isEnabled());
        EXPECT_EQ(applMouseEvents_toolState, applMouseEvents_noTool);
        EXPECT_EQ(fieldColor(d.edtOldHaltung), kFound);
        saveScreenshot(&d, QStringLiteral("pipeselect-info"));
        QTest::mouseClick(d.btnSkip, Qt::LeftButton);
    });
    const PipeAssignmentAnswer answer = d.askPipeAssignment(q);
    EXPECT_TRUE(checked);
    EXPECT_FALSE(answer.accepted);
    EXPECT_FALSE(answer.dontShowAgain);
}

TEST_F(PipeSelectTest, AskedByTheImportItAnswersWithThePickAndTheCheckBox)
{
    TfrmInspexPipeSelect& d = loadedDialog();
    PipeAssignmentQuestion q;
    q.oldVonBauwerkBez = QStringLiteral("S10");
    q.oldBisBauwerkBez = QStringLiteral("S6");
    q.oldHaltungBez = QStringLiteral("X9");
    q.pipeLen = 80;
    q.foundBauwerkBez = QStringLiteral("S6");
    QTimer::singleShot(0, &d, [&] {
        ASSERT_TRUE(waitFor([&] { return d.isMapReady(); }));
        EXPECT_EQ(d.btnSkip->text(), QStringLiteral("Überspringen"));
        EXPECT_TRUE(d.chkDontShowAgain->isVisible());
        // S10 is no manhole of the GIS: the text says what was found and what was not.
        EXPECT_EQ(d.lblFound->text(), QStringLiteral("Schacht \"S6\" wurde gefunden, Schacht \"S10\" nicht."));
        pointAt(d, pixelOf(d, kHdX, kHdY));
        QTest::mouseClick(d.imgOverlay, Qt::LeftButton, {}, pixelOf(d, kHdX, kHdY));
        d.chkDontShowAgain->setChecked(true);
        saveScreenshot(&d, QStringLiteral("pipeselect-assign"));
        QTest::mouseClick(d.btnOk, Qt::LeftButton);
    });
    const PipeAssignmentAnswer answer = d.askPipeAssignment(q);
    EXPECT_TRUE(answer.accepted);
    EXPECT_TRUE(answer.dontShowAgain);
    EXPECT_EQ(answer.newVonBauwerkBez, QStringLiteral("S10"));
    EXPECT_EQ(answer.newBisBauwerkBez, QStringLiteral("S6"));
    EXPECT_EQ(answer.newHaltungBez, QStringLiteral("HD"));
    EXPECT_EQ(answer.newReverseMode, 2);
    // The picked pipe's row (HD is the tenth pipe of the target).
    EXPECT_EQ(answer.newPipeOid, 10);
}

// The found text wraps within the left panel; the label is as high as its lines (nothing cut at top
// or bottom) and stays above the new assignment, for a text of one line and one of two.
TEST_F(PipeSelectTest, TheFoundTextIsShownWithAllItsLines)
{
    TfrmInspexPipeSelect& d = loadedDialog();
    const struct {
        const char* from;
        const char* to;
        int lines;
    } cases[] = {{"S1", "S1", 1}, {"S6", "S10", 2}, {"S90", "S91", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        setInspection(d, QString::fromUtf8(c.from), QString::fromUtf8(c.to), QStringLiteral("X9"));
        showAndWait(d);
        const QLabel* label = d.lblFound;
        const int lineHeight = label->fontMetrics().height();
        const int needed = label->heightForWidth(label->width());
        EXPECT_GE(needed, c.lines * lineHeight) << label->text().toStdString();
        EXPECT_LT(needed, (c.lines + 1) * lineHeight) << label->text().toStdString();
        EXPECT_GE(label->height(), needed);
        EXPECT_LT(label->geometry().bottom(), d.lblNewHeading->y());
        saveScreenshot(&d, QStringLiteral("pipeselect-found-%1").arg(c.lines));
        d.hide();
    }
}

TEST_F(PipeSelectTest, NamesTypedOverAPickAreNoPickedRow)
{
    TfrmInspexPipeSelect& d = loadedDialog();
    PipeAssignmentQuestion q;
    q.oldVonBauwerkBez = QStringLiteral("S10");
    q.oldBisBauwerkBez = QStringLiteral("S6");
    q.oldHaltungBez = QStringLiteral("X9");
    QTimer::singleShot(0, &d, [&] {
        ASSERT_TRUE(waitFor([&] { return d.isMapReady(); }));
        pointAt(d, pixelOf(d, kHdX, kHdY));
        QTest::mouseClick(d.imgOverlay, Qt::LeftButton, {}, pixelOf(d, kHdX, kHdY));
        d.edtNewHaltung->selectAll();
        QTest::keyClicks(d.edtNewHaltung, QStringLiteral("H77"));
        QTest::mouseClick(d.btnOk, Qt::LeftButton);
    });
    const PipeAssignmentAnswer answer = d.askPipeAssignment(q);
    EXPECT_TRUE(answer.accepted);
    EXPECT_EQ(answer.newHaltungBez, QStringLiteral("H77"));
    EXPECT_EQ(answer.newPipeOid, -1);
}

TEST(PipeSelectFoundText, SaysWhatWasAndWasNotFound)
{
    const struct {
        const char* from;
        bool fromFound;
        const char* to;
        bool toFound;
        const char* text;
    } cases[] = {
        {"S1", true, "S2", true, "Schächte \"S1\" und \"S2\" wurden gefunden."},
        {"S1", true, "S90", false, "Schacht \"S1\" wurde gefunden, Schacht \"S90\" nicht."},
        {"S90", false, "S1", true, "Schacht \"S1\" wurde gefunden, Schacht \"S90\" nicht."},
        {"S90", false, "S91", false, "Schächte \"S90\" und \"S91\" wurden nicht gefunden."},
        {"S1", true, "", false, "Schacht \"S1\" wurde gefunden."},
        {"", false, "S90", false, "Schacht \"S90\" wurde nicht gefunden."},
        {"S1", true, "S1", true, "Schacht \"S1\" wurde gefunden."},
        {"", false, "", false, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(frmInspexPipeSelect_foundText(QString::fromUtf8(c.from), c.fromFound, QString::fromUtf8(c.to), c.toFound),
                  QString::fromUtf8(c.text))
            << c.from << " " << c.to;
}

TEST_F(PipeSelectTest, WithNothingOfTheInspectionOnTheMapItShowsTheVisibleNetwork)
{
    // S7 lies a kilometre away from every pipe and is not shown; the view fits what is shown, so the
    // network fills the map instead of a corner of it.
    TfrmInspexPipeSelect& d = loadedDialog();
    setInspection(d, QStringLiteral("S90"), QStringLiteral("S91"), QStringLiteral("H8"));
    showAndWait(d);
    EXPECT_EQ(d.lblFound->text(), QStringLiteral("Schächte \"S90\" und \"S91\" wurden nicht gefunden."));
    const QSize map = d.imgMap->size();
    const QRect inside(QPoint(0, 0), map);
    EXPECT_FALSE(inside.contains(pixelOf(d, 2601000, 1201000)));   // S7, hidden
    const QPoint s1 = pixelOf(d, 2600000, 1200000);
    const QPoint s6 = pixelOf(d, 2600200, 1200100);
    EXPECT_TRUE(inside.contains(s1));
    EXPECT_TRUE(inside.contains(s6));
    EXPECT_GT(s6.x() - s1.x(), map.width() / 3);
    EXPECT_GE(geoNavigation_getScale(d.geoSet), TfrmInspexPipeSelect::kScaleFloor);
    saveScreenshot(&d, QStringLiteral("pipeselect-visible-network"));
    // "Gesamtansicht" does the same.
    geoNavigation_zoomOut(d.geoSet, 4);
    QTest::mouseClick(d.tbFullExtent, Qt::LeftButton);
    EXPECT_FALSE(inside.contains(pixelOf(d, 2601000, 1201000)));
    EXPECT_GT(pixelOf(d, 2600200, 1200100).x() - pixelOf(d, 2600000, 1200000).x(), map.width() / 3);
    d.hide();
}

TEST_F(PipeSelectTest, TheWizardAsksThroughTheMapDialog)
{
    InspexWizard& w = create(makeEnv());
    ASSERT_NE(w.pipeSelect(), nullptr);
    EXPECT_EQ(w.pipeAssignmentDialog(), static_cast<PipeAssignmentDialog*>(w.pipeSelect()));
}

} // namespace

// "Export" is there only in developer or debug mode; it writes every layer of the map, hidden ones
// too and unclipped, as VXM text that reads back to the same map.
TEST_F(PipeSelectTest, ExportWritesTheWholeMapAsVxmInDeveloperOrDebugModeOnly)
{
    TfrmInspexPipeSelect& d = loadedDialog();
    setInspection(d, QStringLiteral("S6"), QStringLiteral("S10"), QStringLiteral("HD"));
    struct Mode {
        bool developer, debug, visible;
    };
    for (const Mode m : {Mode{false, false, false}, Mode{true, false, true}, Mode{false, true, true}}) {
        debugMessage_setDeveloperMode(m.developer);
        frmLog_setDebugMode(m.debug);
        showAndWait(d);
        EXPECT_EQ(d.btnExport->isVisible(), m.visible) << m.developer << m.debug;
        d.hide();
    }
    debugMessage_setDeveloperMode(false);
    frmLog_setDebugMode(false);

    ASSERT_GE(d.geoSet.aLayers.size(), 3u);
    d.geoSet.aLayers[2].isDisplay = false;
    const QString file = dir.file(QStringLiteral("netz.vxm"));
    dialogs.answerCancel();
    QTest::mouseClick(d.btnExport, Qt::LeftButton);
    EXPECT_FALSE(QFileInfo::exists(file));
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(dialogs.requests[0].kind, ScriptedDialogService::Kind::SaveFile);
    EXPECT_EQ(dialogs.requests[0].text, QStringLiteral("Export DRN Datenbank (*.vxm)|*.vxm|*.vxm"));

    dialogs.answerText(file);
    QTest::mouseClick(d.btnExport, Qt::LeftButton);
    TGeoSet back;
    datasourceVxm_loadLayer(back, -1, file);
    ASSERT_EQ(back.aLayers.size(), d.geoSet.aLayers.size());
    // The points the layers store (the append position of a layer read from the database and of one
    // read from a file need not agree).
    const auto storedPoints = [](const TLayer& layer) {
        return std::count_if(layer.aPoints.begin(), layer.aPoints.end(), [](const TPnt& p) { return p.elemIndex >= 0; });
    };
    for (size_t i = 0; i < back.aLayers.size(); ++i) {
        const TLayer& want = d.geoSet.aLayers[i];
        const TLayer& got = back.aLayers[i];
        EXPECT_EQ(got.tableName.toLower(), want.tableName.toLower()) << i;
        EXPECT_EQ(got.elementCount, want.elementCount) << i;
        EXPECT_EQ(storedPoints(got), storedPoints(want)) << i;
        EXPECT_EQ(got.pointCount, storedPoints(got)) << i;
    }
    EXPECT_GT(back.aLayers[1].elementCount, 0);
}

namespace {

QStringList g_told;
void recordTold(const QString& text)
{
    g_told << text;
}

} // namespace

// "Export" into an existing file the user chose, which no load read: the file is read whole right
// before the write and then holds exactly the export. A file that cannot be read then (its open fails,
// a read error at a byte) stays byte for byte and the user is told which file and why.
TEST_F(PipeSelectTest, ExportOverAChosenExistingFileReplacesItOnceItIsReadWhole)
{
    TfrmInspexPipeSelect& d = loadedDialog();
    setInspection(d, QStringLiteral("S6"), QStringLiteral("S10"), QStringLiteral("HD"));
    debugMessage_setDeveloperMode(true);
    showAndWait(d);
    debugMessage_setUserMessageCallback(recordTold);
    struct Restore {
        ~Restore()
        {
            debugMessage_setUserMessageCallback(nullptr);
            debugMessage_setDeveloperMode(false);
        }
    } restore;
    // What the export writes into a new file.
    const QString fresh = dir.file(QStringLiteral("neu.vxm"));
    dialogs.answerText(fresh);
    QTest::mouseClick(d.btnExport, Qt::LeftButton);
    const QByteArray exported = readFileBytes(fresh);
    ASSERT_FALSE(exported.isEmpty());

    QByteArray foreign = "// Export eines Kollegen\r\nTABLE = fremd;\r\nTYPE = POINT;\r\nCOLUMNS = id;\r\n";
    for (int k = 0; k < 300; ++k)
        foreign += "DATA = \"" + QByteArray::number(k) + "\";\r\nPOINT = 1, 2;\r\n";
    for (const testfaults::SaveReadFault& c : testfaults::saveReadFaults()) {
        SCOPED_TRACE(c.name);
        const QString file = dir.write(QStringLiteral("netz.vxm"), foreign);
        g_told.clear();
        dialogs.answerText(file);
        const int reads = testfaults::withReadFault(QStringLiteral("netz.vxm"), c.at,
                                                    [&] { QTest::mouseClick(d.btnExport, Qt::LeftButton); });
        if (!c.at) {
            EXPECT_EQ(readFileBytes(file), exported);
            EXPECT_TRUE(g_told.isEmpty()) << g_told.join(u'\n').toStdString();
            continue;
        }
        EXPECT_EQ(reads, 1);
        EXPECT_EQ(readFileBytes(file), foreign);
        EXPECT_EQ(g_told, QStringList{QStringLiteral("Datei '%1' wird nicht überschrieben: sie konnte vor dem Speichern "
                                                     "nicht gelesen werden (%2).")
                                          .arg(file, platform_errnoText(EIO))});
    }
}
