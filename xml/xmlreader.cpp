/*
 * Reads XML files in two simple ways, both starting from the same prepared lines: the bytes are
 * decoded, comments are removed, lines are trimmed, and lines are split so that each piece starts
 * at a "<". xmlReader_readXmlTree walks these lines with TTreeReader and builds a tree of
 * TXmlTreeNode. xmlReader_loadLines instead keeps the lines in a module-wide list, which the
 * index-based cursor functions walk by matching opening and closing tag lines. Until loadLines
 * runs, the cursor functions see no lines. Entities in text and attribute values are decoded by
 * xmlReader_decodeText.
 */
#include "xml/xmlreader.h"

#include <QFile>
#include <QStringDecoder>
#include <algorithm>
#include <climits>

#include "foundation/ansi.h"
#include "foundation/debugmessages.h"
#include "foundation/textfold.h"

namespace {

const QString kModule = QStringLiteral("xmlReader");

// ---- decoding --------------------------------------------------------------------------------------

// The encoding named in an XML declaration at the start of text ("" when none).
QString declaredEncoding(QStringView head)
{
    // Only the first "<?xml" is searched, and only up to its "?>" or to the end of head.
    const qsizetype decl = head.indexOf(u"<?xml");
    if (decl < 0) return {};
    qsizetype end = head.indexOf(u"?>", decl);
    if (end < 0) end = head.size();
    const QStringView d = head.mid(decl, end - decl);
    qsizetype p = 0;
    while (true) {
        // Each "encoding" found must be followed, after optional blanks, by "="; if it is not, the
        // search goes on behind it. Example: encoding = 'latin-1' yields latin-1.
        p = d.indexOf(u"encoding", p, Qt::CaseSensitive);
        if (p < 0) return {};
        qsizetype q = p + 8;
        while (q < d.size() && d[q] == u' ') ++q;
        if (q < d.size() && d[q] == u'=') {
            ++q;
            while (q < d.size() && d[q] == u' ') ++q;
            if (q >= d.size()) return {};
            const QChar quote = d[q];
            // An unquoted value counts as no declaration.
            if (quote != u'"' && quote != u'\'') return {};
            const qsizetype close = d.indexOf(quote, q + 1);
            if (close < 0) return {};
            return d.mid(q + 1, close - q - 1).toString();
        }
        p = q;
    }
}

QString decodeFileBytes(const QByteArray& bytes)
{
    // A leading byte-order mark hands the whole buffer to text_decodeWithBom.
    if (bytes.startsWith("\xEF\xBB\xBF") || bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF"))
        return text_decodeWithBom(bytes);
    // The declaration is looked for in the first 1024 bytes, decoded with ansi_decode just to find
    // it.
    const QString head = ansi_decode(QByteArrayView(bytes).first(std::min<qsizetype>(bytes.size(), 1024)));
    const QString enc = text_lowerAZ(declaredEncoding(head));
    // Any declared encoding other than UTF-8 is decoded with ansi_decode, whatever its name. With
    // no declaration, or a UTF-8 one, strict UTF-8 is tried first.
    if (!enc.isEmpty() && enc != u"utf-8" && enc != u"utf8") return ansi_decode(bytes);
    QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = dec(bytes);
    // If the bytes are not valid UTF-8, the whole buffer is decoded with ansi_decode and a level-1
    // debug message is written.
    if (!dec.hasError()) return text;
    debugMessage_write(kModule, 1, QStringLiteral("Text is not valid UTF-8, read as Windows-1252"));
    return ansi_decode(bytes);
}

// The file read whole; false when it is missing, and false with the reason when it cannot be read
// whole (an open that fails, a read error at any byte): a part of it is never taken for the whole.
bool readWholeFile(const QString& fileName, QByteArray& bytes, QString& error)
{
    // An empty name counts as missing and leaves error empty.
    if (fileName.isEmpty()) return false;
    try {
        bool missing = false;
        bytes = text_readFileBytes(fileName, nullptr, &missing);
        return !missing;
    } catch (const EFileError& e) {
        error = e.message();
        return false;
    }
}

// ---- line preparation ------------------------------------------------------------------------------

// Removes comments line by line. A comment that closes on its own line leaves one blank in its place;
// a line that opens a comment keeps the text before it, the lines inside it become empty, and the
// line that closes it keeps the text after it. Each line is read once from front to back.
QStringList stripComments(QStringList lines)
{
    // Example: "a<!--x-->b" becomes "a b". For "a<!--x", then "x", then "y-->z", the lines become
    // "a", "" and "z".
    bool inComment = false;
    QString out;
    for (QString& line : lines) {
        // A line with no marker that matters in the current state is left as it is, or emptied
        // inside a comment; only lines with a marker are rebuilt.
        const qsizetype first = inComment ? line.indexOf(u"-->") : line.indexOf(u"<!--");
        if (first < 0) {
            if (inComment) line.clear();
            continue;
        }
        out.clear();
        qsizetype pos = 0;
        while (true) {
            if (inComment) {
                const qsizetype end = line.indexOf(u"-->", pos);
                if (end < 0) break;  // the rest of the line lies inside the comment
                pos = end + 3;
                inComment = false;
            } else {
                const qsizetype start = line.indexOf(u"<!--", pos);
                if (start < 0) {
                    out += QStringView(line).mid(pos);
                    break;
                }
                out += QStringView(line).mid(pos, start - pos);
                const qsizetype end = line.indexOf(u"-->", start + 4);
                if (end < 0) {
                    inComment = true;
                    break;
                }
                // The blank keeps the text on both sides of an inline comment apart.
                out += u' ';
                pos = end + 3;
            }
        }
        line = out;
    }
    return lines;
}

TStringList prepareText(QString text)
{
    QStringList raw = text_splitLines(text);
    text.clear();
    if (!raw.isEmpty()) {
        const qsizetype decl = raw[0].indexOf(u"<?xml");
        // Text before "<?xml" on the first line is dropped; a line that already starts with it is
        // left alone.
        if (decl > 0) raw[0] = raw[0].mid(decl);
    }
    raw = stripComments(std::move(raw));
    for (QString& l : raw) l = l.trimmed();

    TStringList out;
    qsizetype i = 0;
    while (i < raw.size()) {
        QString line = raw[i];
        ++i;
        if (line.isEmpty()) continue;
        // A line that ends in neither ">" nor a quote is joined to the lines after it, with a
        // blank between, until it does or the lines run out. Example: "hello" followed by "</a>"
        // becomes "hello </a>".
        while (!line.endsWith(u'>') && !line.endsWith(u'"') && i < raw.size()) {
            line += u' ';
            line += raw[i];
            ++i;
        }
        qsizetype from = 0;
        while (from < line.size()) {
            // Searching from from + 1 keeps the current "<" in its own piece, and text before a
            // line's first "<" becomes a piece of its own. Example: "<b>text</b>" gives "<b>text"
            // and "</b>".
            qsizetype next = line.indexOf(u'<', from + 1);
            if (next < 0) next = line.size();
            // Pieces are trimmed, so that a tag line ends with its ">" even where a comment or text
            // followed it.
            const QString piece = line.mid(from, next - from).trimmed();
            if (!piece.isEmpty()) out.add(piece);
            from = next;
        }
    }
    return out;
}

// ---- tree reader -----------------------------------------------------------------------------------

struct TTreeReader {
    // Borrowed; the list must outlive the reader.
    const TStringList& lines;
    // The read position, moved forward by nextTag and readAttributes.
    qsizetype line = 0;
    qsizetype col = 0;  // from 0

    explicit TTreeReader(const TStringList& l) : lines(l) {}

    bool atEnd() const { return line >= lines.count(); }

    // Reads the attributes of a start tag from the current position; true when the element has content.
    // On content, the position is just behind the ">".
    bool readAttributes(TXmlTreeNode& node)
    {
        while (!atEnd()) {
            const QString& l = lines[line];
            while (col < l.size() && l[col].isSpace()) ++col;
            if (col >= l.size()) {
                // Attributes may go on on the next line.
                ++line;
                col = 0;
                continue;
            }
            if (l[col] == u'>') {
                ++col;
                return true;
            }
            // The name is everything before the next "=". Whatever character follows the "=" is
            // taken as the quote.
            const qsizetype eq = l.indexOf(u'=', col);
            if (eq < 0) return false;  // "/>", "?>" or nothing readable: no content
            const QString name = l.mid(col, eq - col).trimmed();
            // An "=" at the end of the line ends the tag as if it had no content.
            if (eq + 1 >= l.size()) return false;
            const QChar quote = l[eq + 1];
            QString value;
            qsizetype ln = line;
            // A value may run over several lines; the parts are joined with one blank, and the
            // next line's leading spaces are skipped.
            qsizetype from = eq + 2;
            while (true) {
                const QString& cur = lines[ln];
                const qsizetype close = cur.indexOf(quote, from);
                if (close >= 0) {
                    value += cur.mid(from, close - from);
                    line = ln;
                    col = close + 1;
                    break;
                }
                value += cur.mid(from);
                ++ln;
                if (ln >= lines.count()) {
                    line = ln;  // the lines end inside the attribute
                    col = 0;
                    return false;
                }
                value += u' ';
                from = 0;
                while (from < lines[ln].size() && lines[ln][from].isSpace()) ++from;
            }
            // The position is now behind the closing quote, so the loop goes on with the next
            // attribute.
            node.attributes.add(name + u'=' + xmlReader_decodeText(value));
        }
        return false;
    }

    // Finds the next tag; false at the end of the lines. tagCol is the column of its "<".
    bool nextTag(QString& name, qsizetype& tagLine, qsizetype& tagCol)
    {
        while (!atEnd()) {
            const QString& l = lines[line];
            const qsizetype lt = l.indexOf(u'<', col);
            if (lt < 0) {
                ++line;
                col = 0;
                continue;
            }
            qsizetype e = lt + 1;
            while (e < l.size() && l[e] != u' ' && l[e] != u'>') ++e;
            // The name runs up to the first blank or ">". So "/a" marks a closing tag, "b/" marks
            // a self-closing tag without attributes, and "<?xml ...?>" becomes a node named
            // "?xml". col is left behind the name for readAttributes.
            name = l.mid(lt + 1, e - lt - 1).trimmed();
            tagLine = line;
            tagCol = lt;
            col = e;
            return true;
        }
        return false;
    }

    // Example: content starting behind "<b>" in the piece "<b>text", ended by "</b>" at column 0
    // of the next line, gives "text\r<". It is cut at the last "<" and the "\r" is stripped,
    // leaving "text".
    QString textBetween(qsizetype sLine, qsizetype sCol, qsizetype eLine, qsizetype eCol) const
    {
        QString t;
        if (sLine == eLine) {
            t = lines[sLine].mid(sCol, eCol + 1 - sCol);
        } else {
            t = lines[sLine].mid(sCol);
            for (qsizetype k = sLine + 1; k < eLine && k < lines.count(); ++k) t += u'\r' + lines[k];
            if (eLine < lines.count()) t += u'\r' + lines[eLine].left(eCol + 1);
        }
        const qsizetype lt = t.lastIndexOf(u'<');
        if (lt >= 0) t.truncate(lt);
        while (t.startsWith(u'\r')) t.remove(0, 1);
        while (t.endsWith(u'\r')) t.chop(1);
        return xmlReader_decodeText(t.trimmed());
    }

    // Reads the whole document below root, level by level without recursion.
    void readAll(TXmlTreeNode* root, std::vector<TXmlTreeNode*>& created)
    {
        // An element whose content has begun, with the position where that content starts.
        struct Open {
            TXmlTreeNode* node;
            qsizetype contentLine;
            qsizetype contentCol;
        };
        std::vector<Open> stack;
        TXmlTreeNode* current = root;
        QString name;
        qsizetype tagLine = 0, tagCol = 0;
        auto closeCurrent = [&](qsizetype endLine, qsizetype endCol) {
            const Open o = stack.back();
            stack.pop_back();
            // Text is kept only for a leaf without attributes; an element with children or
            // attributes gets none.
            if (o.node->CountChildren == 0 && o.node->attributes.isEmpty())
                o.node->text = textBetween(o.contentLine, o.contentCol, endLine, endCol);
            // current moves back to the parent, which is root for an outermost element.
            current = o.node->parent;
        };
        while (nextTag(name, tagLine, tagCol)) {
            // The progress position is the current line index.
            debugMessage_setProgressPosition(int(line));
            if (name.startsWith(u'/')) {
                if (stack.empty()) return;  // a closing tag at the top ends the document
                closeCurrent(tagLine, tagCol);
                continue;
            }
            if (name.endsWith(u'/')) continue;  // self-closing without attributes makes no node
            auto* node = new TXmlTreeNode;
            node->name = name;
            node->parent = current;
            node->xmlLine = int(tagLine);
            created.push_back(node);
            // The count is raised now so that readXmlTree can reserve items later; here nodes are
            // linked to their parents only by pointer.
            current->CountChildren++;
            // Only an element with content is pushed and becomes the parent of the tags that
            // follow; one ending in "/>" stays a childless leaf.
            if (readAttributes(*node)) {
                stack.push_back({node, line, col});
                current = node;
            }
        }
        // The lines ended inside open elements: they end at the end of the lines.
        while (!stack.empty()) {
            // readAll is only reached from readXmlTree, which has already returned on an empty
            // list, so last is a valid index.
            const qsizetype last = lines.count() - 1;
            closeCurrent(last, lines[last].size());
        }
    }
};

// The lines of the sequential cursor: null until xmlReader_loadLines and again after
// xmlReader_freeLines.
std::unique_ptr<TStringList> g_lineList;

// Example: "<item id="3">" gives item, and "</item>" gives /item.
QString tagNameOf(const QString& line)
{
    QString n = line.mid(1);
    const qsizetype sp = n.indexOf(u' ');
    if (sp >= 0) n.truncate(sp);
    const qsizetype gt = n.indexOf(u'>');
    if (gt >= 0) n.truncate(gt);
    return n;
}

}  // namespace

// ---- TXmlTreeNode ----------------------------------------------------------------------------------

TXmlTreeNode::~TXmlTreeNode()
{
    // Nodes are freed from a worklist instead of by recursion, so deep nesting does not use up the
    // stack. Each node's children are moved out before the node itself is destroyed.
    std::vector<std::unique_ptr<TXmlTreeNode>> pending = std::move(items);
    while (!pending.empty()) {
        std::unique_ptr<TXmlTreeNode> n = std::move(pending.back());
        pending.pop_back();
        for (auto& c : n->items) pending.push_back(std::move(c));
        n->items.clear();
    }
}

QString TXmlTreeNode::ReadStrAttribute(const QString& attrName, const QString& defaultValue) const
{
    // An empty value, whatever its cause, gives the default.
    const QString v = attributes.value(attrName);
    return v.isEmpty() ? defaultValue : v;
}

bool TXmlTreeNode::readBoolAttribute(const QString& attrName, bool defaultValue) const
{
    // Only "true" and "false" are read, in any A–Z letter case; anything else gives the default.
    const QString v = text_lowerAZ(attributes.value(attrName));
    if (v == u"false") return false;
    if (v == u"true") return true;
    return defaultValue;
}

int TXmlTreeNode::readIntAttribute(const QString& attrName, int defaultValue) const
{
    const QString v = attributes.value(attrName);
    if (v.isEmpty()) return defaultValue;
    bool ok = false;
    // Decimal only: a value that is not wholly an int, such as "12px" or "0x10", gives the
    // default.
    const int n = v.toInt(&ok, 10);
    return ok ? n : defaultValue;
}

// ---- decoding of entities --------------------------------------------------------------------------

QString xmlReader_decodeText(QStringView text)
{
    // Text without "&" comes back unchanged.
    if (!text.contains(u'&')) return text.toString();
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text[i];
        if (c != u'&') {
            out += c;
            ++i;
            continue;
        }
        const qsizetype semi = text.indexOf(u';', i + 1);
        // A "&" with no ";" within the next 12 characters is kept as it is. Example: in "a & b; c"
        // the entity " b" is unknown, so the "&" stays.
        if (semi < 0 || semi - i > 12) {
            out += c;
            ++i;
            continue;
        }
        const QStringView ent = text.mid(i + 1, semi - i - 1);
        const QString lower = text_lowerAZ(ent.toString());
        QString repl;
        bool ok = true;
        // Names match in any A–Z case, so "&LT;" gives "<"; "st" is read like "lt".
        if (lower == u"lt" || lower == u"st") repl = QStringLiteral("<");
        else if (lower == u"gt") repl = QStringLiteral(">");
        else if (lower == u"amp") repl = QStringLiteral("&");
        else if (lower == u"quot") repl = QStringLiteral("\"");
        else if (lower == u"apos") repl = QStringLiteral("'");
        else if (lower.startsWith(u'#') && lower.size() > 1) {
            bool numOk = false;
            // "#x" is read as hex and "#" as decimal, so "&#x41;" and "&#65;" both give "A". Zero,
            // surrogate code points and values above 0x10FFFF leave the reference as written.
            const uint code = lower.startsWith(u"#x") ? lower.mid(2).toUInt(&numOk, 16) : lower.mid(1).toUInt(&numOk, 10);
            if (numOk && code > 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF)) {
                // Built by hand: QString::fromUcs4 would take a U+FEFF for a byte-order mark and drop it.
                const char32_t cp = code;
                if (QChar::requiresSurrogates(cp)) {
                    const QChar pair[2] = {QChar(QChar::highSurrogate(cp)), QChar(QChar::lowSurrogate(cp))};
                    repl = QString(pair, 2);
                } else {
                    repl = QString(QChar(char16_t(cp)));
                }
            } else {
                ok = false;
            }
        } else {
            ok = false;
        }
        // An unknown or rejected entity keeps its "&", and scanning goes on at the next character,
        // so the rest of it is copied as plain text.
        if (!ok) {
            out += c;
            ++i;
            continue;
        }
        out += repl;
        i = semi + 1;
    }
    return out;
}

