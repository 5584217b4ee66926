#include "importwizard/engine/pipemap.h"

#include "database/datasourceesri.h"
#include "foundation/windowsdialogs.h"
#include "geodata/geotopolinenet.h"
#include "geodata/postload.h"
#include "platform/gdb/gdb.h"

namespace {

constexpr int rgb(int r, int g, int b) { return r | (g << 8) | (b << 16); }
const int kNetworkColor = rgb(175, 95, 95);
const int kWhite = rgb(255, 255, 255);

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

// Appends a layer of a table of the database with its filter; returns its index.
int addLayer(TGeoSet& geoSet, const PipeMapSource& source, const QString& table, const QString& clause)
{
    const int index = geoData_addLayer(geoSet);
    TLayer& layer = geoSet.aLayers[size_t(index)];
    layer.tableName = table;
    layer.whereClause = clause;
    layer.dataFilename = source.databasePath;
    return index;
}

void loadLayer(TGeoSet& geoSet, int index) { datasourceEsri_loadLayer(geoSet, index, QString()); }

// Recomputes the display data (labels, extents) of every element of a layer.
void updateLayer(TGeoSet& geoSet, int index)
{
    geoData_prepareLayerLabels(geoSet, index, 0, -1, false);
    geoData_updateElements(geoSet, index, 0, -1, false);
}

// The pipes' label column "displaylabel": the name, but nothing for pipes shorter than 10. A pipe-name
// column the table lacks is reported (the names then come from "Bezeichnung").
void labelPipes(TGeoSet& geoSet, const QString& pipeNameColName)
{
    TLayer& layer = geoSet.aLayers[pipeMap_pipes];
    geoData_addColumn(layer, QStringLiteral("displaylabel"), QStringLiteral("string"));
    if (geoData_getColIndex(geoSet, pipeMap_pipes, pipeNameColName) < 0)
        windowsDialogs_showMessage(QStringLiteral("Spalte \"%1\" in Tabelle \"%2\" nicht gefunden.")
                                       .arg(pipeNameColName, QStringLiteral("awk_haltung")));
    const int labelCol = geoData_getColIndex(geoSet, pipeMap_pipes, QStringLiteral("displaylabel"));
    for (int e = 0; e < layer.elementCount; ++e) {
        TElement& element = layer.aElements[size_t(e)];
        if (element.isDeleted)
            continue;
        QString text = pipeMap_elementName(geoSet, pipeMap_pipes, e, pipeNameColName);
        if (geoData_getElemLength(geoSet, pipeMap_pipes, e) < 10)
            text.clear();
        geoData_setValue(element, labelCol, text);
    }
}

// Pipes without any name are not shown.
void hideNamelessPipes(TGeoSet& geoSet, const QString& pipeNameColName)
{
    TLayer& layer = geoSet.aLayers[pipeMap_pipes];
    for (int e = 0; e < layer.elementCount; ++e) {
        if (pipeMap_elementName(geoSet, pipeMap_pipes, e, pipeNameColName).isEmpty()
            && geoData_getValueByName(geoSet, pipeMap_pipes, e, QStringLiteral("vonbauwerk_bez")).isEmpty()
            && geoData_getValueByName(geoSet, pipeMap_pipes, e, QStringLiteral("bisbauwerk_bez")).isEmpty())
            layer.aElements[size_t(e)].isDisplay = false;
    }
}

// Manholes that are no plain manholes, or that no pipe reaches, are not shown.
void hideOutlyingManholes(TGeoSet& geoSet)
{
    TTopoLineSet network;
    topoLineNet_clear(network);
    topoLineNet_addLineLayer(network, geoSet, pipeMap_pipes);
    topoLineNet_buildTopology(network);
    TLayer& layer = geoSet.aLayers[pipeMap_nodes];
    for (int e = 0; e < layer.elementCount; ++e) {
        TElement& element = layer.aElements[size_t(e)];
        if (geoData_getValueByName(geoSet, pipeMap_nodes, e, QStringLiteral("art_bauwerk")) != u"1")
            element.isDisplay = false;
        if (element.startPointIndex >= 0) {
            const TPnt& first = layer.aPoints[size_t(element.startPointIndex)];
            if (topoLineNet_findNode(network, first.x, first.y, topoLineNet_tolerance) < 0)
                element.isDisplay = false;
        }
    }
}

} // namespace

