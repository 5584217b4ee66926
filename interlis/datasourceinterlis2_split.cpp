// Recognising INTERLIS 2 transfers, finding their import configuration and cutting them into part
// files.

#include "interlis/datasourceinterlis2.h"
#include "interlis/datasourceinterlis2_internal.h"

#include "foundation/ansi.h"
#include "foundation/debugmessages.h"
#include "foundation/filefunc.h"
#include "foundation/textfold.h"
#include "platform/system.h"

#include <QFile>
#include <QHash>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

std::vector<TInterlisFilePart> datasourceInterlis2_fileParts;
int datasourceInterlis2_partLineLimit = 500000;

namespace {

constexpr qint64 kPeekBytes = 64 * 1024;
constexpr qint64 kReadBlock = 256 * 1024;
constexpr qsizetype kFlushBytes = 64 * 1024;
constexpr int kMaxOpenParts = 64;

QString s_programFolder;
// Running number of the splits of this run: part names never repeat within a run.
int s_splitCounter = 0;

bool hasTransferExtension(const QString& fileName)
{
    const QString ext = text_lowerAZ(fileFunc_extractFileExt(fileName));
    return ext == u".xml" || ext == u".xtf";
}

// The first lines within the first kPeekBytes of the file (CR LF, LF or CR end a line).
QList<QByteArray> peekLines(const QString& fileName, int maxLines)
{
    QList<QByteArray> lines;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) return lines;
    const QByteArray head = file.read(kPeekBytes);
    qsizetype start = 0;
    const qsizetype n = head.size();
    while (start < n && lines.size() < maxLines) {
        qsizetype i = start;
        while (i < n && head[i] != '\n' && head[i] != '\r') ++i;
        lines.append(head.mid(start, i - start));
        if (i < n && head[i] == '\r' && i + 1 < n && head[i + 1] == '\n') ++i;
        start = i + 1;
    }
    return lines;
}

QByteArray upperAZ(const QByteArray& s)
{
    QByteArray r = s;
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    return r;
}

QString decodeName(const QByteArray& bytes)
{
    const QString utf8 = QString::fromUtf8(bytes);
    if (!utf8.contains(QChar(0xFFFD))) return utf8;
    return ansi_decode(bytes);
}

bool isInterlisName(const QString& name)
{
    if (name.isEmpty()) return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        const bool letter = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
        const bool digit = c >= u'0' && c <= u'9';
        if (i == 0 ? !letter : !(letter || digit || c == u'_')) return false;
    }
    return true;
}

// ---- the line reader of the split ------------------------------------------------------------------

// Reads a file line by line as bytes; lines end at CR LF, LF or CR. Positions are 64-bit.
class ByteLineReader {
public:
    explicit ByteLineReader(QFile& file) : m_file(file) {}

    bool readLine(QByteArray& line)
    {
        line.resize(0);  // keeps the allocation for the next line
        bool any = false;
        for (;;) {
            if (m_pos >= m_buffer.size()) {
                if (!fill()) return any;
            }
            if (m_skipLf) {
                m_skipLf = false;
                if (m_buffer[m_pos] == '\n') {
                    ++m_pos;
                    ++m_consumed;
                    continue;
                }
            }
            any = true;
            const char* base = m_buffer.constData() + m_pos;
            const qsizetype left = m_buffer.size() - m_pos;
            qsizetype i = 0;
            while (i < left && base[i] != '\n' && base[i] != '\r') ++i;
            line.append(base, i);
            m_pos += i;
            m_consumed += i;
            if (i < left) {
                if (base[i] == '\r') m_skipLf = true;
                ++m_pos;
                ++m_consumed;
                return true;
            }
        }
    }
    qint64 position() const { return m_consumed; }

private:
    bool fill()
    {
        m_buffer = m_file.read(kReadBlock);
        m_pos = 0;
        return !m_buffer.isEmpty();
    }

