/*
 * Reads the XML form of a sewer exchange file into a node layer of points and an edge layer of
 * lines. loadLayer parses the whole file into a tree kept in g_tree and checks that the file ends
 * by closing its document element. It then either adds both layers and fills them, or refills one
 * existing layer chosen by its table name. readObjects fills both kinds: it picks the objects of
 * the master data collection that carry a type at a given path, writes one '#'-joined value string
 * per object in the order of the column table, and attaches the points read for it. reportLoad
 * then logs objects without geometry and warns about versions whose layout differs.
 */
#include "formats/datasourceisybauxml.h"

#include "formats/formatpoints.h"

#include "foundation/debugmessages.h"
#include "foundation/filefunc.h"
#include "foundation/language.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "foundation/windowsfunc.h"
#include "geodata/geodata.h"
#include "geodata/postload.h"
#include "geodata/readeropening.h"
#include "platform/wholefile.h"
#include "xml/xmlreader.h"

#include <algorithm>
#include <exception>
#include <vector>

namespace {

const QString kModule = QString::fromLatin1(datasourceIsybauXml_traceModule);

// column=path: the column name, then the path below the object element.
const char* const kNodeColumns[] = {
    "Objektbezeichnung=Objektbezeichnung",
    "Objektart=Objektart",
    "Status=Status",
    "Baujahr=Baujahr",
    "Kommentar=Kommentar",
    "KnotenTyp=Knoten>KnotenTyp",
    "Einstieghilfe=Knoten>Schacht>Einstieghilfe",
    "ArtEinstieghilfe=Knoten>Schacht>ArtEinstieghilfe",
    "Innenschutz=Knoten>Schacht>Innenschutz",
    "AnzahlAnschluesse=Knoten>Schacht>AnzahlAnschluesse",
    "AnzahlDeckel=Knoten>Schacht>AnzahlDeckel",
    "Deckelform=Knoten>Schacht>Abdeckung>Deckelform",
    "LaengeDeckel=Knoten>Schacht>Abdeckung>LaengeDeckel",
    "BreiteDeckel=Knoten>Schacht>Abdeckung>BreiteDeckel",
    "Abdeckungsklasse=Knoten>Schacht>Abdeckung>Abdeckungsklasse",
    "Aufbauform=Knoten>Schacht>Aufbau>Aufbauform",
    "Abdeckplatte=Knoten>Schacht>Aufbau>Abdeckplatte",
    "Konus=Knoten>Schacht>Aufbau>Konus",
    "LaengeAufbau=Knoten>Schacht>Aufbau>LaengeAufbau",
    "BreiteAufbau=Knoten>Schacht>Aufbau>BreiteAufbau",
    "MaterialAufbau=Knoten>Schacht>Aufbau>MaterialAufbau",
    "Uebergangsplatte=Knoten>Schacht>UntereSchachtzone>Uebergangsplatte",
    "MaterialUnten=Knoten>Schacht>UntereSchachtzone>MaterialUnten",
    "Unterteilform=Knoten>Schacht>Unterteil>Unterteilform",
    "LaengeUnterteil=Knoten>Schacht>Unterteil>LaengeUnterteil",
    "BreiteUnterteil=Knoten>Schacht>Unterteil>BreiteUnterteil",
    "HoeheUnterteil=Knoten>Schacht>Unterteil>HoeheUnterteil",
    "MaterialUnterteil=Knoten>Schacht>Unterteil>MaterialUnterteil",
    "Gerinneform=Knoten>Schacht>Unterteil>Gerinneform",
};

// The edge columns in the same form. The order of entries is the order of the layer's columns and
// of the values each element stores; Objektbezeichnung comes first because addLayer labels by
// column 0.
const char* const kEdgeColumns[] = {
    "Objektbezeichnung=Objektbezeichnung",
    "Objektart=Objektart",
    "Status=Status",
    "Baujahr=Baujahr",
    "Entwaesserungsart=Entwaesserungsart",
    "KantenTyp=Kante>KantenTyp",
    "KnotenZulauf=Kante>KnotenZulauf",
    "KnotenZulaufTyp=Kante>KnotenZulaufTyp",
    "KnotenAblauf=Kante>KnotenAblauf",
    "KnotenAblaufTyp=Kante>KnotenAblaufTyp",
    "SohlhoeheZulauf=Kante>SohlhoeheZulauf",
    "SohlhoeheAblauf=Kante>SohlhoeheAblauf",
    "Material=Kante>Material",
    "SonderprofilVorhanden=Kante>Profil>SonderprofilVorhanden",
    "Profilart=Kante>Profil>Profilart",
    "Profilbreite=Kante>Profil>Profilbreite",
    "Profilhoehe=Kante>Profil>Profilhoehe",
    "DMPLaenge=Kante>Profil>Haltung>DMPLaenge",
};

// One entry of a column table split at its '=': the layer column name and the '>'-separated
// element path whose text fills that column.
struct ColumnPath {
    QString column;
    QString path;
};

// Splits every entry at its first '=': "KnotenTyp=Knoten>KnotenTyp" gives column "KnotenTyp" and
// path "Knoten>KnotenTyp". N comes from the array, so the reserve matches the entry count exactly.
template <int N>
std::vector<ColumnPath> columnPaths(const char* const (&lines)[N])
{
    std::vector<ColumnPath> out;
    out.reserve(N);
    for (const char* line : lines) {
        const QString s = QString::fromLatin1(line);
        const qsizetype eq = s.indexOf(u'=');
        out.push_back({s.left(eq), s.mid(eq + 1)});
    }
    return out;
}

// The tree and name of the last file read; kept until the next load.
std::unique_ptr<TXmlTreeNode> g_tree;
QString g_fileName;

// An empty text and a text that does not convert both give false; callers use value only when this
// returns true.
bool readNumber(const QString& text, double& value)
{
    // XML numbers carry "."; strToFloat takes "," as well and never looks at the process setting.
    return !text.isEmpty() && strings_tryStrToFloat(text.trimmed(), value);
}

// The point of a "Rechtswert"/"Hochwert" pair below node, when both convert.
bool readPoint(const TXmlTreeNode* node, QStringView xPath, QStringView yPath, TPnt& pnt)
{
    double x = 0;
    double y = 0;
    // Both coordinates must convert. One failing drops the point entirely, so an object with only
    // a Rechtswert gets no point from this pair.
    if (!readNumber(datasourceIsybauXml_getPathText(node, xPath), x)
        || !readNumber(datasourceIsybauXml_getPathText(node, yPath), y))
        return false;
    pnt = TPnt{x, y, 0, false, 0, 0};
    return true;
}

// Start, middle and end points of an edge in document order.
void readEdgePoints(const TXmlTreeNode* object, TPntArray& pnts)
{
    // Follows only the first Geometrie, Geometriedaten, Kanten and Kante child at each step.
    // findChild passes a nullptr on, so a missing step anywhere ends the chain in nullptr without
    // checks in between.
    const TXmlTreeNode* kante = datasourceIsybauXml_findChild(
        datasourceIsybauXml_findChild(
            datasourceIsybauXml_findChild(datasourceIsybauXml_findChild(object, QStringLiteral("Geometrie")),
                                          QStringLiteral("Geometriedaten")),
            QStringLiteral("Kanten")),
        QStringLiteral("Kante"));
    if (!kante) return;
    // Children are taken in document order, so Start, Mitte, Mitte, Ende becomes a four-point
    // line. Other children are skipped, and a point whose coordinates do not convert is left out,
    // which shortens the line.
    for (const auto& child : kante->items) {
        if (!text_sameText(child->name, u"Start") && !text_sameText(child->name, u"Ende")
            && !text_sameText(child->name, u"Mitte"))
            continue;
        TPnt pnt;
        if (readPoint(child.get(), u"Rechtswert", u"Hochwert", pnt)) pnts.push_back(pnt);
    }
}

// Fills one layer: columns only when it has none, then one element per matching object, then the
// load post-processing. The post-processing also runs when no master data collection is found, so
// the layer is still finished, empty.
void readObjects(TGeoSet& geoSet, const TXmlTreeNode* tree, int layerIndex, const std::vector<ColumnPath>& columns,
                 QStringView typePath, bool edges)
{
    TLayer* layer = geoData_layer(geoSet, layerIndex);
    if (!layer) return;
    // A layer that already has columns keeps them, but values are still written in the order of
    // this column table.
    if (layer->aColumns.empty())
        for (const ColumnPath& c : columns)
            geoData_addColumn(*layer, c.column, QString());

    const TXmlTreeNode* collection = datasourceIsybauXml_findMasterDataCollection(tree);
    if (collection) {
        std::vector<const TXmlTreeNode*> objects;
        // Objects are collected first so the point array can be grown once for their count. An
        // object without text at typePath is not of this layer's kind and is skipped.
        for (const auto& child : collection->items)
            if (text_sameText(child->name, u"AbwassertechnischeAnlage")
                && !datasourceIsybauXml_getPathText(child.get(), typePath).isEmpty())
                objects.push_back(child.get());
        const int count = int(objects.size());
        geoData_growPoints(geoSet, layerIndex, count);
        debugMessage_setProgressMax(count);
        TPntArray pnts;
        for (int n = 0; n < count; ++n) {
            const TXmlTreeNode* object = objects[size_t(n)];
            const int e = geoData_addElement(geoSet, layerIndex, false, count);
            // Each value is encoded and followed by '#': columns with "S1", nothing and "2006"
            // give encode("S1")#encode("")#encode("2006")#. An absent element path gives an empty
            // value.
            QString values;
            for (const ColumnPath& c : columns) {
                values += geoData_encodeValue(datasourceIsybauXml_getPathText(object, c.path));
                values += u'#';
            }
            geoSet.aLayers[size_t(layerIndex)].aElements[size_t(e)].sColumnValues = values;
            // pnts is reused across objects; clearing it keeps one object's points from being
            // appended to the next.
            pnts.clear();
            if (edges) {
                readEdgePoints(object, pnts);
            } else {
                TPnt pnt;
                if (readPoint(object, u"Geometrie>Geometriedaten>Knoten>Punkt>Rechtswert",
                              u"Geometrie>Geometriedaten>Knoten>Punkt>Hochwert", pnt))
                    pnts.push_back(pnt);
            }
            // Called for every element, also with an empty array when no coordinates were read.
            geoData_appendElementPoints(geoSet, layerIndex, e, pnts);
            // Progress is reported every 1000 objects, e.g. at 1000 and 2000 for 2500 objects,
            // with no report at 2500.
            if ((n + 1) % 1000 == 0) {
                debugMessage_setProgressPosition(n + 1);
                debugMessage_setProgressText(language_fmtLoadStr(
                    608, {geoSet.aLayers[size_t(layerIndex)].layerName, n + 1}, QStringLiteral("Ebene %s: %d Objekte")));
            }
        }
    }
    geoData_processDataAfterLoad(geoSet, layerIndex, -1, -1);
}

// Shared settings of both layers: read-only for the user but not for data, no data file name, and
// labels from column 0, which is Objektbezeichnung in both column tables.
int addLayer(TGeoSet& geoSet, const QString& name, int graphicType)
{
    const int index = geoData_addLayer(geoSet);
    TLayer& l = geoSet.aLayers[size_t(index)];
    l.layerName = name;
    l.tableName = name;
    l.graphicType = graphicType;
    l.isReadOnlyUserSet = true;
    l.isReadOnlyData = false;
    l.dataFilename.clear();
    l.labelTextColName = QStringLiteral("Objektbezeichnung");
    l.labelTextColIdx = 0;
    l.labelHeight = 1.0;
    l.labelColor = 255;
    return index;
}

// The name of the document's first element (the XML declaration and a DOCTYPE do not count).
const TXmlTreeNode* documentElement(const TXmlTreeNode* tree)
{
    // The root node stands for the document, and its children are the top-level items. Names
    // starting with '?' (declaration) or '!' (DOCTYPE, comments) are skipped.
    if (!tree) return nullptr;
    for (const auto& child : tree->items)
        if (!child->name.startsWith(u'?') && !child->name.startsWith(u'!')) return child.get();
    return nullptr;
}

// True when the file's last tag closes the document element: a file cut short or damaged at its end
// does not. A file whose end cannot be read does not either; readError then says why.
bool endsWithClosingTag(const QString& fileName, const QString& elementName, QString& readError)
{
    // Only the last 4096 bytes are read, or the whole file when it is smaller; that is enough to
    // find the final closing tag.
    PlatformFileStream file(fileName);
    // A file that cannot be opened gives false with readError left empty, so the caller reports it
    // as damaged or cut short.
    if (!file.open()) return false;
    const qint64 size = file.size();
    const qint64 tail = std::min<qint64>(size, 4096);
    if (!file.seek(size - tail)) return false;
    const QByteArray read = file.read(tail);
    if (file.failed()) {
        readError = file.failureText();
        return false;
    }
    // Trailing control characters such as a final line break are trimmed first. A tail ending
    // "</Identifikation>\r\n" becomes "…</Identifikation>"; the last "</" is found, and the slice
    // from two past it up to before the final '>' gives "Identifikation".
    const QByteArrayView bytes = strings_trimRightControlView(read);
    const qsizetype open = bytes.lastIndexOf("</");
    // No "</" in the tail, or a last character other than '>', means the last tag is incomplete or
    // is not a closing tag.
    if (open < 0 || !bytes.endsWith('>')) return false;
    const QString name = QString::fromUtf8(bytes.sliced(open + 2, bytes.size() - open - 3)).trimmed();
    return text_sameText(name, elementName);
}

// The version of the exchange format that the file names ("Identifikation>Version"), trimmed;
// empty when it names none.
QString fileVersion(const TXmlTreeNode* tree)
{
    // Identifikation is looked for among the top-level items, that is as the document element; the
    // first one with a Version child decides.
    if (!tree) return QString();
    for (const auto& identification : tree->items)
        if (text_sameText(identification->name, u"Identifikation"))
            if (const TXmlTreeNode* version = datasourceIsybauXml_findChild(identification.get(), QStringLiteral("Version")))
                return version->text.trimmed();
    return QString();
}

// True for the versions whose layout this reader reads: October 2006 and its revision of February
// 2013, which only added to it. Later versions keep, among others, the lines of the edges elsewhere.
bool isVersionRead(const QString& version)
{
    // Only the prefix is tested, so any version text starting with "2006" or "2013" counts as
    // read.
    return version.startsWith(u"2006") || version.startsWith(u"2013");
}

// Elements of a layer, and those of them without geometry.
void countGeometry(const TLayer& layer, int& elements, int& without)
{
    // Only elements below both elementCount and the array size are counted, since the array can
    // hold more slots than elements. An element with a negative startPointIndex has no points.
    elements = std::min(layer.elementCount, int(layer.aElements.size()));
    without = 0;
    for (int e = 0; e < elements; ++e)
        if (layer.aElements[size_t(e)].startPointIndex < 0) ++without;
}

// Tells how many objects of a whole-file load came without geometry (in the log), and, for a file of
// a version whose layout is not the one read, that as well (to the user).
void reportLoad(const QString& fileName, const TXmlTreeNode* tree, const TLayer& nodes, const TLayer& edges)
{
    // The geometry note is built only when some object lacks geometry.
    int nodeCount = 0, nodesWithout = 0, edgeCount = 0, edgesWithout = 0;
    countGeometry(nodes, nodeCount, nodesWithout);
    countGeometry(edges, edgeCount, edgesWithout);
    QString text;
    if (nodesWithout + edgesWithout > 0)
        text = QStringLiteral("ISYBAU-XML-Datei \"%1\": %2 von %3 Knoten und %4 von %5 Kanten ohne Geometrie.")
                   .arg(fileName)
                   .arg(nodesWithout)
                   .arg(nodeCount)
                   .arg(edgesWithout)
                   .arg(edgeCount);
    const QString version = fileVersion(tree);
    // A file naming no version is not warned about. For another version the version note comes
    // first and goes to both the log and the user; the geometry note alone goes only to the log.
    if (!version.isEmpty() && !isVersionRead(version)) {
        const QString note = QStringLiteral("ISYBAU-XML-Datei \"%1\" hat die Version %2; gelesen wird der Aufbau der "
                                            "Versionen 2006 und 2013.")
                                 .arg(fileName, version);
        text = text.isEmpty() ? note : note + u' ' + text;
        debugMessage_write(kModule, 0, text);
        debugMessage_showUserMessage(text);
    } else if (!text.isEmpty()) {
        debugMessage_write(kModule, 0, text);
    }
}

} // namespace