// ---- entry points ----------------------------------------------------------------------------------

TStringList xmlReader_prepareLines(const QString& fileName)
{
    QByteArray bytes;
    QString error;
    if (!readWholeFile(fileName, bytes, error)) {
        // A file that is there but cannot be read whole is named where the user sees it.
        if (error.isEmpty())
            debugMessage_write(kModule, 2, QStringLiteral("Cannot read file: ") + fileName);
        else
            debugMessage_write(kModule, 0, error);
        // Both failures give an empty list, which readXmlTree treats as no document.
        return {};
    }
    return prepareText(decodeFileBytes(bytes));
}

std::unique_ptr<TXmlTreeNode> xmlReader_readXmlTree(const QString& fileName)
{
    const TStringList lines = xmlReader_prepareLines(fileName);
    // A missing, unreadable or empty file gives nullptr.
    if (lines.isEmpty()) return nullptr;
    debugMessage_setProgressMax(int(std::min<qsizetype>(lines.count(), INT_MAX)));
    auto root = std::make_unique<TXmlTreeNode>();
    std::vector<TXmlTreeNode*> created;
    created.reserve(size_t(lines.count() / 2 + 1));
    TTreeReader reader(lines);
    reader.readAll(root.get(), created);
    // Hand the children to their parents in creation order (= document order).
    root->items.reserve(size_t(root->CountChildren));
    // Ownership is handed over only after reading. Each node in created is appended to its
    // parent's items, so siblings keep document order and root ends up owning every node.
    for (TXmlTreeNode* n : created) {
        n->items.reserve(size_t(n->CountChildren));
        n->parent->items.emplace_back(n);
    }
    // Resets the progress shown while reading.
    debugMessage_setProgressPosition(0);
    return root;
}

