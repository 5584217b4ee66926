/*
 * Builds and runs a form dialog from a sequence of calls. customDlg_init resets the one global
 * dialog frmCustomDlg. The customDlg_add functions then append fields row by row at nextTop inside
 * the current container, which is the fields panel or an open group box. customDlg_execute closes
 * an open group, restores remembered values, sizes the window to its content and runs it modally.
 * Each field is a TField holding its type string, name and controls, and values pass through that
 * type in customDlg_getControlValue and customDlg_setControlValue. Every value change runs
 * onValueChange, which refills dependent column pickers and re-evaluates the enable rules; since
 * all free functions act on frmCustomDlg, a TfrmCustomDlg must exist before any of them is called.
 */
#include "importwizard/ui/frmcustomdlg.h"

#include "printout/printseries.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSet>
#include <QShowEvent>
#include <cmath>

#include "database/dbaccess.h"
#include "database/dbmetainfo.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "foundation/windowsdialogs.h"
#include "geodata/geodata.h"
#include "geodata/geofunctionparser.h"
#include "widgets/windowplacement.h"

// The dialog every customDlg_ function acts on; the constructor sets it and the destructor of that
// same instance clears it.
TfrmCustomDlg* frmCustomDlg = nullptr;

namespace {

// Field type names stored in TField::fieldType; every edit-like type begins with "edit", which
// isEditType relies on to treat the control as a QLineEdit.
const QString kTypeEdit = QStringLiteral("edit");
const QString kTypeEditFile = QStringLiteral("editfile");
const QString kTypeEditSaveFile = QStringLiteral("editsavefile");
const QString kTypeEditDir = QStringLiteral("editdir");
const QString kTypeMemo = QStringLiteral("memo");
const QString kTypeCombobox = QStringLiteral("combobox");
const QString kTypeCheckbox = QStringLiteral("checkbox");
const QString kTypeRadio = QStringLiteral("radiobutton");
const QString kTypeChecklist = QStringLiteral("checklistbox");
// Layer and column pickers of a geo set and of a database; a column picker follows the layer or
// table picker named in its fieldNameDependsOn.
const QString kTypeLayer = QStringLiteral("geoSetTableField");
const QString kTypeColumn = QStringLiteral("geoSetColumnField");
const QString kTypeDbTable = QStringLiteral("dbTableField");
const QString kTypeDbColumn = QStringLiteral("dbColumnField");

// Minimum button size in pixels; layoutButtons widens a button whose caption needs more room.
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 25;

// Lines key:name=value, kept for the program run.
TStringList& rememberedValues()
{
    // A function-local static, created on first use and shared by every dialog run;
    // customDlg_clearRememberedValues empties it.
    static TStringList list;
    return list;
}

CustomDlgModalRunner& modalRunner()
{
    // Empty by default, in which case customDlg_execute falls back to QDialog::exec;
    // customDlg_setModalRunner replaces it.
    static CustomDlgModalRunner runner;
    return runner;
}

// Layout sizes are written in unscaled pixels and multiplied by dlg.scale, rounded to nearest: 21
// at scale 1.5 is 31.5, which gives 32.
int scaled(double v, double scale) { return static_cast<int>(std::lround(v * scale)); }

// Field, radio group and remembered names are compared through strings_compareText, where 0 means
// equal.
bool sameName(const QString& a, const QString& b) { return strings_compareText(a, b) == 0; }

bool isEditType(const QString& type) { return type.startsWith(kTypeEdit); }

// A combobox item counts as selected while its text is shown; typing another text leaves no selection.
int selectedItem(const QComboBox* box)
{
    const int i = box->currentIndex();
    // Example: with items "A" and "B" and index 1, typing "Bx" makes currentText differ from
    // itemText(1), so the result is -1 although currentIndex is still 1.
    return (i >= 0 && box->itemText(i) == box->currentText()) ? i : -1;
}

// Maps a filter code to the graphic types it admits: -1 admits every layer, 1 to 3 admit only a
// graphicType equal to the code, 5 and 11 to 23 admit the listed gt constants, and any other code
// admits none, leaving the picker empty.
bool layerPassesFilter(int graphicType, int typeFilter)
{
    switch (typeFilter) {
    case -1: return true;
    case 1:
    case 2:
    case 3: return graphicType == typeFilter;
    case 5: return graphicType == gtAttr;
    case 11: return graphicType == gtLine || graphicType == gtShape || graphicType == gtMt;
    case 21: return graphicType == gtPoint || graphicType == gtLine || graphicType == gtShape || graphicType == gtMt;
    case 22: return graphicType == gtDim;
    case 23: return graphicType == gtLegend;
    default: return false;
    }
}

// The widgets of a container (its direct children that are widgets).
QList<QWidget*> childWidgets(const QWidget* parent)
{
    QList<QWidget*> r;
    for (QObject* o : parent->children())
        if (auto* w = qobject_cast<QWidget*>(o); w && !w->isWindow())
            r << w;
    return r;
}

// Grows the panel of the fields to hold the rectangle (in the panel's coordinates).
void growFieldsPanel(TfrmCustomDlg& dlg, const QRect& r)
{
    // Only grows, never shrinks; right()+1 and bottom()+1 turn QRect's inclusive edges into a
    // size, so a rect at (10,10) of size 100x21 needs at least 110x31.
    dlg.FieldsPanel->resize(std::max(dlg.FieldsPanel->width(), r.right() + 1),
                            std::max(dlg.FieldsPanel->height(), r.bottom() + 1));
}

// Appends a field and its control and label at the next row of the container. height 0: one row.
void addField(TField field, QWidget* control, const QString& label, int width, bool isEdit, bool isCombo,
              int height = 0, QWidget* button = nullptr)
{
    TfrmCustomDlg& dlg = *frmCustomDlg;
    const double s = dlg.scale;
    // A width of 0 fills the scroll box minus the left margin and control column: in a 650-wide
    // box at scale 1 that is 650 - 136 = 514.
    if (width == 0)
        width = dlg.ScrollBox->width() - scaled(16 + 120, s);
    // Comboboxes have their own left edge, comboLeft; customDlg_init starts both columns at 120.
    const int left = scaled(isCombo ? dlg.comboLeft : dlg.controlLeft, s);
    const int rowHeight = height > 0 ? scaled(height, s) : scaled(21, s);
    control->setParent(dlg.container);
    // Non-edit controls are drawn 2 scaled pixels narrower than the width asked for.
    control->setGeometry(left, dlg.nextTop, isEdit ? width : width - scaled(2, s), rowHeight);
    control->show();
    if (button) {
        // The browse button right beside the edit.
        button->setParent(dlg.container);
        button->setGeometry(control->x() + control->width() + scaled(4, s), dlg.nextTop, scaled(25, s), rowHeight);
        button->show();
    }
    auto* labelControl = new QLabel(label, dlg.container);
    labelControl->move(scaled(dlg.labelLeft, s), dlg.nextTop);
    labelControl->adjustSize();
    labelControl->show();
    field.control = control;
    field.control2 = button;
    field.label1 = labelControl;
    dlg.fields.push_back(std::move(field));
    // Rows advance by at least 25 scaled pixels, or by the control's height plus 4 when taller: a
    // default memo of 84 at scale 1 moves nextTop by 88.
    dlg.nextTop += std::max(scaled(25, s), rowHeight + scaled(4, s));
    // The union of control, label and button, mapped from an open group box into fields-panel
    // coordinates, so the scrollable panel grows enough to show the row.
    QRect r = control->geometry() | labelControl->geometry();
    if (button)
        r |= button->geometry();
    if (dlg.container != dlg.FieldsPanel)
        r = QRect(dlg.container->mapTo(dlg.FieldsPanel, r.topLeft()), r.size());
    growFieldsPanel(dlg, r);
}

// Forwards a control's change signal to the dialog; does nothing once frmCustomDlg is gone.
void changed(QWidget* control)
{
    if (frmCustomDlg)
        frmCustomDlg->onValueChange(control);
}

// A value of a field put into the condition of an enable rule: a number or a plain word as it is;
// anything the condition evaluator would read as more than one operand (blanks, operators,
// parentheses, the words and/or/not, template syntax) as a word of letters and digits that equals
// only the same value (A to Z folded, as the evaluator compares).
QString ruleOperand(const QString& value)
{
    static const QString kOperatorChars = QStringLiteral("!<>=&|()[]%;\"' \t\r\n");
    bool plain = true;
    for (const QChar c : value)
        plain = plain && !kOperatorChars.contains(c) && c.unicode() >= 32;
    const QString folded = text_lowerAZ(value);
    if (plain && folded != u"and" && folded != u"or" && folded != u"not")
        return value;
    // Example: "a b" becomes "v006100200062", one 4-digit hex group per UTF-16 unit of the folded
    // text, and "And" becomes "v0061006e0064".
    QString word = QStringLiteral("v");
    for (const QChar c : folded)
        word += QStringLiteral("%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    return word;
}

QComboBox* newComboBox()
{
    auto* box = new QComboBox;
    // Editable so a value can be typed; NoInsert keeps typed text from being added as an item.
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setMaxVisibleItems(20);
    // The box is the connection's context, so the connection ends when the box is deleted.
    QObject::connect(box, &QComboBox::editTextChanged, box, [box] { changed(box); });
    return box;
}

// A column picker (of a geo set or a database) that follows the picker dependsOnName; empty until
// that one is chosen.
void addColumnPicker(const QString& type, const QString& dependsOnName, const QString& name, const QString& label,
                     int width)
{
    TField field;
    field.fieldName = name;
    field.fieldType = type;
    field.fieldNameDependsOn = dependsOnName;
    // Passes isCombo false, so a picker sits at controlLeft rather than comboLeft.
    addField(std::move(field), newComboBox(), label, width, false, false);
}

// The items text of a combobox or check list ("value:display;value;..."): the values joined by ";"
// and the displayed texts.
void splitItems(const QString& items, QString& values, QStringList& texts)
{
    // Example: "1:Ja;2:Nein;x" gives values "1;2;x" and texts Ja, Nein, x; empty parts are
    // skipped, so value and text indexes stay aligned.
    for (const QString& part : items.split(u';', Qt::SkipEmptyParts)) {
        // The separator goes before every part but the first, with the number of texts taken so
        // far telling whether one came before.
        if (!texts.isEmpty())
            values += u';';
        const qsizetype colon = part.indexOf(u':');
        values += colon >= 0 ? part.left(colon) : part;
        texts << (colon >= 0 ? part.mid(colon + 1) : part);
    }
}

// Refills a picker's items, keeping the selected text when it is among them (else no text).
void refillPicker(QComboBox* box, const QStringList& items)
{
    // Signals are blocked so refilling does not run onValueChange again for this picker.
    const QSignalBlocker block(box);
    const int selected = selectedItem(box);
    const QString previous = selected >= 0 ? box->itemText(selected) : QString();
    box->clear();
    box->addItems(items);
    int again = -1;
    for (int k = 0; k < box->count() && again < 0 && !previous.isEmpty(); ++k)
        if (box->itemText(k) == previous)
            again = k;
    // The match is by display text; with no match, index -1 clears the selection and the edit text
    // is emptied as well.
    box->setCurrentIndex(again);
    if (again < 0)
        box->setEditText(QString());
}

// The ";"-separated parts of a value; the ";" that ends a character reference ("&#59;") belongs to it.
QStringList splitKeepingReferences(const QString& value)
{
    // Anchored at the current position, so only a reference starting at this "&" is taken whole.
    static const QRegularExpression reference(QStringLiteral("^&#[0-9]+;"));
    QStringList parts;
    QString part;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == u'&') {
            const QRegularExpressionMatch m = reference.match(QStringView(value).mid(i));
            if (m.hasMatch()) {
                part += m.captured(0);
                // Example: "a&#59;b;c" splits into "a&#59;b" and "c"; customDlg_setControlValue
                // decodes the reference afterwards.
                i += m.capturedLength() - 1;
                continue;
            }
        }
        if (value[i] == u';') {
            parts << part;
            part.clear();
        } else {
            part += value[i];
        }
    }
    // The last part is always added, so "" gives one empty part and "a;" gives "a" and "".
    parts << part;
    return parts;
}

