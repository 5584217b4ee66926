// Reading INTERLIS 2 transfers into layers: the part files of the split are parsed one by one into a
// definition tree, and each object becomes an element of the layer of its class.

#include "interlis/datasourceinterlis2.h"
#include "interlis/datasourceinterlis2_internal.h"

#include "foundation/ansi.h"
#include "foundation/debugmessages.h"
#include "foundation/filefunc.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "foundation/windowsfunc.h"
#include "geodata/postload.h"
#include "interlis/defreaderxml.h"
#include "interlis/xmlparser.h"
#include "platform/saxreader.h"

#include <QFile>
#include <QHash>

#include <cmath>
#include <limits>

using namespace interlis2_internal;

namespace {

constexpr int kMaxValueLength = 1000;
constexpr int kMaxVisitsPerObject = 5000;
constexpr int kMaxDepth = 1000;
constexpr int kElementGrowBy = 10000;

std::unique_ptr<TDefTreeNode> s_tree;
const TDefTreeNode* s_dataSection = nullptr;
QString s_lastFileName;

// The definition reader with the streaming file parse open to this reader (part files need not
// start with an XML declaration).
class TPartReader final : public TDefReaderXml {
public:
    TPartReader() : TDefReaderXml(false, true) {}
    void parsePart(const QString& fileName, TDefTreeNode*& root) { ParseFileContent(fileName, root); }
};

// Follows a parse that failed: how deep the elements open at the error were nested (the root element
// is 1), and the line of the error.
class OpenDepthProbe final : public SaxContentHandler, public SaxErrorHandler {
public:
    int depth = 0;
    int depthAtError = -1;
    int errorLine = -1;
    void startElement(const QString&, const SaxAttributes&) override { ++depth; }
    void endElement(const QString&) override { --depth; }
    void characters(const QString&) override {}
    void fatalError(const SaxLocator& locator, const QString&, int) override
    {
        if (depthAtError < 0) {
            depthAtError = depth;
            errorLine = locator.lineNumber();
        }
    }
};

bool isValidUtf8File(const QString& fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) return false;
    QByteArray all = f.readAll();
    return QString::fromUtf8(all).toUtf8() == all;
}

struct ErrorPoint {
    int depth = -1;
    int line = -1;
};

ErrorPoint probeError(const QString& fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray head = f.read(3);
    f.close();
    const QString encoding = (head.startsWith("\xEF\xBB\xBF") || isValidUtf8File(fileName))
                                 ? QStringLiteral("UTF-8")
                                 : QStringLiteral("windows-1252");
    OpenDepthProbe probe;
    SaxReader reader;
    reader.setContentHandler(&probe);
    reader.setErrorHandler(&probe);
    try {
        reader.parseFile(fileName, encoding);
    } catch (const SaxError& e) {
        if (probe.depthAtError < 0) {
            probe.depthAtError = probe.depth;
            probe.errorLine = e.line();
        }
    } catch (...) {
        return {};
    }
    return {probe.depthAtError, probe.errorLine};
}

TDefTreeNode* lastChild(const TDefTreeNode* n)
{
    return (n && !n->getChildren().isEmpty()) ? n->getChildren().last() : nullptr;
}

TDefTreeNode* childNamed(TDefTreeNode* node, QStringView name)
{
    return const_cast<TDefTreeNode*>(firstChild(node, name));
}

// After a parse error inside an object, that object is incomplete: it is dropped. Returns the line
// after which the objects of the file can be read again (the start line of the dropped object, or
// the line of the error when no object was open), -1 when that is not known.
int dropUnfinishedObject(TDefTreeNode* root, const QString& fileName)
{
    // TRANSFER 1, DATASECTION 2, basket 3, object 4.
    const ErrorPoint error = probeError(fileName);
    if (error.depth < 4) return error.line;
    const TDefTreeNode* transfer = lastChild(root);
    const TDefTreeNode* data = lastChild(transfer);
    if (!transfer || !data || !text_sameText(transfer->Name(), u"TRANSFER") || !text_sameText(data->Name(), u"DATASECTION"))
        return error.line;
    TDefTreeNode* basket = lastChild(data);
    TDefTreeNode* object = lastChild(basket);
    if (!object) return error.line;
    debugMessage_write(kModule, 1, QStringLiteral("Incomplete object not read: ") + object->Name() + u' '
                                       + object->Attributes().value(u"TID"));
    const int line = object->LineNumber();
    basket->Remove(object);
    return line > 0 ? line : error.line;
}

