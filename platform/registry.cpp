#include "platform/registry.h"

#include "platform/filerewrite.h"
#include "platform/filestamp.h"
#include "platform/filesystem.h"
#include "platform/safefile.h"
#include "platform/system.h"
#include "platform/textfold.h"
#include "platform/wholefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>

#include <mutex>
#include <sys/stat.h>

namespace {

QString foldedPath(const QStringList& segments)
{
    QString r;
    for (const QString& s : segments) {
        if (!r.isEmpty()) r += u'\\';
        r += platform_lowerAZ(s);
    }
    return r;
}

struct Value {
    QString name;
    RegistryValueType type = RegistryValueType::String;
    QString text;
    qint32 number = 0;
};

// A line of a key's sections that names a value, of a kind the store knows or not.
struct ValueLine {
    QString name;
    qsizetype line = 0;
};

struct Key {
    QString path; // as first spelt, "\"-separated
    QList<Value> values;         // the values of the kinds the store knows, each as its first line gives it
    QList<ValueLine> valueLines; // every line of the key's sections that names a value, in file order
    qsizetype insertAt = 0;      // where a new value goes: after the last such line of the first section

    qsizetype indexOfValue(QStringView name) const
    {
        for (qsizetype i = 0; i < values.size(); ++i)
            if (platform_sameAZ(values[i].name, name)) return i;
        return -1;
    }
};

// ---- text form ------------------------------------------------------------------------------------

QString quote(const QString& text)
{
    QString r;
    r.reserve(text.size() + 2);
    r += u'"';
    for (QChar c : text) {
        switch (c.unicode()) {
        case u'\\': r += QStringLiteral("\\\\"); break;
        case u'"': r += QStringLiteral("\\\""); break;
        case u'\n': r += QStringLiteral("\\n"); break;
        case u'\r': r += QStringLiteral("\\r"); break;
        case u'\t': r += QStringLiteral("\\t"); break;
        default: r += c;
        }
    }
    r += u'"';
    return r;
}

// Reads a quoted text starting at pos (at the opening quote); pos ends after the closing quote.
bool unquote(QStringView line, qsizetype& pos, QString& out)
{
    if (pos >= line.size() || line[pos] != u'"') return false;
    out.clear();
    for (++pos; pos < line.size(); ++pos) {
        const QChar c = line[pos];
        if (c == u'"') {
            ++pos;
            return true;
        }
        if (c == u'\\' && pos + 1 < line.size()) {
            const QChar n = line[++pos];
            switch (n.unicode()) {
            case u'n': out += u'\n'; break;
            case u'r': out += u'\r'; break;
            case u't': out += u'\t'; break;
            default: out += n;
            }
            continue;
        }
        out += c;
    }
    return false;
}

// ---- one file of keys -----------------------------------------------------------------------------

const char kFileComment[] = "; Settings store of the Kaveno programs: one section per key.";

// A line as text: UTF-8, or Latin-1 where its bytes are no UTF-8 (a file edited by hand).
QString decodeLine(const QByteArray& bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    return utf8.hasError() ? QString::fromLatin1(bytes) : text;
}

QString valueLine(const Value& v)
{
    if (v.type == RegistryValueType::Integer)
        return quote(v.name) + QStringLiteral("=dword:")
             + QStringLiteral("%1").arg(quint32(v.number), 8, 16, QChar(u'0'));
    return quote(v.name) + u'=' + quote(v.text);
}

// The keys of one file. The file is kept as its lines, byte for byte; a change edits only the lines
// of the keys and values it changes, so that comments, lines the store does not understand (values of
// other kinds among them) and their bytes stay as they are.
struct Hive {
    PlatformFileStamp stamp;
    bool loaded = false;
    QList<QByteArray> lines{QByteArray()}; // the file split at line feeds: joined again, they are its bytes
    QList<qsizetype> headers;              // the lines that begin a section
    QList<QString> headerKeys;             // the folded key of each section; empty for a section not understood
    QList<Key> keys;
    QHash<QString, qsizetype> index; // folded path -> position in keys

    void load(const QByteArray& bytes)
    {
        lines = bytes.split('\n');
        parse();
    }
    QByteArray bytes() const { return lines.join('\n'); }

    Key* find(const QStringList& segments)
    {
        auto it = index.find(foldedPath(segments));
        return it == index.end() ? nullptr : &keys[*it];
    }

    bool exists(const QStringList& segments) const
    {
        const QString f = foldedPath(segments);
        if (index.contains(f)) return true;
        const QString prefix = f + u'\\';
        for (auto it = index.begin(); it != index.end(); ++it)
            if (it.key().startsWith(prefix)) return true;
        return false;
    }

