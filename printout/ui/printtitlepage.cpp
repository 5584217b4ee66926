/*
 * Shows a plan title's settings: whether it is displayed, its template file, its corner, scale
 * fields and a table of variable texts, plus a menu bar menu of matching actions. Each user action
 * calls a planTitle_* routine on the shared PlanTitleWindowState and then redraws from that state
 * with showState. showValues also loads the map set's scale, corner and file name into the
 * controls. While the page writes its own controls, m_showing is raised through FlagScope, so
 * change handlers can tell programmatic writes from user input.
 */
#include "printout/ui/printtitlepage.h"

#include <QActionGroup>
#include <QCheckBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

#include "foundation/language.h"
#include "foundation/strings.h"
#include "geodata/geodata.h"

namespace {

// A caption with its text number, in the user-interface language.
QString caption(const char* text) { return language_translateCaption(QString::fromUtf8(text)); }

// Sets a flag for the life of the object.
class FlagScope {
public:
    // The previous value is saved and restored rather than reset to false. So when showValues
    // calls showState, both raise the flag, the inner scope restores true on exit, and only the
    // outer scope lowers it to false.
    explicit FlagScope(bool& flag) : m_flag(flag), m_old(flag) { m_flag = true; }
    ~FlagScope() { m_flag = m_old; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& m_flag;
    bool m_old;
};

// Index c is the same corner in all three arrays, for the radio buttons, the menu actions and the
// value passed to planTitle_setCorner, so all three arrays have to keep this order.
const char* const kCornerCaptions[5] = {"12027links unten", "12028rechts unten", "12029links oben",
                                        "12030rechts oben", "12031Mitte zentriert"};
const char* const kCornerRadioNames[5] = {"rbtTitelPosLeftBottom", "rbtTitelPosRightBottom", "rbtTitelPosLeftTop",
                                          "rbtTitelPosRightTop", "rbtTitelPosMiddle"};
const char* const kCornerMenuNames[5] = {"linksunten1", "rechtsunten1", "linksoben1", "rechtsoben1",
                                         "Mittezentriert1"};

} // namespace

PrintTitlePage::PrintTitlePage(PlanTitleWindowState& state, QWidget* parent) : QWidget(parent), m_state(state)
{
    setObjectName(QStringLiteral("tabTitle"));
    buildMenu();
    buildControls();
    showState();
}

PrintTitlePage::~PrintTitlePage()
{
    delete m_menu;
}

void PrintTitlePage::buildMenu()
{
    // This menu has no parent so the host can place it, and the destructor deletes it.
    m_menu = new QMenu(caption("12070Plantitel"));
    m_menu->setObjectName(QStringLiteral("mnuTitle"));
    auto add = [this](const char* text, const char* name) {
        QAction* a = m_menu->addAction(caption(text));
        a->setObjectName(QString::fromLatin1(name));
        return a;
    };
    actShowTitle = add("12017Plantitel einblenden", "Plantieleinblenden1");
    actShowTitle->setCheckable(true);
    actLoadTemplate = add("12020Plantitel laden (VXM)...", "Plantitelladen1");
    actSaveTemplate = add("12021Plantitel-Vorlage speichern (VXM)", "aktuellerPlantitelspeichernVXM1");
    actEditTemplate = add("12038Plantitel bearbeiten", "Plantitelbearbeiten1");
    m_menu->addSeparator();
    auto* corners = new QActionGroup(m_menu);
    // ExclusiveOptional lets at most one corner be checked but also allows none, which showCorner
    // relies on for an out-of-range corner.
    corners->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    for (int c = 0; c < 5; ++c) {
        actCorner[size_t(c)] = add(kCornerCaptions[c], kCornerMenuNames[c]);
        actCorner[size_t(c)]->setCheckable(true);
        corners->addAction(actCorner[size_t(c)]);
        // triggered comes only from the user, not from setChecked, so this connection needs no
        // m_showing check.
        connect(actCorner[size_t(c)], &QAction::triggered, this, [this, c] { cornerChosen(c); });
    }
    m_menu->addSeparator();
    actScaleFactor = add("12071Skalierungsfaktor Plantitel...", "SkalierungsfaktorPlantitel1");

    connect(actShowTitle, &QAction::triggered, this, [this] {
        planTitle_toggleShowTitle(m_state);
        // showState brings the checkbox and the checkable action back in line with the map set's
        // doShowTitle.
        showState();
    });
    connect(actLoadTemplate, &QAction::triggered, this, [this] {
        planTitle_loadTemplate(m_state);
        showState();
    });
    connect(actSaveTemplate, &QAction::triggered, this, [this] {
        planTitle_saveTemplate(m_state);
        showState();
    });
    connect(actEditTemplate, &QAction::triggered, this, [this] {
        planTitle_editTemplate(m_state);
        showState();
    });
    connect(actScaleFactor, &QAction::triggered, this, [this] {
        planTitle_askScaleFactor(m_state);
        showState();
    });
}

void PrintTitlePage::buildControls()
{
    // buildMenu has already run in the constructor, which connectControls needs because it
    // forwards buttons to the menu actions.
    auto* layout = new QVBoxLayout(this);
    buildTitleControls(layout);
    buildCornerBox(layout);
    buildScaleFields(layout);
    buildVariables(layout);
    connectControls();
}

QPushButton* PrintTitlePage::makeButton(const char* text, const char* name)
{
    auto* button = new QPushButton(caption(text), this);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

void PrintTitlePage::buildTitleControls(QVBoxLayout* layout)
{
    chkShowTitle = new QCheckBox(caption("12316Plantitel darstellen"), this);
    chkShowTitle->setObjectName(QStringLiteral("chkShowTitle"));
    layout->addWidget(chkShowTitle);

    edtTitleFile = new QLineEdit(this);
    edtTitleFile->setObjectName(QStringLiteral("edtTitleFile"));
    edtTitleFile->setReadOnly(true);
    layout->addWidget(edtTitleFile);

    auto* buttons = new QHBoxLayout;
    btnLoadTitle = makeButton("12303Plantitel laden", "btnLoadTitle");
    btnEditTitle = makeButton("12304Plantitel bearbeiten", "btnEditTitle");
    buttons->addWidget(btnLoadTitle);
    buttons->addWidget(btnEditTitle);
    layout->addLayout(buttons);
}

void PrintTitlePage::buildCornerBox(QVBoxLayout* layout)
{
    auto* cornerBox = new QGroupBox(this);
    cornerBox->setObjectName(QStringLiteral("grpTitelPos"));
    auto* cornerLayout = new QGridLayout(cornerBox);
    // Cells are {row, column}: tops in row 0, middle in row 1, bottoms in row 2. The entry equal
    // to planTitleMiddle spans both columns.
    static const int cells[5][2] = {{2, 0}, {2, 1}, {0, 0}, {0, 1}, {1, 0}};
    for (int c = 0; c < 5; ++c) {
        QRadioButton* r = new QRadioButton(caption(kCornerCaptions[c]), cornerBox);
        r->setObjectName(QString::fromLatin1(kCornerRadioNames[c]));
        cornerLayout->addWidget(r, cells[c][0], cells[c][1], 1, c == planTitleMiddle ? 2 : 1);
        rbtCorner[size_t(c)] = r;
        connect(r, &QRadioButton::toggled, this, [this, c](bool on) {
            // toggled fires for the radio button being cleared as well as the one being set. Only
            // the one being set, and only on user input, chooses the corner.
            if (on && !m_showing)
                cornerChosen(c);
        });
    }
    layout->addWidget(cornerBox);
}

void PrintTitlePage::buildScaleFields(QVBoxLayout* layout)
{
    auto* fields = new QGridLayout;
    edtTitelScaleFactor = new QLineEdit(this);
    edtTitelScaleFactor->setObjectName(QStringLiteral("edtTitelScaleFactor"));
    edtTitelOrientationAdjustPercent = new QLineEdit(this);
    edtTitelOrientationAdjustPercent->setObjectName(QStringLiteral("edtTitelOrientationAdjustPercent"));
    fields->addWidget(new QLabel(caption("12073Skalierungsfaktor:"), this), 0, 0);
    fields->addWidget(edtTitelScaleFactor, 0, 1);
    fields->addWidget(new QLabel(QStringLiteral("%"), this), 1, 0);
    fields->addWidget(edtTitelOrientationAdjustPercent, 1, 1);
    layout->addLayout(fields);
}

void PrintTitlePage::buildVariables(QVBoxLayout* layout)
{
    // Starts with no rows. showGrid sets the row count from the state.
    gridVariables = new QTableWidget(0, 2, this);
    gridVariables->setObjectName(QStringLiteral("StringGrid1"));
    gridVariables->setHorizontalHeaderLabels(
        {language_loadStr(12102, QStringLiteral("Variable")), language_loadStr(12103, QStringLiteral("Text"))});
    gridVariables->horizontalHeader()->setStretchLastSection(true);
    gridVariables->verticalHeader()->hide();
    layout->addWidget(gridVariables, 1);

    auto* gridButtons = new QHBoxLayout;
    btnClearAll = makeButton("12107Alle löschen", "btnClearAll");
    btnSave = makeButton("107Speichern", "btnSave");
    btnApply = makeButton("108Anwenden", "btnApply");
    // Hidden until showValues shows Apply or Save depending on read-only mode.
    btnApply->hide();
    gridButtons->addWidget(btnClearAll);
    gridButtons->addWidget(btnSave);
    gridButtons->addWidget(btnApply);
    layout->addLayout(gridButtons);
}

void PrintTitlePage::connectControls()
{
    connect(chkShowTitle, &QCheckBox::toggled, this, [this](bool on) {
        if (m_showing)
            return;
        planTitle_showTitleCheckChanged(m_state, on);
        showState();
    });
    // The buttons trigger the menu actions, so both paths run the same routine and redraw.
    connect(btnLoadTitle, &QPushButton::clicked, actLoadTemplate, &QAction::trigger);
    connect(btnEditTitle, &QPushButton::clicked, actEditTemplate, &QAction::trigger);
    // textChanged also fires on setText in showValues, which the m_showing check filters out.
    connect(edtTitelScaleFactor, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!m_showing)
            planTitle_scaleFactorFieldChanged(m_state, text);
    });
    connect(edtTitelOrientationAdjustPercent, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!m_showing)
            planTitle_adjustPercentFieldChanged(m_state, text);
    });
    connect(gridVariables, &QTableWidget::cellChanged, this, &PrintTitlePage::cellEdited);
    connect(btnClearAll, &QPushButton::clicked, this, [this] {
        planTitle_clearAllClicked(m_state);
        showState();
    });
    connect(btnSave, &QPushButton::clicked, this, [this] {
        planTitle_saveClicked(m_state);
        showState();
    });
    connect(btnApply, &QPushButton::clicked, this, [this] {
        planTitle_applyClicked(m_state);
        showState();
    });
}

