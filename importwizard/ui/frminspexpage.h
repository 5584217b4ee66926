#pragma once
// The look and the buttons that every wizard page shares: a top-level window with a client area of
// 496 x 319 pixels centred on the screen, a white panel over the top 281 pixels with the step badge,
// the bold heading and the read-only explanation text, and below it "< Zurück", "Weiter >" and
// "Abbruch" (also the Escape button). Every page's caption is "KAVENO - Inspex".
//
// The buttons go to the wizard, which knows the order of the pages. A page adds its own controls to
// Panel1 and its own work through the virtual hooks below.

#include <QString>
#include <QWidget>
#include <functional>

class InspexWizard;

// Runs the work that a control or a timer of a window starts. An exception ends the work here: it is
// reported through the trace facility at level 0 (the log window shows it), named by what, and goes no
// further, since it must never cross Qt's event loop. False when the work ended so.
bool inspexPage_runGuarded(const QString& what, const std::function<void()>& work);
class QLabel;
class QPlainTextEdit;
class QPushButton;
struct ImportSettings;
struct ImportSettingsRemembered;

// Which buttons a page shows and how they start.
struct InspexPageButtons {
    bool back = true;             // "< Zurück" shown
    bool backEnabled = true;
    QString nextCaption = QStringLiteral("Weiter >");
    bool nextEnabled = true;
    bool cancelEnabled = true;
    int nextX = 272;              // 271 on pages 4a and 4b
};

class TfrmInspexPage : public QWidget {
public:
    static constexpr int kClientWidth = 496;
    static constexpr int kClientHeight = 319;
    static constexpr int kPanelHeight = 281;
    static constexpr int kButtonTop = 288;
    static constexpr int kButtonWidth = 97;
    static constexpr int kButtonHeight = 25;
    static constexpr int kBackX = 168;
    static constexpr int kCancelX = 384;

    TfrmInspexPage(InspexWizard& wizard, const QString& pageName, int badgeNumber, const QString& heading,
                   const QString& explanation, const InspexPageButtons& buttons);

    InspexWizard& wizard() const { return m_wizard; }
    // "1", "2", "3", "4", "4a", "4b", "5", "5a", "6".
    const QString& pageName() const { return m_pageName; }
    int badgeNumber() const { return m_badgeNumber; }

    QWidget* Panel1;           // the white panel
    QLabel* Image1;            // the step badge, 36 x 35 at 28, 21
    QLabel* lblHeading;        // bold 13-pixel heading at 96, 32
    QPlainTextEdit* memoText;  // borderless read-only explanation at 96, 56, 377 wide
    QPushButton* btnBack;      // "< Zurück"
    QPushButton* btnNext;      // "Weiter >" ("Import!", "Abschliessen")
    QPushButton* btnCancel;    // "Abbruch"

    // ---- hooks of the pages -------------------------------------------------------------------------
    // The checks behind "Weiter >": false keeps the user on the page (the page has told the user why).
    virtual bool checkBeforeNext() { return true; }
    // Work that runs once the following page is shown and this one hidden (page 2 loads the transfer
    // file into page 3 here).
    virtual void afterNext() {}
    // The page's own part of its show handler, after the frame's (badge, focus, caption suffix).
    virtual void pageShown() {}
    // The settings file has been read: fill the page's fields from it.
    virtual void applySettings(const ImportSettings& settings) { Q_UNUSED(settings); }
    // The settings are written back: put the page's remembered fields into values.
    virtual void rememberSettings(ImportSettingsRemembered& values) const { Q_UNUSED(values); }
    // The control that gets the focus when the page is shown ("Weiter >" unless the page says else).
    virtual QWidget* initialFocus() const;

    // ---- the buttons --------------------------------------------------------------------------------
    virtual void backClicked();
    virtual void nextClicked();
    virtual void cancelClicked();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Closing a page through its window frame ends the program without saving, as closing page 1
    // does: a hidden page would leave the program running with no page to go on from.
    void closeEvent(QCloseEvent* event) override;

private:
    InspexWizard& m_wizard;
    QString m_pageName;
    int m_badgeNumber;
};

// The caption suffix of the extended edition, with its three leading blanks.
inline constexpr char16_t kInspexVortaSuffix[] = u"   (mit VORTA Erweiterung)";
// Appends the extended edition's suffix to the window's caption unless the caption already holds
// "VORTA".
void inspexPage_appendVortaSuffix(QWidget* window);