    void parse()
    {
        keys.clear();
        index.clear();
        headers.clear();
        headerKeys.clear();
        qsizetype current = -1;    // the key of the section being read
        bool firstSection = false; // it is that key's first section
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QString text = decodeLine(lines[i]);
            QStringView line(text);
            if (line.endsWith(u'\r')) line.chop(1);
            line = line.trimmed();
            if (line.isEmpty() || line[0] == u';' || line[0] == u'#') continue;
            if (line[0] == u'[' && line.endsWith(u']')) {
                bool ok = false;
                const QStringList segments = RegistryStore::splitKeyPath(line.mid(1, line.size() - 2).toString(), &ok);
                const QString folded = ok ? foldedPath(segments) : QString();
                headers.append(i);
                headerKeys.append(folded);
                current = -1;
                if (!ok)
                    continue;
                current = index.value(folded, -1);
                firstSection = current < 0;
                if (firstSection) {
                    Key k;
                    k.path = segments.join(u'\\');
                    k.insertAt = i + 1;
                    keys.append(k);
                    current = keys.size() - 1;
                    index.insert(folded, current);
                }
                continue;
            }
            if (current < 0)
                continue;
            Key& key = keys[current];
            qsizetype pos = 0;
            Value v;
            if (!unquote(line, pos, v.name)) continue;
            while (pos < line.size() && line[pos].isSpace()) ++pos;
            if (pos >= line.size() || line[pos] != u'=') continue;
            key.valueLines.append({v.name, i});
            if (firstSection)
                key.insertAt = i + 1;
            ++pos;
            while (pos < line.size() && line[pos].isSpace()) ++pos;
            const QStringView rest = line.mid(pos);
            if (rest.startsWith(u'"')) {
                qsizetype p = 0;
                if (!unquote(rest, p, v.text)) continue;
                v.type = RegistryValueType::String;
            } else if (rest.startsWith(u"dword:", Qt::CaseSensitive)) {
                bool ok = false;
                const quint32 n = rest.mid(6).toUInt(&ok, 16);
                if (!ok) continue;
                v.type = RegistryValueType::Integer;
                v.number = qint32(n);
            } else {
                continue;
            }
            if (key.indexOfValue(v.name) < 0)
                key.values.append(v);
        }
    }

    // ---- changes (each one reads the lines again) ----

    // The text as a line of the file, ended as its first line is.
    QByteArray encodeLine(const QString& text) const
    {
        QByteArray bytes = text.toUtf8();
        if (lines.first().endsWith('\r'))
            bytes += '\r';
        return bytes;
    }

    // The number of lines: a line feed at the end of the file starts no line.
    qsizetype lineCount() const { return lines.last().isEmpty() ? lines.size() - 1 : lines.size(); }

    // The line after the last one of the section that begins at header.
    qsizetype sectionEnd(qsizetype header) const
    {
        const qsizetype next = headers.indexOf(header) + 1;
        return next < headers.size() ? headers[next] : lineCount();
    }

    void appendLine(const QString& text)
    {
        if (!lines.last().isEmpty())
            lines.append(QByteArray());
        lines.insert(lines.size() - 1, encodeLine(text));
    }

    // Makes the key, and the keys above it that do not exist yet, each a section of its own. A key
    // above that exists through a key below it needs none.
    void create(const QStringList& segments)
    {
        QStringList partial;
        for (const QString& s : segments) {
            partial.append(s);
            if (partial.size() < segments.size() ? exists(partial) : find(partial) != nullptr)
                continue;
            if (lineCount() == 0)
                appendLine(QString::fromLatin1(kFileComment));
            if (!lines[lineCount() - 1].trimmed().isEmpty())
                appendLine(QString());
            appendLine(u'[' + partial.join(u'\\') + u']');
            parse();
        }
    }

    void setValue(const QStringList& segments, const Value& value)
    {
        create(segments);
        const Key& key = *find(segments);
        for (const ValueLine& l : key.valueLines)
            if (platform_sameAZ(l.name, value.name)) {
                // The value keeps the spelling of its name.
                Value v = value;
                v.name = l.name;
                lines[l.line] = encodeLine(valueLine(v));
                parse();
                return;
            }
        lines.insert(key.insertAt, encodeLine(valueLine(value)));
        parse();
    }

    // Removes every line that names the value; false when the key holds no such value.
    bool removeValue(const QStringList& segments, const QString& name)
    {
        const Key* key = find(segments);
        if (!key || key->indexOfValue(name) < 0)
            return false;
        for (qsizetype i = key->valueLines.size() - 1; i >= 0; --i)
            if (platform_sameAZ(key->valueLines[i].name, name))
                lines.removeAt(key->valueLines[i].line);
        parse();
        return true;
    }

