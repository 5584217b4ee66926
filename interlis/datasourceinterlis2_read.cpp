// Reading INTERLIS 2 transfers into layers: the part files of the split are parsed one by one into a
// compact tree (see datasourceinterlis2_parttree.h), and each object becomes an element of the layer
// of its class. The tree of a part is freed when the next part is parsed.

#include "interlis/datasourceinterlis2.h"
#include "interlis/datasourceinterlis2_internal.h"
#include "interlis/datasourceinterlis2_parttree.h"

#include "foundation/ansi.h"
#include "foundation/debugmessages.h"
#include "foundation/filefunc.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "foundation/windowsfunc.h"
#include "geodata/layerbudget.h"
#include "geodata/postload.h"
#include "platform/saxreader.h"
#include "platform/wholefile.h"

#include <QFile>
#include <QHash>
#include <QScopeGuard>

#include <cmath>
#include <deque>
#include <limits>
#include <optional>
#include <unordered_map>

using namespace interlis2_internal;

namespace {

constexpr int kMaxValueLength = 1000;
constexpr int kMaxVisitsPerObject = 5000;
constexpr int kMaxDepth = 1000;
constexpr int kElementGrowBy = 10000;
constexpr qint64 kHeadBytes = 64 * 1024;

// A part file that is not well-formed, with the message of the XML definition reader.
struct PartParseError {
    QString text;
    const QString& message() const { return text; }
};

// The tree of the last parsed part, its DATASECTION node (-1 when none) and, made when asked for,
// the same tree as a definition tree.
std::unique_ptr<PartTree> s_part;
int s_partDataSection = -1;
std::unique_ptr<TDefTreeNode> s_tree;
const TDefTreeNode* s_dataSection = nullptr;
QString s_lastFileName;

// The encoding a file is parsed in, decided as the XML definition reader decides it: a byte-order
// mark, else the declared encoding; a file that declares UTF-8, or nothing, is read as Windows-1252
// when it is not valid UTF-8. A read error throws EFileError with the file, the byte and the reason.
QString fileEncoding(PlatformFileStream& file)
{
    const QByteArray head = file.read(kHeadBytes);
    if (file.failed()) throw EFileError(file.failureText());
    if (head.startsWith("\xEF\xBB\xBF")) return QStringLiteral("UTF-8");
    if (head.startsWith("\xFF\xFE") || head.startsWith("\xFE\xFF")) return QStringLiteral("UTF-16");
    QByteArray declared;
    if (head.size() >= 6 && text_sameText(QString::fromLatin1(head.left(6)), u"<?xml ")) {
        qsizetype end = head.indexOf("?>");
        if (end < 0) end = head.size();
        const QByteArray decl = head.left(end);
        auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
        qsizetype at = decl.indexOf("encoding");
        if (at >= 0) {
            at += 8;
            while (at < decl.size() && blank(decl[at])) ++at;
            if (at < decl.size() && decl[at] == '=') {
                ++at;
                while (at < decl.size() && blank(decl[at])) ++at;
                if (at < decl.size() && (decl[at] == '"' || decl[at] == '\'')) {
                    const char quote = decl[at++];
                    const qsizetype close = decl.indexOf(quote, at);
                    if (close >= 0) declared = decl.mid(at, close - at).toLower();
                }
            }
        }
    }
    if (!declared.isEmpty() && declared != "utf-8" && declared != "utf8") return QStringLiteral("windows-1252");
    file.seek(0);
    bool invalid = false;
    // Valid UTF-8 as a whole: checked block by block, a sequence cut by a block end joins the next.
    QByteArray carry;
    for (;;) {
        QByteArray block = file.read(kHeadBytes);
        if (file.failed()) throw EFileError(file.failureText());
        if (block.isEmpty()) break;
        if (!carry.isEmpty()) block.prepend(carry);
        qsizetype keep = 0;
        // Keep back an incomplete sequence at the end of the block.
        for (qsizetype i = block.size() - 1; i >= 0 && i >= block.size() - 4; --i) {
            const uchar c = uchar(block[i]);
            if (c < 0x80) break;
            if (c >= 0xC0) {
                const int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
                if (block.size() - i < len) keep = block.size() - i;
                break;
            }
        }
        carry = block.right(keep);
        block.chop(keep);
        if (QString::fromUtf8(block).toUtf8() != block) {
            invalid = true;
            break;
        }
    }
    if (invalid || !carry.isEmpty()) {
        debugMessage_write(QStringLiteral("defReaderXml"), 2, file.fileName() + QStringLiteral(": not valid UTF-8, read as Windows-1252"));
        return QStringLiteral("windows-1252");
    }
    return QStringLiteral("UTF-8");
}

// The object dropped at a parse error, and the line after which the objects of the file can be read
// again (the start line of the dropped object, or the line of the error when no object was open; -1
// when that is not known).
struct DroppedObject {
    bool known = false;
    QString tag;
    QString tid;
    int resumeAfter = -1;
};

// After a parse error inside an object, that object is incomplete: it is dropped.
DroppedObject dropUnfinishedObject(PartTree& tree, const std::vector<int>& open, int errorLine)
{
    DroppedObject dropped;
    dropped.resumeAfter = errorLine;
    // TRANSFER 1, DATASECTION 2, basket 3, object 4.
    if (open.size() < 4) return dropped;
    if (!(tree.nameOf(open[0]).kind & kindTransfer) || !(tree.nameOf(open[1]).kind & kindDataSection)) return dropped;
    const int object = open[3];
    dropped.known = true;
    dropped.tag = tree.nameOf(object).name;
    dropped.tid = tree.attributeValue(object, u"TID").toString();
    debugMessage_write(kModule, 1, QStringLiteral("Incomplete object not read: ") + dropped.tag + u' ' + dropped.tid);
    const int line = tree.node(object).line;
    tree.removeLastNode(object);
    if (line > 0) dropped.resumeAfter = line;
    return dropped;
}

bool isMarkupBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Text of a transfer with the predefined entities and character references made characters; any
// other "&" stays as written (it is what made the object not well-formed).
QString decodedText(QByteArrayView bytes)
{
    const QString text = QString::fromUtf8(bytes);
    if (!text.contains(u'&')) return text;
    static const std::pair<QStringView, char16_t> named[] = {
        {u"&amp;", u'&'}, {u"&lt;", u'<'}, {u"&gt;", u'>'}, {u"&quot;", u'"'}, {u"&apos;", u'\''}};
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        if (text[i] != u'&') {
            out += text[i++];
            continue;
        }
        bool taken = false;
        for (const auto& [entity, c] : named) {
            if (QStringView(text).mid(i, entity.size()) == entity) {
                out += QChar(c);
                i += entity.size();
                taken = true;
                break;
            }
        }
        const qsizetype semicolon = text.indexOf(u';', i);
        if (!taken && semicolon > i + 2 && semicolon - i <= 10 && text[i + 1] == u'#') {
            const bool hex = text[i + 2] == u'x';
            bool ok = false;
            const uint code = QStringView(text).mid(i + (hex ? 3 : 2), semicolon - i - (hex ? 3 : 2)).toUInt(&ok, hex ? 16 : 10);
            if (ok && code > 0 && code <= 0x10FFFF) {
                const char32_t c = code;
                out += QString::fromUcs4(&c, 1);
                i = semicolon + 1;
                taken = true;
            }
        }
        if (!taken) out += text[i++];
    }
    return out;
}

