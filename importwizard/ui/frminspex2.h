#pragma once
// Pages 2 and 3 of the wizard: the transfer file, and the inspections of it to import. Page 2's
// "Weiter >" loads the file into its geo set with page 3 showing the progress; page 3 lists the
// inspections by designation for ticking.

#include "geodata/geodata.h"
#include "importwizard/ui/frminspexpage.h"

class QLineEdit;
class QListWidget;
class QProgressBar;

class TfrmInspex2 : public TfrmInspexPage {
public:
    explicit TfrmInspex2(InspexWizard& wizard);
    // The loaded transfer file: one layer per transfer class. Kept until the program ends.
    TGeoSet geoSet;

    QLabel* lblFile;          // "VSA KEK Daten (Interlis 2):"
    QLineEdit* edtFile;       // the transfer file
    QPushButton* btnFile;     // "...": the file chooser

    void btnFileClick();
    void applySettings(const ImportSettings& settings) override;
    // The file must exist.
    bool checkBeforeNext() override;
    // Loads the file into page 3, which is shown by then.
    void afterNext() override;
};

class TfrmInspex3 : public TfrmInspexPage {
public:
    explicit TfrmInspex3(InspexWizard& wizard);
    QListWidget* lstInspections; // the designations; an item's data is its element index
    QPushButton* btnAll;         // "Alle"
    QPushButton* btnNone;        // "Keine"
    QLabel* lblStatus;           // while the transfer file is loaded; after it, below the list, only
                                 // for a transfer read only in part (it ends before </TRANSFER>, or
                                 // objects of it are not well-formed), and for the rest of an earlier
                                 // import that the list ticked
    QProgressBar* ProgressBar1;

    // Where the list and the status line below it lie.
    static constexpr int kListLeft = 96;
    static constexpr int kListTop = 104;
    static constexpr int kListWidth = 289;
    static constexpr int kListHeight = 153;
    static constexpr int kListGap = 4;
    static constexpr int kStatusWidth = 377;
    static constexpr int kStatusLineHeight = 16;
    static constexpr int kStatusBottom = 277;

    // Loads the transfer file into page 2's geo set and lists its inspections, all unticked but the
    // rest of an earlier import of the same bytes into the target of page 1 that this computer keeps at
    // hand and the target lacks (restAtHand_choose), which the status line names.
    void loadTransfer(const QString& fileName);
    // Ticks or unticks every item.
    void checkAll(bool checked);

    QWidget* initialFocus() const override;
    void pageShown() override;

private:
    // What the status line says of the rest the list ticked ('' when none).
    QString m_restText;
    void setLoading(bool loading);
    // The status line after the load: what was read of a transfer read only in part, else nothing.
    void showLoadedStatus();
};

inline constexpr char16_t kInspex2FileFilter[] = u"DRN Datenbank (*.xtf)|*.xtf";
inline constexpr char16_t kInspex3NoInspections[] =
    u"Die Interlis-Datei beinhaltet keine KEK Schadensstruktur. Es können keine Daten importiert werden.";
