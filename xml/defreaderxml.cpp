#include "xml/defreaderxml.h"

#include "foundation/ansi.h"
#include "foundation/debugmessages.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "platform/textfold.h"
#include "platform/wholefile.h"
#include "xml/xmlparserfactory.h"

#include <QFile>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <vector>

namespace {

const QString kModule = QStringLiteral("defReaderXml");
constexpr qsizetype kBlockBytes = 64 * 1024;
// Longest part of a line that the peeks keep; the rest of a longer line is skipped.
constexpr qsizetype kMaxPeekLine = 64 * 1024;
// Overlay targets deeper than this are not looked at.
constexpr int kMaxOverlayDepth = 200;

bool startsWithXmlDeclaration(QByteArrayView v)
{
    static const char decl[] = "<?xml ";
    if (v.size() < 6) return false;
    for (int i = 0; i < 6; ++i) {
        if (platform_lowerAZ(v[i]) != decl[i]) return false;
    }
    return true;
}

// Checks UTF-8 the way the XML parser does: shortest forms only, no surrogates, at most U+10FFFF.
class Utf8Validator {
public:
    bool feed(QByteArrayView bytes)
    {
        for (const char ch : bytes) {
            const unsigned char c = static_cast<unsigned char>(ch);
            if (m_need == 0) {
                if (c < 0x80) continue;
                if (c >= 0xC2 && c <= 0xDF) {
                    m_need = 1;
                    m_low = 0x80, m_high = 0xBF;
                } else if (c >= 0xE0 && c <= 0xEF) {
                    m_need = 2;
                    m_low = c == 0xE0 ? 0xA0 : 0x80;
                    m_high = c == 0xED ? 0x9F : 0xBF;
                } else if (c >= 0xF0 && c <= 0xF4) {
                    m_need = 3;
                    m_low = c == 0xF0 ? 0x90 : 0x80;
                    m_high = c == 0xF4 ? 0x8F : 0xBF;
                } else {
                    return false;
                }
            } else {
                if (c < m_low || c > m_high) return false;
                m_low = 0x80, m_high = 0xBF;
                --m_need;
            }
        }
        return true;
    }
    bool complete() const { return m_need == 0; }

private:
    int m_need = 0;
    unsigned char m_low = 0x80, m_high = 0xBF;
};

bool isValidUtf8(QByteArrayView bytes)
{
    Utf8Validator v;
    return v.feed(bytes) && v.complete();
}

// A read error throws EFileError with the file, the byte and the reason.
bool isValidUtf8File(PlatformFileStream& file)
{
    Utf8Validator v;
    for (;;) {
        const QByteArray block = file.read(kBlockBytes);
        if (file.failed()) throw EFileError(file.failureText());
        if (block.isEmpty()) return v.complete();
        if (!v.feed(block)) return false;
    }
}

// The encoding named in the XML declaration at the start of head, lower-cased; empty when none.
QByteArray declaredEncoding(const QByteArray& head)
{
    if (!startsWithXmlDeclaration(head)) return QByteArray();
    qsizetype end = head.indexOf("?>");
    if (end < 0) end = head.size();
    const QByteArray decl = head.left(end);
    qsizetype at = decl.indexOf("encoding");
    if (at < 0) return QByteArray();
    at += 8;
    while (at < decl.size() && (decl[at] == ' ' || decl[at] == '\t' || decl[at] == '\r' || decl[at] == '\n')) ++at;
    if (at >= decl.size() || decl[at] != '=') return QByteArray();
    ++at;
    while (at < decl.size() && (decl[at] == ' ' || decl[at] == '\t' || decl[at] == '\r' || decl[at] == '\n')) ++at;
    if (at >= decl.size() || (decl[at] != '"' && decl[at] != '\'')) return QByteArray();
    const char quote = decl[at++];
    const qsizetype close = decl.indexOf(quote, at);
    if (close < 0) return QByteArray();
    return decl.mid(at, close - at).toLower();
}

// Reads a file line by line (lines end at LF), keeping at most kMaxPeekLine bytes of each line.
class PeekLineReader {
public:
    explicit PeekLineReader(QFile& file) : m_file(file) {}

    bool atEnd()
    {
        fill();
        return m_pos >= m_buffer.size();
    }