void xmlReader_loadLines(const QString& fileName)
{
    // Replaces any earlier list; a failed read leaves an empty list, not null.
    g_lineList = std::make_unique<TStringList>(xmlReader_prepareLines(fileName));
}

void xmlReader_freeLines() { g_lineList.reset(); }

const TStringList* xmlReader_lineList() { return g_lineList.get(); }

int xmlReader_getLineCount() { return g_lineList ? int(g_lineList->count()) : 0; }

// -1 means none, and a negative index asks for the first line. A child exists only when the line
// is a start tag not ending in "/>" and the next line is not its closing tag; the child is then
// simply the next line. Example: "<b>text" followed by "</b>" has none.
int xmlReader_getFirstChild(int index)
{
    const int count = xmlReader_getLineCount();
    if (index < 0) return count > 0 ? 0 : -1;
    if (index + 1 >= count) return -1;
    const QString& l = (*g_lineList)[index];
    if (l.endsWith(u"/>") || !l.startsWith(u'<')) return -1;
    const QString name = tagNameOf(l);
    if ((*g_lineList)[index + 1] == QStringLiteral("</") + name + u'>') return -1;
    return index + 1;
}

int xmlReader_getNextSibling(int index)
{
    const int count = xmlReader_getLineCount();
    if (index < 0) return count > 0 ? 0 : -1;
    if (index + 1 >= count) return -1;
    const TStringList& lines = *g_lineList;
    const QString& l = lines[index];
    // For a self-closing line, the next line is the sibling unless it closes the parent.
    if (l.endsWith(u"/>")) return lines[index + 1].startsWith(u"</") ? -1 : index + 1;
    if (!l.startsWith(u'<')) return -1;
    // The element is taken to end at the first line equal to its closing tag. The line after that
    // is the sibling, unless it is itself a closing tag, which ends the parent.
    const QString closing = QStringLiteral("</") + tagNameOf(l) + u'>';
    for (int k = index + 1; k < count; ++k) {
        if (lines[k] != closing) continue;
        if (k + 1 >= count) return -1;
        return lines[k + 1].startsWith(u"</") ? -1 : k + 1;
    }
    return -1;
}

