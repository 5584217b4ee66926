/*
 * Draws and runs the startup splash window. The constructor paints the background picture and the
 * three seasonal pictures in code and builds the progress panel and the close timer. On the first
 * program-made show, firstShow lays out the progress panel, centres the window on the primary
 * monitor, paints title, version line and subtitle into the kept background image and shows at
 * most one seasonal picture chosen from today's date. startWndCloseTimer arms a one-shot close;
 * endWndCloseTimer and closeEvent stop it. The free functions compute Easter Sunday, the seasonal
 * choice, the version line and the bundled font that both the window and callers of the header
 * use.
 */
#include "importwizard/ui/frmsplashscreen.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QProgressBar>
#include <QRadialGradient>
#include <QShowEvent>
#include <QTimer>
#include <QtMath>
#include <exception>

#include "foundation/debugmessages.h"
#include "foundation/windowsettings.h"
#include "platform/clock.h"

namespace {

constexpr int kClientWidth = 650;
constexpr int kClientHeight = 330;
constexpr int kCutHeight = 290;        // the window without the progress panel
constexpr int kImageHeight = 290;      // the background picture
constexpr int kProgressWidth = 400;
constexpr int kProgressHeight = 41;
constexpr int kProgressBarWidth = 379;
constexpr int kCloseTimerMs = 2000;

// The drawing of the texts happens once per program run; a new window starts it again.
bool splashFirstShowDone = false;

QColor textColour() { return QColor::fromRgb(kSplashTextRgb); }

QPixmap pixmapOf(const QImage& image) { return QPixmap::fromImage(image); }

// The background: a pale blue sky-to-water gradient with a pipe cross-section on the right and waves
// along the bottom, kept light so that the dark blue texts stand out, but not white, so that the title's white halo shows.
QImage drawBackground()
{
    // RGB32 has no alpha; the gradient fill below covers every pixel, so the image starts fully
    // opaque.
    QImage image(kClientWidth, kImageHeight, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    QLinearGradient sky(0, 0, 0, kImageHeight);
    sky.setColorAt(0.0, QColor(236, 244, 251));
    sky.setColorAt(0.55, QColor(222, 236, 248));
    sky.setColorAt(1.0, QColor(205, 226, 243));
    p.fillRect(image.rect(), sky);

    // Pipe cross-section: a ring with the water level inside.
    const QPointF centre(548, 118);
    // The radial glow fades from the pale centre colour to full transparency at radius 96, so the
    // pipe's halo blends into the sky without an edge.
    QRadialGradient glow(centre, 96);
    glow.setColorAt(0.0, QColor(232, 242, 250));
    glow.setColorAt(1.0, QColor(232, 242, 250, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(centre, 96, 96);
    p.setBrush(Qt::NoBrush);
    // A pen 14 wide centred on radius 66 covers radii 59 to 73; the thin ring follows at 75 and
    // the water uses 59, the ring's inner edge, so no gap shows.
    p.setPen(QPen(QColor(196, 218, 236), 14));
    p.drawEllipse(centre, 66, 66);
    p.setPen(QPen(QColor(174, 204, 229), 2));
    p.drawEllipse(centre, 75, 75);
    QPainterPath water;
    water.addEllipse(centre, 59, 59);
    QPainterPath below;
    // The rectangle starts 38 px below the centre, at y 156, and is 120 wide, wider than the 118
    // px circle, so the intersection is the circle's lower segment below y 156.
    below.addRect(QRectF(centre.x() - 60, centre.y() + 38, 120, 60));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(190, 220, 240));
    p.drawPath(water.intersected(below));

    // Waves along the bottom.
    const QColor waveColours[] = {QColor(200, 224, 243), QColor(184, 214, 238), QColor(170, 205, 233)};
    for (int i = 0; i < 3; ++i) {
        QPainterPath wave;
        // The three waves sit at bases 252, 265 and 278 with amplitude 5, each shifted 70 px in
        // phase; later ones are drawn over earlier ones, so the darkest lies at the bottom. Each
        // path is closed down to the image bottom so its fill reaches the edge.
        const double base = 252 + i * 13;
        wave.moveTo(0, kImageHeight);
        wave.lineTo(0, base);
        for (int x = 0; x <= kClientWidth; x += 10)
            wave.lineTo(x, base + 5.0 * qSin((x + i * 70) / 48.0));
        wave.lineTo(kClientWidth, kImageHeight);
        wave.closeSubpath();
        p.setBrush(waveColours[i]);
        p.drawPath(wave);
    }

    // A thin rule between the title block and the version line.
    p.setPen(QPen(QColor(168, 200, 226), 2));
    p.drawLine(QPointF(166, 222), QPointF(470, 222));
    return image;
}

// Swiss flag, 34 x 34: a red square with the white cross (arms 6/32 wide, 20/32 long).
QImage drawSwissFlag()
{
    const int n = 34;
    QImage image(n, n, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(213, 43, 30));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The cross is designed on a 32-unit grid and s = 34/32 scales it to pixels; the vertical arm
    // spans units 13 to 19 across and 6 to 26 down, so both arms are centred on unit 16.
    const double s = n / 32.0;
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(13 * s, 6 * s, 6 * s, 20 * s));
    p.drawRect(QRectF(6 * s, 13 * s, 20 * s, 6 * s));
    return image;
}

// Easter picture, 44 x 61 on a transparent ground: a painted egg with zigzag and dotted bands.
QImage drawEasterEgg()
{
    QImage image(44, 61, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    // The egg: a flatter lower half and a taller upper half.
    const double cx = 22, waist = 36, rx = 19, top = 3, bottom = 58;
    QPainterPath egg;
    egg.moveTo(cx - rx, waist);
    egg.cubicTo(cx - rx, waist - 20, cx - 11, top, cx, top);
    egg.cubicTo(cx + 11, top, cx + rx, waist - 20, cx + rx, waist);
    egg.cubicTo(cx + rx, waist + 15, cx + 10, bottom, cx, bottom);
    egg.cubicTo(cx - 10, bottom, cx - rx, waist + 15, cx - rx, waist);
    egg.closeSubpath();

    QLinearGradient shell(0, top, 0, bottom);
    shell.setColorAt(0.0, QColor(255, 236, 120));
    shell.setColorAt(1.0, QColor(250, 196, 60));
    p.setPen(Qt::NoPen);
    p.setBrush(shell);
    p.drawPath(egg);

    // Clipping to the egg keeps the red band, zigzag and dots inside the shell; clipping is turned
    // off before the outline so its stroke is not cut in half.
    p.setClipPath(egg);
    p.setBrush(QColor(230, 80, 90));
    p.drawRect(QRectF(0, 24, 44, 7));
    QPainterPath zigzag;
    zigzag.moveTo(0, 41);
    // Twelve points at x 0, 4, …, 44 alternate between y 41 (even i) and 36 (odd i), giving a
    // zigzag across the egg's full width.
    for (int i = 0; i <= 11; ++i) zigzag.lineTo(i * 4, (i % 2) ? 36 : 41);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(60, 160, 90), 2.5));
    p.drawPath(zigzag);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(70, 120, 210));
    for (int i = 0; i < 5; ++i) p.drawEllipse(QPointF(6 + i * 8, 16), 2, 2);
    p.setClipping(false);

    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(200, 140, 30), 1));
    p.drawPath(egg);
    return image;
}