    QByteArray readLine()
    {
        QByteArray line;
        for (;;) {
            fill();
            if (m_pos >= m_buffer.size()) break;
            const qsizetype lf = m_buffer.indexOf('\n', m_pos);
            const qsizetype end = lf < 0 ? m_buffer.size() : lf;
            const qsizetype room = kMaxPeekLine - line.size();
            if (room > 0) line.append(m_buffer.constData() + m_pos, std::min(room, end - m_pos));
            m_pos = end;
            if (lf >= 0) {
                ++m_pos;
                break;
            }
        }
        line.replace("\r", "");
        return line;
    }

private:
    void fill()
    {
        if (m_pos < m_buffer.size() || m_eof) return;
        m_buffer = m_file.read(kBlockBytes);
        m_pos = 0;
        if (m_buffer.isEmpty()) m_eof = true;
    }

    QFile& m_file;
    QByteArray m_buffer;
    qsizetype m_pos = 0;
    bool m_eof = false;
};

QString decodePeekLine(const QByteArray& bytes)
{
    return isValidUtf8(bytes) ? QString::fromUtf8(bytes) : ansi_decode(bytes);
}

QString overlayKey(const TDefTreeNode* node) { return text_lowerAZ(node->Name() + u';' + node->IdAttribute()); }

} // namespace

TDefReaderXml::TDefReaderXml(bool readComment, bool parseAttributes) : TDefReader(readComment, parseAttributes)
{
    try {
        FXmlParser = TXmlParserFactory::CreateParser(MSXML_SAX2, this, readComment, parseAttributes);
    } catch (const std::exception& e) {
        // Without a parser the reader still exists; every parse then raises.
        FXmlParser.reset();
        debugMessage_write(kModule, 1, QStringLiteral("XML parser not available: ") + defTree_exceptionMessage(e));
    }
    FReadComment = readComment;
}

TDefReaderXml::~TDefReaderXml()
{
    try {
        FXmlParser.reset();
    } catch (...) {
    }
}

void TDefReaderXml::ParseDocument(const TStringList& Lines, TDefTreeNode*& RootNode)
{
    ParseText(Lines.items().join(QStringLiteral("\r\n")), RootNode);
}

// A parse into a nullptr root makes the document's root element the root. A given root takes the
// document's root element in when both have the same name (its attributes are set on the given
// root); otherwise the document's root element becomes a child of the given root.
template <typename Run>
void TDefReaderXml::parseWith(TDefTreeNode*& RootNode, Run&& parse)
{
    if (!FXmlParser) throw EXmlParseError(QStringLiteral("No XML parser is available."));
    FRootNode = RootNode;
    FActiveParentNode = RootNode;
    FFirstElement = true;
    FInsideElement = false;
    try {
        parse();
    } catch (...) {
        // The tree built so far stays below a given root; a root made by this parse is freed.
        if (!RootNode) delete FRootNode;
        FRootNode = nullptr;
        FActiveParentNode = nullptr;
        throw;
    }
    RootNode = FRootNode;
    FRootNode = nullptr;
    FActiveParentNode = nullptr;
}

void TDefReaderXml::ParseText(const QString& Lines, TDefTreeNode*& RootNode)
{
    parseWith(RootNode, [&] { FXmlParser->Parse(Lines); });
}

void TDefReaderXml::ParseFileContent(const QString& Filename, TDefTreeNode*& RootNode)
{
    PlatformFileStream file(Filename);
    if (!file.open()) throw EFileError(QStringLiteral("Cannot open file: ") + Filename);
    const QByteArray head = file.read(kBlockBytes);
    if (file.failed()) throw EFileError(file.failureText());
    QString encoding;
    if (head.startsWith("\xEF\xBB\xBF")) {
        encoding = QStringLiteral("UTF-8");
    } else if (head.startsWith("\xFF\xFE") || head.startsWith("\xFE\xFF")) {
        encoding = QStringLiteral("UTF-16");
    } else {
        const QByteArray declared = declaredEncoding(head);
        if (declared.isEmpty() || declared == "utf-8" || declared == "utf8") {
            file.seek(0);
            if (isValidUtf8File(file)) {
                encoding = QStringLiteral("UTF-8");
            } else {
                encoding = QStringLiteral("windows-1252");
                debugMessage_write(kModule, 2, Filename + QStringLiteral(": not valid UTF-8, read as Windows-1252"));
            }
        } else {
            encoding = QStringLiteral("windows-1252");
        }
    }
    file.close();
    parseWith(RootNode, [&] { FXmlParser->ParseFile(Filename, encoding); });
}

