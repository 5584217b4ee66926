#include "importwizard/ui/frmcustomdlg.h"

#include "printout/printseries.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <cmath>

#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "geodata/geodata.h"
#include "widgets/windowplacement.h"

TfrmCustomDlg* frmCustomDlg = nullptr;

namespace {

const QString kTypeEdit = QStringLiteral("edit");
const QString kTypeCombobox = QStringLiteral("combobox");
const QString kTypeLayer = QStringLiteral("geoSetTableField");
const QString kTypeColumn = QStringLiteral("geoSetColumnField");

constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 25;

// Lines key:name=value, kept for the program run.
TStringList& rememberedValues()
{
    static TStringList list;
    return list;
}

CustomDlgModalRunner& modalRunner()
{
    static CustomDlgModalRunner runner;
    return runner;
}

int scaled(double v, double scale) { return static_cast<int>(std::lround(v * scale)); }

bool sameName(const QString& a, const QString& b) { return strings_compareText(a, b) == 0; }

bool isEditType(const QString& type) { return type.startsWith(kTypeEdit); }

// A combobox item counts as selected while its text is shown; typing another text leaves no selection.
int selectedItem(const QComboBox* box)
{
    const int i = box->currentIndex();
    return (i >= 0 && box->itemText(i) == box->currentText()) ? i : -1;
}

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

// Appends a field and its control and label at the next row.
void addField(TField field, QWidget* control, const QString& label, int width, bool isEdit, bool isCombo)
{
    TfrmCustomDlg& dlg = *frmCustomDlg;
    const double s = dlg.scale;
    if (width == 0)
        width = dlg.ScrollBox->width() - scaled(16 + 120, s);
    const int left = scaled(isCombo ? dlg.comboLeft : dlg.controlLeft, s);
    control->setParent(dlg.FieldsPanel);
    control->setGeometry(left, dlg.nextTop, isEdit ? width : width - scaled(2, s), scaled(21, s));
    control->show();
    auto* labelControl = new QLabel(label, dlg.FieldsPanel);
    labelControl->move(scaled(dlg.labelLeft, s), dlg.nextTop);
    labelControl->adjustSize();
    labelControl->show();
    field.control = control;
    field.label1 = labelControl;
    dlg.fields.push_back(std::move(field));
    dlg.nextTop += scaled(25, s);
    const QRect r = control->geometry() | labelControl->geometry();
    dlg.FieldsPanel->resize(std::max(dlg.FieldsPanel->width(), r.right() + 1),
                            std::max(dlg.FieldsPanel->height(), r.bottom() + 1));
}

QComboBox* newComboBox()
{
    auto* box = new QComboBox;
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setMaxVisibleItems(20);
    QObject::connect(box, &QComboBox::editTextChanged, box, [box] {
        if (frmCustomDlg) frmCustomDlg->onValueChange(box);
    });
    return box;
}

} // namespace

TfrmCustomDlg::TfrmCustomDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmCustomDlg"));
    setWindowTitle(QStringLiteral("Custom Dialog"));
    ScrollBox = new QScrollArea(this);
    ScrollBox->setObjectName(QStringLiteral("ScrollBox"));
    ScrollBox->setFrameShape(QFrame::NoFrame);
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
        result = 1;
        accept();
    });
    connect(CancelButton, &QPushButton::clicked, this, [this] { reject(); });
    resize(650, 480);
    layoutButtons();
    frmCustomDlg = this;
}

TfrmCustomDlg::~TfrmCustomDlg()
{
    if (frmCustomDlg == this)
        frmCustomDlg = nullptr;
}

