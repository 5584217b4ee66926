#include "importwizard/ui/frminspexwindows.h"

#include "database/datasourceesri.h"
#include "foundation/debugmessages.h"
#include "foundation/language.h"
#include "foundation/windowsdialogs.h"
#include "geodata/geotopolinenet.h"
#include "geodata/postload.h"
#include "mapview/navigation.h"
#include "platform/gdb/gdb.h"

namespace {

constexpr int rgb(int r, int g, int b) { return r | (g << 8) | (b << 16); }
const int kNetworkColor = rgb(175, 95, 95);
const int kWhite = rgb(255, 255, 255);

// Size of the map image in the dialog's layout (client 718 x 509 less the 273 wide field panel, the 41
// high button panel and the tool bar); the view is fitted to it before the dialog was ever shown.
constexpr int kMapWidth = 445;
constexpr int kMapHeight = 440;

enum { kNodes = 0, kPipes = 1, kStructures = 2, kOtherNodes = 3 };

// A where clause from the settings is used only as a filter expression for this read-only load: no
// statement separator or comment, and one that OGR's attribute-filter parser accepts for the table.
// Otherwise the user is told and the clause counts as empty.
QString checkedWhereClause(const QString& clause, const QString& dataFilename, const QString& tableName)
{
    if (clause.trimmed().isEmpty())
        return QString();
    bool ok = !clause.contains(u';') && !clause.contains(QStringLiteral("--")) && !clause.contains(QStringLiteral("/*"));
    if (ok) {
        gdb::Workspace workspace;
        datasourceEsri_getWorkspace(dataFilename, workspace);
        const gdb::Table table = workspace.isNull() ? gdb::Table() : workspace.openTable(tableName);
        if (!table.isNull()) {
            // Opening a search makes OGR parse the clause against the table; the cursor is dropped unread.
            gdb::Status status;
            ok = !table.search(gdb::QueryFilter(clause), &status).isNull() && status.ok();
        }
    }
    if (ok)
        return clause;
    windowsDialogs_showMessage(
        QStringLiteral("Ungültige Where-Klausel für Tabelle \"%1\" wird nicht verwendet: %2").arg(tableName, clause));
    return QString();
}

void setLabelStyle(TLayer& layer, const QString& textColumn)
{
    layer.labelTextColName = textColumn;
    layer.labelXOffset = 0.6;
    layer.labelHeight = 1.2;
    layer.labelColor = kNetworkColor;
    layer.labelMaxScale = 1500;
}

void setPointStyle(TLayer& layer, double size)
{
    layer.defaultSymbology.color = kNetworkColor;
    layer.defaultSymbology.fillColor = kWhite;
    layer.defaultSymbology.width = 200;
    layer.defaultSymbology.symbPoint.pointSize = size;
    layer.defaultSymbology.symbPoint.pointColor = kNetworkColor;
    layer.defaultSymbology.symbPoint.pointFillColor = kWhite;
    layer.defaultSymbology.symbPoint.pointWidth = 200;
}

void setLineStyle(TLayer& layer, bool filled)
{
    layer.defaultSymbology.color = kNetworkColor;
    if (filled)
        layer.defaultSymbology.fillColor = kWhite;
    layer.defaultSymbology.width = 200;
}

} // namespace

TfrmInspexPipeSelect::TfrmInspexPipeSelect(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmInspexPipeSelect"));
    setWindowTitle(QStringLiteral("Zuordnung Haltungs-Untersuchung zu Haltung"));
    geoData_initGeoSet(geoSet);
}

