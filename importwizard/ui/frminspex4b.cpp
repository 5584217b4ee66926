/*
 * Builds a grid of the selected inspections on page 4b, matches each one against the map, and lets
 * a double click reassign one. pageShown clears the grid and starts a single-shot timer, whose
 * handler buildList reads the inspection layer of the wizard's transfer data. For each listed
 * element, buildList matches it through m_matcher and adds a remark when the lengths differ too
 * much. rowDoubleClicked reads a row back, asks the pipe-assignment dialog, and writes an accepted
 * answer into the same transfer element. m_built is false from each show until a build has ended.
 */
#include "importwizard/ui/frminspex4b.h"

#include "foundation/strings.h"
#include "foundation/windowsfunc.h"
#include "geodata/geodata.h"
#include "importwizard/engine/importrun.h"
#include "importwizard/engine/pipeassignment.h"
#include "importwizard/engine/transferselection.h"
#include "importwizard/ui/frminspexwindows.h"
#include "importwizard/ui/inspexwizard.h"

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableWidget>
#include <QTimer>
#include <cmath>

namespace {

// Only the next button is changed, moved to x 271 and captioned "Import!". Every other field keeps
// the InspexPageButtons defaults.
InspexPageButtons analysisButtons()
{
    InspexPageButtons buttons;
    buttons.nextX = 271;
    buttons.nextCaption = QStringLiteral("Import!");
    return buttons;
}

// These are the attribute names read from each element of the inspection layer. The inspected
// length is parsed with a default of 0, so a missing or non-numeric value counts as 0.
const QString kBezeichnung = QStringLiteral("bezeichnung");
const QString kVon = QStringLiteral("vonpunktbezeichnung");
const QString kBis = QStringLiteral("bispunktbezeichnung");
const QString kLaenge = QStringLiteral("Inspizierte_Laenge");

// A missing item is created as enabled and selectable but not editable. An existing item is
// reused, so a second write only replaces its text.
void setCell(QTableWidget* grid, int row, int column, const QString& text)
{
    QTableWidgetItem* item = grid->item(row, column);
    if (!item) {
        item = new QTableWidgetItem;
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        grid->setItem(row, column, item);
    }
    item->setText(text);
}

// The Info cell, with its whole text as the cell's tooltip: the column lies at the grid's right edge,
// and a long remark is cut even when the grid is scrolled fully right.
void setInfoCell(QTableWidget* grid, int row, const QString& text)
{
    setCell(grid, row, TfrmInspex4b::colInfo, text);
    grid->item(row, TfrmInspex4b::colInfo)->setToolTip(text);
}

// A cell without an item reads as empty. rowDoubleClicked relies on this to ignore the placeholder
// row, which has no Id.
QString cell(const QTableWidget* grid, int row, int column)
{
    const QTableWidgetItem* item = grid->item(row, column);
    return item ? item->text() : QString();
}

} // namespace

// With the defaults of 0.5 and 10: a 3 m GIS pipe gets max(0.5, 0.3) = 0.5 m, and a 20 m pipe gets
// max(0.5, 2.0) = 2 m.
double LengthTolerance::forLength(double gisLength) const { return std::max(absolute, gisLength * percent / 100.0); }

bool LengthTolerance::exceeded(double gisLength, double inspectedLength) const
{
    // match leaves the GIS length at 0 when no pipe was found, so unmatched inspections get no
    // length remark. For example, GIS 20 m against 22.5 inspected differs by 2.5, which exceeds 2
    // and triggers the remark.
    return gisLength > 0.001 && std::fabs(gisLength - inspectedLength) > forLength(gisLength);
}

LengthTolerance frmInspex4b_lengthTolerance(const TStringList& definitions)
{
    LengthTolerance tolerance;
    tolerance.absolute = strings_strToFloatDef(definitions.value(u"placeDamage_MaxLenDiffAbsolut"), 0);
    if (tolerance.absolute < 0.001)
        tolerance.absolute = 0.5;
    tolerance.percent = strings_strToFloatDef(definitions.value(u"placeDamage_MaxLenDiffPercent"), 0);
    if (tolerance.percent < 0.1)
        tolerance.percent = 10;
    return tolerance;
}