void TfrmCustomDlg::layoutButtons()
{
    const int w = width();
    const int h = height();
    ScrollBox->setGeometry(0, 0, w, std::max(0, h - kButtonPanelHeight));
    ButtonPanel->setGeometry(0, std::max(0, h - kButtonPanelHeight), w, kButtonPanelHeight);
    // The buttons keep to the right edge: the cancel button 8 pixels from it, the start button 6 pixels
    // left of the cancel button, or in the cancel button's place when that is hidden.
    // A caption wider than the standard 75 pixels ("Übernehmen" in most fonts) widens its button
    // instead of being clipped.
    const auto widthOf = [](const QPushButton* b) { return std::max(kButtonWidth, b->sizeHint().width()); };
    const int top = (kButtonPanelHeight - kButtonHeight) / 2;
    const int cancelWidth = widthOf(CancelButton);
    const int startWidth = widthOf(StartButton);
    const int cancelLeft = w - 8 - cancelWidth;
    CancelButton->setGeometry(cancelLeft, top, cancelWidth, kButtonHeight);
    const int startLeft = CancelButton->isHidden() ? w - 8 - startWidth : cancelLeft - 6 - startWidth;
    StartButton->setGeometry(startLeft, top, startWidth, kButtonHeight);
}

void TfrmCustomDlg::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    layoutButtons();
}

void TfrmCustomDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (event->spontaneous())
        return;
    for (const TField& field : fields) {
        QWidget* c = field.control;
        if (c && c->isEnabled() && c->focusPolicy() != Qt::NoFocus) {
            c->setFocus();
            break;
        }
    }
}

void TfrmCustomDlg::done(int r)
{
    if (r != Accepted)
        result = 2;
    windowSettings_saveWindowPos(QString(), QString(), this);
    QDialog::done(r);
}

void TfrmCustomDlg::onValueChange(QWidget* sender)
{
    if (!sender)
        return;
    for (const TField& field : fields) {
        if (field.control != sender)
            continue;
        if (field.fieldType == kTypeLayer) {
            for (int i = 0; i < static_cast<int>(fields.size()); ++i)
                if (fields[i].fieldType == kTypeColumn && sameName(fields[i].fieldNameDependsOn, field.fieldName))
                    customDlg_fillColumnPicker(i);
        }
        break;
    }
}

void customDlg_setModalRunner(CustomDlgModalRunner runner) { modalRunner() = std::move(runner); }

void customDlg_init(const QString& dialogKey, const QString& title, const QString& startCaption,
                    const QString& cancelCaption)
{
    TfrmCustomDlg& dlg = *frmCustomDlg;
    dlg.result = -1;
    dlg.dialogKey = dialogKey;
    dlg.resize(650, 480);
    dlg.setWindowTitle(title);
    dlg.StartButton->setText(startCaption);
    dlg.CancelButton->setText(cancelCaption);
    dlg.StartButton->setVisible(!startCaption.isEmpty());
    dlg.CancelButton->setVisible(!cancelCaption.isEmpty());
    dlg.layoutButtons();

    for (TField& field : dlg.fields) {
        delete field.control;
        delete field.label1;
    }
    dlg.fields.clear();
    dlg.FieldsPanel->resize(dlg.ScrollBox->width(), dlg.ScrollBox->height());

    dlg.nextTop = 16;
    dlg.labelLeft = 16;
    dlg.controlLeft = 120;
    dlg.comboLeft = 120;
    dlg.scale = 1.0;
    dlg.geoSet = nullptr;
    dlg.rememberKey.clear();

    windowSettings_loadWindowPos(QString(), QString(), &dlg, true, false);
    dlg.layoutButtons();
}

void customDlg_addEdit(const QString& name, const QString& label, int width)
{
    TField field;
    field.fieldName = name;
    field.fieldType = kTypeEdit;
    auto* edit = new QLineEdit;
    QObject::connect(edit, &QLineEdit::textChanged, edit, [edit] {
        if (frmCustomDlg) frmCustomDlg->onValueChange(edit);
    });
    addField(std::move(field), edit, label, width, true, false);
}

void customDlg_addCombobox(const QString& name, const QString& items, const QString& label, int width)
{
    TField field;
    field.fieldName = name;
    field.fieldType = kTypeCombobox;
    QComboBox* box = newComboBox();
    const QSignalBlocker block(box);
    for (const QString& part : items.split(u';', Qt::SkipEmptyParts)) {
        if (box->count() > 0)
            field.comboboxFieldValues += u';';
        const qsizetype colon = part.indexOf(u':');
        field.comboboxFieldValues += colon >= 0 ? part.left(colon) : part;
        box->addItem(colon >= 0 ? part.mid(colon + 1) : part);
    }
    box->setCurrentIndex(-1);
    addField(std::move(field), box, label, width, false, true);
}