void TfrmInspexPipeSelect::loadGisData(const QString& prefix)
{
    debugMessage_write(QStringLiteral("Inspex"), 3, QStringLiteral("loadGisData"));
    geoData_clearGeoSet(geoSet);

    const QString nodeTable = prefix + QStringLiteral("awk_abwasserknoten");
    const QString pipeTable = prefix + QStringLiteral("awk_haltung");
    const QString nodeClause = checkedWhereClause(nodeWhereclause, databasePath, nodeTable);
    const QString pipeClause = checkedWhereClause(pipeWhereclause, databasePath, pipeTable);

    const auto addLayer = [&](const QString& table, const QString& clause) -> TLayer& {
        const int index = geoData_addLayer(geoSet);
        TLayer& layer = geoSet.aLayers[size_t(index)];
        layer.tableName = table;
        layer.whereClause = clause;
        layer.dataFilename = databasePath;
        return layer;
    };
    const auto load = [&](int index) {
        datasourceEsri_loadLayer(geoSet, index, QString());
    };
    const auto update = [&](int index) {
        geoData_prepareLayerLabels(geoSet, index, 0, -1, false);
        geoData_updateElements(geoSet, index, 0, -1, false);
    };

    // 0: the manholes.
    {
        TLayer& layer = addLayer(nodeTable, nodeClause);
        setPointStyle(layer, 1.2);
        setLabelStyle(layer, QStringLiteral("Bezeichnung"));
    }
    load(kNodes);
    update(kNodes);

    // 1: the pipes, labelled by name except where shorter than 10.
    {
        TLayer& layer = addLayer(pipeTable, pipeClause);
        setLineStyle(layer, false);
        setLabelStyle(layer, QStringLiteral("displaylabel"));
        layer.labelAngleColName = QStringLiteral("<linerotation>");
        layer.labelPosition = 1;
        layer.labelJustStr = QStringLiteral("CB");
    }
    load(kPipes);
    {
        TLayer& layer = geoSet.aLayers[kPipes];
        geoData_addColumn(layer, QStringLiteral("displaylabel"), QStringLiteral("string"));
        if (geoData_getColIndex(geoSet, kPipes, pipeNameColName) < 0)
            windowsDialogs_showMessage(QStringLiteral("Spalte \"%1\" in Tabelle \"%2\" nicht gefunden.")
                                           .arg(pipeNameColName, QStringLiteral("awk_haltung")));
        const int labelCol = geoData_getColIndex(geoSet, kPipes, QStringLiteral("displaylabel"));
        for (int e = 0; e < layer.elementCount; ++e) {
            TElement& element = layer.aElements[size_t(e)];
            if (element.isDeleted)
                continue;
            QString text = geoData_getValueByName(geoSet, kPipes, e, pipeNameColName);
            if (text.isEmpty())
                text = geoData_getValueByName(geoSet, kPipes, e, QStringLiteral("Bezeichnung"));
            if (geoData_getElemLength(geoSet, kPipes, e) < 10)
                text.clear();
            geoData_setValue(element, labelCol, text);
        }
    }
    update(kPipes);

    // 2: the linear structures, unlabelled.
    setLineStyle(addLayer(prefix + QStringLiteral("awk_bauwerk_lin"), QString()), true);
    load(kStructures);
    update(kStructures);

    // 3: the manholes the manhole clause leaves out (none without a clause).
    {
        TLayer& layer = addLayer(nodeTable, nodeClause.isEmpty() ? QStringLiteral("1=2")
                                                                 : QStringLiteral("not (") + nodeClause + u')');
        setPointStyle(layer, 0.2);
        setLabelStyle(layer, QString());
    }
    load(kOtherNodes);
    update(kOtherNodes);
    geoSet.aLayers[kOtherNodes].tableName = QStringLiteral("awk_abwasserknoten2");

    // Pipes without any name are not shown.
    {
        TLayer& layer = geoSet.aLayers[kPipes];
        for (int e = 0; e < layer.elementCount; ++e) {
            QString name = geoData_getValueByName(geoSet, kPipes, e, pipeNameColName);
            if (name.isEmpty())
                name = geoData_getValueByName(geoSet, kPipes, e, QStringLiteral("bezeichnung"));
            if (name.isEmpty() && geoData_getValueByName(geoSet, kPipes, e, QStringLiteral("vonbauwerk_bez")).isEmpty()
                && geoData_getValueByName(geoSet, kPipes, e, QStringLiteral("bisbauwerk_bez")).isEmpty())
                layer.aElements[size_t(e)].isDisplay = false;
        }
    }

    // Manholes that are no plain manholes, or that no pipe reaches, are not shown.
    TTopoLineSet network;
    topoLineNet_clear(network);
    topoLineNet_addLineLayer(network, geoSet, kPipes);
    topoLineNet_buildTopology(network);
    {
        TLayer& layer = geoSet.aLayers[kNodes];
        for (int e = 0; e < layer.elementCount; ++e) {
            TElement& element = layer.aElements[size_t(e)];
            if (geoData_getValueByName(geoSet, kNodes, e, QStringLiteral("art_bauwerk")) != u"1")
                element.isDisplay = false;
            if (element.startPointIndex >= 0) {
                const TPnt& first = layer.aPoints[size_t(element.startPointIndex)];
                if (topoLineNet_findNode(network, first.x, first.y, topoLineNet_tolerance) < 0)
                    element.isDisplay = false;
            }
        }
    }

    geoSet.selectedElemColor = rgb(0, 255, 255);
    geoSet.selectedElemWidth = 300;

    if (geoSet.drawScreenXH <= 0 || geoSet.drawScreenYH <= 0) {
        geoSet.drawScreenXH = kMapWidth;
        geoSet.drawScreenYH = kMapHeight;
    }
    zoomToSelectionOrAll();
}

void TfrmInspexPipeSelect::zoomToSelectionOrAll()
{
    if (geoNavigation_countSelected(geoSet) == 0) {
        geoNavigation_zoomToFullExtent(geoSet);
        return;
    }
    geoNavigation_zoomToSelection(geoSet);
    geoNavigation_zoomOut(geoSet, 1.2);
    if (geoNavigation_getScale(geoSet) < 250)
        geoNavigation_setScale(geoSet, 250);
}

TfrmPrintOut::TfrmPrintOut(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("frmPrintOut"));
    setWindowTitle(language_loadStr(12008, QStringLiteral("Drucken")));
}

TfrmPrintOutJpgSet::TfrmPrintOutJpgSet(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmPrintOutJpgSet"));
    setWindowTitle(language_loadStr(12401, QStringLiteral("JPG Ausgabe")));
}