// The browse dialog of a file or folder field; on confirmation the path becomes the field's value.
void browse(int index)
{
    TfrmCustomDlg& dlg = *frmCustomDlg;
    // The index was fixed when the browse button was created, so it is checked against the current
    // field list.
    if (index < 0 || index >= static_cast<int>(dlg.fields.size()))
        return;
    TField& field = dlg.fields[static_cast<size_t>(index)];
    QString path = customDlg_getControlValue(index);
    bool chosen = false;
    if (field.fieldType == kTypeEditDir) {
        chosen = windowsDialogs_browseForFolder(&dlg, path, QString(), 0);
    } else {
        const QFileInfo current(path);
        // The dialog opens in the current path's folder only when that folder exists; otherwise an
        // empty start folder is passed.
        const QString startFolder = !path.isEmpty() && current.dir().exists() ? current.absolutePath() : QString();
        chosen = field.fieldType == kTypeEditSaveFile
                     ? windowsDialogs_saveFileDialog(&dlg, QString(), field.searchFileExts, startFolder, QString(), path)
                     : windowsDialogs_openFileDialog(&dlg, QString(), field.searchFileExts, startFolder, QString(), path);
    }
    if (!chosen)
        return;
    field.fieldValue = path;
    // Marked user-set, so customDlg_restoreValues will not overwrite the chosen path.
    field.isUserSet = true;
    customDlg_setControlValue(index, path);
    // A null sender re-evaluates enable rules and the change hook without refilling any picker.
    dlg.onValueChange(nullptr);
}

} // namespace