void xmlReader_readElement(int index, QString& name, QString& text, TStringList& attributes)
{
    name.clear();
    text.clear();
    attributes.clear();
    // The last line counts as out of range and leaves all three outputs empty.
    if (index < 0 || index + 1 >= xmlReader_getLineCount()) return;
    const QString& l = (*g_lineList)[index];
    name = tagNameOf(l);
    if (name.isEmpty()) return;
    const QString open = u'<' + name + u'>';
    // For a tag without attributes, text is whatever prepareText left behind the ">" in the same
    // piece, not decoded. Example: "<b>text" gives b and "text".
    if (l.startsWith(open)) {
        text = l.mid(open.size());
        return;
    }
    // Only double-quoted values are read, and the first value not in double quotes ends the list.
    // Example: '<a x="1" y="2">' gives x=1 and y=2, and the ">" left over ends the loop.
    QString rest = l.mid(1 + name.size());
    while (true) {
        const qsizetype eq = rest.indexOf(u'=');
        if (eq < 0) break;
        const QString attrName = rest.left(eq).trimmed();
        const QString after = rest.mid(eq + 1);
        if (!after.startsWith(u'"')) break;
        const qsizetype close = after.indexOf(u'"', 1);
        if (close < 0) break;
        attributes.add(attrName + u'=' + xmlReader_decodeText(QStringView(after).mid(1, close - 1)));
        rest = after.mid(close + 1);
    }
}
