#pragma once
// The input dialog built at run time: a caller starts it with a title and two button captions, adds
// labelled fields row by row, presets values, shows it modally and reads the values back by field
// name. One window serves every caller (the program main creates it; each customDlg_init rebuilds
// it). Values can be remembered for the program run under a dialog key and are offered again the
// next time a dialog with that key is built. Layer and column pickers fill themselves from a geo set,
// a column picker following the layer chosen in the picker it depends on.
//
// Field types: "edit" (and "editfile", "editsavefile", "editdir" with a browse button beside the
// edit), "memo", "combobox", "checkbox", "radiobutton" (buttons of one name form a group),
// "checklistbox", "geoSetTableField" and "geoSetColumnField" (layer and column pickers of a geo set),
// "dbTableField" and "dbColumnField" (table and column pickers of a database connection). Fields can
// be placed into group boxes (customDlg_beginGroup ... customDlg_closeGroup).
//
// Enable rules ("name=condition") switch fields on and off as values change. Their conditions are
// those of the template conditions ("[kind] = 2 and not ([mode] = aus)"), but the values of the
// fields are put in as plain operands (a value that would read as an operator, a parenthesis or a
// function is put in as a neutral word that equals only the same value), and no template function
// is run: a value typed into a field can neither change a rule nor reach the database.

#include <QDialog>
#include <QString>
#include <functional>
#include <vector>

#include "foundation/stringlist.h"

namespace sql {
class Connection;
}
class QAbstractButton;
class QButtonGroup;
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
    QString comboboxFieldValues; // combobox, checklistbox: the item values joined by ";", in item order
    QString checkedValue;        // checkbox, radiobutton: the value when checked
    QString uncheckedValue;      // checkbox: the value when unchecked
    QString searchFileExts;      // editfile, editsavefile: the file filter of the browse dialog
    QWidget* control = nullptr;
    QWidget* control2 = nullptr; // the browse button beside a file or folder field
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
    sql::Connection* connection = nullptr;  // feeds the database pickers
    QWidget* container = nullptr;           // where new fields go: FieldsPanel or a group box
    QString dialogKey;
    QString rememberKey;
    int result = -1;  // 1 after the start button, 2 after the cancel button
    TStringList enableRules;     // name=condition: the field is enabled while the condition holds
    TStringList checkedRadios;   // name=checkedValue of radio buttons checked when the dialog is shown
    // The caller's hooks (cleared by customDlg_init): the start check may refuse the start button;
    // the user start and cancel hooks answer the caller's own buttons; the change hook follows every
    // change of a value.
    std::function<bool()> onStartCheck;
    std::function<void()> onUserStart;
    std::function<void()> onUserCancel;
    std::function<void()> onChange;
    QAbstractButton* userStartControl = nullptr;
    QAbstractButton* userCancelControl = nullptr;

    // Runs by every change of a field control (sender: that control) and after setting or restoring
    // values (no sender): refills the column pickers that follow a changed layer or table picker,
    // applies the enable rules and calls the change hook.
    void onValueChange(QWidget* sender);
    // The exclusive group of the radio buttons of a name (made at the first button).
    QButtonGroup* radioGroup(const QString& name);

    // Places the scroll box, the button panel and its buttons for the current size.
    void layoutButtons();

    static constexpr int kButtonPanelHeight = 41;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void done(int r) override;

public:
    // Removes every field with its controls, its group boxes and radio groups.
    void clearFields();

private:
    QList<QPair<QString, QButtonGroup*>> m_radioGroups;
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
// A multi-line edit, height pixels high (0: four rows).
void customDlg_addMemo(const QString& name, const QString& label, int width, int height);
// A check box with its caption: checkedValue when ticked, uncheckedValue otherwise.
void customDlg_addCheckbox(const QString& name, const QString& label, const QString& caption,
                           const QString& checkedValue, const QString& uncheckedValue);
// A radio button with its caption; the buttons of one name are a group whose value is the
// checkedValue of the checked button ('' when none is).
void customDlg_addRadiobutton(const QString& name, const QString& label, const QString& caption,
                              const QString& checkedValue);
// A list of items to tick (items as for the combobox), height pixels high (0: five rows); its value
// is the values of the ticked items joined by ";".
void customDlg_addChecklistbox(const QString& name, const QString& items, const QString& label, int width,
                               int height);
// An edit with a browse button: type "editfile" (file-open dialog), "editsavefile" (file-save dialog,
// both with fileFilter as "description|masks|...") or "editdir" (folder browser).
void customDlg_addFileField(const QString& name, const QString& type, const QString& label, int width,
                            const QString& fileFilter = QString());
// The connection whose tables and columns feed the database pickers (nullptr: none; the caller keeps
// it open while the dialog is used).
void customDlg_setConnection(sql::Connection* connection);
// A drop-down of the connection's tables, and one of the columns of the table chosen in the table
// picker dependsOnName.
void customDlg_addDbTableField(const QString& name, const QString& label, int width);
void customDlg_addDbColumnField(const QString& dependsOnName, const QString& name, const QString& label, int width);
// Starts a group box with the caption at the next row: the fields added until customDlg_closeGroup
// are placed into it.
void customDlg_beginGroup(const QString& caption);
// Ends the group box fields are being placed into: it takes the height of its fields and the next
// field goes below it. Nothing when no group is open.
void customDlg_closeGroup();
// The field name is enabled while the condition holds (see above), checked at every change.
void customDlg_addEnableRule(const QString& name, const QString& condition);
// The caller's hooks (see TfrmCustomDlg) and buttons of its own that start or cancel.
void customDlg_setStartCheck(std::function<bool()> check);
void customDlg_setUserStart(std::function<void()> hook);
void customDlg_setUserCancel(std::function<void()> hook);
void customDlg_setChangeHook(std::function<void()> hook);
void customDlg_setUserControls(QAbstractButton* start, QAbstractButton* cancel);
// The condition of an enable rule with the values put in (the rule's references "[name]" replaced as
// described above); for tests.
QString customDlg_expandRule(const QString& condition, const TStringList& values);
void customDlg_setValue(const QString& name, const QString& value);
void customDlg_getValue(const QString& name, QString& value);
QString customDlg_getValue(const QString& name);
void customDlg_setEnabled(const QString& name, bool enabled);
// True when the dialog was closed by the start button.
bool customDlg_execute();
// name=value lines of every field with a control (an empty value leaves no line; of the radio
// buttons of a name the checked one).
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