TfrmCustomDlg::TfrmCustomDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmCustomDlg"));
    setWindowTitle(QStringLiteral("Custom Dialog"));
    ScrollBox = new QScrollArea(this);
    ScrollBox->setObjectName(QStringLiteral("ScrollBox"));
    ScrollBox->setFrameShape(QFrame::NoFrame);
    // Not widget-resizable: FieldsPanel keeps the size that addField and customDlg_execute give
    // it, and the scroll area scrolls when it is larger.
    ScrollBox->setWidgetResizable(false);
    FieldsPanel = new QWidget;
    FieldsPanel->setObjectName(QStringLiteral("FieldsPanel"));
    ScrollBox->setWidget(FieldsPanel);
    ButtonPanel = new QWidget(this);
    ButtonPanel->setObjectName(QStringLiteral("ButtonPanel"));
    StartButton = new QPushButton(QStringLiteral("OK"), ButtonPanel);
    StartButton->setObjectName(QStringLiteral("StartButton"));
    StartButton->setDefault(true);
    CancelButton = new QPushButton(QStringLiteral("Abbrechen"), ButtonPanel);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    connect(StartButton, &QPushButton::clicked, this, [this] {
        // The caller's check may keep the dialog open.
        if (onStartCheck && !onStartCheck())
            return;
        // Result 1 marks a confirmed start; customDlg_execute needs both Accepted and this value.
        result = 1;
        accept();
    });
    connect(CancelButton, &QPushButton::clicked, this, [this] { reject(); });
    container = FieldsPanel;
    resize(650, 480);
    layoutButtons();
    // The most recently constructed dialog becomes the target of every customDlg_ call.
    frmCustomDlg = this;
}

void TfrmCustomDlg::clearFields()
{
    // Deletes each field's control, browse button and label; fields without a button hold nullptr
    // there, which delete accepts.
    for (TField& field : fields) {
        delete field.control;
        delete field.control2;
        delete field.label1;
    }
    fields.clear();
    // Group boxes (with what is left in them) and radio groups.
    for (QWidget* w : childWidgets(FieldsPanel))
        delete w;
    // Radio groups are owned by the dialog rather than the panel, so they are deleted here by
    // hand.
    for (const auto& g : m_radioGroups)
        delete g.second;
    m_radioGroups.clear();
    // Any open group box was deleted above, so adding starts again on the panel.
    container = FieldsPanel;
}

// Returns the exclusive button group for a radio name, creating it on first use, so radio buttons
// sharing a name exclude each other even across group boxes.
QButtonGroup* TfrmCustomDlg::radioGroup(const QString& name)
{
    for (const auto& g : m_radioGroups)
        if (sameName(g.first, name))
            return g.second;
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    m_radioGroups.append({name, group});
    return group;
}

TfrmCustomDlg::~TfrmCustomDlg()
{
    // Clears the global only if it still points here, so destroying an older dialog leaves a newer
    // one registered.
    if (frmCustomDlg == this)
        frmCustomDlg = nullptr;
}

void TfrmCustomDlg::layoutButtons()
{
    const int w = width();
    const int h = height();
    // The scroll box takes the height above the button panel, clamped at 0 for a window lower than
    // the panel.
    ScrollBox->setGeometry(0, 0, w, std::max(0, h - kButtonPanelHeight));
    ButtonPanel->setGeometry(0, std::max(0, h - kButtonPanelHeight), w, kButtonPanelHeight);
    // The buttons keep to the right edge: the cancel button 8 pixels from it, the start button 6 pixels
    // left of the cancel button, or in the cancel button's place when that is hidden.
    // A caption wider than the standard 75 pixels ("Übernehmen" in most fonts) widens its button
    // instead of being clipped.
    const auto widthOf = [](const QPushButton* b) { return std::max(kButtonWidth, b->sizeHint().width()); };
    // The buttons are centred vertically in the panel.
    const int top = (kButtonPanelHeight - kButtonHeight) / 2;
    const int cancelWidth = widthOf(CancelButton);
    const int startWidth = widthOf(StartButton);
    // At width 650 with 75-wide buttons, cancel sits at 567 and start at 567 - 6 - 75 = 486, or at
    // 567 when cancel is hidden.
    const int cancelLeft = w - 8 - cancelWidth;
    CancelButton->setGeometry(cancelLeft, top, cancelWidth, kButtonHeight);
    const int startLeft = CancelButton->isHidden() ? w - 8 - startWidth : cancelLeft - 6 - startWidth;
    StartButton->setGeometry(startLeft, top, startWidth, kButtonHeight);
}

void TfrmCustomDlg::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // Keeps the buttons against the right edge after every resize.
    layoutButtons();
}

void TfrmCustomDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Only shows the program requests move the focus and re-check radios; a show from the window
    // system leaves both as the user had them. Radios are re-checked from the name=value pairs
    // recorded in checkedRadios by customDlg_setControlValue.
    if (event->spontaneous())
        return;
    // Focus goes to the first field, in adding order, that is enabled and accepts focus.
    for (const TField& field : fields) {
        QWidget* c = field.control;
        if (c && c->isEnabled() && c->focusPolicy() != Qt::NoFocus) {
            c->setFocus();
            break;
        }
    }
    // The radio buttons whose value was set.
    for (qsizetype i = 0; i < checkedRadios.count(); ++i)
        for (const TField& field : fields)
            if (field.fieldType == kTypeRadio && field.control && sameName(field.fieldName, checkedRadios.name(i))
                && field.checkedValue == checkedRadios.valueFromIndex(i))
                static_cast<QRadioButton*>(field.control)->setChecked(true);
}