// Moves the objects of a tree parsed from one object of a part into the tree of the part.
void adoptObjects(TDefTreeNode* root, TDefTreeNode* piece)
{
    TDefTreeNode* srcTransfer = childNamed(piece, u"TRANSFER");
    if (!srcTransfer) return;
    TDefTreeNode* dstTransfer = childNamed(root, u"TRANSFER");
    if (!dstTransfer) {
        piece->Extract(srcTransfer);
        root->AddChild(srcTransfer);
        return;
    }
    TDefTreeNode* srcData = childNamed(srcTransfer, u"DATASECTION");
    if (!srcData) return;
    TDefTreeNode* dstData = childNamed(dstTransfer, u"DATASECTION");
    if (!dstData) {
        srcTransfer->Extract(srcData);
        dstTransfer->AddChild(srcData);
        return;
    }
    TDefTreeNode* srcBasket = lastChild(srcData);
    if (!srcBasket) return;
    TDefTreeNode* dstBasket = lastChild(dstData);
    if (!dstBasket) {
        srcData->Extract(srcBasket);
        dstData->AddChild(srcBasket);
        return;
    }
    while (!srcBasket->getChildren().isEmpty()) {
        TDefTreeNode* object = srcBasket->getChildren().first();
        srcBasket->Extract(object);
        dstBasket->AddChild(object);
    }
}

// Reads on after a parse error in a part file of the split: from the first object start after
// afterLine, every object is parsed on its own, between the part's own start and end lines, and
// added to the tree; an object that is not well-formed is left out and named in the trace. Returns
// the number of objects left out.
int readObjectsAfterError(TDefTreeNode* root, const QString& fileName, int afterLine)
{
    QFile file(fileName);
    if (afterLine < 0 || !file.open(QIODevice::ReadOnly)) return 0;
    QByteArray prologue, line, tag, tid;
    QByteArray basketTag, rootTag;
    bool hasBid, hasTid, selfClosing;
    int lineNo = 0;
    // The lines before the first object: declaration, TRANSFER start tag, data section, basket.
    for (;;) {
        if (file.atEnd()) return 0;
        line = file.readLine();
        ++lineNo;
        const QByteArray bare = line.endsWith("\r\n") ? line.chopped(2) : line.endsWith('\n') ? line.chopped(1) : line;
        if (parseLeadingStartTag(bare, tag, hasBid, hasTid, selfClosing)) {
            if (hasTid) break;
            if (rootTag.isEmpty()) rootTag = tag;
            if (hasBid) basketTag = tag;
        }
        prologue += line;
    }
    if (rootTag.isEmpty() || basketTag.isEmpty()) return 0;
    const QByteArray trailer = "    </" + basketTag + ">\r\n  </DATASECTION>\r\n</" + rootTag + ">\r\n";
    const qint64 objectsEnd = file.size() - trailer.size();

    int lost = 0;
    QByteArray chunk;
    QByteArray chunkTag, chunkTid;
    auto readChunk = [&]() {
        if (chunk.isEmpty()) return;
        TDefReaderXml xml(false, true);
        auto piece = std::make_unique<TDefTreeNode>(true);
        piece->setName(QStringLiteral("Interlis2"));
        TDefTreeNode* pieceRoot = piece.get();
        try {
            xml.ParseText(QString::fromUtf8(prologue + chunk + trailer), pieceRoot);
            adoptObjects(root, pieceRoot);
        } catch (const std::exception& e) {
            ++lost;
            QString why = defTree_exceptionMessage(e);
            const qsizetype nl = why.indexOf(u'\n');
            if (nl >= 0) why = why.mid(nl + 1);
            debugMessage_write(kModule, 0, QStringLiteral("Object not read, it is not well-formed: %1 TID \"%2\": %3")
                                               .arg(QString::fromUtf8(chunkTag), QString::fromUtf8(chunkTid), why));
        }
        chunk.clear();
    };
    // line holds the first object start line of the file.
    for (;;) {
        const QByteArray bare = line.endsWith("\r\n") ? line.chopped(2) : line.endsWith('\n') ? line.chopped(1) : line;
        const bool objectStart =
            parseLeadingStartTag(bare, tag, hasBid, hasTid, selfClosing, &tid) && hasTid;
        if (lineNo > afterLine) {
            if (objectStart) {
                readChunk();
                chunkTag = tag;
                chunkTid = tid;
                chunk = line;
            } else if (!chunk.isEmpty()) {
                chunk += line;
            }
        }
        if (file.atEnd() || file.pos() >= objectsEnd) break;
        line = file.readLine();
        ++lineNo;
    }
    readChunk();
    return lost;
}

QString withoutFirstSegment(const QString& tag)
{
    const qsizetype dot = tag.indexOf(u'.');
    return dot >= 0 ? tag.mid(dot + 1) : tag;
}

bool isNamed(const TDefTreeNode* n, QStringView name) { return text_sameText(n->Name(), name); }

// Shows an error to the user; errors (when given) records that one was shown.
void showUserError(const QString& text, bool* errors)
{
    if (errors) *errors = true;
    debugMessage_write(kModule, 0, text);
    debugMessage_showUserMessage(text);
}

// The layers of a load by A-Z folded table name: the first layer at or after the first new layer of
// the load with that name. Layers are taken in as they are added.
class LayerNameIndex {
public:
    int find(const TGeoSet& gs, const QString& tableName, int firstNewLayer)
    {
        if (firstNewLayer != m_first || int(gs.aLayers.size()) < m_covered) {
            m_first = firstNewLayer;
            m_covered = std::max(firstNewLayer, 0);
            m_byName.clear();
        }
        for (; m_covered < int(gs.aLayers.size()); ++m_covered) {
            const QString key = text_lowerAZ(gs.aLayers[size_t(m_covered)].tableName);
            if (!m_byName.contains(key)) m_byName.insert(key, m_covered);
        }
        if (tableName != m_lastName) {
            m_lastName = tableName;
            m_lastFolded = text_lowerAZ(tableName);
        }
        return m_byName.value(m_lastFolded, -1);
    }

private:
    int m_first = -1;
    int m_covered = 0;
    QHash<QString, int> m_byName;
    QString m_lastName;
    QString m_lastFolded;
};

