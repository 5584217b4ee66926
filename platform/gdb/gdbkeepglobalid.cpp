// A file system layer under GDAL that keeps GlobalIDs.
//
// GDAL 3.6 writes a new GlobalID into every row it inserts or updates in a file geodatabase, so a
// GlobalID that other rows already refer to would change whenever its row is stored again, and the
// GlobalID of a new row would not be known before the row is written. Through this layer GDAL sees
// the GlobalID fields of a table as plain GUID fields (whose values it stores as given); the layer
// above then assigns and keeps the GlobalIDs itself.
//
// Only the type byte of each GlobalID field in the field section of a table file's header is
// turned: from the GlobalID code (11) to the GUID code (10) in every read, and back in every write
// (the backup copies of GDAL's transactions pass through here as well). The files on disk always
// keep the GlobalID type. GDAL writes the field section only when it changes a table's fields, and
// then it may write it elsewhere in the file, with the GUID code it knows; whenever the header
// region is written, the layer finds the field section again and gives the GlobalID fields (known
// by name) their type back on disk.
//
// The layer also records which parts of the table files were written, for the correction of
// their headers (gdbtableheader.cpp), and it routes every access through the edit session staging
// (gdbstaging.cpp): while a session is open, writes go to copies of the files.
//
// Only the tables of the data are turned, never the system tables (GDB_*), whose GlobalID fields
// GDAL itself checks; the workspace names the table files before it opens the geodatabase.
//
// Paths: keepGlobalIdPath("/data/x.gdb") gives "/vsikeepglobalid/data/x.gdb".

#include "platform/gdb/gdbprivate.h"

#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <cpl_string.h>
#include <cpl_vsi.h>
#include <cpl_vsi_virtual.h>