// What can be read of the lines of an object that is not well-formed (the markup of the lines, one
// tag per line as the split writes them): the attributes of each start tag, quoted or not, and the
// text of an element that ends on its line, named as the columns of a layer would be.
class ObjectRemains {
public:
    bool isOpen() const { return m_open; }

    void begin(const QString& tag, const QString& tid, int partLine)
    {
        m_open = true;
        m_record = TInterlis2ObjectNotRead();
        m_tag = tag;
        m_record.tid = tid;
        m_partLine = partLine;
        m_first = true;
    }

    // The next line of the object (the first is its start tag).
    void add(QByteArrayView markup)
    {
        const bool objectLine = m_first;
        m_first = false;
        const char* p = markup.data();
        const char* e = p + markup.size();
        while (p < e && isMarkupBlank(*p)) ++p;
        if (p >= e || *p != '<' || p + 1 >= e || p[1] == '/' || p[1] == '!' || p[1] == '?') return;
        const char* n = ++p;
        while (p < e && !isMarkupBlank(*p) && *p != '>' && *p != '/') ++p;
        const QString name = QString::fromUtf8(n, p - n);
        if (name.isEmpty()) return;
        // Attributes, up to the end of the tag or of the line.
        for (;;) {
            while (p < e && isMarkupBlank(*p)) ++p;
            if (p >= e || *p == '>' || *p == '/') break;
            const char* an = p;
            while (p < e && !isMarkupBlank(*p) && *p != '=' && *p != '>' && *p != '/') ++p;
            const QString attribute = QString::fromUtf8(an, p - an);
            while (p < e && isMarkupBlank(*p)) ++p;
            if (p >= e || *p != '=') continue;
            ++p;
            while (p < e && isMarkupBlank(*p)) ++p;
            const char* v = p;
            if (p < e && (*p == '"' || *p == '\'')) {
                const char quote = *p++;
                v = p;
                while (p < e && *p != quote) ++p;
                if (p >= e) break;
                addValue(objectLine, name, attribute, QByteArrayView(v, p - v));
                ++p;
            } else {
                while (p < e && !isMarkupBlank(*p) && *p != '>' && !(*p == '/' && p + 1 < e && p[1] == '>')) ++p;
                addValue(objectLine, name, attribute, QByteArrayView(v, p - v));
            }
        }
        // The text of an element that ends on this line.
        if (objectLine || p >= e || *p != '>') return;
        const char* t = ++p;
        while (p < e && *p != '<') ++p;
        if (p + 1 < e && p[1] == '/' && p > t) m_record.values.append({name, decodedText(QByteArrayView(t, p - t))});
    }

    // The object with what was read of it (its line still of the part file).
    TInterlis2ObjectNotRead finish(int* partLine)
    {
        m_open = false;
        qsizetype dot = m_tag.indexOf(u'.');
        m_record.table = dot >= 0 ? m_tag.mid(dot + 1) : m_tag;
        *partLine = m_partLine;
        return std::move(m_record);
    }

private:
    void addValue(bool objectLine, const QString& element, const QString& attribute, QByteArrayView value)
    {
        if (attribute.isEmpty()) return;
        const QString text = decodedText(value);
        if (objectLine && attribute == u"TID" && m_record.tid.isEmpty()) m_record.tid = text;
        m_record.values.append({objectLine ? attribute : element + attribute, text});
    }

    bool m_open = false;
    bool m_first = false;
    QString m_tag;
    int m_partLine = 0;
    TInterlis2ObjectNotRead m_record;
};

// An object a part file left out, with the line of the part file it begins on (0 when not known).
struct PartObjectNotRead {
    TInterlis2ObjectNotRead object;
    int partLine = 0;
};

// The last child of node n, -1 when none.
int lastChildOf(const PartTree& t, int n) { return n < 0 ? -1 : t.node(n).lastChild; }

// Whether a tree parsed from one object of a part holds an object in its basket.
bool holdsObject(const PartTree& piece)
{
    const int transfer = piece.firstChildOfKind(0, kindTransfer);
    const int data = transfer < 0 ? -1 : piece.firstChildOfKind(transfer, kindDataSection);
    return lastChildOf(piece, lastChildOf(piece, data)) >= 0;
}

// Moves the objects of a tree parsed from one object of a part into the tree of the part.
void adoptObjects(PartTree& tree, const PartTree& piece)
{
    const int srcTransfer = piece.firstChildOfKind(0, kindTransfer);
    if (srcTransfer < 0) return;
    const int dstTransfer = tree.firstChildOfKind(0, kindTransfer);
    if (dstTransfer < 0) {
        tree.copySubtree(piece, srcTransfer, 0);
        return;
    }
    const int srcData = piece.firstChildOfKind(srcTransfer, kindDataSection);
    if (srcData < 0) return;
    const int dstData = tree.firstChildOfKind(dstTransfer, kindDataSection);
    if (dstData < 0) {
        tree.copySubtree(piece, srcData, dstTransfer);
        return;
    }
    const int srcBasket = lastChildOf(piece, srcData);
    if (srcBasket < 0) return;
    const int dstBasket = lastChildOf(tree, dstData);
    if (dstBasket < 0) {
        tree.copySubtree(piece, srcBasket, dstData);
        return;
    }
    for (int o = piece.node(srcBasket).firstChild; o >= 0; o = piece.node(o).next) tree.copySubtree(piece, o, dstBasket);
}