// The state of one load, handed to the read of each of its part files. A read within a load leaves
// post-processing to the end of the load, and reads a part file that is not well-formed on object by
// object after the error.
struct LoadContext {
    // The first layer the load made: a class met again in a later part fills the layer made for it.
    int firstNewLayer = -1;
    // The layers of the load by folded name.
    LayerNameIndex* layers = nullptr;
    // The import configuration was looked for with the model of the transfer already (a part file,
    // in the temporary folder, has none of its own).
    bool configSearched = false;
    // Set when a read reported an error to the user.
    bool hadErrors = false;
};

// ---- the working state of one file read -----------------------------------------------------------

struct LayerColumns {
    QHash<QString, int> byName;  // A-Z folded name -> column
};

struct ObjectState {
    int elem = -1;
    int pnt = 0;
    int geom = 0;
    int rawPart = 0;
    int pointsStored = 0;
    int visits = 0;
    bool cut = false;
    std::vector<QString> values;
    int maxSet = -1;
};

class FileReader {
public:
    FileReader(TGeoSet& geoSet, const QHash<QString, QString>& bag) : m_gs(geoSet), m_bag(bag) {}

    int columnIndex(int layer, const QString& name)
    {
        LayerColumns& cols = columns(layer);
        return cols.byName.value(text_lowerAZ(name), -1);
    }

    void addColumn(int layer, const QString& name, const QString& colType)
    {
        if (name.isEmpty()) return;
        LayerColumns& cols = columns(layer);
        const QString key = text_lowerAZ(name);
        if (cols.byName.contains(key)) return;
        TLayer& l = m_gs.aLayers[size_t(layer)];
        TColumn c;
        c.name = name;
        c.colType = colType;
        l.aColumns.push_back(std::move(c));
        cols.byName.insert(key, int(l.aColumns.size()) - 1);
    }

    QString bagEntry(int layer, const QString& nodeName) const
    {
        if (m_bag.isEmpty()) return QString();
        return m_bag.value(text_lowerAZ(m_gs.aLayers[size_t(layer)].tableName + u':' + nodeName));
    }

    void addColumns(int layer, const TDefTreeNode* node, const QString& prefix, int depth)
    {
        if (!node || depth > kMaxDepth) return;
        const TStringList& atts = node->Attributes();
        for (qsizetype i = 0; i < atts.count(); ++i) {
            const QString attName = atts.name(i);
            addColumn(layer, prefix + attName,
                      text_sameText(attName, u"ref") ? QStringLiteral("reference") : QString());
        }
        const QString bag = bagEntry(layer, prefix);
        const QString bagName = bag.section(u':', 0, 0);
        for (const TDefTreeNode* c : node->getChildren()) {
            if (!c || c->Text().isEmpty()) continue;
            if (bag.isEmpty())
                addColumn(layer, c->Name(), QString());
            else if (text_lowerAZ(c->Name()) == bagName)
                addColumn(layer, c->Text(), QString());
        }
        for (const TDefTreeNode* c : node->getChildren())
            if (c && !isNamed(c, u"COORD") && !isNamed(c, u"ARC")) addColumns(layer, c, c->Name(), depth + 1);
    }

    void setValue(ObjectState& st, int col, const QString& value)
    {
        if (col < 0) return;
        if (size_t(col) >= st.values.size()) st.values.resize(size_t(col) + 1);
        st.values[size_t(col)] = value;
        st.maxSet = std::max(st.maxSet, col);
    }

    bool storePoint(int layer, ObjectState& st, double x, double y, double z, bool arc)
    {
        TLayer& l = m_gs.aLayers[size_t(layer)];
        if (st.pnt < 0 || size_t(st.pnt) >= l.aPoints.size()) return false;
        TElement& e = l.aElements[size_t(st.elem)];
        TPnt& p = l.aPoints[size_t(st.pnt)];
        p.x = x;
        p.y = y;
        p.z = z;
        p.isArcPnt = arc;
        p.elemIndex = st.elem;
        p.seqIndex = st.rawPart;
        if (st.pointsStored == 0 || e.startPointIndex < 0) e.startPointIndex = st.pnt;
        e.endPointIndex = st.pnt;
        ++st.pnt;
        ++st.pointsStored;
        return true;
    }

    int freeSlots(int layer, const ObjectState& st) const
    {
        const TLayer& l = m_gs.aLayers[size_t(layer)];
        return int(qint64(l.aPoints.size()) - st.pnt);
    }

    static bool childNumber(const TDefTreeNode* c, QStringView name, double& v)
    {
        return c && isNamed(c, name) && strings_tryStrToFloat(c->Text(), v);
    }