QString frmInspex4b_lengthRemark(double gisLength, double inspectedLength)
{
    return Format(u"Länge unterschiedlich: Haltung %1.1fm Inspektion %1.1fm", {gisLength, inspectedLength});
}

bool frmInspex4b_mapLoaded(const TGeoSet& map)
{
    // The negated comparison also rejects a NaN scale, because every comparison with NaN is false.
    if (!(map.scalePixelToMeter > 0))
        return false;
    for (const TLayer& layer : map.aLayers)
        if (layer.elementCount > 0)
            return true;
    return false;
}

TfrmInspex4b::TfrmInspex4b(InspexWizard& wizard)
    : TfrmInspexPage(wizard, QStringLiteral("4b"), 6, QStringLiteral("Untersuchungs-Haltungen"),
                     QStringLiteral("Liste der Untersuchungs-Haltungen. Mittels Doppelklick auf einen Eintrag können "
                                    "Sie in der GIS-Ansicht ggf Korrekturen vornehmen (z.Bsp bei nicht gefundenen "
                                    "Schächten / Haltungen)."),
                     analysisButtons())
{
    lblAnalysis = new QLabel(QStringLiteral("Analyse der Untersuchungen:"), Panel1);
    lblAnalysis->setObjectName(QStringLiteral("lblAnalysis"));
    lblAnalysis->setGeometry(24, 104, 377, 16);
    ProgressBar1 = new QProgressBar(Panel1);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(24, 122, 377, 17);
    ProgressBar1->setTextVisible(false);
    // A 0..0 range makes Qt show a busy indicator. buildList keeps this until it knows how many
    // elements it will list.
    ProgressBar1->setRange(0, 0);
    ProgressBar1->hide();

    // The grid sits at the same place as the progress bar; buildList shows one or the other. It
    // starts with a single empty row, so an empty list still shows one blank line.
    grdPipes = new QTableWidget(1, kColumnCount, Panel1);
    grdPipes->setObjectName(QStringLiteral("grdPipes"));
    grdPipes->setGeometry(24, 122, 449, 137);
    grdPipes->setHorizontalHeaderLabels(
        {QStringLiteral("Id"), QStringLiteral("Haltung"), QStringLiteral("Von Schacht"), QStringLiteral("Bis Schacht"),
         QStringLiteral("Info")});
    grdPipes->verticalHeader()->hide();
    grdPipes->verticalHeader()->setDefaultSectionSize(16);
    grdPipes->verticalHeader()->setMinimumSectionSize(16);
    grdPipes->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    grdPipes->horizontalHeader()->setStretchLastSection(false);
    grdPipes->horizontalHeader()->setMinimumSectionSize(1);
    // The widths add up to 710, wider than the 449-pixel grid. The grid therefore scrolls
    // horizontally, and the Info column at the right edge can still be cut off.
    const int widths[kColumnCount] = {12, 100, 100, 105, 393};
    for (int c = 0; c < kColumnCount; ++c)
        grdPipes->setColumnWidth(c, widths[c]);
    grdPipes->setSelectionBehavior(QAbstractItemView::SelectRows);
    grdPipes->setSelectionMode(QAbstractItemView::SingleSelection);
    grdPipes->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grdPipes->setShowGrid(true);
    grdPipes->hide();
    // The clicked column is ignored; the whole row stands for one inspection.
    QObject::connect(grdPipes, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { rowDoubleClicked(row); });

    chkInteractive =
        new QCheckBox(QStringLiteral("Interaktive Zuweisung fehlerhafter Untersuchungs-Haltungen beim Import"), Panel1);
    chkInteractive->setObjectName(QStringLiteral("chkInteractive"));
    chkInteractive->setGeometry(24, 262, 449, 17);
    // Ticked by default. The import page reads this box to decide whether inspections that match
    // no pipe are asked about during the import.
    chkInteractive->setChecked(true);
    chkInteractive->hide();

    tmrBuild = new QTimer(this);
    tmrBuild->setSingleShot(true);
    tmrBuild->setInterval(kBuildIntervalMs);
    QObject::connect(tmrBuild, &QTimer::timeout, this,
                     [this] { inspexPage_runGuarded(QStringLiteral("Analyse"), [this] { buildList(); }); });
}