// Reads on after a parse error in a part file of the split: from the first object start after the
// line the dropped object begins on (dropped.resumeAfter), every object is parsed on its own, between
// the part's own start and end lines, and added to the tree; an object that is not well-formed is
// left out and named in the trace. Returns the number of objects left out after the dropped one.
// Every object left out, the dropped one first (or, when none was open at the error, one whose start
// tag on the error's line is broken), goes into notRead with what its lines tell of it. The file is
// read with the split's line reader, and start tags are looked for only in the markup of its lines,
// as the split looks for them: what comments, CDATA sections and processing instructions hold (also
// over several lines) begins no object, and they stay with the object before them. The objects of a
// part are of one class: an object starts at a line that begins with the start tag of the part's
// first object, or with one that has a TID.
int readObjectsAfterError(PartTree& tree, const QString& fileName, const DroppedObject& dropped,
                          std::vector<PartObjectNotRead>& notRead)
{
    const int afterLine = dropped.resumeAfter;
    ObjectRemains remains;
    const auto finishRemains = [&] {
        if (!remains.isOpen()) return;
        PartObjectNotRead o;
        o.object = remains.finish(&o.partLine);
        notRead.push_back(std::move(o));
    };
    // The dropped object is named also when its lines cannot be found again.
    bool droppedNamed = false;
    const auto namedAlone = qScopeGuard([&] {
        if (dropped.known && !droppedNamed) {
            remains.begin(dropped.tag, dropped.tid, 0);
            finishRemains();
        }
    });
    if (afterLine < 0) return 0;
    // A line of the file: its text and markup, and the start tag it begins with (in its markup), if any.
    struct Line {
        QByteArray text, markup, tag, tid;
        qint64 lineNo = 0;
        bool startTag = false, hasBid = false, hasTid = false;
    };
    // The split ends every part file with three lines: the end tags of the basket, the data section
    // and the TRANSFER element.
    constexpr size_t kTrailerLines = 3;
    QByteArray prologue, basketTag, rootTag, objectTag;
    bool inObjects = false, noBasket = false;
    int lost = 0;
    QByteArray chunk, chunkTag, chunkTid;
    qint64 chunkLine = 0;
    QList<QByteArray> chunkMarkup;
    QByteArray trailer;
    auto readChunk = [&]() {
        if (chunk.isEmpty()) return;
        PartTree piece;
        PartTreeBuilder builder(piece);
        SaxReader sax;
        sax.setUtf8Handler(&builder);
        try {
            sax.parseBytes(prologue + chunk + trailer, QStringLiteral("UTF-8"));
            adoptObjects(tree, piece);
        } catch (const SaxError& e) {
            // A fault after the object ended (an end tag too many after it) costs no object, as in a
            // part read whole.
            if (builder.openElements().size() < 4 && holdsObject(piece)) {
                adoptObjects(tree, piece);
            } else {
                ++lost;
                debugMessage_write(
                    kModule, 0,
                    QStringLiteral("Object not read, it is not well-formed: %1 TID \"%2\": %3")
                        .arg(QString::fromUtf8(chunkTag), QString::fromUtf8(chunkTid), e.message()));
                remains.begin(QString::fromUtf8(chunkTag), decodedText(chunkTid), int(chunkLine));
                for (const QByteArray& markup : std::as_const(chunkMarkup)) remains.add(markup);
                finishRemains();
            }
        }
        chunk.clear();
        chunkMarkup.clear();
    };
    auto take = [&](const Line& l) {
        if (l.lineNo < afterLine) return;
        if (l.lineNo == afterLine) {
            // The object left out at the error: the one dropped, else one whose start tag is broken.
            if (dropped.known) {
                remains.begin(dropped.tag, dropped.tid, int(l.lineNo));
                droppedNamed = true;
            } else if (l.startTag) remains.begin(QString::fromUtf8(l.tag), decodedText(l.tid), int(l.lineNo));
            if (remains.isOpen()) remains.add(l.markup);
            return;
        }
        if (l.startTag && (l.hasTid || l.tag == objectTag)) {
            finishRemains();
            readChunk();
            chunkTag = l.tag;
            chunkTid = l.tid;
            chunkLine = l.lineNo;
        } else if (chunk.isEmpty()) {
            if (remains.isOpen()) remains.add(l.markup);
            return;
        }
        chunk += l.text;
        chunk += "\r\n";
        chunkMarkup.append(l.markup);
    };
    // The lines from the first object on, each taken once more lines than the trailer followed it.
    std::deque<Line> ahead;
    const bool read = readMarkupLines(fileName, [&](QByteArrayView text, qint64 lineNo, QByteArrayView markup) {
        Line l;
        l.text = text.toByteArray();
        l.markup = markup.toByteArray();
        l.lineNo = lineNo;
        QByteArrayView tag;
        bool selfClosing = false;
        l.startTag = parseLeadingStartTag(markup, tag, l.hasBid, l.hasTid, selfClosing, &l.tid);
        if (l.startTag) l.tag = tag.toByteArray();
        if (!inObjects) {
            // The lines before the first object: declaration, TRANSFER start tag, data section, basket.
            if (!l.startTag || (!l.hasTid && basketTag.isEmpty())) {
                if (l.startTag && rootTag.isEmpty()) rootTag = l.tag;
                if (l.startTag && l.hasBid) basketTag = l.tag;
                prologue += l.text + "\r\n";
                return;
            }
            inObjects = true;
            noBasket = rootTag.isEmpty() || basketTag.isEmpty();
            objectTag = l.tag;
            trailer = "    </" + basketTag + ">\r\n  </DATASECTION>\r\n</" + rootTag + ">\r\n";
        }
        if (noBasket) return;
        ahead.push_back(std::move(l));
        if (ahead.size() > kTrailerLines) {
            take(ahead.front());
            ahead.pop_front();
        }
    });
    if (!read || !inObjects || noBasket) return 0;
    finishRemains();
    readChunk();
    return lost;
}

QString withoutFirstSegment(const QString& tag)
{
    const qsizetype dot = tag.indexOf(u'.');
    return dot >= 0 ? tag.mid(dot + 1) : tag;
}

bool isNamed(const TDefTreeNode* n, QStringView name) { return text_sameText(n->Name(), name); }

// Tells the user what a spent layer budget left out; errors (when given) records that it did.
void reportBudget(GeoLayerBudget& budget, bool* errors)
{
    const QString text = budget.message();
    if (text.isEmpty()) return;
    if (errors) *errors = true;
    debugMessage_write(kModule, 0, text);
    budget.report();
}

// Shows an error to the user; errors (when given) records that one was shown.
void showUserError(const QString& text, bool* errors)
{
    if (errors) *errors = true;
    // The user message is also the trace line of level 0 (the log window shows it once).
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
    // The layers the load may still make.
    GeoLayerBudget* budget = nullptr;
    // The import configuration was looked for with the model of the transfer already (a part file,
    // in the temporary folder, has none of its own).
    bool configSearched = false;
    // Set when a read reported an error to the user.
    bool hadErrors = false;
    // The tree of the part read before, emptied: the next part is parsed into its memory.
    std::unique_ptr<PartTree> spare;
    // The transfer the part files come from, and where the lines of the part being read come from:
    // a broken part is reported with the transfer's line.
    QString transferFile;
    const TInterlisLineMap* lineMap = nullptr;
    // The objects left out because they are not well-formed, in the order met.
    std::vector<TInterlis2ObjectNotRead> objectsNotRead;
};


// ---- the working state of one file read -----------------------------------------------------------

struct ObjectState {
    int elem = -1;
    int pnt = 0;
    int geom = 0;
    int rawPart = 0;
    int pointsStored = 0;
    int visits = 0;
    bool cut = false;
    // The value of each column, as text of the part's tree (the last write wins); encoded once.
    std::vector<QStringView> values;
    int maxSet = -1;
};

