#pragma once
// The nine wizard pages, in the order the user meets them: 1, 2, 3, 4, 4a, 4b, 5 (the import), 5a and
// 6. Each carries its step badge, heading, explanation text and buttons; page 1 also the database
// fields that the settings fill and the start-up sequence, pages 1 and 3 the progress bar and status
// label that the progress callback drives, page 2 the loaded transfer data.

#include "geodata/geodata.h"
#include "importwizard/ui/frminspexpage.h"
#include "importwizard/ui/frminspex4b.h"
#include "importwizard/ui/frminspex5.h"
#include "importwizard/ui/frminspex5a.h"

class QKeyEvent;
class QLineEdit;
class QProgressBar;
class QTimer;

class TfrmInspex1 : public TfrmInspexPage {
public:
    explicit TfrmInspex1(InspexWizard& wizard);

    QLabel* lblDatabase;       // "Datenbank:"
    QLineEdit* edtDatabase;    // database path
    QLabel* lblQualifier;      // "Qualifier:", only for ".sde" connections
    QLineEdit* edtQualifier;   // 145 pixels wide
    QLabel* lblStatus;         // hidden until "Weiter >" is pressed
    QProgressBar* ProgressBar1;
    QTimer* tmrStartup;        // 100 ms, single shot, enabled by every show

    static constexpr int kStartupIntervalMs = 100;

    // The start-up sequence of the program (the timer's handler): version in the caption, splash,
    // settings, qualifier visibility, caption suffix and build check. Runs once per run; later
    // firings only stop the timer.
    void tmrStartupTimer();
    bool startupDone() const { return m_startupDone; }

    // The key handler every page and the pipe-assignment dialog pass their keys to: Ctrl+Shift+S or
    // Ctrl+Shift+3 switches debug mode. True when the key was taken.
    bool FormKeyPress(int key, Qt::KeyboardModifiers modifiers);

    // Shows the qualifier label and field only when the path, lower-cased, ends in ".sde".
    void updateQualifierVisibility();

    QWidget* initialFocus() const override;
    void pageShown() override;
    void applySettings(const ImportSettings& settings) override;
    void rememberSettings(ImportSettingsRemembered& values) const override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool m_startupDone = false;
    bool m_startupRunning = false;
};

class TfrmInspex2 : public TfrmInspexPage {
public:
    explicit TfrmInspex2(InspexWizard& wizard);
    // The loaded transfer file: one layer per transfer class. Kept until the program ends.
    TGeoSet geoSet;
};

class TfrmInspex3 : public TfrmInspexPage {
public:
    explicit TfrmInspex3(InspexWizard& wizard);
    QLabel* lblStatus;          // shown only while the transfer file is loaded
    QProgressBar* ProgressBar1;
    QWidget* initialFocus() const override;
    void pageShown() override;
};

class TfrmInspex4 : public TfrmInspexPage {
public:
    explicit TfrmInspex4(InspexWizard& wizard);
};

class TfrmInspex4a : public TfrmInspexPage {
public:
    explicit TfrmInspex4a(InspexWizard& wizard);
    // "Weiter >" when the analysis page follows, else "Import!".
    void pageShown() override;
};