    QFile& m_file;
    QByteArray m_buffer;
    qsizetype m_pos = 0;
    qint64 m_consumed = 0;
    bool m_skipLf = false;
};

// ---- start tags ------------------------------------------------------------------------------------

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The start tag at the beginning of a line (after blanks): its name, whether it carries an attribute
// named exactly BID or TID, and whether it closes itself ("/>"). False when the line does not begin
// with a start tag.
bool parseLeadingStartTag(const QByteArray& line, QByteArray& name, bool& hasBid, bool& hasTid, bool& selfClosing)
{
    hasBid = hasTid = selfClosing = false;
    const char* p = line.constData();
    const char* e = p + line.size();
    while (p < e && isBlank(*p)) ++p;
    if (p >= e || *p != '<') return false;
    ++p;
    if (p >= e || *p == '/' || *p == '?' || *p == '!' || isBlank(*p) || *p == '>') return false;
    const char* n = p;
    while (p < e && !isBlank(*p) && *p != '>' && !(*p == '/' && p + 1 < e && p[1] == '>')) ++p;
    name = QByteArray(n, p - n);
    // Attributes up to the end of the tag (or of the line).
    for (;;) {
        while (p < e && isBlank(*p)) ++p;
        if (p < e && *p == '/') selfClosing = true;
        if (p >= e || *p == '>' || *p == '/') return true;
        const char* an = p;
        while (p < e && !isBlank(*p) && *p != '=' && *p != '>' && *p != '/') ++p;
        const qsizetype alen = p - an;
        while (p < e && isBlank(*p)) ++p;
        if (p >= e || *p != '=') return true;
        ++p;
        while (p < e && isBlank(*p)) ++p;
        if (p >= e || (*p != '"' && *p != '\'')) return true;
        const char quote = *p++;
        while (p < e && *p != quote) ++p;
        if (p >= e) return true;
        ++p;
        if (alen == 3 && std::memcmp(an, "BID", 3) == 0) hasBid = true;
        if (alen == 3 && std::memcmp(an, "TID", 3) == 0) hasTid = true;
    }
}

// Position of needle in hay folding A to Z; -1 when absent.
qsizetype indexOfFolded(const QByteArray& hay, const QByteArray& needle)
{
    const qsizetype n = needle.size(), h = hay.size();
    if (n == 0) return 0;
    auto low = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; };
    const char first = low(needle[0]);
    for (qsizetype i = 0; i + n <= h; ++i) {
        if (low(hay[i]) != first) continue;
        qsizetype k = 1;
        while (k < n && low(hay[i + k]) == low(needle[k])) ++k;
        if (k == n) return i;
    }
    return -1;
}

// ---- part output -------------------------------------------------------------------------------------

// The output of one part: buffered, and kept open only while it is among the most recently used.
struct PartOutput {
    QString currentFile;
    int fd = -1;
    bool created = false;
    bool failed = false;
    QByteArray buffer;
    quint64 lastUse = 0;
};

class PartWriter {
public:
    ~PartWriter()
    {
        for (PartOutput& o : m_outputs)
            if (o.fd >= 0) ::close(o.fd);
    }

    int add()
    {
        m_outputs.emplace_back();
        return int(m_outputs.size()) - 1;
    }
    PartOutput& at(int i) { return m_outputs[size_t(i)]; }
    // Drops the last output (one whose file could not be created).
    void removeLast()
    {
        if (m_outputs.empty()) return;
        closeFile(m_outputs.back());
        m_outputs.pop_back();
    }

