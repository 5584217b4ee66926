/*
 * Tests the splash window: the Easter and seasonal-picture date rules, the window's defaults, its
 * size and centring on a fixed desktop, the close timer, and the pixels of the drawn title,
 * subtitle and version line. The SplashTest fixture installs a manual clock and a 1920x1080
 * desktop before each test and restores the previous desktop afterwards, so dates and centred
 * positions are reproducible. The drawing tests grab the shown window and compare its pixels with
 * outlines built from the bundled font. probesOf picks points inside the glyphs and in a ring
 * around them, and share and inkCount measure how many of those pixels carry the text colour or
 * near-white. Some shots are also saved into the artefact folder.
 */
#include "importwizard/ui/frmsplashscreen.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QProgressBar>
#include <QTimer>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/windowsettings.h"
#include "platform/clock.h"
#include "tests/support/testsupport.h"

namespace {

// Puts a fixed "now" and a fixed desktop in place for one test.
class SplashTest : public ::testing::Test {
protected:
    // Saves the current desktop before replacing it so TearDown can put it back; the clock gets a
    // fixed date before it is installed, so tests that never call setToday still see a known day.
    void SetUp() override
    {
        m_previousDesktop = &windowSettings_desktopInfo();
        windowSettings_setDesktopInfo(&m_desktop);
        setToday(QDate(2024, 6, 15));
        platform_setClock(&m_clock);
    }
    void TearDown() override
    {
        // Reverses SetUp: it uninstalls the clock by passing nullptr and restores the saved
        // desktop pointer, so no global points at this fixture's members after the test.
        platform_setClock(nullptr);
        windowSettings_setDesktopInfo(m_previousDesktop);
    }
    // Only the date varies between cases; the time of day is always 9:30.
    void setToday(const QDate& date) { m_clock.setDateTime(QDateTime(date, QTime(9, 30))); }