    // Removes the sections of the key and of the keys below it, each with all its lines.
    void removeKey(const QString& folded)
    {
        const QString prefix = folded + u'\\';
        for (qsizetype i = headers.size() - 1; i >= 0; --i) {
            const QString& k = headerKeys[i];
            if (k.isEmpty() || (k != folded && !k.startsWith(prefix)))
                continue;
            lines.remove(headers[i], sectionEnd(headers[i]) - headers[i]);
        }
        parse();
    }
};

std::mutex g_mutex;

QHash<QString, Hive>& hives()
{
    static QHash<QString, Hive> h;
    return h;
}

// The keys of fileName as the file holds them now. A file that is there but cannot be read leaves no
// keys and false.
bool readHive(Hive& hive, const QString& fileName, bool force, QString* error = nullptr)
{
    const PlatformFileStamp stamp = platform_fileStamp(fileName);
    if (!force && hive.loaded && stamp == hive.stamp)
        return true;
    hive.load(QByteArray());
    hive.stamp = stamp;
    hive.loaded = true;
    // Missing only when the open finds nothing there: a file whose stat fails (a share that does not
    // answer) is not taken for a missing one, which a change would write anew.
    const PlatformFileRead read = platform_readWholeFile(fileName);
    if (read.missing())
        return true;
    if (!read.whole()) {
        if (error)
            *error = platform_readFailureText(fileName, read);
        hive.loaded = false;
        return false;
    }
    hive.load(read.bytes);
    return true;
}

Hive& currentHive(const QString& fileName)
{
    Hive& hive = hives()[fileName];
    readHive(hive, fileName, false);
    return hive;
}

// Runs change on the freshly read keys of fileName and writes them back: the one change of a file on a
// fresh whole read (platform_rewriteFile: under the file's lock, replaced only while no other program
// wrote it since that read). A failure leaves the file as it was and says why in error.
template <typename Change>
bool modifyHive(const QString& fileName, QString& error, Change change)
{
    error.clear();
    const QString folder = QFileInfo(fileName).absolutePath();
    if (!QDir(folder).exists()) {
        if (!QDir().mkpath(folder)) {
            error = QStringLiteral("Cannot make folder \"%1\".").arg(folder);
            return false;
        }
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    Hive& hive = hives()[fileName];
    PlatformFileStamp written;
    const bool done = platform_rewriteFile(fileName, [&](QByteArray& bytes) {
        hive.load(bytes);
        if (!change(hive))
            return false;
        bytes = hive.bytes();
        return true;
    }, &error, &written);
    // The keys held are those of the file as written; after anything else the next use reads it again.
    hive.loaded = done;
    hive.stamp = written;
    return done;
}

} // namespace

RegistryStore::RegistryStore(RegistryRoot root) : m_root(root), m_fileName(fileNameOf(root)) {}

QString RegistryStore::fileNameOf(RegistryRoot root)
{
    return platform_configFolder() + QStringLiteral("/kaveno/") +
           (root == RegistryRoot::LocalMachine ? QStringLiteral("hklm.ini") : QStringLiteral("hkcu.ini"));
}

QStringList RegistryStore::splitKeyPath(const QString& path, bool* ok)
{
    QStringList segments;
    bool valid = true;
    QString current;
    for (QChar c : path) {
        if (c == u'\\' || c == u'/') {
            if (!current.isEmpty()) segments.append(current);
            current.clear();
            continue;
        }
        if (c == u'\n' || c == u'\r' || c.unicode() == 0) valid = false;
        current += c;
    }
    if (!current.isEmpty()) segments.append(current);
    if (segments.isEmpty()) valid = false;
    if (ok) *ok = valid;
    if (!valid) return {};
    return segments;
}

bool RegistryStore::openKey(const QString& path, bool create)
{
    m_error.clear();
    bool ok = false;
    const QStringList segments = splitKeyPath(path, &ok);
    if (!ok) return false;
    std::lock_guard<std::mutex> guard(g_mutex);
    if (currentHive(m_fileName).exists(segments)) {
        m_segments = segments;
        m_open = true;
        return true;
    }
    if (!create) return false;
    const bool made = modifyHive(m_fileName, m_error, [&](Hive& hive) {
        hive.create(segments);
        return true;
    });
    if (!made) return false;
    m_segments = segments;
    m_open = true;
    return true;
}

void RegistryStore::closeKey()
{
    m_open = false;
    m_segments.clear();
}

QString RegistryStore::currentPath() const
{
    if (!m_open) return {};
    std::lock_guard<std::mutex> guard(g_mutex);
    if (Key* k = currentHive(m_fileName).find(m_segments)) return k->path;
    return m_segments.join(u'\\');
}