void pipeMap_setLabelStyle(TLayer& layer, const QString& textColumn)
{
    layer.labelTextColName = textColumn;
    layer.labelXOffset = 0.6;
    layer.labelHeight = 1.2;
    layer.labelColor = kNetworkColor;
    layer.labelMaxScale = 1500;
}

void pipeMap_setPointStyle(TLayer& layer, double size)
{
    layer.defaultSymbology.color = kNetworkColor;
    layer.defaultSymbology.fillColor = kWhite;
    layer.defaultSymbology.width = 200;
    layer.defaultSymbology.symbPoint.pointSize = size;
    layer.defaultSymbology.symbPoint.pointColor = kNetworkColor;
    layer.defaultSymbology.symbPoint.pointFillColor = kWhite;
    layer.defaultSymbology.symbPoint.pointWidth = 200;
}

void pipeMap_setLineStyle(TLayer& layer, bool filled)
{
    layer.defaultSymbology.color = kNetworkColor;
    if (filled)
        layer.defaultSymbology.fillColor = kWhite;
    layer.defaultSymbology.width = 200;
}

QString pipeMap_elementName(const TGeoSet& geoSet, int layer, int element, const QString& pipeNameColName)
{
    QString name = geoData_getValueByName(geoSet, layer, element, pipeNameColName);
    if (name.isEmpty())
        name = geoData_getValueByName(geoSet, layer, element, QStringLiteral("bezeichnung"));
    return name;
}

void pipeMap_build(TGeoSet& geoSet, const PipeMapSource& source)
{
    geoData_clearGeoSet(geoSet);
    const QString nodeTable = source.prefix + QStringLiteral("awk_abwasserknoten");
    const QString pipeTable = source.prefix + QStringLiteral("awk_haltung");
    const QString nodeClause = checkedWhereClause(source.nodeWhereclause, source.databasePath, nodeTable);
    const QString pipeClause = checkedWhereClause(source.pipeWhereclause, source.databasePath, pipeTable);

    // 0: the manholes.
    const int nodes = addLayer(geoSet, source, nodeTable, nodeClause);
    pipeMap_setPointStyle(geoSet.aLayers[size_t(nodes)], 1.2);
    pipeMap_setLabelStyle(geoSet.aLayers[size_t(nodes)], QStringLiteral("Bezeichnung"));
    loadLayer(geoSet, nodes);
    updateLayer(geoSet, nodes);

    // 1: the pipes, labelled by name except where shorter than 10.
    const int pipes = addLayer(geoSet, source, pipeTable, pipeClause);
    {
        TLayer& layer = geoSet.aLayers[size_t(pipes)];
        pipeMap_setLineStyle(layer, false);
        pipeMap_setLabelStyle(layer, QStringLiteral("displaylabel"));
        layer.labelAngleColName = QStringLiteral("<linerotation>");
        layer.labelPosition = 1;
        layer.labelJustStr = QStringLiteral("CB");
    }
    loadLayer(geoSet, pipes);
    labelPipes(geoSet, source.pipeNameColName);
    updateLayer(geoSet, pipes);

    // 2: the linear structures, unlabelled.
    const int structures = addLayer(geoSet, source, source.prefix + QStringLiteral("awk_bauwerk_lin"), QString());
    pipeMap_setLineStyle(geoSet.aLayers[size_t(structures)], true);
    loadLayer(geoSet, structures);
    updateLayer(geoSet, structures);

    // 3: the manholes the manhole clause leaves out (none without a clause).
    const int otherNodes = addLayer(geoSet, source, nodeTable,
                                    nodeClause.isEmpty() ? QStringLiteral("1=2") : QStringLiteral("not (") + nodeClause + u')');
    pipeMap_setPointStyle(geoSet.aLayers[size_t(otherNodes)], 0.2);
    pipeMap_setLabelStyle(geoSet.aLayers[size_t(otherNodes)], QString());
    loadLayer(geoSet, otherNodes);
    updateLayer(geoSet, otherNodes);
    geoSet.aLayers[size_t(otherNodes)].tableName = QStringLiteral("awk_abwasserknoten2");

    hideNamelessPipes(geoSet, source.pipeNameColName);
    hideOutlyingManholes(geoSet);
    geoSet.selectedElemColor = rgb(0, 255, 255);
    geoSet.selectedElemWidth = 300;
}