    // The fixture owns the clock and installs its address globally, so it outlives every splash
    // window made inside a test body.
    ManualClock m_clock;
    // The placement tests expect the window centred in this rectangle, for example x = (1920 -
    // 650) / 2 = 635.
    FixedDesktopInfo m_desktop{QRect(0, 0, 1920, 1080)};
    const DesktopInfo* m_previousDesktop = nullptr;
};

// Runs the event loop until pred holds or 5 s have passed.
bool processEventsUntil(const std::function<bool()>& pred)
{
    // WaitForMoreEvents with a 20 ms cap lets the loop sleep until an event such as a timer shot
    // arrives instead of spinning. The predicate is checked once more after the loop, so a timeout
    // returns its final value.
    QElapsedTimer elapsed;
    elapsed.start();
    while (!pred() && elapsed.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    return pred();
}

QString artefactPath(const QString& name)
{
    // The folder comes from a compile-time macro; mkpath creates it when absent and also succeeds
    // when it exists, so saving screenshots works on a fresh build tree.
    const QString folder = QStringLiteral(INSPEX_WIZARD_ARTEFACTS);
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + name;
}

// Any colour within 45 of the reference in every channel counts, which tolerates antialiased and
// blended glyph edges while still rejecting near-white pixels.
bool isTextInk(const QColor& c)
{
    return qAbs(c.red() - 0) <= 45 && qAbs(c.green() - 57) <= 45 && qAbs(c.blue() - 102) <= 45;
}

// The background is pale blue, never this light.
bool isNearWhite(const QColor& c) { return c.red() >= 245 && c.green() >= 245 && c.blue() >= 245; }

// Clips the rectangle to the image first, so cells measured from font metrics may reach past the
// border without reading outside the image. QRect's right and bottom are inclusive, hence the <=
// loops.
int inkCount(const QImage& image, const QRect& rect)
{
    int n = 0;
    const QRect r = rect.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (isTextInk(image.pixelColor(x, y))) ++n;
    return n;
}

// The title as the font draws it: outline of the text whose cell's top-left corner is the title
// position.
QPainterPath titlePath(const QFont& font, const QString& title)
{
    QPainterPath path;
    // addText takes the baseline position, so the ascent is added to the title's top y to put the
    // text cell's top-left corner at (kSplashTitleX, kSplashTitleY).
    path.addText(QPointF(kSplashTitleX, kSplashTitleY + QFontMetrics(font).ascent()), font, title);
    return path;
}

QFont referenceFont(const QString& family, int pixelSize)
{
    // Pixel size keeps the glyphs independent of screen DPI, and PreferNoHinting keeps the outline
    // from being snapped to the pixel grid.
    QFont font(family);
    font.setPixelSize(pixelSize);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// Pixel centres well inside the glyphs (every point 1.3 pixels around is inside too) and pixel
// centres of the halo (outside the glyphs by at least 0.9 and at most 1.6 pixels).
struct Probes {
    // Integer pixel coordinates; the point actually tested is the pixel centre, offset by 0.5 in
    // both axes.
    std::vector<QPoint> inside;
    std::vector<QPoint> halo;
};

Probes probesOf(const QPainterPath& path)
{
    Probes probes;
    // A stroke 3.2 wide reaches 1.6 pixels on either side of the outline, which gives the halo's
    // outer bound. The box is grown by 3 pixels so that halo pixels beyond the glyphs' extent are
    // visited.
    QPainterPathStroker stroker;
    stroker.setWidth(3.2);
    const QPainterPath nearOutline = stroker.createStroke(path);
    const QRect box = path.boundingRect().toAlignedRect().adjusted(-3, -3, 3, 3);
    // Samples the centre and eight points on a circle of radius r, and all of them must lie on the
    // wanted side of the outline. Thin strokes therefore yield no inside probes rather than border
    // pixels.
    auto all = [&](const QPointF& c, double r, bool inside) {
        for (int i = 0; i < 8; ++i) {
            // a steps through 0, pi/4, ... 7pi/4, one sample every 45 degrees.
            const double a = i * M_PI / 4;
            if (path.contains(c + QPointF(r * std::cos(a), r * std::sin(a))) != inside) return false;
        }
        return path.contains(c) == inside;
    };
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            const QPointF c(x + 0.5, y + 0.5);
            // Inside is tested first, so a pixel never lands in both lists. A pixel straddling the
            // outline fails both tests and lands in neither.
            if (all(c, 1.3, true))
                probes.inside.emplace_back(x, y);
            else if (all(c, 0.9, false) && nearOutline.contains(c))
                probes.halo.emplace_back(x, y);
        }
    return probes;
}

// Returns the fraction of points passing test, from 0 to 1. shift moves every point, so one probe
// set can check another place. An empty list gives 0, which fails the >= checks instead of
// dividing by zero.
double share(const QImage& image, const std::vector<QPoint>& points, bool (*test)(const QColor&),
             QPoint shift = QPoint())
{
    if (points.empty()) return 0.0;
    int hits = 0;
    for (const QPoint& p : points)
        if (test(image.pixelColor(p + shift))) ++hits;
    return double(hits) / double(points.size());
}

} // namespace

// ---- Easter and the seasonal pictures -------------------------------------------------------------------

TEST(SplashEaster, EasterSundayOfYears)
{
    struct Case {
        int year;
        QDate easter;
    };
    // The years include the earliest possible date, 22 March in 2285, and the latest, 25 April in
    // 1886, as well as March dates in several centuries.
    const Case cases[] = {
        {2019, QDate(2019, 4, 21)}, {2024, QDate(2024, 3, 31)}, {2025, QDate(2025, 4, 20)},
        {2000, QDate(2000, 4, 23)}, {1954, QDate(1954, 4, 18)}, {1981, QDate(1981, 4, 19)},
        {2049, QDate(2049, 4, 18)}, {1886, QDate(1886, 4, 25)}, {2100, QDate(2100, 3, 28)},
        {2285, QDate(2285, 3, 22)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.year);
        EXPECT_EQ(frmSplashScreen_easterSunday(c.year), c.easter);
        // Only the exact Sunday counts: the day before, the day after and the following Sunday are
        // all rejected.
        EXPECT_TRUE(frmSplashScreen_isEasterSunday(c.easter));
        EXPECT_FALSE(frmSplashScreen_isEasterSunday(c.easter.addDays(-1)));
        EXPECT_FALSE(frmSplashScreen_isEasterSunday(c.easter.addDays(1)));
        EXPECT_FALSE(frmSplashScreen_isEasterSunday(c.easter.addDays(7)));
    }
    // A null QDate must give false rather than match any year's Easter.
    EXPECT_FALSE(frmSplashScreen_isEasterSunday(QDate()));
}

TEST(SplashEaster, SeasonalPictureByDate)
{
    using P = SplashSeasonalPicture;
    struct Case {
        QDate today;
        P picture;
    };
    // The cases pin each range's inclusive ends and the neighbouring days outside them: Easter
    // runs from the Thursday before through the Sunday, the flag shows only on 1 August, and
    // Christmas covers 6 December and 24 to 26 December.
    const Case cases[] = {
        // Easter 2019 (21 April): from Thursday 18 April to the Sunday.
        {QDate(2019, 4, 17), P::None}, {QDate(2019, 4, 18), P::Easter}, {QDate(2019, 4, 19), P::Easter},
        {QDate(2019, 4, 20), P::Easter}, {QDate(2019, 4, 21), P::Easter}, {QDate(2019, 4, 22), P::None},
        // Easter 2024 (31 March), across the month's end.
        {QDate(2024, 3, 27), P::None}, {QDate(2024, 3, 28), P::Easter}, {QDate(2024, 3, 31), P::Easter},
        {QDate(2024, 4, 1), P::None},
        // Easter 2025 (20 April).
        {QDate(2025, 4, 16), P::None}, {QDate(2025, 4, 17), P::Easter}, {QDate(2025, 4, 20), P::Easter},
        {QDate(2025, 4, 21), P::None},
        // The national day, not 8 January.
        {QDate(2024, 8, 1), P::SwissFlag}, {QDate(2025, 8, 1), P::SwissFlag}, {QDate(2024, 7, 31), P::None},
        {QDate(2024, 8, 2), P::None}, {QDate(2024, 1, 8), P::None},
        // Christmas days.
        {QDate(2024, 12, 6), P::Christmas}, {QDate(2024, 12, 24), P::Christmas},
        {QDate(2024, 12, 25), P::Christmas}, {QDate(2024, 12, 26), P::Christmas},
        {QDate(2024, 12, 5), P::None}, {QDate(2024, 12, 23), P::None}, {QDate(2024, 12, 27), P::None},
        {QDate(2024, 6, 12), P::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.today.toString(Qt::ISODate).toStdString());
        EXPECT_EQ(frmSplashScreen_seasonalPicture(c.today), c.picture);
    }
}

TEST_F(SplashTest, SeasonalPictureShownAtFirstShow)
{
    struct Case {
        QDate today;
        const char* shown; // object name of the visible picture, nullptr: none
        QPoint at;
    };
    const Case cases[] = {
        {QDate(2019, 4, 18), "ImageEaster", QPoint(78, 97)},
        {QDate(2025, 4, 20), "ImageEaster", QPoint(78, 97)},
        {QDate(2024, 8, 1), "ImageSwissFlag", QPoint(83, 113)},
        {QDate(2024, 12, 24), "ImageChristmas", QPoint(78, 89)},
        {QDate(2024, 4, 1), nullptr, QPoint()},
    };
    // The case's date is installed before each window is created and shown, and every case gets a
    // fresh window.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.today.toString(Qt::ISODate).toStdString());
        setToday(c.today);
        TfrmSplashScreen splash;
        splash.show();
        // Exactly the named label must be visible and the other two hidden; a null name means all
        // three are hidden.
        for (QLabel* picture : {splash.ImageEaster, splash.ImageSwissFlag, splash.ImageChristmas}) {
            const bool expected = c.shown && picture->objectName() == QLatin1String(c.shown);
            EXPECT_EQ(picture->isVisible(), expected) << picture->objectName().toStdString();
            if (expected) {
                EXPECT_EQ(picture->pos(), c.at);
            }
        }
        // Only the Easter Sunday case saves a screenshot.
        if (c.today == QDate(2025, 4, 20)) {
            EXPECT_TRUE(splash.grab().save(artefactPath(QStringLiteral("splash-easter.png"))));
        }
        splash.close();
    }
}

