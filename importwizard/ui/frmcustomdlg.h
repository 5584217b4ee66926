#pragma once
// The input dialog built at run time: a caller starts it with a title and two button captions, adds
// labelled fields row by row, presets values, shows it modally and reads the values back by field
// name. One window serves every caller (the program main creates it; each customDlg_init rebuilds
// it). Values can be remembered for the program run under a dialog key and are offered again the
// next time a dialog with that key is built. Layer and column pickers fill themselves from a geo set,
// a column picker following the layer chosen in the picker it depends on.
//
// Field types that can be added: "edit", "combobox", "geoSetTableField" (layer picker) and
// "geoSetColumnField" (column picker). Every type beginning with "edit" reads and writes its text.

#include <QDialog>
#include <QString>
#include <functional>
#include <vector>

#include "foundation/stringlist.h"

class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QWidget;
struct SeriesFromObjectsRequest;
struct TGeoSet;

struct TField {
    QString fieldName;           // compared A-Z folded
    QString fieldType;
    QString fieldValue;          // the value last set or read
    bool isUserSet = false;      // set by the caller; remembered values do not replace it
    QString fieldNameDependsOn;  // column picker: the name of its layer picker
    QString comboboxFieldValues; // combobox: the item values joined by ";", in item order
    QWidget* control = nullptr;
    QLabel* label1 = nullptr;
};

class TfrmCustomDlg : public QDialog {
public:
    explicit TfrmCustomDlg(QWidget* parent = nullptr);
    ~TfrmCustomDlg() override;

    QScrollArea* ScrollBox;       // the fields' area above the buttons
    QWidget* FieldsPanel;         // the scroll box's content: fields are placed here
    QWidget* ButtonPanel;
    QPushButton* StartButton;
    QPushButton* CancelButton;

    // The dialog state (customDlg_init resets it).
    std::vector<TField> fields;
    int nextTop = 16;
    int labelLeft = 16;
    int controlLeft = 120;
    int comboLeft = 120;
    double scale = 1.0;
    const TGeoSet* geoSet = nullptr;
    QString dialogKey;
    QString rememberKey;
    int result = -1;  // 1 after the start button, 2 after the cancel button

    // Runs by every change of a field control (sender: that control) and after setting or restoring
    // values (no sender): refills the column pickers that follow a changed layer picker.
    void onValueChange(QWidget* sender);

    // Places the scroll box, the button panel and its buttons for the current size.
    void layoutButtons();

    static constexpr int kButtonPanelHeight = 41;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void done(int r) override;
};

// The window the customDlg_ routines work on: the one most recently created (nullptr when none).
extern TfrmCustomDlg* frmCustomDlg;

// Shows the dialog modally and gives QDialog's result. The default runs exec(); a test may put its own
// runner in (nullptr restores the default).
using CustomDlgModalRunner = std::function<int(TfrmCustomDlg&)>;
void customDlg_setModalRunner(CustomDlgModalRunner runner);

void customDlg_init(const QString& dialogKey, const QString& title, const QString& startCaption,
                    const QString& cancelCaption);
// width 0: the full row.
void customDlg_addEdit(const QString& name, const QString& label, int width);
// items: "value:display" or "value" alone, separated by ";"; empty parts are skipped.
void customDlg_addCombobox(const QString& name, const QString& items, const QString& label, int width);
void customDlg_setGeoSet(const TGeoSet* geoSet);
// typeFilter: -1 every layer; 1, 2, 3 that graphic type; 5 attribute tables (type 0); 11 types 2, 3
// and 6; 21 types 1, 2, 3 and 6; 22 type 5; 23 type 7.
void customDlg_addLayerField(const QString& name, const QString& label, int width, int typeFilter);
void customDlg_addColumnField(const QString& dependsOnName, const QString& name, const QString& label, int width);
void customDlg_addSpace();
void customDlg_setValue(const QString& name, const QString& value);
void customDlg_getValue(const QString& name, QString& value);
QString customDlg_getValue(const QString& name);
void customDlg_setEnabled(const QString& name, bool enabled);
// True when the dialog was closed by the start button.
bool customDlg_execute();
// name=value lines of every field with a control (an empty value leaves no line).
void customDlg_getAllValues(TStringList& list);
int customDlg_findField(const QString& name);
void customDlg_setControlValue(int index, const QString& value);
QString customDlg_getControlValue(int index);
void customDlg_fillColumnPicker(int index);
// First non-query layer whose table name (then, with alsoLayerName, layer name) equals name; -1.
int customDlg_findLayer(const TGeoSet* geoSet, const QString& name, bool alsoLayerName);
void customDlg_rememberValues();
bool customDlg_restoreValues(const QString& key);

// The remembered values of the program run (lines key:name=value).
const TStringList& customDlg_rememberedValues();
// Forgets them (start of the program run; tests).
void customDlg_clearRememberedValues();

// The dialog "Druckserie aus Objekten erstellen" of the print-out over geoSet: the layer ("Tabelle:",
// point, line, shape and mixed layers), its name column ("Spalte Name:") and the minimum scale
// ("Minimal-Massstab:"), preset from request. False when cancelled; else request holds the values.
bool customDlg_askSeriesFromObjects(const TGeoSet* geoSet, SeriesFromObjectsRequest& request);
