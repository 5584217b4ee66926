#include "formats/datasourcealkis.h"

#include "formats/formatcolumns.h"
#include "formats/formatpoints.h"

#include "foundation/ansi.h"
#include "foundation/debugmessages.h"
#include "foundation/filefunc.h"
#include "foundation/language.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "foundation/windowsdialogs.h"
#include "foundation/windowsfunc.h"
#include "geodata/geodata.h"
#include "geodata/layerbudget.h"
#include "geodata/postload.h"
#include "geodata/readeropening.h"
#include "xml/defreaderxml.h"
#include "xml/xmlparser.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QStringDecoder>
#include <climits>
#include <cmath>
#include <exception>
#include <memory>

namespace {

const QString kModule = QString::fromLatin1(datasourceXmlAlkis_traceModule);

// ---- unit state ----------------------------------------------------------------------------------

std::unique_ptr<TDefTreeNode> g_tree;
QString g_fileName;
std::vector<TAlkisLayer> g_layers;
// Per type: its column names folded A to Z -> column index, and the type by its name.
std::vector<QHash<QString, int>> g_columnIndex;
QHash<QString, int> g_typeIndex;
// True when the last scan took every feature type of the file (none was beyond the layer budget).
bool g_allTypesScanned = true;
// The columns a type may get (attribute paths beyond are not read); made when a file is read.
std::unique_ptr<TColumnLimit> g_columnLimit;

bool isNamed(const TDefTreeNode* node, QStringView lowerName) { return text_sameText(node->Name(), lowerName); }

// The name and text an element contributes to attribute paths: none for "position".
bool givesName(const TDefTreeNode* node) { return !isNamed(node, u"position") && !node->Name().isEmpty(); }

void addColumn(int type, const QString& path)
{
    QHash<QString, int>& index = g_columnIndex[size_t(type)];
    const QString key = text_lowerAZ(path);
    if (index.contains(key)) return;
    TAlkisLayer& layer = g_layers[size_t(type)];
    if (g_columnLimit && !g_columnLimit->take(layer.slColumns.size(), path)) return;
    index.insert(key, int(layer.slColumns.size()));
    layer.slColumns.append(path);
}

// The attribute paths of one first-level child of a feature, each with its text, in document order.
template <typename Visit>
void forEachAttribute(const TDefTreeNode* c, Visit&& visit)
{
    if (!givesName(c)) return;
    const QString& cName = c->Name();
    if (!c->Text().isEmpty()) visit(cName, c->Text());
    for (const TDefTreeNode* g : c->Children()) {
        const bool gNamed = givesName(g);
        const QString gPath = cName + u'.' + (gNamed ? g->Name() : QString());
        if (gNamed && !g->Text().isEmpty()) visit(gPath, g->Text());
        for (const TDefTreeNode* h : g->Children())
            if (givesName(h) && !h->Text().isEmpty()) visit(gPath + u'.' + h->Name(), h->Text());
    }
}

// Blank-separated items of a text (any whitespace separates; empty items are skipped).
template <typename Visit>
void forEachNumberText(QStringView text, Visit&& visit)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        while (i < n && text[i].unicode() <= u' ')
            ++i;
        const qsizetype start = i;
        while (i < n && text[i].unicode() > u' ')
            ++i;
        if (i > start) visit(text.sliced(start, i - start));
    }
}

// Numbers per coordinate tuple of a posList: its srsDimension, else the nearest ancestor's, else 2.
int tupleSize(const TDefTreeNode* node)
{
    for (const TDefTreeNode* n = node; n; n = n->Parent()) {
        const qsizetype i = n->Attributes().indexOfName(u"srsDimension");
        if (i < 0) continue;
        int dim = 0;
        if (strings_tryStrToInt(n->Attributes().valueFromIndex(i).trimmed(), dim) && dim >= 2 && dim <= 16) return dim;
        return 2;
    }
    return 2;
}

qint64 countNumbers(QStringView text)
{
    qint64 count = 0;
    forEachNumberText(text, [&](QStringView) { ++count; });
    return count;
}

// ---- scan ----------------------------------------------------------------------------------------

// What one scan takes: the layer budget of the load, and the type (lower-cased) of the layer a reload
// fills, which is taken whatever the budget says (a reload makes no layer).
struct ScanBudget {
    GeoLayerBudget& budget;
    QString reserved;
};