TEST_F(SplashTest, SeasonalPicturesHaveTheirSizesAndGrounds)
{
    TfrmSplashScreen splash;
    struct Case {
        QLabel* label;
        QSize size;
        bool transparent;
    };
    const Case cases[] = {
        {splash.ImageEaster, QSize(44, 61), true},
        {splash.ImageSwissFlag, QSize(34, 34), false},
        {splash.ImageChristmas, QSize(50, 50), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label->objectName().toStdString());
        // isVisibleTo the unshown window checks the label would stay hidden even if the window
        // were shown.
        EXPECT_FALSE(c.label->isVisibleTo(&splash));
        EXPECT_EQ(c.label->size(), c.size);
        const QImage picture = c.label->pixmap().toImage();
        EXPECT_EQ(picture.size(), c.size);
        // The alpha of the two top corners reveals the ground: 0 for the transparent pictures and
        // non-zero for the flag.
        EXPECT_EQ(picture.pixelColor(0, 0).alpha() == 0, c.transparent);
        EXPECT_EQ(picture.pixelColor(c.size.width() - 1, 0).alpha() == 0, c.transparent);
        // Something is drawn in the middle.
        EXPECT_EQ(picture.pixelColor(c.size.width() / 2, c.size.height() * 2 / 3).alpha(), 255);
    }
}