// Old rows from an earlier visit are cleared before the timer fires, and listBuilt stays false
// until the new build has finished.
void TfrmInspex4b::pageShown()
{
    m_built = false;
    grdPipes->clearContents();
    grdPipes->setRowCount(1);
    grdPipes->hide();
    chkInteractive->hide();
    tmrBuild->start();
}

bool TfrmInspex4b::match(const QString& from, const QString& to, const QString& name, QString& info, double& gisLength)
{
    // The outputs are reset before the pipe-select check. Without a pipe-select page, the caller
    // therefore gets an empty Info and a length of 0. The found direction is computed but not
    // passed on.
    int direction = pdUnknown;
    gisLength = 0;
    info.clear();
    const TfrmInspexPipeSelect* pipeSelect = wizard().pipeSelect();
    if (!pipeSelect)
        return false;
    return m_matcher.matchPipeOnMap(pipeSelect->geoSet, importRun_qualifierPrefix(wizard().importContext().qualifier),
                                    from, to, name, info, gisLength, direction);
}

void TfrmInspex4b::buildList()
{
    // The timer is stopped so that a direct call while the timer is pending does not lead to a
    // second build.
    tmrBuild->stop();
    // A page hidden before its timer fired has nothing to show.
    if (!isVisible())
        return;
    // The page and all three buttons stay disabled while building, so the user can neither start
    // the import nor leave the page mid-list.
    setEnabled(false);
    btnBack->setEnabled(false);
    btnNext->setEnabled(false);
    btnCancel->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    grdPipes->hide();
    chkInteractive->hide();
    ProgressBar1->setRange(0, 0);
    ProgressBar1->setValue(0);
    ProgressBar1->show();
    // The page comes back whatever ends the building, an exception too: the rows made so far shown,
    // the buttons working.
    const auto finished = qScopeGuard([this] {
        grdPipes->show();
        chkInteractive->show();
        ProgressBar1->setValue(0);
        ProgressBar1->hide();
        btnBack->setEnabled(true);
        btnNext->setEnabled(true);
        btnCancel->setEnabled(true);
        QApplication::restoreOverrideCursor();
        setEnabled(true);
        // Disabling the page took the focus from "Import!": Enter starts the import again.
        btnNext->setFocus();
        m_built = true;
    });
    windowsFunc_processMessages(true);

    const LengthTolerance tolerance = frmInspex4b_lengthTolerance(wizard().definitions());
    // The map may have been loaded again since the last build.
    m_matcher.resetIndexes();
    m_matcher.setPipeNameColName(wizard().settings().pipeNameColName);

    grdPipes->clearContents();
    grdPipes->setRowCount(1);
    int nextRow = 0;
    const TGeoSet& transfer = wizard().transferGeoSet();
    // A negative index means the transfer has no inspection layer. The grid then keeps its single
    // empty row.
    const int layer = transferSelection_inspectionLayer(transfer);
    if (layer >= 0) {
        // The selection holds element indexes: an inspection renamed by an assignment stays listed.
        const QSet<int>& selection = wizard().selection();
        // An element is listed when it is in the selection, has a name, and has at least one end
        // manhole. For example, name "H1" with no start but end "S2" is listed; a nameless element
        // never is.
        auto listed = [&](int e) {
            return selection.contains(e) && !geoData_getValueByName(transfer, layer, e, kBezeichnung).isEmpty()
                   && (!geoData_getValueByName(transfer, layer, e, kVon).isEmpty()
                       || !geoData_getValueByName(transfer, layer, e, kBis).isEmpty());
        };
        const int count = transfer.aLayers[size_t(layer)].elementCount;
        QList<int> elements;
        for (int e = 0; e < count; ++e)
            if (listed(e))
                elements << e;
        // Elements are counted first so that the progress bar gets a real maximum and the grid
        // gets its final row count, at least one, before any row is filled.
        ProgressBar1->setRange(0, int(elements.size()));
        grdPipes->setRowCount(std::max<int>(1, int(elements.size())));
        for (int e : elements) {
            const QString name = geoData_getValueByName(transfer, layer, e, kBezeichnung);
            const QString from = geoData_getValueByName(transfer, layer, e, kVon);
            const QString to = geoData_getValueByName(transfer, layer, e, kBis);
            const double inspectedLength = strings_strToFloatDef(geoData_getValueByName(transfer, layer, e, kLaenge), 0);
            // The Id column holds the element index, which rowDoubleClicked parses back to address
            // the same transfer element.
            setCell(grdPipes, nextRow, colId, QString::number(e));
            setCell(grdPipes, nextRow, colHaltung, name);
            setCell(grdPipes, nextRow, colVon, from);
            setCell(grdPipes, nextRow, colBis, to);
            QString info;
            double gisLength = 0;
            // The boolean result is ignored here. The Info text carries the match outcome.
            match(from, to, name, info, gisLength);
            if (tolerance.exceeded(gisLength, inspectedLength)) {
                // The length remark is joined to any match message with "; ", so both fit in one
                // cell.
                if (!info.isEmpty())
                    info += QStringLiteral("; ");
                info += frmInspex4b_lengthRemark(gisLength, inspectedLength);
            }
            setInfoCell(grdPipes, nextRow, info);
            ++nextRow;
            ProgressBar1->setValue(nextRow);
            windowsFunc_processMessages();
            // The page is repainted after each row so the progress and the rows made so far appear
            // while the loop runs.
            repaint();
        }
    }
}