void scanStructure(const TDefTreeNode* node, int type, ScanBudget& scan)
{
    if (isNamed(node, u"gml:featuremember") && !node->Children().isEmpty()) {
        const TDefTreeNode* feature = node->Children().first();
        const QString name = text_lowerAZ(feature->Name());
        int t = g_typeIndex.value(name, -1);
        if (t < 0 && name != scan.reserved && !scan.budget.take(feature->Name())) {
            // No layer for this type: the feature (and whatever it holds) is not read.
            scan.budget.leaveOut();
            g_allTypesScanned = false;
            return;
        }
        if (t < 0) {
            t = int(g_layers.size());
            g_typeIndex.insert(name, t);
            TAlkisLayer layer;
            layer.tablename = name;
            g_layers.push_back(layer);
            g_columnIndex.emplace_back();
            addColumn(t, QStringLiteral("id"));
        } else {
            ++g_layers[size_t(t)].elemCount;
        }
        for (const TDefTreeNode* c : feature->Children()) {
            forEachAttribute(c, [&](const QString& path, const QString&) { addColumn(t, path); });
            scanStructure(c, t, scan);
        }
        return;
    }
    if (isNamed(node, u"gml:pos")) {
        if (type >= 0) ++g_layers[size_t(type)].coordCount;
        return;
    }
    if (isNamed(node, u"gml:poslist")) {
        if (type >= 0) g_layers[size_t(type)].coordCount += countNumbers(node->Text()) / tupleSize(node);
        return;
    }
    for (const TDefTreeNode* child : node->Children())
        scanStructure(child, type, scan);
}

// ---- read ----------------------------------------------------------------------------------------

// The walk that fills the layers: every feature member goes to the layer of its type.
class FeatureReader {
public:
    FeatureReader(TGeoSet& geoSet, QHash<QString, int> layerOfType) : m_geoSet(geoSet), m_layerOfType(std::move(layerOfType)) {}

    void walk(const TDefTreeNode* node)
    {
        if (isNamed(node, u"gml:featuremember") && !node->Children().isEmpty()) {
            const TDefTreeNode* feature = node->Children().first();
            const QString type = text_lowerAZ(feature->Name());
            // Inside a feature only members of its own type are read; the others are skipped without
            // looking inside, as they are at the top level when their type is not loaded.
            const int layer = m_layer >= 0 ? (type == m_type ? m_layer : -1) : m_layerOfType.value(type, -1);
            if (layer >= 0) readFeature(feature, layer, type);
            return;
        }
        if (m_layer < 0) {
            // Coordinates outside a feature belong to no element.
            for (const TDefTreeNode* child : node->Children())
                walk(child);
            return;
        }
        if (isNamed(node, u"gml:pos")) {
            double xy[2] = {0, 0};
            int n = 0;
            forEachNumberText(node->Text(), [&](QStringView item) {
                if (n < 2) xy[n] = strings_strToFloatDef(item, 0);
                ++n;
            });
            if (n >= 2) append(xy[0], xy[1]);
            return;
        }
        if (isNamed(node, u"gml:poslist")) {
            const int dim = tupleSize(node);
            double xy[2] = {0, 0};
            int k = 0;
            forEachNumberText(node->Text(), [&](QStringView item) {
                if (k < 2) xy[k] = strings_strToFloatDef(item, 0);
                if (++k == dim) {
                    append(xy[0], xy[1]);
                    k = 0;
                }
            });
            return;
        }
        if (isNamed(node, u"gml:ring") && !m_points.empty()) ++m_part;
        if (isNamed(node, u"gml:arc")) m_arcIndex = qint64(m_points.size()) + 1;
        for (const TDefTreeNode* child : node->Children())
            walk(child);
    }

private:
    void append(double x, double y)
    {
        const bool arc = qint64(m_points.size()) == m_arcIndex;
        m_points.push_back(TPnt{x, y, 0, arc, -1, m_part});
    }