void TfrmCustomDlg::done(int r)
{
    // Every close other than accept, including Escape and the window's close button, records
    // result 2; the window position is saved on each close.
    if (r != Accepted)
        result = 2;
    windowSettings_saveWindowPos(QString(), QString(), this);
    QDialog::done(r);
}

void TfrmCustomDlg::onValueChange(QWidget* sender)
{
    // The column pickers follow their layer or table picker.
    for (const TField& field : fields) {
        // A null sender, as from customDlg_setValue, customDlg_restoreValues and browse, skips the
        // picker refresh and goes straight to the enable rules.
        if (!sender || field.control != sender)
            continue;
        // A layer picker drives the kTypeColumn fields, and a table picker the kTypeDbColumn
        // fields, whose fieldNameDependsOn names it.
        const QString follower = field.fieldType == kTypeLayer ? kTypeColumn
                                 : field.fieldType == kTypeDbTable ? kTypeDbColumn
                                                                   : QString();
        if (!follower.isEmpty()) {
            const QString name = field.fieldName;
            for (int i = 0; i < static_cast<int>(fields.size()); ++i)
                if (fields[static_cast<size_t>(i)].fieldType == follower
                    && sameName(fields[static_cast<size_t>(i)].fieldNameDependsOn, name))
                    customDlg_fillColumnPicker(i);
        }
        // Only the first field holding this control is handled.
        break;
    }
    // The enable rules, with the values as they are now.
    if (!enableRules.isEmpty()) {
        TStringList values;
        customDlg_getAllValues(values);
        const TStringList rules = enableRules;
        // Each rule line is name=condition; the condition gets its [name] references replaced by
        // the current values, is evaluated to a boolean, and enables or disables every field
        // answering to the name.
        for (qsizetype i = 0; i < rules.count(); ++i)
            customDlg_setEnabled(rules.name(i),
                                 geoFunctionParser_booleanCondition(customDlg_expandRule(rules.valueFromIndex(i), values)));
    }
    // The caller's hook runs last, once pickers and enabled states are up to date.
    if (onChange)
        onChange();
}

// An empty runner restores the default QDialog::exec.
void customDlg_setModalRunner(CustomDlgModalRunner runner) { modalRunner() = std::move(runner); }

void customDlg_init(const QString& dialogKey, const QString& title, const QString& startCaption,
                    const QString& cancelCaption)
{
    // Resets the dialog for a new form, dropping every field, hook, rule, radio record and
    // remember key of an earlier run, so init must come before any add call.
    TfrmCustomDlg& dlg = *frmCustomDlg;
    dlg.result = -1;
    dlg.dialogKey = dialogKey;
    dlg.resize(650, 480);
    dlg.setWindowTitle(title);
    dlg.StartButton->setText(startCaption);
    dlg.CancelButton->setText(cancelCaption);
    // An empty caption hides its button; layoutButtons then moves the start button into the cancel
    // button's place.
    dlg.StartButton->setVisible(!startCaption.isEmpty());
    dlg.CancelButton->setVisible(!cancelCaption.isEmpty());
    dlg.layoutButtons();
    dlg.onStartCheck = nullptr;
    dlg.onUserStart = nullptr;
    dlg.onUserCancel = nullptr;
    dlg.onChange = nullptr;
    dlg.userStartControl = nullptr;
    dlg.userCancelControl = nullptr;

    dlg.clearFields();
    // The panel starts at the visible size of the scroll box; addField and customDlg_closeGroup
    // only grow it.
    dlg.FieldsPanel->resize(dlg.ScrollBox->width(), dlg.ScrollBox->height());

    // Layout starts 16 pixels from the top and left, with both control columns at 120 and scale 1.
    dlg.nextTop = 16;
    dlg.labelLeft = 16;
    dlg.controlLeft = 120;
    dlg.comboLeft = 120;
    dlg.scale = 1.0;
    dlg.geoSet = nullptr;
    dlg.container = dlg.FieldsPanel;
    dlg.enableRules.clear();
    dlg.checkedRadios.clear();
    dlg.rememberKey.clear();

    // A saved window position may change the size, so the buttons are laid out again afterwards.
    windowSettings_loadWindowPos(QString(), QString(), &dlg, true, false);
    dlg.layoutButtons();
}

void customDlg_addEdit(const QString& name, const QString& label, int width)
{
    TField field;
    field.fieldName = name;
    field.fieldType = kTypeEdit;
    auto* edit = new QLineEdit;
    // textChanged fires both on typing and on setText, so values set by code also reach
    // onValueChange.
    QObject::connect(edit, &QLineEdit::textChanged, edit, [edit] { changed(edit); });
    addField(std::move(field), edit, label, width, true, false);
}

void customDlg_addCombobox(const QString& name, const QString& items, const QString& label, int width)
{
    TField field;
    field.fieldName = name;
    field.fieldType = kTypeCombobox;
    QComboBox* box = newComboBox();
    // Blocked while the items are added, so building the box sends no change.
    const QSignalBlocker block(box);
    QStringList texts;
    // Values go to comboboxFieldValues in item order; the get and set functions translate between
    // item index and value through it.
    splitItems(items, field.comboboxFieldValues, texts);
    box->addItems(texts);
    // No item is selected at start, so the field reads as empty until one is chosen or set.
    box->setCurrentIndex(-1);
    addField(std::move(field), box, label, width, false, true);
}

void customDlg_addMemo(const QString& name, const QString& label, int width, int height)
{
    TField field;
    field.fieldName = name;
    field.fieldType = kTypeMemo;
    auto* memo = new QPlainTextEdit;
    // Tab moves to the next field instead of being typed into the text.
    memo->setTabChangesFocus(true);
    QObject::connect(memo, &QPlainTextEdit::textChanged, memo, [memo] { changed(memo); });
    addField(std::move(field), memo, label, width, true, false, height > 0 ? height : 4 * 21);
}

void customDlg_addCheckbox(const QString& name, const QString& label, const QString& caption,
                           const QString& checkedValue, const QString& uncheckedValue)
{
    TField field;
    field.fieldName = name;
    field.fieldType = kTypeCheckbox;
    // The values the field returns when checked and when unchecked.
    field.checkedValue = checkedValue;
    field.uncheckedValue = uncheckedValue;
    auto* box = new QCheckBox(caption);
    QObject::connect(box, &QCheckBox::toggled, box, [box] { changed(box); });
    // Width 0 fills the row; the box is then shrunk to its caption at one row's height.
    addField(std::move(field), box, label, 0, true, false);
    box->adjustSize();
    box->resize(box->width(), scaled(21, frmCustomDlg->scale));
}