    void readCoord(int layer, ObjectState& st, const TDefTreeNode* node)
    {
        st.geom = std::max(st.geom, 1);
        const TDefTreeNodeList& ch = node->getChildren();
        if (ch.size() < 2) return;
        double x, y, z = std::numeric_limits<double>::quiet_NaN();
        if (!childNumber(ch[0], u"C1", x) || !childNumber(ch[1], u"C2", y)) return;
        if (ch.size() >= 3 && ch[2] && isNamed(ch[2], u"C3") && !strings_tryStrToFloat(ch[2]->Text(), z)) return;
        storePoint(layer, st, x, y, z, false);
    }

    void readArc(int layer, ObjectState& st, const TDefTreeNode* node)
    {
        const TDefTreeNodeList& ch = node->getChildren();
        if (ch.size() < 4 || freeSlots(layer, st) < 2) return;
        double x, y, ax, ay;
        if (!childNumber(ch[0], u"C1", x) || !childNumber(ch[1], u"C2", y) || !childNumber(ch[2], u"A1", ax)
            || !childNumber(ch[3], u"A2", ay))
            return;
        storePoint(layer, st, ax, ay, 0, true);
        storePoint(layer, st, x, y, 0, false);
    }

    void readP(int layer, ObjectState& st, const TDefTreeNode* node)
    {
        if (freeSlots(layer, st) < 2) return;
        const TStringList& a = node->Attributes();
        double x, y, ax, ay;
        const qsizetype ic1 = a.indexOfName(u"c1"), ic2 = a.indexOfName(u"c2");
        if (ic1 < 0 || ic2 < 0) return;
        if (!strings_tryStrToFloat(a.valueFromIndex(ic1), x) || !strings_tryStrToFloat(a.valueFromIndex(ic2), y)) return;
        const qsizetype ia1 = a.indexOfName(u"a1"), ia2 = a.indexOfName(u"a2");
        if (ia1 >= 0 && ia2 >= 0) {
            if (!strings_tryStrToFloat(a.valueFromIndex(ia1), ax) || !strings_tryStrToFloat(a.valueFromIndex(ia2), ay))
                return;
            storePoint(layer, st, ax, ay, 0, true);
        }
        storePoint(layer, st, x, y, 0, false);
    }

    void readObject(int layer, ObjectState& st, const QString& prefix, const TDefTreeNode* node, int depth)
    {
        ++st.visits;
        const TStringList& atts = node->Attributes();
        for (qsizetype i = 0; i < atts.count(); ++i) {
            const int col = columnIndex(layer, prefix + atts.name(i));
            if (col >= 0) setValue(st, col, atts.valueFromIndex(i).left(kMaxValueLength));
        }
        if (isNamed(node, u"POLYLINE")) {
            st.geom = std::max(st.geom, 2);
            if (st.pointsStored > 0) ++st.rawPart;
        } else if (isNamed(node, u"SURFACE") || isNamed(node, u"AREA")) {
            st.geom = std::max(st.geom, 3);
        }
        ++st.rawPart;

        const QString bag = bagEntry(layer, node->Name());
        if (!bag.isEmpty()) {
            const QString first = bag.section(u':', 0, 0);
            const QString second = bag.section(u':', 1);
            QString colName, value;
            for (const TDefTreeNode* c : node->getChildren()) {
                if (!c) continue;
                const QString n = text_lowerAZ(c->Name());
                if (n == first) colName = c->Text();
                if (n == second) value = c->Text();
            }
            if (!colName.isEmpty()) setValue(st, columnIndex(layer, colName), value);
            return;
        }
        for (const TDefTreeNode* c : node->getChildren()) {
            if (!c) continue;
            if (!c->Text().isEmpty()) setValue(st, columnIndex(layer, c->Name()), c->Text());
            if (isNamed(c, u"COORD")) {
                readCoord(layer, st, c);
                continue;
            }
            if (isNamed(c, u"ARC")) {
                readArc(layer, st, c);
                continue;
            }
            if (isNamed(c, u"P")) readP(layer, st, c);
            if (st.visits > kMaxVisitsPerObject - 1 || depth >= kMaxDepth) {
                st.cut = true;
                continue;
            }
            readObject(layer, st, c->Name(), c, depth + 1);
        }
    }