bool RegistryStore::keyExists(const QString& path) const
{
    bool ok = false;
    const QStringList segments = splitKeyPath(path, &ok);
    if (!ok) return false;
    std::lock_guard<std::mutex> guard(g_mutex);
    return currentHive(m_fileName).exists(segments);
}

bool RegistryStore::deleteKey(const QString& path)
{
    m_error.clear();
    bool ok = false;
    const QStringList segments = splitKeyPath(path, &ok);
    if (!ok) return false;
    std::lock_guard<std::mutex> guard(g_mutex);
    if (!currentHive(m_fileName).exists(segments)) return false;
    return modifyHive(m_fileName, m_error, [&](Hive& hive) {
        hive.removeKey(foldedPath(segments));
        return true;
    });
}

bool RegistryStore::valueExists(const QString& name) const { return valueType(name) != RegistryValueType::None; }

RegistryValueType RegistryStore::valueType(const QString& name) const
{
    if (!m_open) return RegistryValueType::None;
    std::lock_guard<std::mutex> guard(g_mutex);
    Key* k = currentHive(m_fileName).find(m_segments);
    if (!k) return RegistryValueType::None;
    const qsizetype i = k->indexOfValue(name);
    return i < 0 ? RegistryValueType::None : k->values[i].type;
}

QString RegistryStore::readString(const QString& name) const
{
    if (!m_open) return {};
    std::lock_guard<std::mutex> guard(g_mutex);
    Key* k = currentHive(m_fileName).find(m_segments);
    if (!k) return {};
    const qsizetype i = k->indexOfValue(name);
    if (i < 0) return {};
    const Value& v = k->values[i];
    return v.type == RegistryValueType::Integer ? QString::number(v.number) : v.text;
}

qint64 RegistryStore::readInteger(const QString& name, qint64 def) const
{
    if (!m_open) return def;
    std::lock_guard<std::mutex> guard(g_mutex);
    Key* k = currentHive(m_fileName).find(m_segments);
    if (!k) return def;
    const qsizetype i = k->indexOfValue(name);
    if (i < 0) return def;
    const Value& v = k->values[i];
    if (v.type == RegistryValueType::Integer) return v.number;
    bool ok = false;
    const qint64 n = QStringView(v.text).trimmed().toLongLong(&ok, 10);
    return ok ? n : def;
}

namespace {

bool writeValue(const QString& fileName, const QStringList& segments, const Value& value, QString& error)
{
    return modifyHive(fileName, error, [&](Hive& hive) {
        hive.setValue(segments, value);
        return true;
    });
}

} // namespace

bool RegistryStore::writeString(const QString& name, const QString& value)
{
    m_error.clear();
    if (!m_open) return false;
    Value v;
    v.name = name;
    v.type = RegistryValueType::String;
    v.text = value;
    std::lock_guard<std::mutex> guard(g_mutex);
    return writeValue(m_fileName, m_segments, v, m_error);
}

bool RegistryStore::writeInteger(const QString& name, qint32 value)
{
    m_error.clear();
    if (!m_open) return false;
    Value v;
    v.name = name;
    v.type = RegistryValueType::Integer;
    v.number = value;
    std::lock_guard<std::mutex> guard(g_mutex);
    return writeValue(m_fileName, m_segments, v, m_error);
}

bool RegistryStore::deleteValue(const QString& name)
{
    m_error.clear();
    if (!m_open) return false;
    std::lock_guard<std::mutex> guard(g_mutex);
    Key* k = currentHive(m_fileName).find(m_segments);
    if (!k || k->indexOfValue(name) < 0) return false;
    return modifyHive(m_fileName, m_error, [&](Hive& hive) { return hive.removeValue(m_segments, name); });
}

QStringList RegistryStore::valueNames() const
{
    QStringList names;
    if (!m_open) return names;
    std::lock_guard<std::mutex> guard(g_mutex);
    if (Key* k = currentHive(m_fileName).find(m_segments))
        for (const Value& v : k->values) names.append(v.name);
    return names;
}

QStringList RegistryStore::keyNames() const
{
    QStringList names;
    if (!m_open) return names;
    std::lock_guard<std::mutex> guard(g_mutex);
    Hive& hive = currentHive(m_fileName);
    const qsizetype depth = m_segments.size();
    const QString prefix = foldedPath(m_segments) + u'\\';
    QStringList seen;
    for (const Key& k : hive.keys) {
        const QStringList segments = splitKeyPath(k.path);
        if (segments.size() <= depth) continue;
        if (!foldedPath(segments).startsWith(prefix)) continue;
        const QString child = segments[depth];
        const QString f = platform_lowerAZ(child);
        if (seen.contains(f)) continue;
        seen.append(f);
        names.append(child);
    }
    return names;
}