    // Creates the file of output i exclusively; raises EFileError when that fails.
    void create(int i, const QString& fileName)
    {
        PartOutput& o = at(i);
        closeFile(o);
        o.currentFile = fileName;
        o.created = false;
        o.failed = false;
        o.buffer.clear();
        makeRoom();
        const QByteArray path = QFile::encodeName(fileName);
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            o.failed = true;
            throw EFileError(QStringLiteral("Cannot create file \"%1\": %2")
                                 .arg(fileName, QString::fromLocal8Bit(std::strerror(errno))));
        }
        o.fd = fd;
        o.created = true;
        ++m_open;
        o.lastUse = ++m_clock;
    }

    void writeLine(int i, const QByteArray& line)
    {
        PartOutput& o = at(i);
        if (o.failed) return;
        o.buffer.append(line);
        o.buffer.append("\r\n", 2);
        o.lastUse = ++m_clock;
        if (o.buffer.size() >= kFlushBytes) flush(o);
    }

    // Writes what is buffered and closes the file; raises EFileError on a write error.
    void finish(int i)
    {
        PartOutput& o = at(i);
        if (!o.created) {
            // Its file could not be made; that was reported then.
            o.buffer.clear();
            closeFile(o);
            return;
        }
        flush(o);
        closeFile(o);
        if (o.failed) {
            o.failed = false;
            throw EFileError(QStringLiteral("Cannot write file \"%1\"").arg(o.currentFile));
        }
    }

private:
    void closeFile(PartOutput& o)
    {
        if (o.fd >= 0) {
            ::close(o.fd);
            o.fd = -1;
            --m_open;
        }
    }

    // Keeps the number of open files bounded: the least recently used output is written and closed.
    void makeRoom()
    {
        while (m_open >= kMaxOpenParts) {
            PartOutput* oldest = nullptr;
            for (PartOutput& o : m_outputs)
                if (o.fd >= 0 && (!oldest || o.lastUse < oldest->lastUse)) oldest = &o;
            if (!oldest) return;
            flush(*oldest);
            closeFile(*oldest);
        }
    }

    void flush(PartOutput& o)
    {
        if (o.buffer.isEmpty() || o.failed || !o.created) {
            o.buffer.clear();
            return;
        }
        if (o.fd < 0) {
            makeRoom();
            const QByteArray path = QFile::encodeName(o.currentFile);
            o.fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
            if (o.fd < 0) {
                o.failed = true;
                o.buffer.clear();
                return;
            }
            ++m_open;
        }
        const char* p = o.buffer.constData();
        qsizetype left = o.buffer.size();
        while (left > 0) {
            const ssize_t w = ::write(o.fd, p, size_t(left));
            if (w < 0) {
                if (errno == EINTR) continue;
                o.failed = true;
                break;
            }
            p += w;
            left -= w;
        }
        o.buffer.clear();
    }

    std::vector<PartOutput> m_outputs;
    int m_open = 0;
    quint64 m_clock = 0;
};

// Progress in units that fit an int for files of any size.
struct ProgressScale {
    int shift = 0;
    explicit ProgressScale(qint64 size)
    {
        while ((size >> shift) > qint64(INT_MAX)) ++shift;
    }
    int operator()(qint64 v) const { return int(v >> shift); }
};

} // namespace

namespace interlis2_internal {
bool s_splitHadErrors = false;
}

void datasourceInterlis2_setProgramFolder(const QString& folder) { s_programFolder = folder; }

bool datasourceInterlis2_isInterlis2File(const QString& fileName)
{
    try {
        if (!hasTransferExtension(fileName)) return false;
        bool transfer = false, header = false;
        for (const QByteArray& line : peekLines(fileName, 20)) {
            const QByteArray up = upperAZ(line);
            if (up.contains("<TRANSFER")) transfer = true;
            if (up.contains("<HEADERSECTION")) header = true;
            if (transfer && header) return true;
        }
    } catch (...) {
    }
    return false;
}

QString datasourceInterlis2_getModelName(const QString& fileName)
{
    try {
        if (!hasTransferExtension(fileName)) return QString();
        for (const QByteArray& line : peekLines(fileName, 20)) {
            const qsizetype at = upperAZ(line).indexOf("<MODEL ");
            if (at < 0) continue;
            const qsizetype name = line.indexOf("NAME=\"", at + 7);
            if (name < 0) return QString();
            const qsizetype start = name + 6;
            const qsizetype end = line.indexOf('"', start);
            if (end < 0) return QString();
            return decodeName(line.mid(start, end - start));
        }
    } catch (...) {
    }
    return QString();
}