namespace gdb {

namespace {

const char kPrefix[] = "/vsikeepglobalid";   // followed by the absolute path, which starts with '/'

std::string realPathOf(const char* name)
{
    const size_t n = std::strlen(kPrefix);
    if (std::strncmp(name, kPrefix, n) != 0)
        return std::string(name);
    const char* rest = name + n;
    return *rest ? std::string(rest) : std::string(1, '/');
}

bool endsWithNoCase(const std::string& s, const char* suffix)
{
    const size_t n = std::strlen(suffix);
    return s.size() >= n && EQUAL(s.c_str() + s.size() - n, suffix);
}

// Table files and their backup copies share one key: the geodatabase folder and the file name.
QString keyOf(const std::string& realPath)
{
    QFileInfo fi(QString::fromStdString(realPath));
    QString dir = fi.absolutePath();
    if (dir.endsWith(QLatin1String("/.ogrtransaction_backup")))
        dir.chop(int(std::strlen("/.ogrtransaction_backup")));
    return dir + u'/' + fi.fileName();
}

// What was written to one table file since the writes were last taken. A handle keeps the log of
// its file, so that recording a write needs no look-up by name.
struct WriteLog {
    TableFileWrites writes;
    bool any() const { return writes.rewritten || !writes.ranges.isEmpty(); }
};

struct Registry {
    QMutex mutex;
    QSet<QString> allowed;                  // table files of user tables
    QHash<QString, QList<qint64>> offsets;
    QHash<QString, QSet<QString>> globalIdNames;
    QHash<QString, std::shared_ptr<WriteLog>> writes; // by absolute path of the table file
};

Registry& registry()
{
    static Registry r;
    return r;
}

bool isIdentChar(unsigned char lo, unsigned char hi, bool first)
{
    if (hi != 0)
        return false;
    const bool letter = (lo >= 'A' && lo <= 'Z') || (lo >= 'a' && lo <= 'z') || lo == '_';
    const bool digit = lo >= '0' && lo <= '9';
    return letter || (!first && digit);
}

quint64 uintAt(const unsigned char* b, int bytes)
{
    quint64 v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | b[i];
    return v;
}

// Where a table file's field section is and which GUID and GlobalID fields it holds.
struct Layout {
    bool valid = false;            // the field section could be read whole
    quint64 descOffset = 0;        // 0 when the header could not be read
    quint64 sectionEnd = 0;
    QList<GuidTypeField> fields;
};

// Reads the header and the field section through an open file; the position is not restored.
Layout readLayout(VSILFILE* fp)
{
    Layout l;
    unsigned char header[40];
    if (VSIFSeekL(fp, 0, SEEK_SET) != 0 || VSIFReadL(header, 1, 40, fp) != 40)
        return l;
    const quint32 version = quint32(uintAt(header, 4));
    const quint64 descOffset = uintAt(header + 32, 8);
    if ((version != 3 && version != 4) || descOffset < 40 || descOffset >= (quint64(1) << 40))
        return l;
    l.descOffset = descOffset;
    l.sectionEnd = ~quint64(0);
    unsigned char sec[14];
    if (VSIFSeekL(fp, descOffset, SEEK_SET) != 0 || VSIFReadL(sec, 1, 14, fp) != 14)
        return l;
    const quint32 size = quint32(uintAt(sec, 4));
    if (size < 10 || size > 10 * 1024 * 1024)
        return l;
    l.sectionEnd = descOffset + 4 + size;
    QByteArray region(int(size - 10), Qt::Uninitialized);
    if (VSIFReadL(region.data(), 1, size_t(region.size()), fp) != size_t(region.size()))
        return l;
    l.fields = findGuidTypeFields(region, qint64(descOffset) + 14);
    l.valid = true;
    return l;
}

Layout scanTableFile(const std::string& realPath)
{
    Layout l;
    VSILFILE* fp = VSIFOpenL(realPath.c_str(), "rb");
    if (!fp)
        return l;
    l = readLayout(fp);
    VSIFCloseL(fp);
    return l;
}

// The type byte offsets of the fields that are GlobalIDs by name.
QList<qint64> offsetsOf(const Layout& l, const QSet<QString>& names)
{
    QList<qint64> r;
    for (const GuidTypeField& f : l.fields)
        if (names.contains(f.name))
            r.append(f.typeOffset);
    return r;
}

bool inBackupFolder(const std::string& realPath)
{
    return QFileInfo(QString::fromStdString(realPath)).absolutePath().endsWith(QLatin1String("/.ogrtransaction_backup"));
}

// The table file whose writes are recorded, or '' for other files and backup copies.
QString recordedTablePath(const std::string& realPath)
{
    if (!endsWithNoCase(realPath, ".gdbtable") || inBackupFolder(realPath))
        return QString();
    return QFileInfo(QString::fromStdString(realPath)).absoluteFilePath();
}

void normalizeRanges(QVector<QPair<qint64, qint64>>* ranges)
{
    auto& r = *ranges;
    std::sort(r.begin(), r.end());
    int out = 0;
    for (int i = 0; i < r.size(); ++i) {
        if (out > 0 && r[i].first <= r[out - 1].second)
            r[out - 1].second = std::max(r[out - 1].second, r[i].second);
        else
            r[out++] = r[i];
    }
    r.resize(out);
    // Many scattered writes: one range over all of them is coarser, never wrong.
    if (r.size() > 4096) {
        const QPair<qint64, qint64> all(r.first().first, r.last().second);
        r = {all};
    }
}

// The log of a table file; null for '' (a file whose writes are not recorded). The registry's mutex
// must be held.
std::shared_ptr<WriteLog> logOf(Registry& reg, const QString& tablePath)
{
    if (tablePath.isEmpty())
        return nullptr;
    std::shared_ptr<WriteLog>& log = reg.writes[tablePath];
    if (!log)
        log = std::make_shared<WriteLog>();
    return log;
}

void recordWrite(WriteLog* log, qint64 from, qint64 bytes)
{
    if (!log || bytes <= 0)
        return;
    Registry& reg = registry();
    QMutexLocker lock(&reg.mutex);
    auto& r = log->writes.ranges;
    if (!r.isEmpty() && from <= r.last().second && from + bytes >= r.last().first) {
        r.last().first = std::min(r.last().first, from);
        r.last().second = std::max(r.last().second, from + bytes);
        return;
    }
    r.append({from, from + bytes});
    if (r.size() > 256 && (r.size() & 255) == 0)
        normalizeRanges(&r);
}

void recordRewrite(const QString& tablePath)
{
    if (tablePath.isEmpty())
        return;
    Registry& reg = registry();
    QMutexLocker lock(&reg.mutex);
    logOf(reg, tablePath)->writes.rewritten = true;
}

// An error of the disk (rather than of the call) that a write or a flush of buffered writes met.
bool isDiskError(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EIO || error == EROFS || error == EACCES || error == EPERM;
}

// The mode to open a file's copy with, so that the handle goes on as it was opened (never emptied).
std::string continueMode(const std::string& access)
{
    if (access.find('a') != std::string::npos)
        return "ab";
    const bool writes = access.find('w') != std::string::npos || access.find('+') != std::string::npos;
    return writes ? "rb+" : "rb";
}

class KeepHandle : public VSIVirtualHandle, public StagedFileHandle {
public:
    struct Setup {
        QList<qint64> offsets;
        QString key;
        QString tablePath;            // '' when writes are not recorded
        QSet<QString> globalIdNames;  // empty when the field section is not followed
        Layout layout;
    };