// Maps the objects of one part tree into layers. Columns are found by their A-Z folded name through
// a hash per layer; the name a prefix and an attribute or element name make is looked up once per
// part and then found by the pair of name numbers.
class FileReader {
public:
    FileReader(TGeoSet& geoSet, const QHash<QString, QString>& bag, const PartTree& tree)
        : m_gs(geoSet), m_bag(bag), m_tree(tree)
    {
    }

    // The column of layer named prefix + name (prefix -1: none), -1 when there is none.
    int columnIndex(int layer, int prefix, int name)
    {
        LayerColumns& cols = columns(layer);
        const quint64 key = pairKey(prefix, name);
        const auto it = cols.byPair.constFind(key);
        if (it != cols.byPair.constEnd()) return it.value();
        const int c = cols.byName.value(text_lowerAZ(joinedName(prefix, name)), -1);
        if (c >= 0) cols.byPair.insert(key, c);
        return c;
    }

    int columnIndex(int layer, const QString& name) { return columns(layer).byName.value(text_lowerAZ(name), -1); }

    void addColumn(int layer, int prefix, int name, bool reference)
    {
        LayerColumns& cols = columns(layer);
        const quint64 key = pairKey(prefix, name);
        if (cols.byPair.contains(key)) return;
        const int c = addColumn(layer, joinedName(prefix, name),
                                reference ? QStringLiteral("reference") : QString());
        if (c >= 0) cols.byPair.insert(key, c);
    }

    // Adds a column unless the layer has one of that name; its index either way (-1 for no name).
    int addColumn(int layer, const QString& name, const QString& colType)
    {
        if (name.isEmpty()) return -1;
        LayerColumns& cols = columns(layer);
        const QString key = text_lowerAZ(name);
        const auto it = cols.byName.constFind(key);
        if (it != cols.byName.constEnd()) return it.value();
        TLayer& l = m_gs.aLayers[size_t(layer)];
        TColumn c;
        c.name = name;
        c.colType = colType;
        l.aColumns.push_back(std::move(c));
        cols.byName.insert(key, int(l.aColumns.size()) - 1);
        return int(l.aColumns.size()) - 1;
    }

    // The bag-of-values entry of the layer for an element name (-1: the empty name).
    const QString& bagEntry(int layer, int name)
    {
        static const QString none;
        if (m_bag.isEmpty()) return none;
        LayerColumns& cols = columns(layer);
        auto it = cols.bagByName.find(name);
        if (it == cols.bagByName.end()) {
            const QString n = name < 0 ? QString() : m_tree.names[size_t(name)].name;
            it = cols.bagByName.insert(name, m_bag.value(text_lowerAZ(m_gs.aLayers[size_t(layer)].tableName + u':' + n)));
        }
        return it.value();
    }

    void addColumns(int layer, int node, int prefix, int depth)
    {
        if (depth > kMaxDepth) return;
        const PartNode& n = m_tree.node(node);
        for (int i = 0; i < n.attrCount; ++i) {
            const PartAttribute& a = m_tree.attribute(node, i);
            addColumn(layer, prefix, a.name, m_tree.names[size_t(a.name)].folded == u"ref");
        }
        const QString& bag = bagEntry(layer, prefix);
        if (bag.isEmpty()) {
            for (int c = n.firstChild; c >= 0; c = m_tree.node(c).next)
                if (m_tree.node(c).textLength > 0) addColumn(layer, -1, m_tree.node(c).name, false);
        } else {
            const QString bagName = bag.section(u':', 0, 0);
            for (int c = n.firstChild; c >= 0; c = m_tree.node(c).next)
                if (m_tree.node(c).textLength > 0 && m_tree.nameOf(c).folded == bagName)
                    addColumn(layer, m_tree.text(c).toString(), QString());
        }
        for (int c = n.firstChild; c >= 0; c = m_tree.node(c).next)
            if (!(m_tree.nameOf(c).kind & (kindCoord | kindArc))) addColumns(layer, c, m_tree.node(c).name, depth + 1);
    }

    void setValue(ObjectState& st, int col, QStringView value)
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

    bool childNumber(int c, unsigned kind, double& v) const
    {
        return c >= 0 && (m_tree.nameOf(c).kind & kind) && strings_tryStrToFloat(m_tree.text(c), v);
    }

    // The first four children of node.
    void firstChildren(int node, int (&ch)[4], int& count) const
    {
        count = 0;
        for (int c = m_tree.node(node).firstChild; c >= 0 && count < 4; c = m_tree.node(c).next) ch[count++] = c;
    }

    void readCoord(int layer, ObjectState& st, int node)
    {
        st.geom = std::max(st.geom, 1);
        int ch[4];
        int count;
        firstChildren(node, ch, count);
        if (count < 2) return;
        double x, y, z = std::numeric_limits<double>::quiet_NaN();
        if (!childNumber(ch[0], kindC1, x) || !childNumber(ch[1], kindC2, y)) return;
        if (count >= 3 && (m_tree.nameOf(ch[2]).kind & kindC3) && !strings_tryStrToFloat(m_tree.text(ch[2]), z)) return;
        storePoint(layer, st, x, y, z, false);
    }

    void readArc(int layer, ObjectState& st, int node)
    {
        int ch[4];
        int count;
        firstChildren(node, ch, count);
        if (count < 4 || freeSlots(layer, st) < 2) return;
        double x, y, ax, ay;
        if (!childNumber(ch[0], kindC1, x) || !childNumber(ch[1], kindC2, y) || !childNumber(ch[2], kindA1, ax)
            || !childNumber(ch[3], kindA2, ay))
            return;
        storePoint(layer, st, ax, ay, 0, true);
        storePoint(layer, st, x, y, 0, false);
    }

    // The value of the first attribute named name; false when there is none.
    bool attribute(int node, QStringView name, QStringView& value) const
    {
        const PartNode& n = m_tree.node(node);
        for (int i = 0; i < n.attrCount; ++i) {
            const PartAttribute& a = m_tree.attribute(node, i);
            if (text_sameText(m_tree.names[size_t(a.name)].name, name)) {
                value = m_tree.value(a);
                return true;
            }
        }
        return false;
    }

    void readP(int layer, ObjectState& st, int node)
    {
        if (freeSlots(layer, st) < 2) return;
        double x, y, ax, ay;
        QStringView c1, c2, a1, a2;
        if (!attribute(node, u"c1", c1) || !attribute(node, u"c2", c2)) return;
        if (!strings_tryStrToFloat(c1, x) || !strings_tryStrToFloat(c2, y)) return;
        if (attribute(node, u"a1", a1) && attribute(node, u"a2", a2)) {
            if (!strings_tryStrToFloat(a1, ax) || !strings_tryStrToFloat(a2, ay)) return;
            storePoint(layer, st, ax, ay, 0, true);
        }
        storePoint(layer, st, x, y, 0, false);
    }

