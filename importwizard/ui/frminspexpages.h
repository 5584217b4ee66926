#pragma once
// The nine wizard pages, in the order the user meets them: 1, 2, 3, 4, 4a, 4b, 5 (the import), 5a and
// 6. Each carries its step badge, heading, explanation text and buttons; page 1 also the database
// fields that the settings fill and the start-up sequence, pages 1 and 3 the progress bar and status
// label that the progress callback drives, page 2 the loaded transfer data.

#include "importwizard/ui/frminspex1.h"
#include "importwizard/ui/frminspex2.h"
#include "importwizard/ui/frminspex4.h"
#include "geodata/geodata.h"
#include "importwizard/ui/frminspexpage.h"

class QKeyEvent;
class QLineEdit;
class QProgressBar;
class QTimer;

class TfrmInspex4b : public TfrmInspexPage {
public:
    explicit TfrmInspex4b(InspexWizard& wizard);
};

class TfrmInspex5 : public TfrmInspexPage {
public:
    explicit TfrmInspex5(InspexWizard& wizard);
    QWidget* initialFocus() const override;
    // The end of a successful import: show the validation page, hide this one.
    void finishImport();
};

class TfrmInspex5a : public TfrmInspexPage {
public:
    explicit TfrmInspex5a(InspexWizard& wizard);
    QWidget* initialFocus() const override;
};

class TfrmInspex6 : public TfrmInspexPage {
public:
    explicit TfrmInspex6(InspexWizard& wizard);
    // "Abschliessen": write the settings back and end the program with exit code 0.
    void nextClicked() override;
};