    void readFeature(const TDefTreeNode* feature, int layerIndex, const QString& type)
    {
        const int savedLayer = m_layer;
        const QString savedType = m_type;
        m_layer = layerIndex;
        m_type = type;

        TLayer& layer = m_geoSet.aLayers[size_t(layerIndex)];
        const int elem = geoData_addElement(m_geoSet, layerIndex, false, 100);
        m_points.clear();
        m_part = 0;
        m_arcIndex = -1;

        const auto columns = columnIndexOf(layerIndex);
        std::vector<QString> values(layer.aColumns.size());
        const int idColumn = columns->value(QStringLiteral("id"), -1);
        if (idColumn >= 0) values[size_t(idColumn)] = feature->Attributes().value(u"gml:id");
        for (const TDefTreeNode* c : feature->Children()) {
            forEachAttribute(c, [&](const QString& path, const QString& text) {
                const int col = columns->value(text_lowerAZ(path), -1);
                if (col >= 0 && size_t(col) < values.size()) values[size_t(col)] = text;
            });
            walk(c);
        }
        QString line;
        for (const QString& v : values) {
            line += geoData_encodeValue(v);
            line += u'#';
        }
        m_geoSet.aLayers[size_t(layerIndex)].aElements[size_t(elem)].sColumnValues = line;
        formatPoints_appendElementPoints(m_geoSet, layerIndex, elem, m_points);
        m_points.clear();

        const int count = m_geoSet.aLayers[size_t(layerIndex)].elementCount;
        if (++m_features % 1000 == 0) {
            debugMessage_setProgressPosition(int(std::min<qint64>(m_features, INT_MAX)));
            debugMessage_setProgressText(language_fmtLoadStr(608, {m_geoSet.aLayers[size_t(layerIndex)].layerName, count},
                                                             QStringLiteral("Ebene %s: %d Objekte")));
        }
        m_layer = savedLayer;
        m_type = savedType;
    }

    // The column names of a layer folded A to Z -> index (built once per layer).
    const QHash<QString, int>* columnIndexOf(int layerIndex)
    {
        auto it = m_columns.find(layerIndex);
        if (it == m_columns.end()) {
            QHash<QString, int> index;
            const TLayer& layer = m_geoSet.aLayers[size_t(layerIndex)];
            for (size_t c = 0; c < layer.aColumns.size(); ++c) {
                const QString key = text_lowerAZ(layer.aColumns[c].name);
                if (!index.contains(key)) index.insert(key, int(c));
            }
            it = m_columns.insert(layerIndex, index);
        }
        return &it.value();
    }

    TGeoSet& m_geoSet;
    QHash<QString, int> m_layerOfType;  // lower-cased type -> layer index
    QHash<int, QHash<QString, int>> m_columns;
    int m_layer = -1;  // layer of the feature being read, -1 outside features
    QString m_type;
    TPntArray m_points;
    int m_part = 0;
    qint64 m_arcIndex = -1;
    qint64 m_features = 0;
};

// Columns, element and point room of a layer from its scanned type. False when the file has no such
// type.
bool prepareLayer(TGeoSet& geoSet, int layerIndex)
{
    TLayer& layer = geoSet.aLayers[size_t(layerIndex)];
    const int t = g_typeIndex.value(text_lowerAZ(layer.tableName), -1);
    if (t < 0) return false;
    const TAlkisLayer& type = g_layers[size_t(t)];
    layer.isInvalidData = false;
    layer.aColumns.clear();
    for (const QString& name : type.slColumns) {
        TColumn column;
        column.name = name;
        layer.aColumns.push_back(std::move(column));
    }
    layer.aElements.reserve(layer.aElements.size() + size_t(type.elemCount) + 1);
    geoData_growPoints(geoSet, layerIndex, int(std::min<qint64>(type.coordCount, INT_MAX / 2)));
    return true;
}