// Christmas picture, 50 x 50 on a transparent ground: a fir tree with a star and baubles.
QImage drawChristmasTree()
{
    QImage image(50, 50, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);

    p.setBrush(QColor(122, 74, 36));
    p.drawRect(QRectF(22, 40, 6, 8));

    const QColor green(34, 130, 60);
    p.setBrush(green);
    // The tiers have apexes at y 8, 16 and 24; each later, wider tier is drawn over the base of
    // the one above.
    const double tiers[][3] = {{8, 24, 11}, {16, 33, 15}, {24, 42, 19}}; // top, base, half width
    for (const auto& t : tiers) {
        QPolygonF tier;
        tier << QPointF(25, t[0]) << QPointF(25 + t[2], t[1]) << QPointF(25 - t[2], t[1]);
        p.drawPolygon(tier);
    }

    QPolygonF star;
    // Ten points 36° apart start straight up (−90°, since y grows downwards) and alternate between
    // radius 5.5 (even i) and 2.4 (odd i), giving a five-pointed star centred at (25, 6.5).
    for (int i = 0; i < 10; ++i) {
        const double r = (i % 2) ? 2.4 : 5.5;
        const double a = -M_PI / 2 + i * M_PI / 5;
        star << QPointF(25 + r * qCos(a), 6.5 + r * qSin(a));
    }
    p.setBrush(QColor(250, 205, 40));
    p.drawPolygon(star);

    p.setBrush(QColor(215, 40, 50));
    for (const QPointF& c : {QPointF(21, 21), QPointF(30, 29), QPointF(18, 36), QPointF(33, 39)})
        p.drawEllipse(c, 2.2, 2.2);
    return image;
}