QString datasourceInterlis2_getModelNameFromTree(const TDefTreeNode* root)
{
    const TDefTreeNode* node = root;
    for (const char16_t* level : {u"TRANSFER", u"HEADERSECTION", u"MODELS", u"MODEL"}) {
        if (!node) return QString();
        node = interlis2_internal::firstChild(node, QStringView(level));
    }
    return node ? node->Attributes().value(u"Name") : QString();
}

void datasourceInterlis2_getModelNames(QString& modelName, QString& modelNames, const QString& fileName)
{
    modelName.clear();
    modelNames.clear();
    try {
        QFile file(fileName);
        if (!file.open(QIODevice::ReadOnly)) throw EFileError(QStringLiteral("Cannot open file: ") + fileName);
        file.close();
        bool inModels = false;
        for (const QByteArray& line : peekLines(fileName, 50)) {
            if (!inModels && line.contains("<MODELS>")) inModels = true;
            if (!inModels) continue;
            qsizetype at = line.indexOf("<MODEL ");
            while (at >= 0) {
                qsizetype p = at + 7;
                while (p < line.size() && isBlank(line[p])) ++p;
                if (line.mid(p, 6) == "NAME=\"") {
                    const qsizetype end = line.indexOf('"', p + 6);
                    if (end >= 0) {
                        const QString name = decodeName(line.mid(p + 6, end - p - 6));
                        modelName = name;
                        modelNames += modelNames.isEmpty() ? name : u';' + name;
                    }
                }
                at = line.indexOf("<MODEL ", at + 7);
            }
            if (line.contains("</MODELS>")) break;
        }
    } catch (const std::exception& e) {
        debugMessage_showUserMessage(QStringLiteral("Error: ") + defTree_exceptionMessage(e));
    }
}

QString datasourceInterlis2_findImportConfig(const QString& modelName, const QString& fileName)
{
    QStringList candidates;
    if (!fileName.isEmpty()) candidates << fileFunc_changeFileExt(fileName, QStringLiteral(".importcfg"));
    if (!modelName.isEmpty()) {
        if (isInterlisName(modelName)) {
            const QString program = s_programFolder.isEmpty() ? platform_programFolder() : s_programFolder;
            candidates << program + u'/' + modelName + QStringLiteral(".importcfg");
            candidates << program + QStringLiteral("/interlis/") + modelName + QStringLiteral(".importcfg");
        } else {
            debugMessage_write(interlis2_internal::kModule, 1,
                               QStringLiteral("Model name not used to look for an import configuration: ") + modelName);
        }
    }
    for (const QString& c : candidates) {
        const QString found = fileFunc_findExistingFile(c);
        if (!found.isEmpty() && fileFunc_fileExists(found)) return found;
    }
    return QString();
}

void datasourceInterlis2_breakLines(const QString& source, const QString& target, const QByteArray& find,
                                    int chunkSize, const QByteArray& replace)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) throw EFileError(QStringLiteral("Cannot open file: ") + source);
    const QByteArray path = QFile::encodeName(target);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw EFileError(QStringLiteral("Cannot create file: ") + target);
    QFile out;
    if (!out.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw EFileError(QStringLiteral("Cannot create file: ") + target);
    }
    const qint64 chunk = std::max(chunkSize, 1);
    QByteArray carry;
    auto write = [&](const char* p, qsizetype n) {
        if (n > 0 && out.write(p, n) != n) throw EFileError(QStringLiteral("Cannot write file: ") + target);
    };
    for (;;) {
        const QByteArray block = in.read(chunk);
        QByteArray text = carry + block;
        if (!find.isEmpty()) text.replace(find, replace);
        const qsizetype keep = std::min<qsizetype>(find.size(), text.size());
        write(text.constData(), text.size() - keep);
        carry = text.right(keep);
        if (block.size() < chunk) break;
    }
    write(carry.constData(), carry.size());
    if (!out.flush()) throw EFileError(QStringLiteral("Cannot write file: ") + target);
}