void TDefReaderXml::OnStartElement(const QString& Name, const TStringList& Atts, int lineNumber, int columnNumber)
{
    auto* node = new TDefTreeNode(true);
    node->setName(Name);
    if (FileNames().count() == 1) node->setFilename(FileNames()[0]);
    node->setLineNumber(lineNumber);
    node->setColumnNumber(columnNumber);
    node->setAttributes(Atts);
    if (FFirstElement) {
        FFirstElement = false;
        if (!FRootNode) {
            FRootNode = node;
            FActiveParentNode = node;
        } else if (!text_sameText(FRootNode->Name(), Name)) {
            FActiveParentNode = FRootNode->AddChild(node);
        } else {
            // The document's root element is the given root: its attributes join the root's.
            const TStringList& attributes = node->Attributes();
            for (qsizetype i = 0; i < attributes.count(); ++i)
                FRootNode->Attributes().setValue(attributes.name(i), attributes.valueFromIndex(i));
            delete node;
            FActiveParentNode = FRootNode;
        }
    } else if (FActiveParentNode) {
        FActiveParentNode = FActiveParentNode->AddChild(node);
    } else if (FRootNode) {
        FActiveParentNode = FRootNode->AddChild(node);
    } else {
        FRootNode = node;
        FActiveParentNode = node;
    }
    FInsideElement = true;
}

void TDefReaderXml::OnEndElement()
{
    if (FActiveParentNode) {
        FActiveParentNode->setText(strings_trimControl(FActiveParentNode->Text()));
        FActiveParentNode = FActiveParentNode->Parent();
    }
    FInsideElement = false;
}

void TDefReaderXml::OnCharacterData(QStringView S, int, int)
{
    if (!FInsideElement || !FActiveParentNode) return;
    const QStringView trimmed = strings_trimControlView(S);
    if (!trimmed.isEmpty()) {
        FActiveParentNode->setNodeType(ntText);
        FActiveParentNode->appendText(XmlDecode(trimmed.toString()));
        if (S.endsWith(u'\n')) FActiveParentNode->appendText(u"\r\n");
    } else if (FActiveParentNode->NodeType() == ntText && FReadComment) {
        FActiveParentNode->appendText(u"\r\n");
    }
}

void TDefReaderXml::Comment(const QString& text)
{
    // A comment in front of the root element has no node to go to.
    if (FActiveParentNode) FActiveParentNode->AddComment(text);
}

void TDefReaderXml::ReplaceExistingNodes(TDefTreeNode* RootNode)
{
    if (!RootNode) return;
    RootNode->Attributes().setValue(QStringLiteral("id"), QString());

    // Detach every overlay node, also those inside other overlay nodes, in depth-first order.
    std::vector<std::unique_ptr<TDefTreeNode>> overlays;
    QHash<QString, std::vector<TDefTreeNode*>> byKey;
    {
        struct Frame {
            TDefTreeNode* node;
            qsizetype next;
        };
        std::vector<Frame> stack{{RootNode, 0}};
        while (!stack.empty()) {
            Frame& top = stack.back();
            TDefTreeNode* node = top.node;
            if (top.next >= node->getChildren().size()) {
                stack.pop_back();
                continue;
            }
            TDefTreeNode* child = node->getChildren()[top.next];
            if (!child) {
                ++top.next;
                continue;
            }
            if (!child->IdAttribute().isEmpty() && (child->ReplaceAttribute() || child->AppendAttribute())) {
                node->Extract(child);
                overlays.emplace_back(child);
                byKey[overlayKey(child)].push_back(child);
            } else {
                ++top.next;
            }
            stack.push_back(Frame{child, 0});
        }
    }
    if (overlays.empty()) return;

    // Apply them to their targets: nodes with an id and no overlay flag, down to a fixed depth. Only
    // the nodes that were read are targets, not the copies that overlays bring in: an overlay holding
    // a node of its own key would otherwise be applied to its copies again and again, and so would
    // two overlays holding each other's targets.
    std::vector<std::pair<TDefTreeNode*, int>> stack{{RootNode, 0}};
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        // Appended copies go behind the children read; a replaced node has only copies.
        qsizetype childrenRead = node->getChildren().size();
        if (!node->IdAttribute().isEmpty() && !node->ReplaceAttribute() && !node->AppendAttribute()
            && !node->DeleteAttribute()) {
            const auto it = byKey.constFind(overlayKey(node));
            if (it != byKey.constEnd()) {
                for (TDefTreeNode* overlay : it.value()) {
                    if (overlay->ReplaceAttribute()) {
                        TDefTreeNode* parent = node->Parent();
                        node->Assign(overlay);
                        node->setParent(parent);
                        node->setReplaceAttribute(false);
                        node->setAppendAttribute(false);
                        childrenRead = 0;
                    } else {
                        const int count = overlay->CountChildren(false, false);
                        for (int i = 0; i < count; ++i) {
                            auto* copy = new TDefTreeNode(true);
                            node->AddChild(copy);
                            copy->Assign(overlay->defTree_getChild(i));
                            copy->setParent(node);
                        }
                    }
                }
            }
        }
        if (depth < kMaxOverlayDepth) {
            const TDefTreeNodeList& children = node->getChildren();
            for (qsizetype c = std::min(childrenRead, children.size()) - 1; c >= 0; --c)
                if (children[c]) stack.emplace_back(children[c], depth + 1);
        }
    }
    // overlays frees every recorded overlay node, applied or not, also when an exception ends the work
}