void customDlg_addRadiobutton(const QString& name, const QString& label, const QString& caption,
                              const QString& checkedValue)
{
    TField field;
    field.fieldName = name;
    field.fieldType = kTypeRadio;
    field.checkedValue = checkedValue;
    auto* button = new QRadioButton(caption);
    // Exclusion comes from the named button group instead of the parent widget, so only buttons of
    // the same name exclude each other.
    button->setAutoExclusive(false);
    frmCustomDlg->radioGroup(name)->addButton(button);
    QObject::connect(button, &QRadioButton::toggled, button, [button] { changed(button); });
    addField(std::move(field), button, label, 0, true, false);
    button->adjustSize();
    button->resize(button->width(), scaled(21, frmCustomDlg->scale));
}

void customDlg_addChecklistbox(const QString& name, const QString& items, const QString& label, int width,
                               int height)
{
    TField field;
    field.fieldName = name;
    field.fieldType = kTypeChecklist;
    auto* list = new QListWidget;
    QStringList texts;
    splitItems(items, field.comboboxFieldValues, texts);
    for (const QString& text : texts) {
        auto* item = new QListWidgetItem(text, list);
        // Items can be ticked but neither selected nor edited.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    QObject::connect(list, &QListWidget::itemChanged, list, [list] { changed(list); });
    addField(std::move(field), list, label, width, true, false, height > 0 ? height : 5 * 21);
}

void customDlg_addFileField(const QString& name, const QString& type, const QString& label, int width,
                            const QString& fileFilter)
{
    TField field;
    field.fieldName = name;
    // Any type other than editsavefile or editdir becomes editfile, an open-file field.
    field.fieldType = type == kTypeEditSaveFile || type == kTypeEditDir ? type : kTypeEditFile;
    field.searchFileExts = fileFilter;
    auto* edit = new QLineEdit;
    QObject::connect(edit, &QLineEdit::textChanged, edit, [edit] { changed(edit); });
    auto* button = new QPushButton(QStringLiteral("..."));
    // Not an auto-default button, so Enter does not press the browse button when it has focus.
    button->setAutoDefault(false);
    // The index this field will get, since addField appends it next; the browse button reaches its
    // field through it.
    const int index = static_cast<int>(frmCustomDlg->fields.size());
    QObject::connect(button, &QPushButton::clicked, button, [index] { browse(index); });
    addField(std::move(field), edit, label, width, true, false, 0, button);
}

// Must be set before customDlg_addDbTableField, which reads the table list when the picker is
// created, and before database column pickers are filled.
void customDlg_setConnection(sql::Connection* connection) { frmCustomDlg->connection = connection; }

void customDlg_addDbTableField(const QString& name, const QString& label, int width)
{
    TField field;
    field.fieldName = name;
    field.fieldType = kTypeDbTable;
    QComboBox* box = newComboBox();
    {
        const QSignalBlocker block(box);
        // Without a connection the table picker stays empty.
        if (sql::Connection* connection = frmCustomDlg->connection) {
            TStringList tables;
            dbAccess_getTableList(*connection, tables);
            box->addItems(tables.items());
        }
        box->setCurrentIndex(-1);
    }
    addField(std::move(field), box, label, width, false, false);
}

void customDlg_addDbColumnField(const QString& dependsOnName, const QString& name, const QString& label, int width)
{
    addColumnPicker(kTypeDbColumn, dependsOnName, name, label, width);
}

void customDlg_beginGroup(const QString& caption)
{
    // Opens a group box in the current container at the next row; fields added afterwards go
    // inside it until customDlg_closeGroup.
    TfrmCustomDlg& dlg = *frmCustomDlg;
    const double s = dlg.scale;
    auto* group = new QGroupBox(caption, dlg.container);
    // The box spans the scroll box less 16-pixel margins on both sides; customDlg_closeGroup
    // replaces its provisional height of 25.
    const int width = dlg.ScrollBox->width() - scaled(16 + 16, s);
    group->setGeometry(scaled(dlg.labelLeft, s), dlg.nextTop, width, scaled(25, s));
    group->show();
    // From here on, nextTop counts from the group box's top.
    dlg.container = group;
    // The first row inside, below the caption.
    dlg.nextTop = scaled(20, s);
}

void customDlg_closeGroup()
{
    TfrmCustomDlg& dlg = *frmCustomDlg;
    auto* group = qobject_cast<QGroupBox*>(dlg.container);
    // Without an open group box this does nothing, which lets customDlg_execute call it
    // unconditionally.
    if (!group)
        return;
    int bottom = 0;
    for (const QWidget* w : childWidgets(group))
        bottom = std::max(bottom, w->y() + w->height() + 4);
    // The height fits the lowest child plus 4, with 8 more below: a last row at 20 of height 21
    // gives 20 + 21 + 4 + 8 = 53.
    group->resize(group->width(), bottom + 8);
    dlg.container = group->parentWidget();
    int next = 0;
    // nextTop continues 8 pixels below the lowest child of the outer container, which now includes
    // the closed group box.
    for (const QWidget* w : childWidgets(dlg.container))
        next = std::max(next, w->y() + w->height() + 8);
    dlg.nextTop = next;
    const QRect r(group->mapTo(dlg.FieldsPanel, QPoint(0, 0)), group->size());
    growFieldsPanel(dlg, r);
}

void customDlg_addEnableRule(const QString& name, const QString& condition)
{
    // Stored as a name=condition line; the rule takes effect at the next onValueChange.
    frmCustomDlg->enableRules.append(name + u'=' + condition);
}

// Runs when the standard start button is pressed; returning false keeps the dialog open.
void customDlg_setStartCheck(std::function<bool()> check) { frmCustomDlg->onStartCheck = std::move(check); }
// Hooks for the caller's own start and cancel buttons, given through customDlg_setUserControls.
void customDlg_setUserStart(std::function<void()> hook) { frmCustomDlg->onUserStart = std::move(hook); }
void customDlg_setUserCancel(std::function<void()> hook) { frmCustomDlg->onUserCancel = std::move(hook); }
// Runs at the end of every onValueChange.
void customDlg_setChangeHook(std::function<void()> hook) { frmCustomDlg->onChange = std::move(hook); }

void customDlg_setUserControls(QAbstractButton* start, QAbstractButton* cancel)
{
    TfrmCustomDlg& dlg = *frmCustomDlg;
    dlg.userStartControl = start;
    dlg.userCancelControl = cancel;
    if (start)
        QObject::connect(start, &QAbstractButton::clicked, &dlg, [start] {
            TfrmCustomDlg& d = *frmCustomDlg;
            d.result = 1;
            // The button disables itself before the hook runs, so it sends no further click
            // meanwhile; repaint shows the disabled state at once.
            start->setEnabled(false);
            start->repaint();
            // Without a start hook only the result and button state change; with one, values are
            // remembered first when a remember key is set.
            if (!d.onUserStart)
                return;
            if (!d.rememberKey.isEmpty())
                customDlg_rememberValues();
            d.onUserStart();
        });
    if (cancel)
        QObject::connect(cancel, &QAbstractButton::clicked, &dlg, [cancel] {
            TfrmCustomDlg& d = *frmCustomDlg;
            d.result = 2;
            cancel->setEnabled(false);
            cancel->repaint();
            if (d.onUserCancel)
                d.onUserCancel();
        });
}

QString customDlg_expandRule(const QString& condition, const TStringList& values)
{
    // "[name]" references only; no template function is run (a "%" stays as it is written).
    QString out;
    for (qsizetype i = 0; i < condition.size();) {
        const QChar c = condition[i];
        if (c == u'[') {
            const qsizetype close = condition.indexOf(u']', i + 1);
            // Each [name] becomes that field's value in ruleOperand form; a "[" with no "]" after
            // it is copied as it is. Example: "[mode]=2" with mode=2 in values gives "2=2".
            if (close > i) {
                out += ruleOperand(values.value(QStringView(condition).mid(i + 1, close - i - 1)));
                i = close + 1;
                continue;
            }
        }
        out += c;
        ++i;
    }
    return out;
}

// Read when layer pickers are created and when column pickers are filled.
void customDlg_setGeoSet(const TGeoSet* geoSet) { frmCustomDlg->geoSet = geoSet; }

void customDlg_addLayerField(const QString& name, const QString& label, int width, int typeFilter)
{
    TField field;
    field.fieldName = name;
    field.fieldType = kTypeLayer;
    QComboBox* box = newComboBox();
    const QSignalBlocker block(box);
    // Only layers whose graphicType passes typeFilter are offered; without a geo set the picker
    // stays empty.
    if (const TGeoSet* geoSet = frmCustomDlg->geoSet)
        for (const TLayer& layer : geoSet->aLayers)
            if (layerPassesFilter(layer.graphicType, typeFilter))
                box->addItem(layer.layerName);
    box->setCurrentIndex(-1);
    addField(std::move(field), box, label, width, false, false);
}

void customDlg_addColumnField(const QString& dependsOnName, const QString& name, const QString& label, int width)
{
    addColumnPicker(kTypeColumn, dependsOnName, name, label, width);
}

// Leaves an empty row of 25 pixels before the next field.
void customDlg_addSpace() { frmCustomDlg->nextTop += 25; }

int customDlg_findField(const QString& name)
{
    const std::vector<TField>& fields = frmCustomDlg->fields;
    for (int i = 0; i < static_cast<int>(fields.size()); ++i)
        if (sameName(fields[i].fieldName, name))
            return i;
    return -1;
}

void customDlg_setControlValue(int index, const QString& value)
{
    std::vector<TField>& fields = frmCustomDlg->fields;
    if (index < 0 || index >= static_cast<int>(fields.size()))
        return;
    const TField& field = fields[index];
    if (!field.control)
        return;
    const QString& type = field.fieldType;
    // Each control kind takes the value its own way; for comboboxes, checkboxes, radios and check
    // lists it is a stored value, not a displayed text.
    if (isEditType(type)) {
        static_cast<QLineEdit*>(field.control)->setText(value);
    } else if (type == kTypeMemo) {
        static_cast<QPlainTextEdit*>(field.control)->setPlainText(value);
    } else if (type == kTypeCombobox) {
        auto* box = static_cast<QComboBox*>(field.control);
        const QStringList values = field.comboboxFieldValues.split(u';');
        // Example: with values "1;2", the value "2" selects item 1; an unknown value gives index
        // -1, and the edit text is emptied.
        box->setCurrentIndex(static_cast<int>(values.indexOf(value)));
        if (box->currentIndex() < 0)
            box->setEditText(QString());
    } else if (type == kTypeCheckbox) {
        static_cast<QCheckBox*>(field.control)->setChecked(value == field.checkedValue);
    } else if (type == kTypeRadio) {
        auto* button = static_cast<QRadioButton*>(field.control);
        const bool checked = value == field.checkedValue;
        if (checked) {
            button->setChecked(true);
            // Recorded so that showEvent checks the button again when the dialog is shown.
            frmCustomDlg->checkedRadios.setValue(field.fieldName, field.checkedValue);
        } else if (button->isChecked()) {
            // Unchecking a button of an exclusive group takes the group out of its exclusive mode.
            QButtonGroup* group = button->group();
            if (group)
                group->setExclusive(false);
            button->setChecked(false);
            if (group)
                group->setExclusive(true);
        }
    } else if (type == kTypeChecklist) {
        auto* list = static_cast<QListWidget*>(field.control);
        const QStringList values = field.comboboxFieldValues.split(u';');
        QSet<QString> wanted;
        // Example: "a;b&#59;c" ticks the items whose values are "a" and "b;c".
        for (const QString& part : splitKeepingReferences(value))
            wanted.insert(strings_decodeXmlChars(part));
        // Blocked so ticking the items one by one sends no change per item.
        const QSignalBlocker block(list);
        for (int i = 0; i < list->count(); ++i)
            list->item(i)->setCheckState(wanted.contains(values.value(i)) ? Qt::Checked : Qt::Unchecked);
    } else if (type == kTypeLayer || type == kTypeColumn || type == kTypeDbTable || type == kTypeDbColumn) {
        // Pickers take the text as given, without checking it against their items.
        static_cast<QComboBox*>(field.control)->setEditText(value);
    }
}

QString customDlg_getControlValue(int index)
{
    const std::vector<TField>& fields = frmCustomDlg->fields;
    if (index < 0 || index >= static_cast<int>(fields.size()))
        return QString();
    const TField& field = fields[index];
    if (!field.control)
        return QString();
    const QString& type = field.fieldType;
    if (isEditType(type))
        return static_cast<QLineEdit*>(field.control)->text();
    if (type == kTypeMemo) {
        // Its lines without line breaks inside, empty ones dropped, joined by CR LF.
        QStringList lines;
        for (QString line : static_cast<const QPlainTextEdit*>(field.control)->toPlainText().split(u'\n')) {
            line.remove(u'\r');
            // U+2029 is the Unicode paragraph separator. Example: "a\n\nb" gives "a\r\nb".
            line.remove(QChar(0x2029));
            if (!line.isEmpty())
                lines << line;
        }
        return lines.join(QStringLiteral("\r\n"));
    }
    if (type == kTypeCheckbox)
        return static_cast<const QCheckBox*>(field.control)->isChecked() ? field.checkedValue : field.uncheckedValue;
    if (type == kTypeRadio)
        return static_cast<const QRadioButton*>(field.control)->isChecked() ? field.checkedValue : QString();
    if (type == kTypeChecklist) {
        const auto* list = static_cast<const QListWidget*>(field.control);
        const QStringList values = field.comboboxFieldValues.split(u';');
        QStringList ticked;
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->checkState() == Qt::Checked)
                ticked << values.value(i);
        return ticked.join(u';');
    }
    if (type == kTypeCombobox) {
        const auto* box = static_cast<QComboBox*>(field.control);
        const QStringList values = field.comboboxFieldValues.split(u';');
        int i = selectedItem(box);
        if (i < 0) {
            const QString typed = box->currentText();
            // A typed text equal to an item's text counts as that item; otherwise i stays -1, and
            // values.value(-1) gives an empty string.
            for (int k = 0; k < box->count() && i < 0; ++k)
                if (box->itemText(k) == typed)
                    i = k;
        }
        return values.value(i);
    }
    if (type == kTypeLayer || type == kTypeColumn || type == kTypeDbTable || type == kTypeDbColumn)
        return static_cast<const QComboBox*>(field.control)->currentText();
    return QString();
}