// The label is sized to its image and left hidden; firstShow moves and shows at most one such
// label.
QLabel* pictureLabel(QWidget* parent, const char* name, const QImage& image)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setPixmap(pixmapOf(image));
    label->setFixedSize(image.size());
    label->setAttribute(Qt::WA_TranslucentBackground);
    label->hide();
    return label;
}

// The three texts on the background picture. The positions are the top-left corners of the text
// cells; the title's outline is stroked white first, then the title drawn over it.
void drawTexts(QImage& image, const QString& title, const QString& version, const QString& subTitle)
{
    QPainter p(&image);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    p.setBackgroundMode(Qt::TransparentMode);

    const QFont titleFont = frmSplashScreen_font(kSplashTitlePixels);
    // drawText with a point takes the baseline, so the font's ascent is added to the text cell's
    // top to turn the top-left corner into a baseline point.
    const QPointF titleAt(kSplashTitleX, kSplashTitleY + QFontMetrics(titleFont).ascent());
    QPainterPath outline;
    outline.addText(titleAt, titleFont, title);
    // The white pen 4 wide strokes the glyph outline before the text is filled over it, so about 2
    // px of white stays visible outside the glyphs; in the reverse order the halo would cover the
    // text.
    p.strokePath(outline, QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setPen(QPen(textColour(), 1));
    p.setFont(titleFont);
    p.drawText(titleAt, title);

    const QFont versionFont = frmSplashScreen_font(kSplashVersionPixels);
    p.setFont(versionFont);
    p.drawText(QPointF(kSplashVersionX, kSplashVersionY + QFontMetrics(versionFont).ascent()),
               frmSplashScreen_versionLine(title, version));

    const QFont subTitleFont = frmSplashScreen_font(kSplashSubTitlePixels);
    p.setFont(subTitleFont);
    p.drawText(QPointF(kSplashSubTitleX, kSplashSubTitleY + QFontMetrics(subTitleFont).ascent()), subTitle);
}

} // namespace

// ---- free functions -----------------------------------------------------------------------------------

QDate frmSplashScreen_easterSunday(int year)
{
    // Integer-only Easter computation for the Gregorian calendar. n holds month × 31 + day − 1:
    // for example n = 123 gives month 123 / 31 = 3 and day 123 % 31 + 1 = 31.
    const int a = year % 19;
    const int b = year / 100;
    const int c = year % 100;
    const int d = b / 4;
    const int e = b % 4;
    const int f = (b + 8) / 25;
    const int g = (b - f + 1) / 3;
    const int h = (19 * a + b - d - g + 15) % 30;
    const int i = c / 4;
    const int k = c % 4;
    const int l = (32 + 2 * e + 2 * i - h - k) % 7;
    const int m = (a + 11 * h + 22 * l) / 451;
    const int n = h + l - 7 * m + 114;
    return QDate(year, n / 31, n % 31 + 1);
}

bool frmSplashScreen_isEasterSunday(const QDate& date)
{
    // The year > 0 check keeps the formula to years where its divisions and remainders are
    // non-negative; invalid dates never match.
    return date.isValid() && date.year() > 0 && date == frmSplashScreen_easterSunday(date.year());
}