void TfrmInspex4b::rowDoubleClicked(int row)
{
    // Out-of-range rows are rejected before the cells are read.
    if (row < 0 || row >= grdPipes->rowCount())
        return;
    const QString id = cell(grdPipes, row, colId);
    if (id.isEmpty())
        return;
    PipeAssignmentDialog* dialog = wizard().pipeAssignmentDialog();
    const TfrmInspexPipeSelect* pipeSelect = wizard().pipeSelect();
    // Without a loaded map the dialog could show nothing and pick nothing.
    if (!dialog || !pipeSelect || !frmInspex4b_mapLoaded(pipeSelect->geoSet))
        return;
    const int element = strings_strToInt(id);
    const QString name = cell(grdPipes, row, colHaltung);
    const QString from = cell(grdPipes, row, colVon);
    const QString to = cell(grdPipes, row, colBis);
    QString info;
    double gisLength = 0;
    // The row is matched again against the current map rather than relying on the Info text
    // already shown. The result decides between info mode and assignment.
    const bool matched = match(from, to, name, info, gisLength);

    TGeoSet& transfer = wizard().transferGeoSet();
    const int layer = transferSelection_inspectionLayer(transfer);
    PipeAssignmentQuestion question;
    question.fromAnalysisPage = true;
    question.oldVonBauwerkBez = from;
    question.oldBisBauwerkBez = to;
    question.oldHaltungBez = name;
    // Without an inspection layer, pipeLen keeps its default from PipeAssignmentQuestion.
    if (layer >= 0)
        question.pipeLen = strings_strToFloatDef(geoData_getValueByName(transfer, layer, element, kLaenge), 0);
    // A matched inspection opens the dialog only to look at the found pipe. Its answer is
    // discarded and nothing is written.
    if (matched) {
        question.isInfoMode = true;
        dialog->askPipeAssignment(question);
        return;
    }
    // The search in the dialog starts from the inspection's start manhole.
    question.foundBauwerkBez = from;
    const PipeAssignmentAnswer answer = dialog->askPipeAssignment(question);
    // A cancelled dialog, or a transfer without an inspection layer, leaves both the data and the
    // row unchanged.
    if (!answer.accepted || layer < 0)
        return;
    // The new names go into the transfer data that the import reads. Because the selection holds
    // element indexes, the renamed inspection stays selected.
    geoData_setValueByName(transfer, layer, element, kBezeichnung, answer.newHaltungBez);
    geoData_setValueByName(transfer, layer, element, kVon, answer.newVonBauwerkBez);
    geoData_setValueByName(transfer, layer, element, kBis, answer.newBisBauwerkBez);
    // The new names are matched again so that the Info cell describes the assigned pipe instead of
    // the old failure.
    match(answer.newVonBauwerkBez, answer.newBisBauwerkBez, answer.newHaltungBez, info, gisLength);
    setCell(grdPipes, row, colHaltung, answer.newHaltungBez);
    setCell(grdPipes, row, colVon, answer.newVonBauwerkBez);
    setCell(grdPipes, row, colBis, answer.newBisBauwerkBez);
    setInfoCell(grdPipes, row, info);
}