bool datasourceIsybauXml_isIsybauXmlFile(const QString& fileName)
{
    return datasourceIsybauXml_isIsybauXmlProbe(FileProbe::read(fileName));
}

bool datasourceIsybauXml_isIsybauXmlProbe(const FileProbe& probe)
{
    try {
        // The extension test comes first, so other files are never scanned. The two markers may be
        // on different lines in any order within the first 100, and an exception while reading
        // counts as no match.
        if (text_lowerAZ(fileFunc_extractFileExt(probe.fileName)) != u".xml") return false;
        bool identification = false;
        bool collection = false;
        for (const QByteArray& raw : probe.firstLines(100)) {
            const QByteArray line = raw.toLower();
            identification = identification || line.contains("<identifikation");
            collection = collection || line.contains("<admindaten") || line.contains("<datenkollektive");
            if (identification && collection) return true;
        }
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

const TXmlTreeNode* datasourceIsybauXml_findChild(const TXmlTreeNode* node, const QString& name)
{
    if (!node) return nullptr;
    for (const auto& child : node->items)
        if (text_sameText(child->name, name)) return child.get();
    return nullptr;
}

QString datasourceIsybauXml_getPathText(const TXmlTreeNode* node, QStringView path)
{
    if (!node) return QString();
    // Splits off the first step at the first '>' and searches the rest recursively in every child
    // of that name until one yields text. With two Knoten children where only the second has a
    // KnotenTyp, "Knoten>KnotenTyp" returns the second's text. The last step returns the child's
    // own text untrimmed.
    const qsizetype step = path.indexOf(u'>');
    const QStringView first = step < 0 ? path : path.first(step);
    const QStringView rest = step < 0 ? QStringView() : path.sliced(step + 1);
    for (const auto& child : node->items) {
        if (!text_sameText(child->name, first)) continue;
        const QString text = step < 0 ? child->text : datasourceIsybauXml_getPathText(child.get(), rest);
        if (!text.isEmpty()) return text;
    }
    return QString();
}

const TXmlTreeNode* datasourceIsybauXml_findMasterDataCollection(const TXmlTreeNode* tree)
{
    if (!tree) return nullptr;
    // Every Identifikation and Datenkollektive child is tried in order, so the first
    // Stammdatenkollektiv found under any of them is returned.
    for (const auto& identification : tree->items) {
        if (!text_sameText(identification->name, u"Identifikation")) continue;
        for (const auto& collections : identification->items) {
            if (!text_sameText(collections->name, u"Datenkollektive")) continue;
            if (const TXmlTreeNode* master =
                    datasourceIsybauXml_findChild(collections.get(), QStringLiteral("Stammdatenkollektiv")))
                return master;
        }
    }
    return nullptr;
}

int datasourceIsybauXml_addNodeLayer(TGeoSet& geoSet)
{
    // The node layer draws points; the values set here affect display only.
    const int index = addLayer(geoSet, QStringLiteral("Knotenstammdaten"), gtPoint);
    TLayer& l = geoSet.aLayers[size_t(index)];
    l.defaultSymbology.symbPoint.pointSize = 1.0;
    l.defaultSymbology.symbPoint.pointColor = 255;
    l.defaultSymbology.symbPoint.pointFillColor = 16777215;
    l.defaultSymbology.symbPoint.pointWidth = 100;
    l.labelXOffset = 1.0;
    l.labelYOffset = 2.0;
    return index;
}

int datasourceIsybauXml_addEdgeLayer(TGeoSet& geoSet)
{
    const int index = addLayer(geoSet, QStringLiteral("Kantenstammdaten"), gtLine);
    TLayer& l = geoSet.aLayers[size_t(index)];
    l.defaultSymbology.color = 255;
    l.defaultSymbology.width = 100;
    l.labelXOffset = 0.0;
    l.labelYOffset = 1.0;
    l.labelJustStr = QStringLiteral("CB");
    return index;
}

void datasourceIsybauXml_readNodes(TGeoSet& geoSet, const TXmlTreeNode* tree, int layerIndex)
{
    // Static, so the column table is split once per process and shared by every load.
    static const std::vector<ColumnPath> columns = columnPaths(kNodeColumns);
    readObjects(geoSet, tree, layerIndex, columns, u"Knoten>KnotenTyp", false);
}

void datasourceIsybauXml_readEdges(TGeoSet& geoSet, const TXmlTreeNode* tree, int layerIndex)
{
    static const std::vector<ColumnPath> columns = columnPaths(kEdgeColumns);
    readObjects(geoSet, tree, layerIndex, columns, u"Kante>KantenTyp", true);
}

void datasourceIsybauXml_clear()
{
    // Afterwards g_tree is null, and a read call given g_tree.get() finds no master data
    // collection and reads nothing.
    g_tree.reset();
    g_fileName.clear();
}

void datasourceIsybauXml_loadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName)
{
    ReaderOpening open(geoSet, layerIndex, fileName);
    windowsFunc_processMessages();
    try {
        const QString& dataFile = open.dataFile();
        // Set before the file is looked up, so it also holds the name of a file that was not
        // found.
        g_fileName = dataFile;
        // An empty data file name skips the lookup and leads to the not-found message.
        const QString existing = dataFile.isEmpty() ? QString() : open.existing();
        if (!existing.isEmpty()) {
            open.showFileText();
            // The old tree is freed before parsing, so two trees are never held at once.
            g_tree.reset();
            windowsFunc_processMessages();
            g_tree = xmlReader_readXmlTree(existing);
            windowsFunc_processMessages();
            // A tree without a document element or with a bad ending is still read: these checks
            // only write an error, and the objects found are loaded.
            const TXmlTreeNode* root = documentElement(g_tree.get());
            if (!root) {
                debugMessage_writeError(kModule, QStringLiteral("ISYBAU XML file %1 holds no XML element").arg(dataFile));
            } else if (QString readError; !endsWithClosingTag(existing, root->name, readError)) {
                if (!readError.isEmpty())
                    debugMessage_writeError(kModule, QStringLiteral("ISYBAU XML file %1: %2; the objects found before "
                                                                    "are read")
                                                         .arg(dataFile, readError));
                else
                    debugMessage_writeError(kModule, QStringLiteral("ISYBAU XML file %1 is damaged or cut short: it "
                                                                    "ends before </%2>; the objects found before are "
                                                                    "read")
                                                         .arg(dataFile, root->name));
            }
            // A negative index adds both layers, nodes first, so the edge layer ends up last. A
            // given index refills only a layer whose table name matches, ignoring the case of A-Z
            // letters; any other table reads nothing.
            if (layerIndex < 0) {
                const int nodes = datasourceIsybauXml_addNodeLayer(geoSet);
                datasourceIsybauXml_readNodes(geoSet, g_tree.get(), nodes);
                const int edges = datasourceIsybauXml_addEdgeLayer(geoSet);
                datasourceIsybauXml_readEdges(geoSet, g_tree.get(), edges);
                reportLoad(dataFile, g_tree.get(), geoSet.aLayers[size_t(nodes)], geoSet.aLayers[size_t(edges)]);
            } else {
                const QString table = text_lowerAZ(geoSet.aLayers[size_t(layerIndex)].tableName);
                if (table == u"knotenstammdaten")
                    datasourceIsybauXml_readNodes(geoSet, g_tree.get(), layerIndex);
                else if (table == u"kantenstammdaten")
                    datasourceIsybauXml_readEdges(geoSet, g_tree.get(), layerIndex);
            }
            // After a whole-file load the two added layers are the last two of the set, so their
            // object counts are logged; on a reload the condition skips the log.
            for (const TLayer* l : {geoData_layer(geoSet, int(geoSet.aLayers.size()) - 2),
                                    geoData_layer(geoSet, int(geoSet.aLayers.size()) - 1)})
                if (layerIndex < 0 && l)
                    debugMessage_write(kModule, 2, language_fmtLoadStr(608, {l->layerName, l->elementCount},
                                                                       QStringLiteral("Ebene %s: %d Objekte")));
        } else {
            debugMessage_write(kModule, 1, QStringLiteral("ISYBAU XML file %1 not found").arg(dataFile));
        }
    } catch (const std::exception& e) {
        debugMessage_writeError(kModule, QStringLiteral("ISYBAU XML file %1: %2; the load ends here")
                                             .arg(fileName, QString::fromUtf8(e.what())));
    }
}