SplashSeasonalPicture frmSplashScreen_seasonalPicture(const QDate& today)
{
    if (!today.isValid()) return SplashSeasonalPicture::None;
    const int d = today.day();
    const int m = today.month();
    // These checks run in order, so on 1 August the flag wins; Easter Sunday and the three days
    // before it never fall in August or December.
    if (m == 8 && d == 1) return SplashSeasonalPicture::SwissFlag;
    if (m == 12 && (d == 6 || d == 24 || d == 25 || d == 26)) return SplashSeasonalPicture::Christmas;
    // Looking ahead 0 to 3 days shows the Easter picture from three days before Easter Sunday up
    // to and including the Sunday itself.
    for (int ahead = 0; ahead <= 3; ++ahead)
        if (frmSplashScreen_isEasterSunday(today.addDays(ahead))) return SplashSeasonalPicture::Easter;
    return SplashSeasonalPicture::None;
}

QString frmSplashScreen_versionLine(const QString& title, const QString& version)
{
    // The two literals together put two spaces before "Version": "KAVENO" and "2024.1" give
    // "KAVENO  Version 2024.1".
    return title + QStringLiteral(" ") + QStringLiteral(" Version ") + version;
}

QString frmSplashScreen_fontFamily()
{
    // The static lambda registers the bundled font on the first call only; later calls return the
    // cached family. If loading fails, the error is logged at level 2 and the plain family name is
    // returned.
    static const QString family = [] {
        const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/importwizard/LiberationSans-Regular.ttf"));
        const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        if (families.isEmpty()) {
            debugMessage_write(QStringLiteral("frmSplashScreen"), 2,
                               QStringLiteral("The bundled splash font could not be loaded."));
            return QStringLiteral("Liberation Sans");
        }
        return families.first();
    }();
    return family;
}

QFont frmSplashScreen_font(int pixelSize)
{
    QFont font(frmSplashScreen_fontFamily());
    font.setPixelSize(pixelSize);
    font.setStyleHint(QFont::SansSerif);
    // Hinting follows the machine's font configuration; without it the glyphs sit where the font puts
    // them on every machine.
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// ---- the window ---------------------------------------------------------------------------------------

TfrmSplashScreen::TfrmSplashScreen(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("frmSplashScreen"));
    // Captions carry their text numbers in front of the default texts and are shown as stored.
    setWindowTitle(QStringLiteral("10043KAVENO View"));
    // Resetting the flag makes each new window run firstShow once on its first program-made show.
    splashFirstShowDone = false;

    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setAutoFillBackground(true);
    Panel1->setPalette(white);

    FBackground = drawBackground();
    ImageBackground = new QLabel(Panel1);
    ImageBackground->setObjectName(QStringLiteral("ImageBackground"));
    ImageBackground->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    ImageBackground->setPixmap(pixmapOf(FBackground));
    ImageBackground->setGeometry(0, 0, kClientWidth, kImageHeight);

    ImageEaster = pictureLabel(Panel1, "ImageEaster", drawEasterEgg());
    ImageSwissFlag = pictureLabel(Panel1, "ImageSwissFlag", drawSwissFlag());
    ImageChristmas = pictureLabel(Panel1, "ImageChristmas", drawChristmasTree());

    auto* progressFrame = new QFrame(Panel1);
    progressFrame->setFrameShape(QFrame::Box);
    progressFrame->setLineWidth(1);
    PanelProgress = progressFrame;
    PanelProgress->setObjectName(QStringLiteral("PanelProgress"));
    PanelProgress->setAutoFillBackground(true);
    PanelProgress->setPalette(white);
    // The initial panel sits at y 330 − 41 = 289 and is 400 wide; firstShow later widens it to the
    // window's width.
    PanelProgress->setGeometry(0, kClientHeight - kProgressHeight, kProgressWidth, kProgressHeight);
    LabelStatus = new QLabel(QStringLiteral("10044Lade Daten..."), PanelProgress);
    LabelStatus->setObjectName(QStringLiteral("LabelStatus"));
    LabelStatus->setGeometry(10, 3, kProgressBarWidth, 15);
    ProgressBar1 = new QProgressBar(PanelProgress);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setGeometry(10, 20, kProgressBarWidth, 14);

    TimerClose = new QTimer(this);
    TimerClose->setObjectName(QStringLiteral("TimerClose"));
    TimerClose->setInterval(kCloseTimerMs);
    QObject::connect(TimerClose, &QTimer::timeout, this, [this] { onCloseTimer(); });

    resize(kClientWidth, kClientHeight);
}

