#include "platform/registry.h"

#include "platform/filesystem.h"
#include "platform/system.h"
#include "platform/textfold.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QSaveFile>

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

struct Key {
    QString path; // as first spelt, "\"-separated
    QList<Value> values;

    qsizetype indexOfValue(QStringView name) const
    {
        for (qsizetype i = 0; i < values.size(); ++i)
            if (platform_sameAZ(values[i].name, name)) return i;
        return -1;
    }
};

struct FileStamp {
    bool exists = false;
    qint64 size = 0;
    qint64 mtimeSec = 0;
    qint64 mtimeNsec = 0;
    quint64 inode = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const QString& fileName)
{
    FileStamp s;
    struct stat st {};
    if (!platform_statPath(fileName, st)) return s;
    s.exists = true;
    s.size = qint64(st.st_size);
    s.mtimeSec = qint64(st.st_mtim.tv_sec);
    s.mtimeNsec = qint64(st.st_mtim.tv_nsec);
    s.inode = quint64(st.st_ino);
    return s;
}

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

struct Hive {
    FileStamp stamp;
    bool loaded = false;
    QList<Key> keys;
    QHash<QString, qsizetype> index; // folded path -> position in keys

    void rebuildIndex()
    {
        index.clear();
        for (qsizetype i = 0; i < keys.size(); ++i)
            index.insert(foldedPath(RegistryStore::splitKeyPath(keys[i].path)), i);
    }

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

    Key& create(const QStringList& segments)
    {
        QStringList partial;
        Key* key = nullptr;
        for (const QString& s : segments) {
            partial.append(s);
            key = find(partial);
            if (!key) {
                Key k;
                k.path = partial.join(u'\\');
                keys.append(k);
                index.insert(foldedPath(partial), keys.size() - 1);
                key = &keys.last();
            }
        }
        return *key;
    }

    void parse(const QString& text)
    {
        keys.clear();
        index.clear();
        Key* current = nullptr;
        const QList<QStringView> lines = QStringView(text).split(u'\n');
        for (QStringView line : lines) {
            if (line.endsWith(u'\r')) line.chop(1);
            line = line.trimmed();
            if (line.isEmpty() || line[0] == u';' || line[0] == u'#') continue;
            if (line[0] == u'[' && line.endsWith(u']')) {
                bool ok = false;
                const QStringList segments = RegistryStore::splitKeyPath(line.mid(1, line.size() - 2).toString(), &ok);
                current = ok ? &create(segments) : nullptr;
                continue;
            }
            if (!current) continue;
            qsizetype pos = 0;
            Value v;
            if (!unquote(line, pos, v.name)) continue;
            while (pos < line.size() && line[pos].isSpace()) ++pos;
            if (pos >= line.size() || line[pos] != u'=') continue;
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
            const qsizetype existing = current->indexOfValue(v.name);
            if (existing < 0) current->values.append(v);
        }
    }

    QString serialise() const
    {
        QString out = QStringLiteral("; Settings store of the Kaveno programs: one section per key.\n");
        for (const Key& k : keys) {
            out += u'\n';
            out += u'[' + k.path + QStringLiteral("]\n");
            for (const Value& v : k.values) {
                out += quote(v.name) + u'=';
                if (v.type == RegistryValueType::Integer)
                    out += QStringLiteral("dword:") + QStringLiteral("%1").arg(quint32(v.number), 8, 16, QChar(u'0'));
                else
                    out += quote(v.text);
                out += u'\n';
            }
        }
        return out;
    }
};

std::mutex g_mutex;

QHash<QString, Hive>& hives()
{
    static QHash<QString, Hive> h;
    return h;
}

// The keys of fileName as the file holds them now.
Hive& currentHive(const QString& fileName, bool force = false)
{
    Hive& hive = hives()[fileName];
    const FileStamp stamp = stampOf(fileName);
    if (force || !hive.loaded || !(stamp == hive.stamp)) {
        hive.keys.clear();
        hive.index.clear();
        if (stamp.exists) {
            QFile f(fileName);
            if (f.open(QIODevice::ReadOnly)) hive.parse(QString::fromUtf8(f.readAll()));
        }
        hive.stamp = stamp;
        hive.loaded = true;
    }
    return hive;
}

// Runs change on the freshly read keys of fileName under the lock file and writes them back.
template <typename Change>
bool modifyHive(const QString& fileName, Change change)
{
    const QString folder = QFileInfo(fileName).absolutePath();
    if (!QDir(folder).exists()) {
        if (!QDir().mkpath(folder)) return false;
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QLockFile lock(fileName + QStringLiteral(".lock"));
    lock.setStaleLockTime(10000);
    if (!lock.tryLock(5000)) return false;
    Hive& hive = currentHive(fileName, true);
    if (!change(hive)) return false;
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(hive.serialise().toUtf8());
    if (!file.commit()) {
        hive.loaded = false;
        return false;
    }
    hive.stamp = stampOf(fileName);
    return true;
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
    const bool made = modifyHive(m_fileName, [&](Hive& hive) {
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
    bool ok = false;
    const QStringList segments = splitKeyPath(path, &ok);
    if (!ok) return false;
    std::lock_guard<std::mutex> guard(g_mutex);
    if (!currentHive(m_fileName).exists(segments)) return false;
    const QString f = foldedPath(segments);
    return modifyHive(m_fileName, [&](Hive& hive) {
        const QString prefix = f + u'\\';
        hive.keys.removeIf([&](const Key& k) {
            const QString kf = foldedPath(splitKeyPath(k.path));
            return kf == f || kf.startsWith(prefix);
        });
        hive.rebuildIndex();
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

bool writeValue(const QString& fileName, const QStringList& segments, const Value& value)
{
    return modifyHive(fileName, [&](Hive& hive) {
        Key& k = hive.create(segments);
        const qsizetype i = k.indexOfValue(value.name);
        if (i < 0) {
            k.values.append(value);
        } else {
            Value& v = k.values[i];
            v.type = value.type;
            v.text = value.text;
            v.number = value.number;
        }
        return true;
    });
}

} // namespace

bool RegistryStore::writeString(const QString& name, const QString& value)
{
    if (!m_open) return false;
    Value v;
    v.name = name;
    v.type = RegistryValueType::String;
    v.text = value;
    std::lock_guard<std::mutex> guard(g_mutex);
    return writeValue(m_fileName, m_segments, v);
}

bool RegistryStore::writeInteger(const QString& name, qint32 value)
{
    if (!m_open) return false;
    Value v;
    v.name = name;
    v.type = RegistryValueType::Integer;
    v.number = value;
    std::lock_guard<std::mutex> guard(g_mutex);
    return writeValue(m_fileName, m_segments, v);
}

bool RegistryStore::deleteValue(const QString& name)
{
    if (!m_open) return false;
    std::lock_guard<std::mutex> guard(g_mutex);
    Key* k = currentHive(m_fileName).find(m_segments);
    if (!k || k->indexOfValue(name) < 0) return false;
    return modifyHive(m_fileName, [&](Hive& hive) {
        Key* key = hive.find(m_segments);
        if (!key) return false;
        const qsizetype i = key->indexOfValue(name);
        if (i < 0) return false;
        key->values.removeAt(i);
        return true;
    });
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