    // Reads one object into a new element of the layer.
    void readElement(int layer, const TDefTreeNode* object)
    {
        const int elem = geoData_addElement(m_gs, layer, false, kElementGrowBy);
        if (elem < 0) return;
        TLayer& l = m_gs.aLayers[size_t(layer)];
        ObjectState st;
        st.elem = elem;
        st.pnt = l.pointCount;
        st.values.reserve(l.aColumns.size());
        readObject(layer, st, QString(), object, 0);
        if (st.cut)
            debugMessage_write(kModule, 1, QStringLiteral("Object %1 %2 read only in part (more than %3 nodes).")
                                               .arg(object->Name(), object->Attributes().value(u"TID"))
                                               .arg(kMaxVisitsPerObject));
        TElement& e = l.aElements[size_t(elem)];
        QString text;
        qsizetype len = 0;
        for (int c = 0; c <= st.maxSet; ++c) len += st.values[size_t(c)].size() + 1;
        text.reserve(len + 16);
        for (int c = 0; c <= st.maxSet; ++c) {
            text += geoData_encodeValue(st.values[size_t(c)]);
            text += u'#';
        }
        e.sColumnValues = text;
        // Each POLYLINE, boundary or other structure forms its own part: 0, 1, 2, ...
        if (e.startPointIndex >= 0 && e.endPointIndex >= e.startPointIndex) {
            int raw = std::numeric_limits<int>::min(), seq = -1;
            for (int i = e.startPointIndex; i <= e.endPointIndex && size_t(i) < l.aPoints.size(); ++i) {
                TPnt& p = l.aPoints[size_t(i)];
                if (p.seqIndex != raw || seq < 0) {
                    raw = p.seqIndex;
                    ++seq;
                }
                p.seqIndex = seq;
            }
        }
        if (l.graphicType == 0) l.graphicType = st.geom;
        l.pointCount = st.pnt;
    }

private:
    LayerColumns& columns(int layer)
    {
        auto it = m_columns.find(layer);
        if (it == m_columns.end()) {
            it = m_columns.insert(layer, LayerColumns());
            const TLayer& l = m_gs.aLayers[size_t(layer)];
            for (size_t i = 0; i < l.aColumns.size(); ++i) {
                const QString key = text_lowerAZ(l.aColumns[i].name);
                if (!it->byName.contains(key)) it->byName.insert(key, int(i));
            }
        }
        return *it;
    }

    TGeoSet& m_gs;
    const QHash<QString, QString>& m_bag;
    QHash<int, LayerColumns> m_columns;
};

struct PrepareResult {
    const TDefTreeNode* dataSection = nullptr;
    int objectCount = 0;
    int first = -1;
    int last = -1;
    int basket = -1;
};

// Makes the layers of a part (layerIndex -1) and their columns, and grows the element and point
// arrays by the counts of the part.
PrepareResult prepareLayers(TGeoSet& gs, int layerIndex, const TDefTreeNode* root, FileReader& reader,
                            int firstNewLayer, LayerNameIndex& layers)
{
    PrepareResult r;
    const TDefTreeNode* transfer = firstChild(root, u"TRANSFER");
    if (!transfer) {
        debugMessage_write(kModule, 0, QStringLiteral("No TRANSFER structure found in interlis2 file."));
        return r;
    }
    const TDefTreeNode* data = firstChild(transfer, u"DATASECTION");
    if (!data) {
        debugMessage_write(kModule, 0, QStringLiteral("No DATASECTION structure found in interlis2 file."));
        return r;
    }
    r.dataSection = data;
    if (layerIndex < 0) {
        for (const TDefTreeNode* basket : data->getChildren()) {
            if (!basket) continue;
            for (const TDefTreeNode* object : basket->getChildren()) {
                if (!object) continue;
                const QString name = withoutFirstSegment(object->Name());
                if (layers.find(gs, name, firstNewLayer) >= 0) continue;
                const int l = geoData_addLayer(gs);
                TLayer& layer = gs.aLayers[size_t(l)];
                layer.tableName = name;
                layer.layerName = name;
                layer.dataFilename = s_lastFileName;
                layer.graphicType = 0;
                layer.isReadOnlyUserSet = true;
                layer.isReadOnlyData = true;
            }
        }
    }
    QHash<int, std::pair<qint64, qint64>> growth;  // layer -> (elements, points)
    int basketNo = -1;
    for (const TDefTreeNode* basket : data->getChildren()) {
        ++basketNo;
        if (!basket) continue;
        int objectNo = -1;
        for (const TDefTreeNode* object : basket->getChildren()) {
            ++objectNo;
            if (!object) continue;
            const QString name = withoutFirstSegment(object->Name());
            int target = -1;
            if (layerIndex >= 0) {
                if (text_sameText(gs.aLayers[size_t(layerIndex)].tableName, name)) {
                    target = layerIndex;
                    if (r.basket == -1) r.basket = basketNo;
                    else if (r.basket != basketNo) r.basket = -2;
                    if (r.basket == basketNo) {
                        if (r.first < 0) r.first = objectNo;
                        r.last = std::max(r.last, objectNo);
                    }
                    ++r.objectCount;
                }
            } else {
                target = layers.find(gs, name, firstNewLayer);
                ++r.objectCount;
            }
            if (target < 0) continue;
            auto& g = growth[target];
            ++g.first;
            g.second += datasourceInterlis2_countPoints(object);
            reader.addColumns(target, object, QString(), 0);
        }
    }
    for (auto it = growth.cbegin(); it != growth.cend(); ++it) {
        TLayer& l = gs.aLayers[size_t(it.key())];
        geoData_growPoints(gs, it.key(), int(std::min<qint64>(it.value().second, INT_MAX / 2)));
        const size_t want = size_t(std::max(l.elementCount, 0)) + size_t(it.value().first);
        if (l.aElements.size() < want) {
            const size_t old = l.aElements.size();
            l.aElements.resize(want);
            for (size_t k = std::max(old, size_t(std::max(l.elementCount, 0))); k < want; ++k)
                l.aElements[k].isDeleted = true;
        }
    }
    if (layerIndex >= 0) {
        gs.aLayers[size_t(layerIndex)].isReadOnlyUserSet = true;
        gs.aLayers[size_t(layerIndex)].isReadOnlyData = true;
    }
    return r;
}