// Point layer when single points outnumber the others, else line or polygon by open against closed.
void classifyLayer(TGeoSet& geoSet, int layerIndex)
{
    TLayer& layer = geoSet.aLayers[size_t(layerIndex)];
    int single = 0;
    int closed = 0;
    int open = 0;
    for (int e = 0; e < layer.elementCount; ++e) {
        const TElement& element = layer.aElements[size_t(e)];
        const int s = element.startPointIndex;
        const int t = element.endPointIndex;
        if (s < 0 || t < s || size_t(t) >= layer.aPoints.size()) continue;
        if (s == t) {
            ++single;
            continue;
        }
        // Closed when every part ends where it starts: a polygon with holes is closed as well.
        bool isClosed = true;
        for (int first = s; first <= t && isClosed;) {
            int last = first;
            while (last < t && layer.aPoints[size_t(last + 1)].seqIndex == layer.aPoints[size_t(first)].seqIndex)
                ++last;
            const TPnt& a = layer.aPoints[size_t(first)];
            const TPnt& b = layer.aPoints[size_t(last)];
            isClosed = std::hypot(a.x - b.x, a.y - b.y) < 0.001;
            first = last + 1;
        }
        if (isClosed)
            ++closed;
        else
            ++open;
    }
    if (closed + open < single)
        layer.graphicType = gtPoint;
    else if (closed < open)
        layer.graphicType = gtLine;
    else if (open < closed)
        layer.graphicType = gtShape;
}

bool isValidUtf8(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    Q_UNUSED(text);
    return !decoder.hasError();
}

// Shows and traces a parse failure; what was built before it stays in the tree.
void reportParseError(const QString& fileName, const QString& message)
{
    debugMessage_writeError(kModule, QStringLiteral("ALKIS file %1: %2; the part read before is loaded").arg(fileName, message));
    windowsDialogs_showMessage(QStringLiteral("Can not read xml: ") + message);
}

// Parses the file into a new tree below a root named "Alkis".
void readTree(const QString& existing, const QString& fileName)
{
    g_tree = std::make_unique<TDefTreeNode>(true);
    g_tree->setName(QStringLiteral("Alkis"));
    TDefTreeNode* root = g_tree.get();
    TDefReaderXml reader(false, true);

    QFile file(existing);
    if (!file.open(QIODevice::ReadOnly)) {
        reportParseError(fileName, file.errorString());
        return;
    }
    QByteArray head = file.read(4096);
    const qsizetype lineEnd = head.indexOf('\n');
    const QByteArray firstLine = lineEnd >= 0 ? head.left(lineEnd) : head;
    const qsizetype declaration = firstLine.indexOf("<?xml");
    const bool utf8Bom = head.startsWith("\xEF\xBB\xBF");
    file.close();
    // The parser's own file reading takes a declaration "<?xml " at the start, behind a UTF-8 mark.
    const bool declarationFirst = (declaration == 0 || (utf8Bom && declaration == 3))
                                  && firstLine.mid(declaration, 6) == "<?xml " ;
    if (declarationFirst) {
        // The usual file: streamed through the parser without a copy of its text.
        reader.ParseFile(existing, root);
        if (!reader.FailedDocuments().isEmpty()) {
            QString message = reader.FailedDocuments()[0];
            const QString prefix = existing + QStringLiteral(": ");
            if (message.startsWith(prefix)) message = message.mid(prefix.size());
            reportParseError(fileName, message);
        }
        return;
    }
    // Something in front of the declaration (or none at all): the text is read, cut to start at the
    // declaration, and parsed.
    QString text;
    {
        QByteArray bytes;
        try {
            bytes = text_readFileBytes(existing);
        } catch (const EFileError& e) {
            reportParseError(fileName, e.message());
            return;
        }
        if (bytes.startsWith("\xEF\xBB\xBF") || bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF"))
            text = text_decodeWithBom(bytes);
        else if (isValidUtf8(bytes))
            text = QString::fromUtf8(bytes);
        else
            text = ansi_decode(bytes);
    }
    qsizetype firstEnd = text.indexOf(u'\n');
    if (firstEnd < 0) firstEnd = text.size();
    const qsizetype at = QStringView(text).first(firstEnd).indexOf(u"<?xml");
    if (at > 0) text.remove(0, at);
    try {
        reader.ParseText(text, root);
    } catch (const EXmlParseError& e) {
        reportParseError(fileName, e.message());
    } catch (const std::exception& e) {
        reportParseError(fileName, defTree_exceptionMessage(e));
    }
}

} // namespace

const std::vector<TAlkisLayer>& datasourceXmlAlkis_layers() { return g_layers; }

void datasourceXmlAlkis_clear()
{
    g_tree.reset();
    g_fileName.clear();
    g_layers.clear();
    g_columnIndex.clear();
    g_typeIndex.clear();
    g_allTypesScanned = true;
    g_columnLimit.reset();
}