    KeepHandle(VSILFILE* fp, Setup setup, const QString& path, const char* access)
        : m_fp(fp), m_s(std::move(setup)), m_path(path), m_access(access ? access : "rb")
    {
        {
            Registry& reg = registry();
            QMutexLocker lock(&reg.mutex);
            m_log = logOf(reg, m_s.tablePath);
        }
        staging_registerHandle(m_path, this);
    }
    ~KeepHandle() override { KeepHandle::Close(); }

    int Seek(vsi_l_offset offset, int whence) override { return noteFailure(VSIFSeekL(m_fp, offset, whence)); }
    vsi_l_offset Tell() override { return VSIFTellL(m_fp); }
    int Eof() override { return VSIFEofL(m_fp); }
    int Flush() override { return noteFailure(VSIFFlushL(m_fp)); }
    int Truncate(vsi_l_offset size) override
    {
        if (!prepareWrite())
            return -1;
        recordRewrite(m_s.tablePath);
        return noteFailure(VSIFTruncateL(m_fp, size));
    }
    int Close() override
    {
        int r = 0;
        if (m_fp) {
            staging_unregisterHandle(m_path, this);
            cancelMove();
            errno = 0;
            r = noteFailure(VSIFCloseL(m_fp));
        }
        m_fp = nullptr;
        return r;
    }

    // StagedFileHandle
    bool flushBuffered() override { return VSIFFlushL(m_fp) == 0; }
    bool prepareMove(const QString& path) override
    {
        cancelMove();
        const vsi_l_offset pos = VSIFTellL(m_fp);
        errno = 0;
        VSILFILE* fp = VSIFOpenL(path.toUtf8().constData(), continueMode(m_access).c_str());
        if (!fp)
            return false;
        if (VSIFSeekL(fp, pos, SEEK_SET) != 0) {
            VSIFCloseL(fp);
            return false;
        }
        m_moving = fp;
        return true;
    }
    void completeMove() override
    {
        if (!m_moving)
            return;
        VSIFCloseL(m_fp);
        m_fp = m_moving;
        m_moving = nullptr;
    }
    void cancelMove() override
    {
        if (m_moving)
            VSIFCloseL(m_moving);
        m_moving = nullptr;
    }

    size_t Read(void* buffer, size_t size, size_t count) override
    {
        const vsi_l_offset pos = VSIFTellL(m_fp);
        const size_t n = VSIFReadL(buffer, size, count, m_fp);
        patch(static_cast<unsigned char*>(buffer), pos, n * size, 11, 10);
        return n;
    }

