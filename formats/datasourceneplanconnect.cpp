// The NEPLAN post-pass: elements are extended to the nodes that their node columns name.
#include "formats/datasourceneplan.h"
#include "formats/datasourceneplanxml.h"
#include "formats/formatpoints.h"

#include "foundation/debugmessages.h"
#include "foundation/filefunc.h"
#include "foundation/textfold.h"
#include "geodata/geodata.h"
#include "geodata/geommultipart.h"
#include "geodata/geotopolinenet.h"
#include "geodata/postload.h"
#include "mapview/navigation.h"
#include "xml/xmlreader.h"

#include <QSet>
#include <exception>
#include <map>
#include <vector>

namespace {

const QString kModule = QString::fromLatin1(datasourceNeplan_traceModule);

// Ends closer than this to a node's element already meet it.
constexpr double kMeetTolerance = 0.001;

// The first of the names that the layer has as a column; empty when none.
QString firstColumn(const TGeoSet& geoSet, int layerIndex, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        const int col = geoData_getColIndex(geoSet, layerIndex, QString::fromLatin1(name));
        if (col >= 0) return geoSet.aLayers[size_t(layerIndex)].aColumns[size_t(col)].name;
    }
    return QString();
}

// The data files of the set that the post-pass takes, each once (A-Z folded), in layer order.
QStringList neplanFiles(const TGeoSet& geoSet)
{
    QStringList files;
    QSet<QString> known;             // the files taken, upper-cased (A-Z)
    std::map<QString, bool> tested;  // content test per file name, so that each file is opened once
    for (const TLayer& layer : geoSet.aLayers) {
        const QString& f = layer.dataFilename;
        if (f.isEmpty()) continue;
        bool taken = text_sameText(fileFunc_extractFileExt(f), u".cde");
        if (!taken) {
            auto it = tested.find(f);
            if (it == tested.end()) it = tested.emplace(f, datasourceNeplanXml_isNeplanXmlFile(f)).first;
            taken = it->second;
        }
        if (!taken) continue;
        if (!known.contains(text_upperAZ(f))) {
            known.insert(text_upperAZ(f));
            files.append(f);
        }
    }
    return files;
}

// Extends one element to the node of the name, if the name is not empty; true when points were added.
bool connectToNode(const TGeoSet& geoSet, TTopoLineSet& nodes, const QString& nodeName, TPntArray& pnts)
{
    if (nodeName.isEmpty()) return false;
    const int n = topoLineNet_findNodeByName(nodes, nodeName);
    if (n < 0) {
        debugMessage_write(kModule, 0, QStringLiteral("Warning: Node name \"%1\" does not exists.").arg(nodeName));
        return false;
    }
    const topoLineNet::TNode& node = nodes.aNodes[size_t(n)];
    if (pnts.empty()) {
        geom_appendPoint(pnts, false, node.x, node.y);
        return true;
    }
    double d1 = 0, x1 = 0, y1 = 0, along1 = 0;
    double d2 = 0, x2 = 0, y2 = 0, along2 = 0;
    int seg1 = 0, seg2 = 0;
    geoNavigation_getNearestPointOnElement(geoSet, node.originLineLayerIndex, node.originLineElemIndex,
                                           pnts.front().x, pnts.front().y, d1, x1, y1, seg1, along1);
    geoNavigation_getNearestPointOnElement(geoSet, node.originLineLayerIndex, node.originLineElemIndex,
                                           pnts.back().x, pnts.back().y, d2, x2, y2, seg2, along2);
    if (d1 <= kMeetTolerance || d2 <= kMeetTolerance) return false;
    if (d1 >= d2)
        geom_appendPoint(pnts, false, x2, y2);
    else
        geom_insertPoint(pnts, 0, x1, y1);
    return true;
}

void connectFile(TGeoSet& geoSet, const QString& file, TTopoLineSet& nodes)
{
    topoLineNet_clear(nodes);
    std::vector<int> layers;
    for (int li = 0; li < int(geoSet.aLayers.size()); ++li)
        if (text_sameText(geoSet.aLayers[size_t(li)].dataFilename, file)) layers.push_back(li);

    TTopoPointLayerOptions options;
    options.allPoints = true;
    options.onlySelected = false;
    options.nameColName = QStringLiteral("name");
    for (int li : layers)
        topoLineNet_addPointLayer(nodes, geoSet, li, options);

    // Sorted by name; neighbours of one name from different elements make the name ambiguous (the
    // first of them is the one used). Unnamed nodes are never looked up.
    topoLineNet_findNodeByName(nodes, QString());
    for (size_t i = 1; i < nodes.aNodes.size(); ++i) {
        const topoLineNet::TNode& a = nodes.aNodes[i - 1];
        const topoLineNet::TNode& b = nodes.aNodes[i];
        if (a.nodeName.isEmpty() || !text_sameText(a.nodeName, b.nodeName)) continue;
        if (a.originLineLayerIndex == b.originLineLayerIndex && a.originLineElemIndex == b.originLineElemIndex)
            continue;
        debugMessage_write(kModule, 0, QStringLiteral("Warning: Node name \"%1\" is not unique.").arg(a.nodeName));
    }

    for (int li : layers) {
        const QString col1 =
            firstColumn(geoSet, li, {"ConnectionList.Connection.NodeName", "Connection.NodeName", "node1", "nodename1"});
        const QString col2 = firstColumn(
            geoSet, li, {"ConnectionList.Connection.NodeName1", "Connection.NodeName2", "node2", "nodename2"});
        if (col1.isEmpty() && col2.isEmpty()) continue;
        const int count = std::min(geoSet.aLayers[size_t(li)].elementCount, int(geoSet.aLayers[size_t(li)].aElements.size()));
        for (int e = 0; e < count; ++e) {
            TPntArray pnts;
            geoData_getElemPoints(geoSet, li, e, pnts);
            bool added = false;
            for (const QString& col : {col1, col2})
                if (!col.isEmpty() && connectToNode(geoSet, nodes, geoData_getValueByName(geoSet, li, e, col), pnts))
                    added = true;
            if (!added) continue;
            TLayer& layer = geoSet.aLayers[size_t(li)];
            const bool wasUnsaved = layer.isDataUnsaved;
            const bool wasModified = layer.aElements[size_t(e)].isModified;
            formatPoints_setElementPoints(geoSet, li, e, pnts);
            geoSet.aLayers[size_t(li)].isDataUnsaved = wasUnsaved;
            geoSet.aLayers[size_t(li)].aElements[size_t(e)].isModified = wasModified;
        }
    }

    for (int li : layers) {
        datasourceNeplan_finishLayer(geoSet, li);
        geoData_processDataAfterLoad(geoSet, li, -1, -1);
        geoSet.aLayers[size_t(li)].isInvalidData = false;
    }
    topoLineNet_clear(nodes);
}

} // namespace

void datasourceNeplan_connectLinesToNodes(TGeoSet& geoSet)
{
    try {
        TTopoLineSet nodes;
        for (const QString& file : neplanFiles(geoSet))
            connectFile(geoSet, file, nodes);
    } catch (const std::exception& ex) {
        debugMessage_write(kModule, 0, QStringLiteral("except: %1").arg(QString::fromLocal8Bit(ex.what())));
    } catch (...) {
        debugMessage_write(kModule, 0, QStringLiteral("except"));
    }
    xmlReader_freeLines();
    datasourceNeplanXml_forgetFile();
}