void TfrmSplashScreen::startWndCloseTimer(int msec)
{
    // A negative time is clamped to 0; start restarts the timer if it is already running, so the
    // last call sets when the window closes.
    TimerClose->setInterval(qMax(0, msec));
    TimerClose->start();
}

void TfrmSplashScreen::endWndCloseTimer() { TimerClose->stop(); }

void TfrmSplashScreen::onCloseTimer()
{
    // Exceptions from close or from handlers it triggers are logged here instead of leaving the
    // timer slot and entering the event loop.
    try {
        TimerClose->stop();
        close();
    } catch (const std::exception& e) {
        debugMessage_writeError(QStringLiteral("frmSplashScreen"), QString::fromLocal8Bit(e.what()));
    } catch (...) {
        debugMessage_writeError(QStringLiteral("frmSplashScreen"), QStringLiteral("close timer failed"));
    }
}

void TfrmSplashScreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    Panel1->setGeometry(rect());
    // The picture keeps its distance to the window's edges; cut to the window, it fills it.
    const int below = height() >= kClientHeight ? kClientHeight - kImageHeight : 0;
    ImageBackground->setGeometry(0, 0, width(), qMax(0, height() - below));
}

void TfrmSplashScreen::firstShow()
{
    LabelStatus->clear();
    splashFirstShowDone = true;

    // Progress panel along the bottom edge, or the window cut above it.
    int top = height() - PanelProgress->height();
    if (top < 0) {
        top = 0;
        resize(width(), PanelProgress->height());
    }
    PanelProgress->setGeometry(0, top, width(), PanelProgress->height());
    PanelProgress->setVisible(FDoShowProgressPanel);
    // Without the progress panel, the window is cut to 290 and the picture is set back to the
    // image's 290 rows.
    if (!FDoShowProgressPanel) {
        resize(width(), kCutHeight);
        ImageBackground->setGeometry(ImageBackground->x(), ImageBackground->y(), ImageBackground->width(),
                                     kImageHeight);
    }
    const QRect screen = windowSettings_desktopInfo().primaryMonitor();
    // Centring is skipped when no primary monitor rectangle is known, leaving the window where it
    // is.
    if (!screen.isEmpty())
        move(screen.left() + (screen.width() - width()) / 2, screen.top() + (screen.height() - height()) / 2);

    if (FProductTitle.isEmpty()) FProductTitle = QStringLiteral("KAVENO");
    if (FProductVersion.isEmpty()) FProductVersion = QStringLiteral("2024.1");
    // The texts are painted into FBackground itself, so the image must get them only once per
    // window; splashFirstShowDone ensures this.
    drawTexts(FBackground, FProductTitle, FProductVersion, FProductSubTitle);
    ImageBackground->setPixmap(pixmapOf(FBackground));

    switch (frmSplashScreen_seasonalPicture(platform_clock().currentDateTime().date())) {
    case SplashSeasonalPicture::SwissFlag:
        ImageSwissFlag->move(83, 113);
        ImageSwissFlag->show();
        break;
    case SplashSeasonalPicture::Christmas:
        ImageChristmas->move(78, 89);
        ImageChristmas->show();
        break;
    case SplashSeasonalPicture::Easter:
        ImageEaster->move(78, 97);
        ImageEaster->show();
        break;
    case SplashSeasonalPicture::None:
        break;
    }
}

void TfrmSplashScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, such as a restore after minimising;
    // only program-made shows run the setup and reset status text and progress.
    if (event->spontaneous()) return;
    try {
        if (!splashFirstShowDone) firstShow();
        LabelStatus->clear();
        ProgressBar1->setValue(0);
    } catch (const std::exception& e) {
        debugMessage_writeError(QStringLiteral("frmSplashScreen"), QString::fromLocal8Bit(e.what()));
    } catch (...) {
        debugMessage_writeError(QStringLiteral("frmSplashScreen"), QStringLiteral("show failed"));
    }
}

void TfrmSplashScreen::closeEvent(QCloseEvent* event)
{
    // Stopping the timer here means a window closed by other means is not closed again by a
    // pending timeout.
    TimerClose->stop();
    QWidget::closeEvent(event);
}