void postProcess(TGeoSet& gs, int layerIndex, int countBefore, int lastLayer)
{
    if (layerIndex < 0) {
        for (int l = countBefore; l < int(gs.aLayers.size()); ++l) geoData_processDataAfterLoad(gs, l, -1, -1);
        datasourceInterlis2_refreshOriginLabels(gs, countBefore, lastLayer);
    } else if (layerIndex < int(gs.aLayers.size())) {
        geoData_processDataAfterLoad(gs, layerIndex, -1, -1);
        gs.aLayers[size_t(layerIndex)].isInvalidData = false;
        datasourceInterlis2_refreshOriginLabels(gs, layerIndex, layerIndex);
    }
}

QHash<QString, QString> readBagOfValues(const QString& importConfig)
{
    QHash<QString, QString> bag;
    if (importConfig.isEmpty()) return bag;
    TStringList lines;
    try {
        strings_loadAnsiTextFile(lines, importConfig);
    } catch (...) {
        return bag;
    }
    static const QString prefix = QStringLiteral("BAGOFVALUEEXTRACT:");
    for (const QString& line : lines) {
        if (!line.startsWith(prefix)) continue;
        const QString entry = text_lowerAZ(line.mid(prefix.size()));
        const qsizetype eq = entry.indexOf(u'=');
        if (eq < 0) continue;
        const QString key = entry.left(eq);
        if (!bag.contains(key)) bag.insert(key, entry.mid(eq + 1));
    }
    return bag;
}

} // namespace

const TDefTreeNode* datasourceInterlis2_tree() { return s_tree.get(); }
const TDefTreeNode* datasourceInterlis2_dataSection() { return s_dataSection; }
const QString& datasourceInterlis2_lastFileName() { return s_lastFileName; }

void datasourceInterlis2_freeTree()
{
    s_dataSection = nullptr;
    s_tree.reset();
}

void datasourceInterlis2_initialize()
{
    datasourceInterlis2_freeTree();
    s_lastFileName.clear();
    datasourceInterlis2_fileParts.clear();
    datasourceInterlis2_partLineLimit = 500000;
    datasourceInterlis2_setProgramFolder(QString());
}

int datasourceInterlis2_findLayer(const TGeoSet& geoSet, const QString& tableName, int startIndex)
{
    for (int i = std::max(startIndex, 0); i < int(geoSet.aLayers.size()); ++i)
        if (text_sameText(geoSet.aLayers[size_t(i)].tableName, tableName)) return i;
    return -1;
}

int datasourceInterlis2_countPoints(const TDefTreeNode* node)
{
    if (!node) return 0;
    qint64 count = 0;
    std::vector<const TDefTreeNode*> stack(node->getChildren().cbegin(), node->getChildren().cend());
    while (!stack.empty()) {
        const TDefTreeNode* n = stack.back();
        stack.pop_back();
        if (!n) continue;
        if (isNamed(n, u"COORD")) ++count;
        else if (isNamed(n, u"ARC") || isNamed(n, u"P")) count += 2;
        for (const TDefTreeNode* c : n->getChildren()) stack.push_back(c);
    }
    return int(std::min<qint64>(count, INT_MAX));
}

void datasourceInterlis2_refreshOriginLabels(TGeoSet& geoSet, int count, int last)
{
    try {
        for (int i = 0; i < count && i < int(geoSet.aLayers.size()); ++i) {
            const TLayer& l = geoSet.aLayers[size_t(i)];
            const QString ext = text_lowerAZ(fileFunc_extractFileExt(l.dataFilename));
            if ((ext != u".xml" && ext != u".xtf") || l.labelFormatString.isEmpty()) continue;
            const QString origin = strings_getListValue(text_lowerAZ(l.labelFormatString), u"origintable");
            if (origin.isEmpty()) continue;
            const int found = datasourceInterlis2_findLayer(geoSet, origin, count);
            if (found >= 0 && found <= last) geoData_updateElements(geoSet, i, -1, -1, false);
        }
    } catch (const std::exception& e) {
        debugMessage_write(kModule, 0, QStringLiteral("refreshOriginLabels: ") + defTree_exceptionMessage(e));
    }
}

void datasourceInterlis2_readLinesAnsi(TStringList& lines, const QString& fileName)
{
    lines.setText(ansi_readFile(fileName));
}