    size_t Write(const void* buffer, size_t size, size_t count) override
    {
        if (!prepareWrite())
            return 0;
        const vsi_l_offset pos = VSIFTellL(m_fp);
        const size_t bytes = size * count;
        size_t n;
        errno = 0;
        if (!touches(pos, bytes)) {
            n = VSIFWriteL(buffer, size, count, m_fp);
        } else {
            std::vector<unsigned char> copy(static_cast<const unsigned char*>(buffer),
                                            static_cast<const unsigned char*>(buffer) + bytes);
            patch(copy.data(), pos, bytes, 10, 11);
            n = VSIFWriteL(copy.data(), size, count, m_fp);
        }
        if (n != count)
            staging_noteIoError(m_path, errno ? errno : EIO);
        recordWrite(m_log.get(), qint64(pos), qint64(n * size));
        if (followsLayout() && touchesLayout(pos, bytes))
            relayout();
        return n;
    }

private:
    // In an edit session the first write to a file copies it and moves this handle to the copy.
    bool prepareWrite()
    {
        const quint64 generation = staging_generation();
        if (generation != m_checkedGeneration) {
            m_needsCopy = staging_writeNeedsCopy(m_path);
            m_checkedGeneration = generation;
        }
        if (!m_needsCopy)
            return true;
        m_checkedGeneration = 0;
        if (staging_prepareWrite(m_path))
            return true;
        errno = ENOSPC;
        return false;
    }
    // A call that failed on the disk (a flush of buffered writes into a full disk) spoils what the
    // session wrote.
    int noteFailure(int result)
    {
        if (result != 0 && isDiskError(errno))
            staging_noteIoError(m_path, errno);
        return result;
    }

    static bool overlaps(vsi_l_offset pos, size_t bytes, quint64 from, quint64 to)
    {
        return pos < to && pos + bytes > from;
    }
    bool touches(vsi_l_offset pos, size_t bytes) const
    {
        for (qint64 o : m_s.offsets)
            if (quint64(o) >= pos && quint64(o) < pos + bytes)
                return true;
        return false;
    }
    void patch(unsigned char* buf, vsi_l_offset pos, size_t bytes, unsigned char from, unsigned char to) const
    {
        for (qint64 o : m_s.offsets)
            if (quint64(o) >= pos && quint64(o) < pos + bytes && buf[quint64(o) - pos] == from)
                buf[quint64(o) - pos] = to;
    }

    bool followsLayout() const { return !m_s.globalIdNames.isEmpty(); }
    // The write reaches the field section's place in the header or the field section itself.
    bool touchesLayout(vsi_l_offset pos, size_t bytes) const
    {
        return overlaps(pos, bytes, 32, 40)
               || (m_s.layout.descOffset > 0 && overlaps(pos, bytes, m_s.layout.descOffset, m_s.layout.sectionEnd));
    }

    // Finds the field section again after its place or its content was written, and gives the
    // GlobalID fields their type code back on disk where GDAL wrote its GUID code.
    void relayout()
    {
        const vsi_l_offset pos = VSIFTellL(m_fp);
        Layout l = readLayout(m_fp);
        if (l.valid) {
            for (const GuidTypeField& f : l.fields) {
                if (f.type == 10 && m_s.globalIdNames.contains(f.name)) {
                    const unsigned char code = 11;
                    if (VSIFSeekL(m_fp, vsi_l_offset(f.typeOffset), SEEK_SET) != 0 || VSIFWriteL(&code, 1, 1, m_fp) != 1)
                        trace(1, QStringLiteral("The GlobalID type of field %1 could not be written back").arg(f.name));
                }
            }
            m_s.offsets = offsetsOf(l, m_s.globalIdNames);
            Registry& reg = registry();
            QMutexLocker lock(&reg.mutex);
            reg.offsets.insert(m_s.key, m_s.offsets);
        } else if (l.descOffset > 0 && l.descOffset != m_s.layout.descOffset) {
            // The section is not written yet at its new place; the bytes at the old one are no
            // longer type codes.
            m_s.offsets.clear();
        }
        m_s.layout = l;
        VSIFSeekL(m_fp, pos, SEEK_SET);
    }