void customDlg_setValue(const QString& name, const QString& value)
{
    std::vector<TField>& fields = frmCustomDlg->fields;
    // Every field of that name gets the value, so among radio buttons sharing a name the one whose
    // value matches becomes checked.
    for (int i = 0; i < static_cast<int>(fields.size()); ++i) {
        if (!sameName(fields[i].fieldName, name))
            continue;
        fields[i].fieldValue = value;
        // Marked user-set, so a later customDlg_restoreValues keeps it.
        fields[i].isUserSet = true;
        customDlg_setControlValue(i, value);
    }
    frmCustomDlg->onValueChange(nullptr);
}

void customDlg_getValue(const QString& name, QString& value)
{
    // The value starts empty, so an unknown name, or radios none of which is checked, gives an
    // empty string.
    value.clear();
    std::vector<TField>& fields = frmCustomDlg->fields;
    for (int i = 0; i < static_cast<int>(fields.size()); ++i) {
        if (!sameName(fields[i].fieldName, name) || !fields[i].control)
            continue;
        // The control's value is also cached in fieldValue.
        fields[i].fieldValue = customDlg_getControlValue(i);
        // Of the radio buttons of a name, the checked one.
        if (fields[i].fieldType != kTypeRadio || !fields[i].fieldValue.isEmpty())
            value = fields[i].fieldValue;
    }
}