QString datasourceInterlis2_continuationName(const QString& firstFile, int k)
{
    return fileFunc_changeFileExt(firstFile, u'_' + QString::number(k) + QStringLiteral(".xtf"));
}

TStringList datasourceInterlis2_splitItf(const QString& fileName, const QString& folder, const QString& tableFilter,
                                         bool splitLarge)
{
    using namespace interlis2_internal;
    TStringList result;
    std::vector<TInterlisFilePart>& parts = datasourceInterlis2_fileParts;
    parts.clear();
    s_splitHadErrors = false;
    const int splitNo = ++s_splitCounter;
    int nameCounter = 0;
    PartWriter writer;
    QHash<QByteArray, int> partIndex;  // basket tag + "\n" + object tag -> part
    QList<QByteArray> partBasket;      // the tags as read, per part
    QString rebroken;
    const QByteArray filter = tableFilter.toUtf8();
    const int lineLimit = datasourceInterlis2_partLineLimit;

    auto showError = [&](const QString& text) {
        s_splitHadErrors = true;
        debugMessage_write(kModule, 0, text);
        debugMessage_showUserMessage(text);
    };
    auto startFile = [&](int p, const QString& name, const QList<QByteArray>& header) {
        writer.create(p, name);
        for (const QByteArray& h : header) writer.writeLine(p, h);
        writer.writeLine(p, QByteArrayLiteral("  <DATASECTION>"));
        writer.writeLine(p, "    <" + partBasket[p] + " BID=\"xxx\">");
        result.add(name);
    };
    auto finishFile = [&](int p) {
        writer.writeLine(p, "    </" + partBasket[p] + ">");
        writer.writeLine(p, QByteArrayLiteral("  </DATASECTION>"));
        writer.writeLine(p, QByteArrayLiteral("</TRANSFER>"));
        try {
            writer.finish(p);
        } catch (const std::exception& e) {
            showError(defTree_exceptionMessage(e));
        }
    };

    try {
        QString input = fileName;
        {
            QFile probe(fileName);
            if (!probe.open(QIODevice::ReadOnly)) throw EFileError(QStringLiteral("Cannot open file: ") + fileName);
            const QByteArray head = probe.read(4096);
            if ((folder.isEmpty() || !head.contains('\r')) && fileFunc_getTempFolder().isEmpty())
                throw EFileError(QStringLiteral("No temporary folder available"));
            if (!head.contains('\r')) {
                // No line structure of its own: one tag per line first.
                rebroken = fileFunc_getTempFileName(QStringLiteral(".xtf"));
                datasourceInterlis2_breakLines(fileName, rebroken, QByteArrayLiteral("><"), 65536,
                                               QByteArrayLiteral(">\r\n<"));
                input = rebroken;
            }
        }
        QFile in(input);
        if (!in.open(QIODevice::ReadOnly)) throw EFileError(QStringLiteral("Cannot open file: ") + input);
        const ProgressScale scale(in.size());
        debugMessage_setProgressMax(scale(in.size()));

        bool inHeader = true, inData = false;
        QByteArray B, O, prevO;
        QByteArray lowerEnd;  // "</" + lower-cased B + ">"
        QByteArray exactEnd;  // "</" + B + ">"
        int current = -1;
        QList<QByteArray> header;
        ByteLineReader reader(in);
        QByteArray line, tag;
        while (reader.readLine(line)) {
            if (!inData && line.contains("<DATASECTION>")) {
                inData = true;
                inHeader = false;
            }
            if (inHeader) header.append(line);
            const bool hasEndTag = line.contains("</");
            if (hasEndTag && !B.isEmpty() && indexOfFolded(line, lowerEnd) >= 0) current = -1;
            bool hasBid = false, hasTid = false, selfClosing = false;
            const bool startTag = inData && parseLeadingStartTag(line, tag, hasBid, hasTid, selfClosing);
            // An empty basket written as one self-closing tag opens nothing.
            if (startTag && hasBid && B.isEmpty() && !selfClosing) {
                B = tag;
                QByteArray low = B;
                for (char& c : low)
                    if (c >= 'A' && c <= 'Z') c = char(c + 32);
                lowerEnd = "</" + low + ">";
                exactEnd = "</" + B + ">";
                O.clear();
                prevO.clear();
            }
            if (inData && hasEndTag && !B.isEmpty() && line.contains(exactEnd)) {
                B.clear();
                O.clear();
                prevO.clear();
                lowerEnd.clear();
            }
            if (startTag && hasTid) {
                prevO = O;
                O = tag;
                const qsizetype dot = O.indexOf('.');
                const QByteArray shortTag = dot >= 0 ? O.mid(dot + 1) : O;
                if (O == prevO && splitLarge && current >= 0 && parts[size_t(current)].lineCounter > lineLimit)
                    prevO = "----";
                if (!B.isEmpty() && O != prevO) {
                    const QByteArray key = B + '\n' + O;
                    const auto it = partIndex.constFind(key);
                    if (it != partIndex.constEnd()) {
                        current = it.value();
                    } else {
                        current = -1;
                        if (filter.isEmpty() || filter == O || filter == shortTag) {
                            TInterlisFilePart part;
                            part.basket = decodeName(B);
                            part.table = decodeName(O);
                            const QString name = QStringLiteral("xtf%1_part%2.xtf").arg(splitNo).arg(++nameCounter);
                            part.filename = folder.isEmpty() ? fileFunc_getTempFileName(QStringLiteral(".xtf"))
                                                             : folder + u'/' + name;
                            const int p = writer.add();
                            partBasket.append(B);
                            try {
                                startFile(p, part.filename, header);
                                parts.push_back(part);
                                partIndex.insert(key, int(parts.size()) - 1);
                                current = int(parts.size()) - 1;
                                debugMessage_setProgressText(part.basket + u'_' + part.table + QStringLiteral("..."));
                            } catch (const std::exception& e) {
                                // No part: its objects are written nowhere.
                                partBasket.removeLast();
                                writer.removeLast();
                                showError(QStringLiteral("Function \"datasourceInterlis2_splitItf\": ")
                                          + defTree_exceptionMessage(e));
                            }
                        }
                    }
                    if (current >= 0 && splitLarge && parts[size_t(current)].lineCounter > lineLimit) {
                        TInterlisFilePart& part = parts[size_t(current)];
                        finishFile(current);
                        ++part.filePartCounter;
                        part.lineCounter = 0;
                        try {
                            startFile(current, datasourceInterlis2_continuationName(part.filename, part.filePartCounter),
                                      header);
                        } catch (const std::exception& e) {
                            showError(QStringLiteral("Function \"datasourceInterlis2_splitItf\": ")
                                      + defTree_exceptionMessage(e));
                            --part.filePartCounter;
                            current = -1;
                        }
                    }
                }
            }
            if (current >= 0) {
                writer.writeLine(current, line);
                ++parts[size_t(current)].lineCounter;
            }
            debugMessage_setProgressPosition(scale(reader.position()));
        }
    } catch (const std::exception& e) {
        showError(QStringLiteral("Function \"datasourceInterlis2_splitItf\": ") + defTree_exceptionMessage(e));
    }
    for (int p = 0; p < int(parts.size()); ++p) finishFile(p);
    debugMessage_setProgressPosition(0);
    debugMessage_setProgressText(QString());
    if (!rebroken.isEmpty()) QFile::remove(rebroken);
    return result;
}