    VSILFILE* m_fp;
    VSILFILE* m_moving = nullptr;   // the copy opened by prepareMove
    Setup m_s;
    QString m_path;                 // the file as GDAL names it (without the prefix)
    std::string m_access;
    quint64 m_checkedGeneration = 0;
    bool m_needsCopy = false;
    std::shared_ptr<WriteLog> m_log;   // null when the writes are not recorded
};

class KeepGlobalIdHandler : public VSIFilesystemHandler {
public:
    VSIVirtualHandle* Open(const char* name, const char* access, bool setError,
                           CSLConstList options) override
    {
        const std::string real = realPathOf(name);
        const QString path = QString::fromStdString(real);
        bool table = endsWithNoCase(real, ".gdbtable");
        if (table) {
            QMutexLocker lock(&registry().mutex);
            table = registry().allowed.contains(keyOf(real));
        }
        const bool creating = access && (std::strchr(access, 'w') || std::strchr(access, 'a'));
        const bool updating = access && std::strchr(access, '+');
        // Where the file is now: in an edit session, its copy.
        const bool emptying = access && std::strchr(access, 'w');
        const StagingRoute route = staging_route(
            path, emptying ? StagingAccess::Create : (creating || updating ? StagingAccess::Update : StagingAccess::Read));
        if (route.missing) {
            errno = ENOENT;
            return nullptr;
        }
        const std::string physical = route.path.toStdString();
        KeepHandle::Setup setup;
        setup.tablePath = access && (creating || updating) ? recordedTablePath(real) : QString();
        if (table) {
            setup.key = keyOf(real);
            Registry& reg = registry();
            if (!creating) {
                setup.layout = scanTableFile(physical);
                QMutexLocker lock(&reg.mutex);
                QSet<QString>& names = reg.globalIdNames[setup.key];
                for (const GuidTypeField& f : setup.layout.fields)
                    if (f.type == 11)
                        names.insert(f.name);
                setup.offsets = offsetsOf(setup.layout, names);
                if (!setup.offsets.isEmpty() || !reg.offsets.contains(setup.key))
                    reg.offsets.insert(setup.key, setup.offsets);
                else
                    setup.offsets = reg.offsets.value(setup.key);
                if (updating && !inBackupFolder(real))
                    setup.globalIdNames = names;
            } else {
                QMutexLocker lock(&reg.mutex);
                setup.offsets = reg.offsets.value(setup.key);
            }
        }
        VSILFILE* fp = VSIFOpenEx2L(physical.c_str(), access, setError, options);
        if (!fp) {
            if (route.staged && emptying)
                staging_forgetMade(path);
            return nullptr;
        }
        if (creating)
            recordRewrite(setup.tablePath);
        return new KeepHandle(fp, std::move(setup), path, access);
    }