namespace {

// Reads one (part) file; load is the state of the load it belongs to, null for a file read alone.
int readFile(TGeoSet& geoSet, int layerIndex, const QString& fileName, const QString& displayName,
             const QString& importConfig, const QString& modelName, LoadContext* load)
{
    bool* errors = load ? &load->hadErrors : nullptr;
    LoadingScope loading;
    DecimalSeparatorScope separator(u'.');
    int lastLayer = -1;
    const int countBefore = int(geoSet.aLayers.size());
    if (layerIndex >= countBefore || layerIndex < -1) return -1;
    try {
        debugMessage_setProgressText(
            QStringLiteral("Read %1...").arg(displayName.isEmpty() ? fileFunc_extractFileName(fileName) : displayName));
        QHash<QString, QString> bag;
        FileReader reader(geoSet, bag);
        PrepareResult prep;
        const int firstNewLayer = load && load->firstNewLayer >= 0 ? load->firstNewLayer : countBefore;
        LayerNameIndex ownIndex;
        LayerNameIndex& layers = load && load->layers ? *load->layers : ownIndex;
        const bool reuse = layerIndex >= 0 && s_dataSection
                           && text_sameText(geoSet.aLayers[size_t(layerIndex)].dataFilename, s_lastFileName)
                           && text_sameText(s_lastFileName, fileName);
        if (reuse) {
            bag = readBagOfValues(importConfig);
            prep = prepareLayers(geoSet, layerIndex, s_tree.get(), reader, firstNewLayer, layers);
        } else {
            s_lastFileName = fileName;
            datasourceInterlis2_freeTree();
            if (!fileFunc_fileExists(fileName)) {
                debugMessage_write(kModule, 1, QStringLiteral("File not found: ") + fileName);
                return -1;
            }
            windowsFunc_processMessages(false);
            TDefTreeNode* root = new TDefTreeNode(true);
            root->setName(QStringLiteral("Interlis2"));
            s_tree.reset(root);
            {
                TPartReader xml;
                bool failed = false;
                try {
                    xml.parsePart(fileName, root);
                } catch (const EXmlParseError& e) {
                    showUserError(QStringLiteral("Can not read xml: ") + e.message(), errors);
                    failed = true;
                } catch (const std::exception& e) {
                    showUserError(QStringLiteral("Can not read xml: ") + defTree_exceptionMessage(e), errors);
                    failed = true;
                }
                if (failed) {
                    const int resumeAfter = dropUnfinishedObject(root, fileName);
                    // A part file of the split: the objects after the broken one are read as well.
                    if (load) {
                        const int lost = readObjectsAfterError(root, fileName, resumeAfter);
                        if (lost > 0)
                            showUserError(QStringLiteral("%1 more object(s) of %2 were not read because they are not "
                                                         "well-formed.")
                                              .arg(lost)
                                              .arg(displayName.isEmpty() ? fileFunc_extractFileName(fileName)
                                                                         : displayName),
                                          errors);
                    }
                }
            }
            QString model = modelName;
            QString config = importConfig;
            if (model.isEmpty()) model = datasourceInterlis2_getModelNameFromTree(root);
            if (config.isEmpty() && !model.isEmpty() && !(load && load->configSearched))
                config = datasourceInterlis2_findImportConfig(model, fileName);
            bag = readBagOfValues(config);
            windowsFunc_processMessages(false);
            prep = prepareLayers(geoSet, layerIndex, root, reader, firstNewLayer, layers);
            s_dataSection = prep.dataSection;
        }

        const TDefTreeNode* data = prep.dataSection;
        if (data) {
            debugMessage_setProgressMax(prep.objectCount);
            int position = 0;
            int progressLayer = -2;
            const TDefTreeNodeList& baskets = data->getChildren();
            const bool oneBasket = layerIndex >= 0 && prep.basket >= 0;
            for (int b = 0; b < int(baskets.size()); ++b) {
                if (oneBasket && b != prep.basket) continue;
                const TDefTreeNode* basket = baskets[b];
                if (!basket) continue;
                const TDefTreeNodeList& objects = basket->getChildren();
                int from = 0, to = int(objects.size()) - 1;
                if (oneBasket) {
                    from = std::max(prep.first, 0);
                    to = std::min(prep.last, to);
                }
                for (int o = from; o <= to; ++o) {
                    const TDefTreeNode* object = objects[o];
                    if (!object) continue;
                    const QString name = withoutFirstSegment(object->Name());
                    int target = -1;
                    if (layerIndex < 0)
                        target = layers.find(geoSet, name, firstNewLayer);
                    else if (text_sameText(geoSet.aLayers[size_t(layerIndex)].tableName, name))
                        target = layerIndex;
                    if (target >= 0) {
                        if (target != progressLayer) {
                            progressLayer = target;
                            debugMessage_setProgressText(
                                QStringLiteral("Read %1...").arg(geoSet.aLayers[size_t(target)].tableName));
                        }
                        reader.readElement(target, object);
                        lastLayer = target;
                    }
                    debugMessage_setProgressPosition(++position);
                }
            }
        }
        debugMessage_setProgressPosition(0);
        windowsFunc_processMessages(false);
        if (!load) postProcess(geoSet, layerIndex, countBefore, int(geoSet.aLayers.size()) - 1);
    } catch (const std::exception& e) {
        debugMessage_write(kModule, 0, QStringLiteral("Error reading XML file: ") + defTree_exceptionMessage(e));
        showUserError(QStringLiteral("Error reading XML file."), errors);
    } catch (...) {
        showUserError(QStringLiteral("Error reading XML file."), errors);
    }
    return lastLayer;
}

} // namespace