    void readObject(int layer, ObjectState& st, int prefix, int node, int depth)
    {
        ++st.visits;
        const PartNode& n = m_tree.node(node);
        for (int i = 0; i < n.attrCount; ++i) {
            const PartAttribute& a = m_tree.attribute(node, i);
            const int col = columnIndex(layer, prefix, a.name);
            if (col >= 0) setValue(st, col, m_tree.value(a).left(kMaxValueLength));
        }
        const unsigned kind = m_tree.nameOf(node).kind;
        if (kind & kindPolyline) {
            st.geom = std::max(st.geom, 2);
            if (st.pointsStored > 0) ++st.rawPart;
        } else if (kind & kindSurface) {
            st.geom = std::max(st.geom, 3);
        }
        ++st.rawPart;

        const QString& bag = bagEntry(layer, n.name);
        if (!bag.isEmpty()) {
            const QString first = bag.section(u':', 0, 0);
            const QString second = bag.section(u':', 1);
            QStringView colName, value;
            for (int c = n.firstChild; c >= 0; c = m_tree.node(c).next) {
                const QString& folded = m_tree.nameOf(c).folded;
                if (folded == first) colName = m_tree.text(c);
                if (folded == second) value = m_tree.text(c);
            }
            if (!colName.isEmpty()) setValue(st, columnIndex(layer, colName.toString()), value);
            return;
        }
        for (int c = n.firstChild; c >= 0; c = m_tree.node(c).next) {
            const PartNode& child = m_tree.node(c);
            if (child.textLength > 0) setValue(st, columnIndex(layer, -1, child.name), m_tree.text(c));
            const unsigned childKind = m_tree.names[size_t(child.name)].kind;
            if (childKind & kindCoord) {
                readCoord(layer, st, c);
                continue;
            }
            if (childKind & kindArc) {
                readArc(layer, st, c);
                continue;
            }
            if (childKind & kindP) readP(layer, st, c);
            if (st.visits > kMaxVisitsPerObject - 1 || depth >= kMaxDepth) {
                st.cut = true;
                continue;
            }
            readObject(layer, st, child.name, c, depth + 1);
        }
    }