QString customDlg_getValue(const QString& name)
{
    QString value;
    customDlg_getValue(name, value);
    return value;
}

void customDlg_getAllValues(TStringList& list)
{
    list.clear();
    std::vector<TField>& fields = frmCustomDlg->fields;
    for (int i = 0; i < static_cast<int>(fields.size()); ++i) {
        if (!fields[i].control)
            continue;
        fields[i].fieldValue = customDlg_getControlValue(i);
        // Radio fields are written only when checked, so a radio name appears with its checked
        // button's value or not at all.
        if (fields[i].fieldType != kTypeRadio || !fields[i].fieldValue.isEmpty())
            list.setValue(fields[i].fieldName, fields[i].fieldValue);
    }
}

void customDlg_setEnabled(const QString& name, bool enabled)
{
    for (const TField& field : frmCustomDlg->fields) {
        if (!field.control)
            continue;
        // A radio button also answers to its name and value: "mode.aus".
        const bool named = sameName(field.fieldName, name)
                           || (field.fieldType == kTypeRadio
                               && text_lowerAZ(field.fieldName + u'.' + field.checkedValue) == text_lowerAZ(name));
        if (!named)
            continue;
        // The browse button follows its edit.
        field.control->setEnabled(enabled);
        if (field.control2)
            field.control2->setEnabled(enabled);
    }
}

int customDlg_findLayer(const TGeoSet* geoSet, const QString& name, bool alsoLayerName)
{
    // A null geo set gives -1.
    return geoSet ? geoData_getLayerIndex(*geoSet, name, alsoLayerName) : -1;
}

void customDlg_fillColumnPicker(int index)
{
    TfrmCustomDlg& dlg = *frmCustomDlg;
    if (index < 0 || index >= static_cast<int>(dlg.fields.size()))
        return;
    const TField& field = dlg.fields[index];
    // Only column fields with a control are filled.
    if ((field.fieldType != kTypeColumn && field.fieldType != kTypeDbColumn) || !field.control)
        return;
    QStringList columns;
    // The name chosen in the followed picker: a layer name for a geo column, a table name for a
    // database column.
    const QString source = customDlg_getValue(field.fieldNameDependsOn);
    if (field.fieldType == kTypeColumn) {
        const int layerIndex = customDlg_findLayer(dlg.geoSet, source, true);
        // When no layer index is found, the picker is emptied.
        if (layerIndex >= 0)
            for (const TColumn& column : dlg.geoSet->aLayers[static_cast<size_t>(layerIndex)].aColumns)
                columns << column.name;
    } else if (dlg.connection && !source.isEmpty()) {
        TStringList list;
        dbAccess_getColumnList(*dlg.connection, source, list, false);
        columns = list.items();
    }
    refillPicker(static_cast<QComboBox*>(field.control), columns);
}