int datasourceInterlis2_readFile(TGeoSet& geoSet, int layerIndex, const QString& fileName,
                                 const QString& displayName, const QString& importConfig, const QString& modelName)
{
    return readFile(geoSet, layerIndex, fileName, displayName, importConfig, modelName, nullptr);
}

TInterlis2LoadStatus datasourceInterlis2_loadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName,
                                                   int ignored)
{
    (void)ignored;
    if (layerIndex < -1 || layerIndex >= int(geoSet.aLayers.size())) return ilsFailed;
    const QString transfer = layerIndex >= 0 ? geoSet.aLayers[size_t(layerIndex)].dataFilename : fileName;
    if (!fileFunc_fileExists(transfer)) {
        showUserError(QStringLiteral("Function \"datasourceInterlis2_splitItf\": Cannot open file: ") + transfer, nullptr);
        return ilsFailed;
    }
    const int countBefore = int(geoSet.aLayers.size());
    LayerNameIndex layerIndexOfLoad;
    LoadContext load;
    load.firstNewLayer = countBefore;
    load.layers = &layerIndexOfLoad;
    QString modelName = datasourceInterlis2_getModelName(transfer);
    QString importConfig = datasourceInterlis2_findImportConfig(modelName, transfer);
    const QString folder = fileFunc_getTempFolder();
    if (folder.isEmpty()) {
        showUserError(QStringLiteral("Function \"datasourceInterlis2_splitItf\": no temporary folder"), nullptr);
        return ilsFailed;
    }
    const QString filter = layerIndex >= 0 ? geoSet.aLayers[size_t(layerIndex)].tableName : QString();
    TInterlis2Split split = datasourceInterlis2_split(transfer, folder, filter, true);
    // The parts of the last split stay visible to callers, as after datasourceInterlis2_splitItf.
    datasourceInterlis2_fileParts = split.parts;
    const TStringList& files = split.files;
    const std::vector<TInterlisFilePart>& parts = split.parts;
    bool splitErrors = split.hadErrors;
    if (!split.noObjects.isEmpty()) {
        showUserError(split.noObjects, nullptr);
        splitErrors = true;
    }
    // Part files hold no header section: the model comes from the split when the first lines of the
    // transfer did not name it.
    if (modelName.isEmpty()) modelName = split.modelName;
    // Looked for once for the whole load, not once per part.
    if (importConfig.isEmpty() && !modelName.isEmpty())
        importConfig = datasourceInterlis2_findImportConfig(modelName, transfer);
    load.configSearched = true;

    struct RemoveFiles {
        const TStringList& files;
        ~RemoveFiles()
        {
            for (const QString& f : files) QFile::remove(f);
        }
    } removeFiles{files};
    int received = 0;
    // Each part file goes as soon as it has been read.
    auto readPart = [&](int target, const QString& file, const QString& table) {
        const int j = readFile(geoSet, target, file, table, importConfig, modelName, &load);
        QFile::remove(file);
        return j;
    };
    try {
        if (layerIndex < 0) {
            for (const TInterlisFilePart& part : parts) {
                const int j = readPart(-1, part.filename, part.table);
                if (j >= 0) ++received;
                for (int k = 1; k <= part.filePartCounter; ++k) {
                    const QString next = datasourceInterlis2_continuationName(part.filename, k);
                    if (readPart(j, next, part.table) >= 0) ++received;
                }
            }
            // Every layer this load made takes the transfer as its data file.
            for (int l = countBefore; l < int(geoSet.aLayers.size()); ++l)
                geoSet.aLayers[size_t(l)].dataFilename = transfer;
        } else {
            const QString table = geoSet.aLayers[size_t(layerIndex)].tableName;
            for (const TInterlisFilePart& part : parts) {
                if (!text_sameText(part.table, table) && !text_sameText(withoutFirstSegment(part.table), table)) continue;
                if (readPart(layerIndex, part.filename, part.table) >= 0) ++received;
                for (int k = 1; k <= part.filePartCounter; ++k) {
                    const QString next = datasourceInterlis2_continuationName(part.filename, k);
                    if (readPart(layerIndex, next, part.table) >= 0) ++received;
                }
                break;
            }
        }
        LoadingScope loading;
        DecimalSeparatorScope separator(u'.');
        postProcess(geoSet, layerIndex, countBefore, int(geoSet.aLayers.size()) - 1);
    } catch (const std::exception& e) {
        debugMessage_write(kModule, 0, QStringLiteral("Error reading XML file: ") + defTree_exceptionMessage(e));
        showUserError(QStringLiteral("Error reading XML file."), &load.hadErrors);
    }
    // The kept tree belongs to a part file that is gone now: it can never be read again.
    datasourceInterlis2_freeTree();
    const bool errors = splitErrors || load.hadErrors;
    if (!errors) return ilsOk;
    return received > 0 ? ilsPartial : ilsFailed;
}