    // Reads one object into a new element of the layer.
    void readElement(int layer, int object)
    {
        const int elem = geoData_addElement(m_gs, layer, false, kElementGrowBy);
        if (elem < 0) return;
        TLayer& l = m_gs.aLayers[size_t(layer)];
        ObjectState& st = m_state;
        st.elem = elem;
        st.pnt = l.pointCount;
        st.geom = 0;
        st.rawPart = 0;
        st.pointsStored = 0;
        st.visits = 0;
        st.cut = false;
        st.values.assign(l.aColumns.size(), QStringView());
        st.maxSet = -1;
        readObject(layer, st, -1, object, 0);
        if (st.cut)
            debugMessage_write(kModule, 1, QStringLiteral("Object %1 %2 read only in part (more than %3 nodes).")
                                               .arg(m_tree.nameOf(object).name, m_tree.attributeValue(object, u"TID"))
                                               .arg(kMaxVisitsPerObject));
        TElement& e = l.aElements[size_t(elem)];
        // Each value encoded once, into a text of the right size.
        qsizetype len = 0;
        for (int c = 0; c <= st.maxSet; ++c) len += st.values[size_t(c)].size() + 1;
        QString text;
        text.reserve(len);
        for (int c = 0; c <= st.maxSet; ++c) {
            const QStringView v = st.values[size_t(c)];
            if (v.contains(u'#') || v.contains(u'&')) text += geoData_encodeValue(v.toString());
            else text += v;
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

    // The table name an object of this element name goes to: its name without the first segment.
    const QString& tableNameOf(int name)
    {
        if (m_tableNames.size() < m_tree.names.size()) m_tableNames.resize(m_tree.names.size());
        std::optional<QString>& t = m_tableNames[size_t(name)];
        if (!t) t = withoutFirstSegment(m_tree.names[size_t(name)].name);
        return *t;
    }

    // The layer of the load for objects of this element name (-1 when none); remembered per name
    // once known.
    int layerOf(int name, LayerNameIndex& layers, int firstNewLayer)
    {
        if (m_layerOfName.size() < m_tree.names.size()) m_layerOfName.resize(m_tree.names.size(), -2);
        int& l = m_layerOfName[size_t(name)];
        if (l == -2) {
            const int found = layers.find(m_gs, tableNameOf(name), firstNewLayer);
            if (found < 0) return -1;  // not yet: the layer may still be made
            l = found;
        }
        return l;
    }

private:
    struct LayerColumns {
        QHash<QString, int> byName;  // A-Z folded name -> column
        QHash<quint64, int> byPair;  // (prefix, name) of the tree -> column
        QHash<int, QString> bagByName;
    };

    static quint64 pairKey(int prefix, int name) { return (quint64(quint32(prefix)) << 32) | quint32(name); }

    QString joinedName(int prefix, int name) const
    {
        const QString& n = m_tree.names[size_t(name)].name;
        return prefix < 0 ? n : m_tree.names[size_t(prefix)].name + n;
    }

    LayerColumns& columns(int layer)
    {
        if (layer == m_lastLayer && m_lastColumns) return *m_lastColumns;
        auto it = m_columns.find(layer);
        if (it == m_columns.end()) {
            it = m_columns.emplace(layer, std::make_unique<LayerColumns>()).first;
            const TLayer& l = m_gs.aLayers[size_t(layer)];
            for (size_t i = 0; i < l.aColumns.size(); ++i) {
                const QString key = text_lowerAZ(l.aColumns[i].name);
                if (!it->second->byName.contains(key)) it->second->byName.insert(key, int(i));
            }
        }
        m_lastLayer = layer;
        m_lastColumns = it->second.get();
        return *m_lastColumns;
    }

    TGeoSet& m_gs;
    const QHash<QString, QString>& m_bag;
    const PartTree& m_tree;
    std::unordered_map<int, std::unique_ptr<LayerColumns>> m_columns;
    int m_lastLayer = -1;
    LayerColumns* m_lastColumns = nullptr;
    ObjectState m_state;
    std::vector<std::optional<QString>> m_tableNames;
    std::vector<int> m_layerOfName;
};

struct PrepareResult {
    int dataSection = -1;
    int objectCount = 0;
    int first = -1;
    int last = -1;
    int basket = -1;
};

// The point estimate of an object: 1 per COORD, 2 per ARC and per P below it.
qint64 countPoints(const PartTree& t, int node)
{
    qint64 count = 0;
    // Nodes are stored in document order: the subtree of node is the run up to its next sibling or
    // the next sibling of an ancestor.
    int end = -1;
    for (int a = node; a >= 0 && end < 0; a = t.node(a).parent) end = t.node(a).next;
    if (end < 0) end = int(t.nodes.size());
    for (int n = node + 1; n < end; ++n) {
        const unsigned kind = t.nameOf(n).kind;
        if (kind & kindCoord) ++count;
        else if (kind & (kindArc | kindP)) count += 2;
    }
    return count;
}

// Makes the layers of a part (layerIndex -1) and their columns, and grows the element and point
// arrays by the counts of the part.
// A layer for every class of the data section that has none yet, as far as the budget of the load
// allows.
void addClassLayers(TGeoSet& gs, const PartTree& tree, int data, FileReader& reader, int firstNewLayer,
                    LayerNameIndex& layers, GeoLayerBudget& budget)
{
    for (int basket = tree.node(data).firstChild; basket >= 0; basket = tree.node(basket).next) {
        for (int object = tree.node(basket).firstChild; object >= 0; object = tree.node(object).next) {
            const int name = tree.node(object).name;
            if (reader.layerOf(name, layers, firstNewLayer) >= 0) continue;
            const QString& table = reader.tableNameOf(name);
            // Every element name below a basket is a class of its own: a file of many names gets no
            // more layers than the budget of the load.
            if (!budget.take(table)) continue;
            const int l = geoData_addLayer(gs);
            TLayer& layer = gs.aLayers[size_t(l)];
            layer.tableName = table;
            layer.layerName = table;
            layer.dataFilename = s_lastFileName;
            layer.graphicType = 0;
            layer.isReadOnlyUserSet = true;
            layer.isReadOnlyData = true;
        }
    }
}

// Room for the elements and points each layer is to get: growth holds per layer (elements, points).
void growLayers(TGeoSet& gs, const QHash<int, std::pair<qint64, qint64>>& growth)
{
    for (auto it = growth.cbegin(); it != growth.cend(); ++it) {
        TLayer& l = gs.aLayers[size_t(it.key())];
        geoData_growPoints(gs, it.key(), int(std::min<qint64>(it.value().second, INT_MAX / 2)));
        const size_t want = size_t(std::max(l.elementCount, 0)) + size_t(it.value().first);
        if (l.aElements.size() < want) {
            const size_t old = l.aElements.size();
            // A layer filled from several parts grows its room geometrically, not once per part.
            if (want > l.aElements.capacity()) l.aElements.reserve(std::max(want, l.aElements.capacity() * 3 / 2));
            l.aElements.resize(want);
            for (size_t k = std::max(old, size_t(std::max(l.elementCount, 0))); k < want; ++k)
                l.aElements[k].isDeleted = true;
        }
    }
}

PrepareResult prepareLayers(TGeoSet& gs, int layerIndex, const PartTree& tree, FileReader& reader, int firstNewLayer,
                            LayerNameIndex& layers, GeoLayerBudget& budget)
{
    PrepareResult r;
    const int transfer = tree.firstChildOfKind(0, kindTransfer);
    if (transfer < 0) {
        debugMessage_write(kModule, 0, QStringLiteral("No TRANSFER structure found in interlis2 file."));
        return r;
    }
    const int data = tree.firstChildOfKind(transfer, kindDataSection);
    if (data < 0) {
        debugMessage_write(kModule, 0, QStringLiteral("No DATASECTION structure found in interlis2 file."));
        return r;
    }
    r.dataSection = data;
    if (layerIndex < 0)
        addClassLayers(gs, tree, data, reader, firstNewLayer, layers, budget);
    QHash<int, std::pair<qint64, qint64>> growth;  // layer -> (elements, points)
    std::vector<signed char> ofLayer;               // reload: per element name, 1 when it is the layer's class
    int basketNo = -1;
    for (int basket = tree.node(data).firstChild; basket >= 0; basket = tree.node(basket).next) {
        ++basketNo;
        int objectNo = -1;
        for (int object = tree.node(basket).firstChild; object >= 0; object = tree.node(object).next) {
            ++objectNo;
            const int name = tree.node(object).name;
            int target = -1;
            if (layerIndex >= 0) {
                if (ofLayer.size() < tree.names.size()) ofLayer.resize(tree.names.size(), -1);
                if (ofLayer[size_t(name)] < 0)
                    ofLayer[size_t(name)] = text_sameText(gs.aLayers[size_t(layerIndex)].tableName, reader.tableNameOf(name));
                if (ofLayer[size_t(name)]) {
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
                target = reader.layerOf(name, layers, firstNewLayer);
                ++r.objectCount;
            }
            if (target < 0) continue;
            auto& g = growth[target];
            ++g.first;
            g.second += std::min<qint64>(countPoints(tree, object), INT_MAX);
            reader.addColumns(target, object, -1, 0);
        }
    }
    growLayers(gs, growth);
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

namespace {

// The kept part tree as a definition tree, made when first asked for.
void makeDefTree()
{
    if (s_tree || !s_part) return;
    s_tree = s_part->toDefTree();
    s_dataSection = nullptr;
    if (s_partDataSection < 0) return;
    const TDefTreeNode* transfer = firstChild(s_tree.get(), u"TRANSFER");
    s_dataSection = firstChild(transfer, u"DATASECTION");
}

} // namespace

const TDefTreeNode* datasourceInterlis2_tree()
{
    makeDefTree();
    return s_tree.get();
}

const TDefTreeNode* datasourceInterlis2_dataSection()
{
    makeDefTree();
    return s_dataSection;
}

const QString& datasourceInterlis2_lastFileName() { return s_lastFileName; }

void datasourceInterlis2_freeTree()
{
    s_dataSection = nullptr;
    s_tree.reset();
    s_partDataSection = -1;
    s_part.reset();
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

// The Name attribute of TRANSFER/HEADERSECTION/MODELS/MODEL in a part tree; empty when a level is
// missing.
QString modelNameFromTree(const PartTree& tree)
{
    int node = 0;
    for (const char16_t* level : {u"transfer", u"headersection", u"models", u"model"}) {
        int found = -1;
        for (int c = tree.node(node).firstChild; c >= 0 && found < 0; c = tree.node(c).next)
            if (tree.nameOf(c).folded == QStringView(level)) found = c;
        if (found < 0) return QString();
        node = found;
    }
    return tree.attributeValue(node, u"Name").toString();
}

// Parses a file into the tree; a parse error throws PartParseError (with the transfer's line for a part
// file of the split) and leaves *errorLine at the line it met.
void parseIntoTree(PartTree& tree, PartTreeBuilder& builder, const QString& fileName, const LoadContext* load,
                   int* errorLine)
{
    PlatformFileStream file(fileName);
    if (!file.open()) throw EFileError(QStringLiteral("Cannot open file: ") + fileName);
    // The split writes its part files in UTF-8.
    const QString encoding = load ? QStringLiteral("UTF-8") : fileEncoding(file);
    // Room for the tree at once, from the file's size (a line of about 40 bytes is one element;
    // untouched room costs no memory).
    const qint64 size = std::min<qint64>(file.size(), qint64(1) << 31);
    tree.nodes.reserve(size_t(size / 32 + 16));
    tree.attributes.reserve(size_t(size / 128 + 16));
    tree.chars.reserve(qsizetype(size / 2 + 16));
    file.close();
    SaxReader reader;
    reader.setUtf8Handler(&builder);
    try {
        reader.parseFile(fileName, encoding);
    } catch (const SaxError& e) {
        if (e.code() == SaxError::FileNotReadable) throw PartParseError{e.message()};
        *errorLine = e.line();
        const qint64 transferLine = load && load->lineMap ? load->lineMap->transferLine(e.line()) : 0;
        if (transferLine > 0)
            // The line of the transfer, not of the part file the reader made from it.
            throw PartParseError{QStringLiteral("Invalid XML file, line %1 of \"%2\".\r\n%3")
                                     .arg(QString::number(transferLine), load->transferFile, e.message())};
        throw PartParseError{QStringLiteral("Invalid XML file, line %1, column %2.\r\n%3")
                                 .arg(QString::number(e.line()), QString::number(e.column()), e.message())};
    }
}

// Parses a file into the tree. A file that is not well-formed keeps what was read up to the broken
// object; of a part file of the split, the objects after it are read as well.
void buildPartTree(PartTree& tree, const QString& fileName, const QString& displayName, LoadContext* load,
                   bool* errors)
{
    PartTreeBuilder builder(tree);
    int errorLine = -1;
    try {
        parseIntoTree(tree, builder, fileName, load, &errorLine);
        return;
    } catch (const PartParseError& e) {
        showUserError(QStringLiteral("Can not read xml: ") + e.message(), errors);
    } catch (const std::exception& e) {
        showUserError(QStringLiteral("Can not read xml: ") + defTree_exceptionMessage(e), errors);
    }
    const DroppedObject dropped = dropUnfinishedObject(tree, builder.openElements(), errorLine);
    if (!load)
        return;
    std::vector<PartObjectNotRead> notRead;
    const int lost = readObjectsAfterError(tree, fileName, dropped, notRead);
    for (PartObjectNotRead& o : notRead) {
        o.object.line = load->lineMap && o.partLine > 0 ? load->lineMap->transferLine(o.partLine) : 0;
        load->objectsNotRead.push_back(std::move(o.object));
    }
    if (lost > 0)
        showUserError(QStringLiteral("%1 more object(s) of %2 were not read because they are not well-formed.")
                          .arg(lost)
                          .arg(displayName.isEmpty() ? fileFunc_extractFileName(fileName) : displayName),
                      errors);
}

// Reads the file into the kept tree (the memory of the load's spare tree is used again); the bag of
// values of its import configuration. False when the file does not exist.
bool readTree(const QString& fileName, const QString& displayName, const QString& importConfig,
              const QString& modelName, LoadContext* load, QHash<QString, QString>* bag)
{
    s_lastFileName = fileName;
    if (load && s_part) {
        load->spare = std::move(s_part);
        load->spare->clear();
    }
    datasourceInterlis2_freeTree();
    if (!fileFunc_fileExists(fileName)) {
        debugMessage_write(kModule, 1, QStringLiteral("File not found: ") + fileName);
        return false;
    }
    windowsFunc_processMessages(false);
    s_part = load && load->spare ? std::move(load->spare) : std::make_unique<PartTree>();
    buildPartTree(*s_part, fileName, displayName, load, load ? &load->hadErrors : nullptr);
    QString model = modelName;
    QString config = importConfig;
    if (model.isEmpty()) model = modelNameFromTree(*s_part);
    if (config.isEmpty() && !model.isEmpty() && !(load && load->configSearched))
        config = datasourceInterlis2_findImportConfig(model, fileName);
    *bag = readBagOfValues(config);
    windowsFunc_processMessages(false);
    return true;
}

// Reads the objects of the data section into their layers (into layerIndex only, when it is a layer:
// its objects of the basket found for it); the last layer that took an object, -1 when none did.
int readObjects(TGeoSet& geoSet, int layerIndex, const PartTree& tree, FileReader& reader, const PrepareResult& prep,
                LayerNameIndex& layers, GeoLayerBudget& budget, int firstNewLayer)
{
    int lastLayer = -1;
    debugMessage_setProgressMax(prep.objectCount);
    int position = 0;
    int progressLayer = -2;
    const bool oneBasket = layerIndex >= 0 && prep.basket >= 0;
    const QString layerTable = layerIndex >= 0 ? geoSet.aLayers[size_t(layerIndex)].tableName : QString();
    int b = -1;
    for (int basket = tree.node(prep.dataSection).firstChild; basket >= 0; basket = tree.node(basket).next) {
        ++b;
        if (oneBasket && b != prep.basket) continue;
        int o = -1;
        for (int object = tree.node(basket).firstChild; object >= 0; object = tree.node(object).next) {
            ++o;
            if (oneBasket && (o < std::max(prep.first, 0) || o > prep.last)) continue;
            const int name = tree.node(object).name;
            int target = -1;
            if (layerIndex < 0)
                target = reader.layerOf(name, layers, firstNewLayer);
            else if (text_sameText(layerTable, reader.tableNameOf(name)))
                target = layerIndex;
            if (target < 0 && layerIndex < 0) budget.leaveOut();
            if (target >= 0) {
                if (target != progressLayer) {
                    progressLayer = target;
                    debugMessage_setProgressText(QStringLiteral("Read %1...").arg(geoSet.aLayers[size_t(target)].tableName));
                }
                reader.readElement(target, object);
                lastLayer = target;
            }
            debugMessage_setProgressPosition(++position);
        }
    }
    return lastLayer;
}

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
        const int firstNewLayer = load && load->firstNewLayer >= 0 ? load->firstNewLayer : countBefore;
        LayerNameIndex ownIndex;
        LayerNameIndex& layers = load && load->layers ? *load->layers : ownIndex;
        GeoLayerBudget ownBudget(fileName);
        GeoLayerBudget& budget = load && load->budget ? *load->budget : ownBudget;
        const bool reuse = layerIndex >= 0 && s_part && s_partDataSection >= 0
                           && text_sameText(geoSet.aLayers[size_t(layerIndex)].dataFilename, s_lastFileName)
                           && text_sameText(s_lastFileName, fileName);
        if (reuse)
            bag = readBagOfValues(importConfig);
        else if (!readTree(fileName, displayName, importConfig, modelName, load, &bag))
            return -1;
        const PartTree& tree = *s_part;
        FileReader reader(geoSet, bag, tree);
        const PrepareResult prep = prepareLayers(geoSet, layerIndex, tree, reader, firstNewLayer, layers, budget);
        if (!reuse) s_partDataSection = prep.dataSection;
        if (prep.dataSection >= 0)
            lastLayer = readObjects(geoSet, layerIndex, tree, reader, prep, layers, budget, firstNewLayer);
        debugMessage_setProgressPosition(0);
        windowsFunc_processMessages(false);
        if (!load) {
            postProcess(geoSet, layerIndex, countBefore, int(geoSet.aLayers.size()) - 1);
            reportBudget(budget, nullptr);
        }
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

namespace {

// Reads the part files of a split transfer, each removed as soon as it has been read: every part into
// the layers (layerIndex < 0), else the part of the layer's table into it.
class PartReads {
public:
    PartReads(TGeoSet& geoSet, const QString& importConfig, const QString& modelName, LoadContext& load)
        : m_geoSet(geoSet), m_importConfig(importConfig), m_modelName(modelName), m_load(load)
    {
    }

    // Every part into the layers of the classes of its objects.
    void readAll(const std::vector<TInterlisFilePart>& parts)
    {
        for (const TInterlisFilePart& part : parts)
            readPart(-1, part);
    }

    void readLayer(int layerIndex, const std::vector<TInterlisFilePart>& parts)
    {
        const QString table = m_geoSet.aLayers[size_t(layerIndex)].tableName;
        for (const TInterlisFilePart& part : parts) {
            if (!text_sameText(part.table, table) && !text_sameText(withoutFirstSegment(part.table), table)) continue;
            readPart(layerIndex, part);
            break;
        }
    }

    // The number of part files read so far that gave a layer.
    int received() const { return m_received; }

private:
    // Reads every file of a part, continuations too, into the layer target, or with -1 into the layers
    // of the classes of each file's objects.
    void readPart(int target, const TInterlisFilePart& part)
    {
        for (int k = 0; k <= part.filePartCounter; ++k)
            if (read(target, part, k) >= 0)
                ++m_received;
    }

    // Reads file k of a part (0: the part file itself, else its continuation) and removes it.
    int read(int target, const TInterlisFilePart& part, int k)
    {
        const QString file = k == 0 ? part.filename : datasourceInterlis2_continuationName(part.filename, k);
        m_load.lineMap = size_t(k) < part.lineMaps.size() ? &part.lineMaps[size_t(k)] : nullptr;
        const int j = readFile(m_geoSet, target, file, part.table, m_importConfig, m_modelName, &m_load);
        m_load.lineMap = nullptr;
        QFile::remove(file);
        return j;
    }

    TGeoSet& m_geoSet;
    const QString& m_importConfig;
    const QString& m_modelName;
    LoadContext& m_load;
    int m_received = 0;
};

} // namespace

TInterlis2LoadStatus datasourceInterlis2_loadLayer(TGeoSet& geoSet, int layerIndex, const QString& fileName,
                                                   int ignored)
{
    (void)ignored;
    return datasourceInterlis2_load(geoSet, layerIndex, fileName).status;
}

QString TInterlis2ObjectNotRead::value(QStringView column) const
{
    for (auto it = values.crbegin(); it != values.crend(); ++it)
        if (text_sameText(it->first, column)) return it->second;
    return QString();
}

QString datasourceInterlis2_incompleteMessage(const QString& fileName, qint64 lastLine)
{
    return QStringLiteral("Interlis-Datei '%1' endet in Zeile %2 vor </TRANSFER> und ist unvollständig.")
        .arg(fileName, QString::number(lastLine));
}

TInterlis2Load datasourceInterlis2_load(TGeoSet& geoSet, int layerIndex, const QString& fileName)
{
    TInterlis2Load result;
    if (layerIndex < -1 || layerIndex >= int(geoSet.aLayers.size())) return result;
    const QString transfer = layerIndex >= 0 ? geoSet.aLayers[size_t(layerIndex)].dataFilename : fileName;
    if (!fileFunc_fileExists(transfer)) {
        showUserError(QStringLiteral("Function \"datasourceInterlis2_splitItf\": Cannot open file: ") + transfer, nullptr);
        return result;
    }
    const int countBefore = int(geoSet.aLayers.size());
    LayerNameIndex layerIndexOfLoad;
    GeoLayerBudget budget(transfer);
    LoadContext load;
    load.firstNewLayer = countBefore;
    load.layers = &layerIndexOfLoad;
    load.budget = &budget;
    QString modelName = datasourceInterlis2_getModelName(transfer);
    QString importConfig = datasourceInterlis2_findImportConfig(modelName, transfer);
    const QString folder = fileFunc_getTempFolder();
    if (folder.isEmpty()) {
        showUserError(QStringLiteral("Function \"datasourceInterlis2_splitItf\": no temporary folder"), nullptr);
        return result;
    }
    const QString filter = layerIndex >= 0 ? geoSet.aLayers[size_t(layerIndex)].tableName : QString();
    TInterlis2Split split = datasourceInterlis2_split(transfer, folder, filter, true);
    // The parts of the last split stay visible to callers, as after datasourceInterlis2_splitItf.
    datasourceInterlis2_fileParts = split.parts;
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
    } removeFiles{split.files};
    // A transfer that could not be read to its end is not imported in part (the split said why).
    if (!split.readError.isEmpty()) {
        result.readError = split.readError;
        return result;
    }
    load.transferFile = transfer;
    PartReads reads(geoSet, importConfig, modelName, load);
    try {
        if (layerIndex < 0) {
            reads.readAll(split.parts);
            // Every layer this load made takes the transfer as its data file.
            for (int l = countBefore; l < int(geoSet.aLayers.size()); ++l)
                geoSet.aLayers[size_t(l)].dataFilename = transfer;
        } else {
            reads.readLayer(layerIndex, split.parts);
        }
        LoadingScope loading;
        DecimalSeparatorScope separator(u'.');
        postProcess(geoSet, layerIndex, countBefore, int(geoSet.aLayers.size()) - 1);
    } catch (const std::exception& e) {
        debugMessage_write(kModule, 0, QStringLiteral("Error reading XML file: ") + defTree_exceptionMessage(e));
        showUserError(QStringLiteral("Error reading XML file."), &load.hadErrors);
    }
    reportBudget(budget, &load.hadErrors);
    // The kept tree belongs to a part file that is gone now: it can never be read again.
    datasourceInterlis2_freeTree();
    // A transfer cut short is said to be so, after what its last part said of the break (a transfer
    // that yielded no object was explained already).
    if (split.endsEarlyAtLine > 0 && split.noObjects.isEmpty()) {
        showUserError(datasourceInterlis2_incompleteMessage(transfer, split.endsEarlyAtLine), nullptr);
        splitErrors = true;
        result.endsEarlyAtLine = split.endsEarlyAtLine;
    }
    const bool errors = splitErrors || load.hadErrors;
    result.status = !errors ? ilsOk : reads.received() > 0 ? ilsPartial : ilsFailed;
    result.objectsNotRead = std::move(load.objectsNotRead);
    return result;
}
