#pragma once
// The splash screen: a borderless window (client 650 x 330, centred on the primary screen) showing the
// background picture with the product title drawn in an outlined style (white halo), a version line,
// an optional subtitle, an optional progress panel and, on a few dates, a small seasonal picture.
//
// The texts are drawn into the background picture at the first show of the run; changing them later
// has no visible effect. Without the progress panel the window is cut to 290 pixels height. The date
// of the seasonal pictures is today's date of the process clock (platform/clock.h).
//
// The texts use the bundled Liberation Sans (importwizard/ui/resources), at pixel sizes, so that the
// drawing is the same on every machine.

#include <QDate>
#include <QImage>
#include <QString>
#include <QFont>
#include <QWidget>

class QLabel;
class QProgressBar;
class QTimer;

class TfrmSplashScreen : public QWidget {
public:
    explicit TfrmSplashScreen(QWidget* parent = nullptr);

    // The big title; empty draws "KAVENO" (and is set to it at the first show).
    const QString& productTitle() const { return FProductTitle; }
    void setProductTitle(const QString& title) { FProductTitle = title; }
    // The subtitle line; empty draws nothing.
    const QString& productSubTitle() const { return FProductSubTitle; }
    void setProductSubTitle(const QString& subTitle) { FProductSubTitle = subTitle; }
    // The version text; empty draws "2024.1" (and is set to it at the first show).
    const QString& productVersion() const { return FProductVersion; }
    void setProductVersion(const QString& version) { FProductVersion = version; }
    // Shows the progress panel; when false, the window is cut to 290 pixels height.
    bool doShowProgressPanel() const { return FDoShowProgressPanel; }
    void setDoShowProgressPanel(bool show) { FDoShowProgressPanel = show; }

    // Sets the close timer's interval to msec and starts it; when it fires, it stops and the window
    // closes.
    void startWndCloseTimer(int msec);
    // Stops the close timer.
    void endWndCloseTimer();

    // The background picture as drawn so far (with the texts after the first show).
    QImage backgroundImage() const { return FBackground; }

    QWidget* Panel1;          // white panel filling the window
    QLabel* ImageBackground;  // the background picture, 650 x 290
    QLabel* ImageEaster;      // 44 x 61, transparent
    QLabel* ImageSwissFlag;   // 34 x 34
    QLabel* ImageChristmas;   // 50 x 50, transparent
    QWidget* PanelProgress;   // 400 x 41 at design time, white, thin border
    QLabel* LabelStatus;
    QProgressBar* ProgressBar1;
    QTimer* TimerClose;       // 2000 ms, off

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void firstShow();
    void onCloseTimer();

    QString FProductTitle;
    QString FProductSubTitle;
    QString FProductVersion;
    bool FDoShowProgressPanel = false;
    QImage FBackground;
};

// The seasonal picture of a date.
enum class SplashSeasonalPicture { None, SwissFlag, Christmas, Easter };

// Easter Sunday of the Gregorian calendar (the anonymous Gregorian algorithm, valid for every year).
QDate frmSplashScreen_easterSunday(int year);
// True when date is Easter Sunday.
bool frmSplashScreen_isEasterSunday(const QDate& date);
// The picture for today's date: the Swiss flag on 1 August; the Christmas picture on 6, 24, 25 and 26
// December; the Easter picture from the Thursday before Easter Sunday to Easter Sunday.
SplashSeasonalPicture frmSplashScreen_seasonalPicture(const QDate& today);

// The version line: title, a blank, " Version " and the version (two blanks before "Version").
QString frmSplashScreen_versionLine(const QString& title, const QString& version);

// The family of the bundled font (loaded at the first call); the texts of the splash use it.
QString frmSplashScreen_fontFamily();
// The font of the splash texts at the given pixel size: the bundled family, without hinting.
QFont frmSplashScreen_font(int pixelSize);

// Where and how large the texts are drawn: the top-left corners of the text cells and the pixel
// sizes (28, 8 and 10 points at 96 dots per inch).
constexpr int kSplashTitleX = 166, kSplashTitleY = 108, kSplashTitlePixels = 37;
constexpr int kSplashVersionX = 172, kSplashVersionY = 243, kSplashVersionPixels = 11;
constexpr int kSplashSubTitleX = 170, kSplashSubTitleY = 146, kSplashSubTitlePixels = 13;
// The colour of the texts: red 0, green 57, blue 102.
constexpr unsigned kSplashTextRgb = 0x003966;