void customDlg_rememberValues()
{
    const QString& key = frmCustomDlg->rememberKey;
    // Nothing is kept without a key set by customDlg_restoreValues.
    if (key.isEmpty())
        return;
    TStringList values;
    customDlg_getAllValues(values);
    // Example: key "imp" and field mode=2 are stored as the line "imp:mode=2".
    for (qsizetype i = 0; i < values.count(); ++i)
        rememberedValues().setValue(key + u':' + values.name(i), values.valueFromIndex(i));
}

bool customDlg_restoreValues(const QString& key)
{
    TfrmCustomDlg& dlg = *frmCustomDlg;
    dlg.rememberKey = key;
    // The key is kept even when nothing is found, so values are remembered under it later; "=" and
    // ":" become "_" so the key cannot break a key:name=value line, as "a=b:c" becomes "a_b_c".
    dlg.rememberKey.replace(u'=', u'_').replace(u':', u'_');
    // An empty key turns remembering off.
    if (key.isEmpty())
        return false;
    const QString prefix = dlg.rememberKey + u':';
    bool found = false;
    const TStringList& lines = rememberedValues();
    for (qsizetype k = 0; k < lines.count(); ++k) {
        const QString lineName = lines.name(k);
        if (lineName.size() < prefix.size() || strings_compareText(lineName.left(prefix.size()), prefix) != 0)
            continue;
        found = true;
        // The field name follows the first colon; the key holds no colon, so that colon ends the
        // prefix.
        const QString fieldName = lineName.mid(lineName.indexOf(u':') + 1);
        const QString value = lines.valueFromIndex(k);
        for (int i = 0; i < static_cast<int>(dlg.fields.size()); ++i) {
            TField& field = dlg.fields[i];
            // Fields set by code or by browsing keep their value.
            if (!sameName(field.fieldName, fieldName) || field.isUserSet)
                continue;
            field.fieldValue = value;
            customDlg_setControlValue(i, value);
        }
    }
    // Runs the enable rules and change hook once for all restored values.
    if (found)
        dlg.onValueChange(nullptr);
    return found;
}

bool customDlg_execute()
{
    TfrmCustomDlg& dlg = *frmCustomDlg;
    // Closes a group the caller left open.
    customDlg_closeGroup();
    // A dialogKey given to init turns on remembering under that key.
    if (!dlg.dialogKey.isEmpty())
        customDlg_restoreValues(dlg.dialogKey);

    // Labels wider than the space left of the controls push the standard column to their right.
    int labelRight = 0;
    for (const TField& field : dlg.fields)
        if (field.label1)
            labelRight = std::max(labelRight, field.label1->x() + field.label1->width());
    // Example: a label ending at 150 moves controls standing at controlLeft 120 to 158, and their
    // browse buttons by the same 38.
    if (labelRight + 8 > dlg.controlLeft) {
        for (const TField& field : dlg.fields) {
            if (!field.control || field.control->x() != dlg.controlLeft)
                continue;
            const int shift = labelRight + 8 - field.control->x();
            field.control->move(labelRight + 8, field.control->y());
            if (field.control2)
                field.control2->move(field.control2->x() + shift, field.control2->y());
        }
    }

    // The window takes the size of its content (a group box by what it holds, memos aside).
    int right = 200;
    int bottom = 200;
    for (const QWidget* w : childWidgets(dlg.FieldsPanel)) {
        right = std::max(right, w->x() + w->width());
        bottom = std::max(bottom, w->y() + w->height());
        // Children of group boxes are measured too, with 20 pixels to their right; memos inside a
        // group do not widen the window.
        if (qobject_cast<const QGroupBox*>(w))
            for (const QWidget* inner : childWidgets(w))
                if (!qobject_cast<const QPlainTextEdit*>(inner))
                    right = std::max(right, w->x() + inner->x() + inner->width() + 20);
    }
    dlg.FieldsPanel->resize(right, bottom);
    const int scrollWidth = dlg.ScrollBox->width();
    const int scrollHeight = dlg.ScrollBox->height();
    // Changes the window by the difference between panel and scroll box plus 20, so the panel, at
    // least 200x200, fits: content 520 wide in a 650-wide box gives 650 + 520 - 650 + 20 = 540.
    dlg.resize(dlg.width() + right - scrollWidth + 20, dlg.height() + bottom - scrollHeight + 20);
    dlg.layoutButtons();

    const CustomDlgModalRunner& runner = modalRunner();
    // When set, the runner shows the dialog in place of exec and returns its result code.
    const int modal = runner ? runner(dlg) : dlg.exec();
    // Success needs both an accepted close and result 1, which the start buttons set.
    if (modal != QDialog::Accepted || dlg.result != 1)
        return false;
    // Values are remembered only on success.
    if (!dlg.rememberKey.isEmpty())
        customDlg_rememberValues();
    return true;
}

const TStringList& customDlg_rememberedValues() { return rememberedValues(); }

void customDlg_clearRememberedValues() { rememberedValues().clear(); }

// Asks for the source of a print series, a layer, a name column of that layer and a minimum scale,
// prefilled from request and written back only when the user confirms.
bool customDlg_askSeriesFromObjects(const TGeoSet* geoSet, SeriesFromObjectsRequest& request)
{
    const QString table = QStringLiteral("tablename"), column = QStringLiteral("colname"),
                  minScale = QStringLiteral("minscale");
    // No dialogKey, so the fields are not prefilled from remembered values.
    customDlg_init(QString(), QStringLiteral("Druckserie aus Objekten erstellen"), QStringLiteral("Erstellen"),
                   QStringLiteral("Abbrechen"));
    customDlg_setGeoSet(geoSet);
    // Point, line, shape and mixed layers.
    constexpr int kDrawnLayers = 21;
    customDlg_addLayerField(table, QStringLiteral("Tabelle:"), 200, kDrawnLayers);
    customDlg_addSpace();
    customDlg_addColumnField(table, column, QStringLiteral("Spalte Name:"), 200);
    customDlg_addSpace();
    customDlg_addEdit(minScale, QStringLiteral("Minimal-Massstab:"), 100);
    // The layer is set first, so its change signal fills the column picker before the column value
    // is written.
    customDlg_setValue(table, request.tableName);
    customDlg_setValue(column, request.colName);
    customDlg_setValue(minScale, request.minScale);
    const bool started = customDlg_execute();
    // The geo set is released from the dialog whether or not the user confirmed.
    customDlg_setGeoSet(nullptr);
    if (!started) return false;
    request.tableName = customDlg_getValue(table);
    request.colName = customDlg_getValue(column);
    request.minScale = customDlg_getValue(minScale);
    return true;
}
