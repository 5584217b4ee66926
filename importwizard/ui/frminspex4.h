#pragma once
// Pages 4 and 4a of the wizard: the order data (number, designation, coding system) and the media
// root folder with the two options of the import's file references.

#include "importwizard/ui/frminspexpage.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

class TfrmInspex4 : public TfrmInspexPage {
public:
    explicit TfrmInspex4(InspexWizard& wizard);

    QLineEdit* edtOrderNumber;        // "Auftrag-Nummer:", 145 wide
    QLineEdit* edtOrderDesignation;   // "Auftrag-Bezeichnung:", 386 wide
    QComboBox* cboCodingSystem;       // "Kodiersystem:", free text, items "code - description"

    // Rebuilds the coding-system items from the wizard's lookup list; the text stays.
    void pageShown() override;
    void applySettings(const ImportSettings& settings) override;
    void rememberSettings(ImportSettingsRemembered& values) const override;
};

class TfrmInspex4a : public TfrmInspexPage {
public:
    explicit TfrmInspex4a(InspexWizard& wizard);

    QLineEdit* edtVideoPath;          // the media root folder
    QPushButton* btnVideoPath;        // "...": the folder browser
    QCheckBox* chkSearchFiles;        // "Dateien im Verzeichnis suchen", ticked at start
    QCheckBox* chkAbsolutePaths;      // "Absolute Pfade speichern", unticked at start

    void btnVideoPathClick();
    // "Weiter >" when the analysis page follows, else "Import!"; the database's media folder, when
    // it names one, replaces the field's text.
    void pageShown() override;
    // A folder that is given must exist; it becomes the definition "inspectionvideo_folder".
    bool checkBeforeNext() override;
    void applySettings(const ImportSettings& settings) override;
    void rememberSettings(ImportSettingsRemembered& values) const override;
};

inline constexpr char16_t kInspex4aFolderNotFound[] = u"Pfad \"%1\" nicht gefunden.";
inline constexpr char16_t kInspexVideoFolderKey[] = u"inspectionvideo_folder";