bool datasourceXmlAlkis_isAlkisFile(const QString& fileName)
{
    return datasourceXmlAlkis_isAlkisProbe(FileProbe::read(fileName));
}

bool datasourceXmlAlkis_isAlkisProbe(const FileProbe& probe)
{
    try {
        if (text_lowerAZ(fileFunc_extractFileExt(probe.fileName)) != u".xml") return false;
        for (const QByteArray& line : probe.firstLines(100))
            if (line.toLower().contains("<ax_")) return true;
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

void datasourceXmlAlkis_loadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName)
{
    ReaderOpening open(geoSet, layerIndex, fileName);
    windowsFunc_processMessages();
    try {
        if (!open.hasLayer()) return;
        const TLayer* target = layerIndex >= 0 ? geoData_layer(geoSet, layerIndex) : nullptr;
        const QString dataFile = open.dataFile();
        const QString targetType = target ? text_lowerAZ(target->tableName) : QString();
        // A reload reads the file again when the scan of the last read left its type out.
        const bool reread = layerIndex < 0 || !g_tree || !text_sameText(dataFile, g_fileName) ||
                            (!g_allTypesScanned && !g_typeIndex.contains(targetType));
        GeoLayerBudget budget(dataFile);
        // A reload makes no layers: what the types beyond the budget lost is told by the whole-file load.
        if (layerIndex >= 0) budget.dismiss();
        if (reread) {
            datasourceXmlAlkis_clear();
            const QString& existing = open.existing();
            if (!existing.isEmpty()) {
                g_fileName = dataFile;
                open.showFileText();
                QElapsedTimer timer;
                timer.start();
                readTree(existing, dataFile);
                const qint64 parseMs = timer.restart();
                windowsFunc_processMessages();
                g_columnLimit = std::make_unique<TColumnLimit>(dataFile);
                ScanBudget scan{budget, targetType};
                scanStructure(g_tree.get(), -1, scan);
                debugMessage_write(kModule, 2, QStringLiteral("ALKIS file %1: parsed in %2 ms, %3 feature types "
                                                              "scanned in %4 ms")
                                                   .arg(dataFile)
                                                   .arg(parseMs)
                                                   .arg(g_layers.size())
                                                   .arg(timer.elapsed()));
            } else {
                debugMessage_write(kModule, 1, QStringLiteral("ALKIS file %1 not found").arg(dataFile));
            }
        }
        if (!g_fileName.isEmpty() && g_tree) {
            QHash<QString, int> layerOfType;
            std::vector<int> layers;
            if (layerIndex < 0) {
                for (const TAlkisLayer& type : g_layers) {
                    const int l = geoData_addLayer(geoSet);
                    TLayer& layer = geoSet.aLayers[size_t(l)];
                    layer.layerName = type.tablename;
                    layer.tableName = type.tablename;
                    layer.dataFilename = dataFile;
                    layer.graphicType = gtPoint;
                    layers.push_back(l);
                }
            } else {
                layers.push_back(layerIndex);
            }
            for (int l : layers)
                if (prepareLayer(geoSet, l)) layerOfType.insert(text_lowerAZ(geoSet.aLayers[size_t(l)].tableName), l);
            QElapsedTimer timer;
            timer.start();
            FeatureReader reader(geoSet, layerOfType);
            reader.walk(g_tree.get());
            debugMessage_write(kModule, 2, QStringLiteral("ALKIS file %1: %2 layers filled in %3 ms")
                                               .arg(dataFile)
                                               .arg(layers.size())
                                               .arg(timer.elapsed()));
            budget.report(kModule);
            if (layerIndex < 0 && g_columnLimit) g_columnLimit->report(kModule);
            for (int l : layers) {
                classifyLayer(geoSet, l);
                geoData_processDataAfterLoad(geoSet, l, -1, -1);
                const TLayer& layer = geoSet.aLayers[size_t(l)];
                debugMessage_write(kModule, 2, language_fmtLoadStr(608, {layer.layerName, layer.elementCount},
                                                                   QStringLiteral("Ebene %s: %d Objekte")));
            }
        }
    } catch (const std::exception& e) {
        debugMessage_writeError(kModule, QStringLiteral("ALKIS file %1: %2; the load ends here")
                                             .arg(fileName, defTree_exceptionMessage(e)));
    }
}