void customDlg_setGeoSet(const TGeoSet* geoSet) { frmCustomDlg->geoSet = geoSet; }

void customDlg_addLayerField(const QString& name, const QString& label, int width, int typeFilter)
{
    TField field;
    field.fieldName = name;
    field.fieldType = kTypeLayer;
    QComboBox* box = newComboBox();
    const QSignalBlocker block(box);
    if (const TGeoSet* geoSet = frmCustomDlg->geoSet)
        for (const TLayer& layer : geoSet->aLayers)
            if (layerPassesFilter(layer.graphicType, typeFilter))
                box->addItem(layer.layerName);
    box->setCurrentIndex(-1);
    addField(std::move(field), box, label, width, false, false);
}

void customDlg_addColumnField(const QString& dependsOnName, const QString& name, const QString& label, int width)
{
    TField field;
    field.fieldName = name;
    field.fieldType = kTypeColumn;
    field.fieldNameDependsOn = dependsOnName;
    addField(std::move(field), newComboBox(), label, width, false, false);
}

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
    if (isEditType(field.fieldType)) {
        static_cast<QLineEdit*>(field.control)->setText(value);
    } else if (field.fieldType == kTypeCombobox) {
        auto* box = static_cast<QComboBox*>(field.control);
        const QStringList values = field.comboboxFieldValues.split(u';');
        box->setCurrentIndex(static_cast<int>(values.indexOf(value)));
        if (box->currentIndex() < 0)
            box->setEditText(QString());
    } else if (field.fieldType == kTypeLayer || field.fieldType == kTypeColumn) {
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
    if (isEditType(field.fieldType))
        return static_cast<QLineEdit*>(field.control)->text();
    if (field.fieldType == kTypeCombobox) {
        const auto* box = static_cast<QComboBox*>(field.control);
        const QStringList values = field.comboboxFieldValues.split(u';');
        int i = selectedItem(box);
        if (i < 0) {
            const QString typed = box->currentText();
            for (int k = 0; k < box->count() && i < 0; ++k)
                if (box->itemText(k) == typed)
                    i = k;
        }
        return values.value(i);
    }
    if (field.fieldType == kTypeLayer || field.fieldType == kTypeColumn)
        return static_cast<const QComboBox*>(field.control)->currentText();
    return QString();
}

void customDlg_setValue(const QString& name, const QString& value)
{
    std::vector<TField>& fields = frmCustomDlg->fields;
    for (int i = 0; i < static_cast<int>(fields.size()); ++i) {
        if (!sameName(fields[i].fieldName, name))
            continue;
        fields[i].fieldValue = value;
        fields[i].isUserSet = true;
        customDlg_setControlValue(i, value);
    }
    frmCustomDlg->onValueChange(nullptr);
}

void customDlg_getValue(const QString& name, QString& value)
{
    value.clear();
    std::vector<TField>& fields = frmCustomDlg->fields;
    for (int i = 0; i < static_cast<int>(fields.size()); ++i) {
        if (!sameName(fields[i].fieldName, name) || !fields[i].control)
            continue;
        fields[i].fieldValue = customDlg_getControlValue(i);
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
        list.setValue(fields[i].fieldName, fields[i].fieldValue);
    }
}

void customDlg_setEnabled(const QString& name, bool enabled)
{
    for (const TField& field : frmCustomDlg->fields)
        if (field.control && sameName(field.fieldName, name))
            field.control->setEnabled(enabled);
}

int customDlg_findLayer(const TGeoSet* geoSet, const QString& name, bool alsoLayerName)
{
    return geoSet ? geoData_getLayerIndex(*geoSet, name, alsoLayerName) : -1;
}