    int Stat(const char* name, VSIStatBufL* buf, int flags) override
    {
        const StagingRoute route = staging_route(QString::fromStdString(realPathOf(name)), StagingAccess::Read);
        if (route.missing) {
            errno = ENOENT;
            return -1;
        }
        return VSIStatExL(route.path.toStdString().c_str(), buf, flags);
    }
    int Unlink(const char* name) override
    {
        const std::string real = realPathOf(name);
        bool handled = false;
        const int r = staging_unlink(QString::fromStdString(real), &handled);
        return handled ? r : VSIUnlink(real.c_str());
    }
    int Mkdir(const char* name, long mode) override { return VSIMkdir(realPathOf(name).c_str(), mode); }
    int Rmdir(const char* name) override { return VSIRmdir(realPathOf(name).c_str()); }
    char** ReadDirEx(const char* name, int maxFiles) override
    {
        const std::string real = realPathOf(name);
        char** list = VSIReadDirEx(real.c_str(), maxFiles);
        QStringList names;
        for (char** p = list; p && *p; ++p)
            names << QString::fromStdString(*p);
        QString folder = QString::fromStdString(real);
        while (folder.size() > 1 && folder.endsWith(u'/'))
            folder.chop(1);
        if (!staging_listFolder(folder, &names))
            return list;
        CSLDestroy(list);
        CPLStringList merged;
        for (const QString& n : std::as_const(names))
            merged.AddString(n.toStdString().c_str());
        return merged.StealList();
    }
    char** ReadDir(const char* name) override { return ReadDirEx(name, 0); }
    int Rename(const char* from, const char* to) override
    {
        const std::string target = realPathOf(to);
        bool handled = false;
        int r = staging_rename(QString::fromStdString(realPathOf(from)), QString::fromStdString(target), &handled);
        if (!handled)
            r = VSIRename(realPathOf(from).c_str(), target.c_str());
        if (r == 0)
            recordRewrite(recordedTablePath(target));
        return r;
    }
    GIntBig GetDiskFreeSpace(const char* name) override
    {
        return VSIGetDiskFreeSpace(realPathOf(name).c_str());
    }
    int IsCaseSensitive(const char*) override { return TRUE; }
    bool IsLocal(const char*) override { return true; }
    int SupportsSparseFiles(const char* name) override
    {
        return VSISupportsSparseFiles(realPathOf(name).c_str());
    }
};

} // namespace

QList<GuidTypeField> findGuidTypeFields(const QByteArray& region, qint64 regionOffset)
{
    // Field entry: name length (UTF-16 units), name, alias length, alias, type, then for GUID and
    // GlobalID fields a width byte and a flags byte. An entry is recognised by a name of
    // identifier characters followed by an alias and the type code 10 or 11 with flags below 8.
    QList<GuidTypeField> result;
    const auto* b = reinterpret_cast<const unsigned char*>(region.constData());
    const qint64 size = region.size();
    for (qint64 p = 0; p < size; ++p) {
        const int n = b[p];
        if (n < 1 || n > 160)
            continue;
        qint64 q = p + 1;
        if (q + 2 * n + 1 > size)
            continue;
        bool ok = true;
        for (int i = 0; i < n && ok; ++i)
            ok = isIdentChar(b[q + 2 * i], b[q + 2 * i + 1], i == 0);
        if (!ok)
            continue;
        q += 2 * n;
        const int a = b[q];
        ++q;
        if (q + 2 * a + 3 > size)
            continue;
        for (int i = 0; i < a && ok; ++i)
            ok = b[q + 2 * i] != 0 || b[q + 2 * i + 1] != 0;
        if (!ok)
            continue;
        q += 2 * a;
        if ((b[q] == 10 || b[q] == 11) && (b[q + 2] & ~0x07) == 0) {
            QString name;
            for (int i = 0; i < n; ++i)
                name.append(QLatin1Char(char(b[p + 1 + 2 * i])));
            result.append({name, regionOffset + q, int(b[q])});
            p = q + 2;
        }
    }
    return result;
}

QList<qint64> findGlobalIdTypeOffsets(const QByteArray& region, qint64 regionOffset)
{
    QList<qint64> result;
    for (const GuidTypeField& f : findGuidTypeFields(region, regionOffset))
        if (f.type == 11)
            result.append(f.typeOffset);
    return result;
}

QStringList writtenTableFiles(const QString& gdbRealPath)
{
    const QString folder = QFileInfo(gdbRealPath).absoluteFilePath();
    QStringList files;
    Registry& reg = registry();
    QMutexLocker lock(&reg.mutex);
    for (auto it = reg.writes.constBegin(); it != reg.writes.constEnd(); ++it)
        if (it.value()->any() && QFileInfo(it.key()).absolutePath() == folder)
            files << it.key();
    return files;
}

QHash<QString, TableFileWrites> takeTableFileWrites(const QString& gdbRealPath)
{
    const QString folder = QFileInfo(gdbRealPath).absoluteFilePath();
    QHash<QString, TableFileWrites> taken;
    Registry& reg = registry();
    QMutexLocker lock(&reg.mutex);
    for (auto it = reg.writes.begin(); it != reg.writes.end();) {
        if (QFileInfo(it.key()).absolutePath() != folder) {
            ++it;
            continue;
        }
        WriteLog& log = *it.value();
        if (log.any()) {
            normalizeRanges(&log.writes.ranges);
            taken.insert(it.key(), log.writes);
            log.writes = TableFileWrites();
        }
        // A log no handle keeps any longer goes; open handles keep theirs.
        if (it.value().use_count() == 1)
            it = reg.writes.erase(it);
        else
            ++it;
    }
    return taken;
}

void installKeepGlobalIdHandler()
{
    VSIFileManager::InstallHandler(std::string(kPrefix) + "/", new KeepGlobalIdHandler());
}

void keepGlobalIdAllow(const QString& realTablePath)
{
    Registry& reg = registry();
    QMutexLocker lock(&reg.mutex);
    reg.allowed.insert(keyOf(QFileInfo(realTablePath).absoluteFilePath().toStdString()));
}

QString keepGlobalIdPath(const QString& realPath)
{
    const QString abs = QFileInfo(realPath).absoluteFilePath();
    return QString::fromLatin1(kPrefix) + abs;
}

int keptGlobalIdFieldCount(const QString& realTablePath)
{
    Registry& reg = registry();
    QMutexLocker lock(&reg.mutex);
    return int(reg.offsets.value(keyOf(QFileInfo(realTablePath).absoluteFilePath().toStdString())).size());
}

} // namespace gdb