void PrintTitlePage::showValues()
{
    FlagScope quiet(m_showing);
    btnApply->setVisible(m_state.isReadOnlyMode);
    btnSave->setVisible(!m_state.isReadOnlyMode);
    if (const TGeoSet* geoSet = m_state.mapSet) {
        edtTitelScaleFactor->setText(floatToStr(geoSet->printTitelScaleFactor));
        // The stored fraction is shown as a percentage: 0.25 becomes 25.
        edtTitelOrientationAdjustPercent->setText(floatToStr(geoSet->printTitelOrientationAdjustPercent * 100));
        // Only the file name is kept; the directory part is dropped.
        m_state.titleFileField = QFileInfo(geoSet->printTitleVxm).fileName();
        showCorner(geoSet->printTitelOrientation);
    }
    showState();
}

void PrintTitlePage::showState()
{
    FlagScope quiet(m_showing);
    // Without a map set, the title counts as not shown.
    const bool shown = m_state.mapSet && m_state.mapSet->doShowTitle;
    actShowTitle->setChecked(shown);
    chkShowTitle->setChecked(shown);
    edtTitleFile->setText(m_state.titleFileField);
    // Save is enabled only when the state allows it and the page is not in read-only mode.
    btnSave->setEnabled(m_state.saveButtonEnabled && !m_state.isReadOnlyMode);
    showGrid();
}