// ---- properties and layout ------------------------------------------------------------------------------

TEST_F(SplashTest, CreationDefaults)
{
    TfrmSplashScreen splash;
    EXPECT_TRUE(splash.productTitle().isEmpty());
    EXPECT_TRUE(splash.productSubTitle().isEmpty());
    EXPECT_TRUE(splash.productVersion().isEmpty());
    EXPECT_FALSE(splash.doShowProgressPanel());
    // Before show the window has its full 650x330 size with room for the progress panel. The
    // background picture already has the 290 height the window takes when the panel is hidden.
    EXPECT_EQ(splash.size(), QSize(650, 330));
    EXPECT_TRUE(splash.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(splash.isWindow());
    EXPECT_EQ(splash.windowTitle(), QStringLiteral("10043KAVENO View"));
    EXPECT_EQ(splash.LabelStatus->text(), QStringLiteral("10044Lade Daten..."));
    EXPECT_EQ(splash.ProgressBar1->width(), 379);
    EXPECT_EQ(splash.PanelProgress->size(), QSize(400, 41));
    EXPECT_FALSE(splash.TimerClose->isActive());
    // The close timer stays idle with a 2000 ms interval until startWndCloseTimer changes it.
    EXPECT_EQ(splash.TimerClose->interval(), 2000);
    EXPECT_EQ(splash.backgroundImage().size(), QSize(650, 290));
}

TEST_F(SplashTest, WizardUseCutsTheWindowAndDrawsDefaults)
{
    TfrmSplashScreen splash;
    splash.setProductTitle(QStringLiteral("Inspex"));
    // show fills the empty version with a default. With the panel off, it shrinks the window to
    // the background's height and centres it at (635, 395).
    splash.show();
    EXPECT_EQ(splash.productTitle(), QStringLiteral("Inspex"));
    EXPECT_EQ(splash.productVersion(), QStringLiteral("2024.1"));
    EXPECT_TRUE(splash.productSubTitle().isEmpty());
    // The title and version are joined with two spaces and the word Version.
    EXPECT_EQ(frmSplashScreen_versionLine(splash.productTitle(), splash.productVersion()),
              QStringLiteral("Inspex  Version 2024.1"));
    EXPECT_EQ(splash.size(), QSize(650, 290));
    EXPECT_EQ(splash.ImageBackground->geometry(), QRect(0, 0, 650, 290));
    EXPECT_EQ(splash.Panel1->geometry(), QRect(0, 0, 650, 290));
    EXPECT_FALSE(splash.PanelProgress->isVisible());
    EXPECT_EQ(splash.pos(), QPoint((1920 - 650) / 2, (1080 - 290) / 2));
    EXPECT_TRUE(splash.LabelStatus->text().isEmpty());
    splash.close();
    EXPECT_FALSE(splash.isVisible());
}

TEST_F(SplashTest, EmptyTitleIsDrawnAsKaveno)
{
    // An empty title is replaced at show, so the getter afterwards returns the drawn default. An
    // explicitly set version is kept instead of the default.
    TfrmSplashScreen splash;
    splash.show();
    EXPECT_EQ(splash.productTitle(), QStringLiteral("KAVENO"));
    EXPECT_EQ(splash.productVersion(), QStringLiteral("2024.1"));
    splash.close();

    TfrmSplashScreen versioned;
    versioned.setProductVersion(QStringLiteral("2025.3"));
    versioned.show();
    EXPECT_EQ(versioned.productVersion(), QStringLiteral("2025.3"));
}

TEST_F(SplashTest, ProgressPanelAlongTheBottom)
{
    TfrmSplashScreen splash;
    // With the panel on, the window keeps its 330 height, the 41-pixel panel sits at y = 289, and
    // the window is centred at y = (1080 - 330) / 2 = 375.
    splash.setDoShowProgressPanel(true);
    splash.show();
    EXPECT_EQ(splash.size(), QSize(650, 330));
    EXPECT_TRUE(splash.PanelProgress->isVisible());
    EXPECT_EQ(splash.PanelProgress->geometry(), QRect(0, 330 - 41, 650, 41));
    EXPECT_EQ(splash.ImageBackground->geometry(), QRect(0, 0, 650, 290));
    EXPECT_EQ(splash.pos(), QPoint((1920 - 650) / 2, (1080 - 330) / 2));
    EXPECT_TRUE(splash.LabelStatus->text().isEmpty());
    EXPECT_EQ(splash.ProgressBar1->value(), 0);
    EXPECT_TRUE(splash.grab().save(artefactPath(QStringLiteral("splash-progress.png"))));

    // Every show starts the status and the bar afresh.
    splash.LabelStatus->setText(QStringLiteral("Objekte schreiben..."));
    splash.ProgressBar1->setValue(60);
    splash.close();
    // Showing again after close clears the status text and the bar set above.
    splash.show();
    EXPECT_TRUE(splash.LabelStatus->text().isEmpty());
    EXPECT_EQ(splash.ProgressBar1->value(), 0);
}

TEST_F(SplashTest, SecondShowKeepsTheDrawnTexts)
{
    TfrmSplashScreen splash;
    splash.setProductTitle(QStringLiteral("Inspex"));
    splash.show();
    const QImage first = splash.backgroundImage();
    splash.close();

    splash.setProductTitle(QStringLiteral("Anders"));
    splash.setProductSubTitle(QStringLiteral("Untertitel"));
    splash.setDoShowProgressPanel(true);
    // The second show reuses the picture and layout from the first show, so the later changes to
    // title, subtitle and panel flag have no visible effect.
    splash.show();
    EXPECT_EQ(splash.backgroundImage(), first);
    EXPECT_EQ(splash.size(), QSize(650, 290));
    EXPECT_FALSE(splash.PanelProgress->isVisible());
    EXPECT_NE(first, TfrmSplashScreen().backgroundImage()); // the first show drew on the picture
}

// ---- the close timer ----------------------------------------------------------------------------------

TEST_F(SplashTest, CloseTimerClosesTheWindowAndStops)
{
    TfrmSplashScreen splash;
    splash.show();
    // A 1 ms interval lets the timer fire during the first wait. The timer must also stop itself
    // once it has closed the window.
    splash.startWndCloseTimer(1);
    EXPECT_TRUE(splash.TimerClose->isActive());
    EXPECT_EQ(splash.TimerClose->interval(), 1);
    EXPECT_TRUE(processEventsUntil([&] { return !splash.isVisible(); }));
    EXPECT_FALSE(splash.TimerClose->isActive());
}

TEST_F(SplashTest, CloseTimerStoppedByEndOrClose)
{
    TfrmSplashScreen splash;
    splash.show();
    splash.startWndCloseTimer(3000);
    EXPECT_TRUE(splash.TimerClose->isActive());
    // endWndCloseTimer only stops the timer and leaves the window shown; close also stops a
    // pending timer.
    splash.endWndCloseTimer();
    EXPECT_FALSE(splash.TimerClose->isActive());
    EXPECT_TRUE(splash.isVisible());

    splash.startWndCloseTimer(3000);
    splash.close();
    EXPECT_FALSE(splash.TimerClose->isActive());
}

// ---- the drawing --------------------------------------------------------------------------------------

TEST_F(SplashTest, BundledFontIsLoaded)
{
    // A negative id would mean the font could not be loaded from the resources.
    const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/importwizard/LiberationSans-Regular.ttf"));
    ASSERT_GE(id, 0);
    ASSERT_EQ(QFontDatabase::applicationFontFamilies(id), QStringList{QStringLiteral("Liberation Sans")});
    EXPECT_EQ(frmSplashScreen_fontFamily(), QStringLiteral("Liberation Sans"));
    // The title font must resolve to the bundled family rather than a fallback, and at 37 pixels.
    const QFont font = frmSplashScreen_font(kSplashTitlePixels);
    EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("Liberation Sans"));
    EXPECT_EQ(font.pixelSize(), 37);
    // A missing resource file also reports size 0, so this checks that the licence text is present
    // and not empty.
    EXPECT_FALSE(QFile(QStringLiteral(":/importwizard/LiberationSans-OFL.txt")).size() == 0);
}