void TDefReaderXml::DeleteExistingNodes(TDefTreeNode* RootNode)
{
    if (!RootNode) return;
    for (;;) {
        QSet<QString> ids;
        std::vector<const TDefTreeNode*> stack;
        for (const TDefTreeNode* c : RootNode->getChildren())
            if (c) stack.push_back(c);
        while (!stack.empty()) {
            const TDefTreeNode* n = stack.back();
            stack.pop_back();
            const QString id = n->IdAttribute();
            if (!id.isEmpty() && n->DeleteAttribute()) ids.insert(text_lowerAZ(id));
            for (const TDefTreeNode* c : n->getChildren())
                if (c) stack.push_back(c);
        }
        if (ids.isEmpty()) return;

        struct Frame {
            TDefTreeNode* node;
            qsizetype next;
        };
        std::vector<Frame> frames{{RootNode, 0}};
        while (!frames.empty()) {
            Frame& top = frames.back();
            TDefTreeNode* node = top.node;
            if (top.next >= node->getChildren().size()) {
                frames.pop_back();
                continue;
            }
            TDefTreeNode* child = node->getChildren()[top.next];
            const QString id = child ? child->IdAttribute() : QString();
            if (child && !id.isEmpty() && ids.contains(text_lowerAZ(id))) {
                if (node->OwnsObjects())
                    node->Remove(child);
                else
                    node->Extract(child);
                continue;
            }
            ++top.next;
            if (child) frames.push_back(Frame{child, 0});
        }
    }
}

bool TDefReaderXml::IsValidFile(const QString& Filename)
{
    try {
        QFile file(Filename);
        if (!file.open(QIODevice::ReadOnly)) return false;
        QByteArray head = file.read(9);
        // Only the first line counts.
        for (qsizetype i = 0; i < head.size(); ++i)
            if (head[i] == '\n' || head[i] == '\r') {
                head.truncate(i);
                break;
            }
        return startsWithXmlDeclaration(head) || (head.size() >= 9 && startsWithXmlDeclaration(QByteArrayView(head).sliced(3)));
    } catch (...) {
        return false;
    }
}

void TDefReaderXml::ReadRootElementName(const QString& Filename, QString& name)
{
    name.clear();
    try {
        QFile file(Filename);
        if (!file.open(QIODevice::ReadOnly)) return;
        PeekLineReader reader(file);
        QByteArray first = reader.readLine();
        if (first.startsWith("\xEF\xBB\xBF")) first.remove(0, 3);
        if (!text_startsWithFolded(strings_trimLeftControlView(decodePeekLine(first)), u"<?xml ")) return;
        for (int lineNumber = 2; lineNumber < 60 && name.isEmpty() && !reader.atEnd(); ++lineNumber) {
            const QString line = decodePeekLine(reader.readLine());
            const QStringView t = strings_trimLeftControlView(line);
            if (t.size() <= 2 || t[0] != u'<') continue;
            const qsizetype blank = t.indexOf(u' ');
            if (blank > 0) name = t.mid(1, blank - 1).toString();
        }
    } catch (...) {
        // the name found so far stands
    }
}