void PrintTitlePage::setTitleEnabled(bool enabled)
{
    // Only these three actions are hidden. Editing, corners and the scale factor stay available.
    actShowTitle->setVisible(enabled);
    actLoadTemplate->setVisible(enabled);
    actSaveTemplate->setVisible(enabled);
}

void PrintTitlePage::showGrid()
{
    // Blocked so that these writes do not reach cellEdited.
    const QSignalBlocker block(gridVariables);
    const auto& rows = m_state.grid.rows;
    // Extra table rows are dropped here, and missing cells are created below.
    gridVariables->setRowCount(int(rows.size()));
    for (size_t r = 0; r < rows.size(); ++r) {
        const QString texts[2] = {rows[r].name, rows[r].value};
        for (int c = 0; c < 2; ++c) {
            QTableWidgetItem* item = gridVariables->item(int(r), c);
            if (!item) {
                item = new QTableWidgetItem;
                gridVariables->setItem(int(r), c, item);
            }
            item->setText(texts[c]);
        }
    }
}

void PrintTitlePage::showCorner(int corner)
{
    for (int c = 0; c < 5; ++c) {
        const QSignalBlocker block(rbtCorner[size_t(c)]);
        // Auto-exclusive is switched off for a moment so that setChecked(false) can clear a
        // checked radio button, which an exclusive button does not allow. A corner outside 0 to 4
        // therefore leaves every button and action unchecked.
        rbtCorner[size_t(c)]->setAutoExclusive(false);
        rbtCorner[size_t(c)]->setChecked(c == corner);
        rbtCorner[size_t(c)]->setAutoExclusive(true);
        actCorner[size_t(c)]->setChecked(c == corner);
    }
}

void PrintTitlePage::cornerChosen(int corner)
{
    planTitle_setCorner(m_state, corner);
    // The corner stored in the map set is shown afterwards, so the controls follow what
    // planTitle_setCorner actually stored. Without a map set, the controls stay as the user left
    // them.
    if (m_state.mapSet)
        showCorner(m_state.mapSet->printTitelOrientation);
}

void PrintTitlePage::cellEdited(int row, int column)
{
    // Columns other than name (0) and value (1) are ignored.
    if (m_showing || row < 0 || column < 0 || column > 1)
        return;
    auto& rows = m_state.grid.rows;
    // An edit past the last row first grows the state with default rows, so the index below is
    // valid.
    if (size_t(row) >= rows.size())
        rows.resize(size_t(row) + 1);
    const QTableWidgetItem* item = gridVariables->item(row, column);
    // A missing cell counts as empty text.
    const QString text = item ? item->text() : QString();
    (column == 0 ? rows[size_t(row)].name : rows[size_t(row)].value) = text;
    planTitle_gridCellEdited(m_state);
    // The redraw rewrites the table with its signals blocked, so it does not run this method
    // again.
    showState();
}