void customDlg_fillColumnPicker(int index)
{
    TfrmCustomDlg& dlg = *frmCustomDlg;
    if (index < 0 || index >= static_cast<int>(dlg.fields.size()))
        return;
    const TField& field = dlg.fields[index];
    if (field.fieldType != kTypeColumn || !field.control)
        return;
    auto* box = static_cast<QComboBox*>(field.control);
    const QSignalBlocker block(box);
    const int selected = selectedItem(box);
    const QString previous = selected >= 0 ? box->itemText(selected) : QString();
    box->clear();
    const int layerIndex = customDlg_findLayer(dlg.geoSet, customDlg_getValue(field.fieldNameDependsOn), true);
    if (layerIndex >= 0)
        for (const TColumn& column : dlg.geoSet->aLayers[static_cast<size_t>(layerIndex)].aColumns)
            box->addItem(column.name);
    int again = -1;
    for (int k = 0; k < box->count() && again < 0 && !previous.isEmpty(); ++k)
        if (box->itemText(k) == previous)
            again = k;
    box->setCurrentIndex(again);
    if (again < 0)
        box->setEditText(QString());
}

void customDlg_rememberValues()
{
    const QString& key = frmCustomDlg->rememberKey;
    if (key.isEmpty())
        return;
    TStringList values;
    customDlg_getAllValues(values);
    for (qsizetype i = 0; i < values.count(); ++i)
        rememberedValues().setValue(key + u':' + values.name(i), values.valueFromIndex(i));
}

bool customDlg_restoreValues(const QString& key)
{
    TfrmCustomDlg& dlg = *frmCustomDlg;
    dlg.rememberKey = key;
    dlg.rememberKey.replace(u'=', u'_').replace(u':', u'_');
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
        const QString fieldName = lineName.mid(lineName.indexOf(u':') + 1);
        const QString value = lines.valueFromIndex(k);
        for (int i = 0; i < static_cast<int>(dlg.fields.size()); ++i) {
            TField& field = dlg.fields[i];
            if (!sameName(field.fieldName, fieldName) || field.isUserSet)
                continue;
            field.fieldValue = value;
            customDlg_setControlValue(i, value);
        }
    }
    if (found)
        dlg.onValueChange(nullptr);
    return found;
}

bool customDlg_execute()
{
    TfrmCustomDlg& dlg = *frmCustomDlg;
    if (!dlg.dialogKey.isEmpty())
        customDlg_restoreValues(dlg.dialogKey);

    // Labels wider than the space left of the controls push the standard column to their right.
    int labelRight = 0;
    for (const TField& field : dlg.fields)
        if (field.label1)
            labelRight = std::max(labelRight, field.label1->x() + field.label1->width());
    if (labelRight + 8 > dlg.controlLeft) {
        for (const TField& field : dlg.fields)
            if (field.control && field.control->x() == dlg.controlLeft)
                field.control->move(labelRight + 8, field.control->y());
    }

    // The window takes the size of its content.
    int right = 200;
    int bottom = 200;
    for (const QObject* child : dlg.FieldsPanel->children()) {
        const auto* w = qobject_cast<const QWidget*>(child);
        if (!w)
            continue;
        right = std::max(right, w->x() + w->width());
        bottom = std::max(bottom, w->y() + w->height());
    }
    dlg.FieldsPanel->resize(right, bottom);
    const int scrollWidth = dlg.ScrollBox->width();
    const int scrollHeight = dlg.ScrollBox->height();
    dlg.resize(dlg.width() + right - scrollWidth + 20, dlg.height() + bottom - scrollHeight + 20);
    dlg.layoutButtons();

    const CustomDlgModalRunner& runner = modalRunner();
    const int modal = runner ? runner(dlg) : dlg.exec();
    if (modal != QDialog::Accepted || dlg.result != 1)
        return false;
    if (!dlg.rememberKey.isEmpty())
        customDlg_rememberValues();
    return true;
}

const TStringList& customDlg_rememberedValues() { return rememberedValues(); }

void customDlg_clearRememberedValues() { rememberedValues().clear(); }

bool customDlg_askSeriesFromObjects(const TGeoSet* geoSet, SeriesFromObjectsRequest& request)
{
    const QString table = QStringLiteral("tablename"), column = QStringLiteral("colname"),
                  minScale = QStringLiteral("minscale");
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
    customDlg_setValue(table, request.tableName);
    customDlg_setValue(column, request.colName);
    customDlg_setValue(minScale, request.minScale);
    const bool started = customDlg_execute();
    customDlg_setGeoSet(nullptr);
    if (!started) return false;
    request.tableName = customDlg_getValue(table);
    request.colName = customDlg_getValue(column);
    request.minScale = customDlg_getValue(minScale);
    return true;
}