TEST_F(SplashTest, TitleDrawnOutlinedWithTheBundledFont)
{
    TfrmSplashScreen splash;
    splash.setProductTitle(QStringLiteral("Inspex"));
    splash.setProductSubTitle(QStringLiteral("Kanal-Inspektionen"));
    splash.show();
    const QImage shot = splash.grab().toImage();
    ASSERT_EQ(shot.size(), QSize(650, 290));
    ASSERT_TRUE(shot.save(artefactPath(QStringLiteral("splash.png"))));

    // The reference font mirrors the title font so that the probes derived from it line up with
    // the drawn glyphs. The assert stops a fallback family from making every probe meaningless.
    const QFont bundled = referenceFont(QStringLiteral("Liberation Sans"), kSplashTitlePixels);
    ASSERT_EQ(QFontInfo(bundled).family(), QStringLiteral("Liberation Sans"));
    const QPainterPath title = titlePath(bundled, QStringLiteral("Inspex"));
    const Probes probes = probesOf(title);
    // The minimum counts ensure that the shares below rest on enough points to mean something.
    ASSERT_GE(probes.inside.size(), 30u);
    ASSERT_GE(probes.halo.size(), 100u);
    // The glyphs are filled in the text colour and ringed by the white halo.
    EXPECT_GE(share(shot, probes.inside, isTextInk), 0.95);
    EXPECT_GE(share(shot, probes.halo, isNearWhite), 0.9);
    // Away from the title the picture is not white.
    EXPECT_LT(share(shot, probes.halo, isNearWhite, QPoint(0, -40)), 0.05);
    // The same probes three pixels off miss: they test the glyphs' shapes and places.
    EXPECT_LT(share(shot, probes.inside, isTextInk, QPoint(3, 0)), 0.6);
    // The machine's default sans font would put the glyphs elsewhere.
    const QFont other = referenceFont(QStringLiteral("DejaVu Sans"), kSplashTitlePixels);
    // Skipped when the other family resolves to the bundled one, since both fonts would then give
    // the same probes.
    if (QFontInfo(other).family() != QStringLiteral("Liberation Sans")) {
        const Probes otherProbes = probesOf(titlePath(other, QStringLiteral("Inspex")));
        EXPECT_LT(share(shot, otherProbes.inside, isTextInk), 0.7);
    }

    // Version line and subtitle sit in their cells, measured with the bundled font.
    const QFontMetrics versionMetrics(referenceFont(QStringLiteral("Liberation Sans"), kSplashVersionPixels));
    const QString versionLine = QStringLiteral("Inspex  Version 2024.1");
    // Each cell starts at its constants' top-left corner and spans the bundled font's advance
    // width for the text and its line height.
    const QRect versionCell(kSplashVersionX, kSplashVersionY, versionMetrics.horizontalAdvance(versionLine),
                            versionMetrics.height());
    const QFontMetrics subMetrics(referenceFont(QStringLiteral("Liberation Sans"), kSplashSubTitlePixels));
    const QRect subCell(kSplashSubTitleX, kSplashSubTitleY,
                        subMetrics.horizontalAdvance(QStringLiteral("Kanal-Inspektionen")), subMetrics.height());
    const QRect titleCell = title.boundingRect().toAlignedRect().adjusted(-3, -3, 3, 3);
    EXPECT_GE(inkCount(shot, versionCell), 20);
    EXPECT_GE(inkCount(shot, subCell), 20);
    // The version line ends where the bundled font's advance says.
    EXPECT_EQ(inkCount(shot, QRect(versionCell.right() + 3, versionCell.top(), 80, versionCell.height())), 0);
    // At least 3 ink pixels in the last 12 columns show the line really reaches its predicted end,
    // so a shorter rendering also fails.
    EXPECT_GE(inkCount(shot, QRect(versionCell.right() - 12, versionCell.top(), 12, versionCell.height())), 3);

    // No text ink anywhere else on the picture.
    QImage rest = shot;
    // Whitens the three cells before counting. The text cells are grown by one pixel for
    // antialiasing; the title cell already includes the 3-pixel halo margin used by the probes.
    for (const QRect& r : {versionCell.adjusted(-1, -1, 1, 1), subCell.adjusted(-1, -1, 1, 1), titleCell})
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (rest.rect().contains(x, y)) rest.setPixelColor(x, y, Qt::white);
    EXPECT_EQ(inkCount(rest, rest.rect()), 0);
}

TEST_F(SplashTest, NoSubtitleDrawsNothingThere)
{
    TfrmSplashScreen splash;
    splash.setProductTitle(QStringLiteral("Inspex"));
    splash.show();
    const QImage shot = splash.grab().toImage();
    const QFontMetrics subMetrics(referenceFont(QStringLiteral("Liberation Sans"), kSplashSubTitlePixels));
    // Below the title's descenders down to the rule above the version line.
    const QRect subCell(kSplashSubTitleX, kSplashSubTitleY + 6, 300, subMetrics.height());
    EXPECT_EQ(inkCount(shot, subCell), 0);
}
