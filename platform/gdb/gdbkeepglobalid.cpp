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
// (gdbstagingoverlay.cpp): while a session is open, the session keeps what is written to the files.
//
// Only the tables of the data are turned, never the system tables (GDB_*), whose GlobalID fields
// GDAL itself checks; the workspace names the table files before it opens the geodatabase.
//
// Paths: keepGlobalIdPath("/data/x.gdb") gives "/vsikeepglobalid/data/x.gdb".

#include "platform/gdb/gdbprivate.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include <cpl_string.h>
#include <cpl_vsi.h>
#include <cpl_vsi_error.h>
#include <cpl_vsi_virtual.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    bool any() const { return writes.rewritten || !writes.ranges.isEmpty() || !writes.offsetRanges.isEmpty(); }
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

// Reads the header and the field section of a table file through read(pos, bytes), which gives the
// bytes at pos (fewer at the end of the file).
Layout readLayout(const std::function<QByteArray(qint64, qint64)>& read)
{
    Layout l;
    const QByteArray header = read(0, 40);
    if (header.size() != 40)
        return l;
    const auto* h = reinterpret_cast<const unsigned char*>(header.constData());
    const quint32 version = quint32(uintAt(h, 4));
    const quint64 descOffset = uintAt(h + 32, 8);
    if ((version != 3 && version != 4) || descOffset < 40 || descOffset >= (quint64(1) << 40))
        return l;
    l.descOffset = descOffset;
    l.sectionEnd = ~quint64(0);
    const QByteArray sec = read(qint64(descOffset), 14);
    if (sec.size() != 14)
        return l;
    const quint32 size = quint32(uintAt(reinterpret_cast<const unsigned char*>(sec.constData()), 4));
    if (size < 10 || size > 10 * 1024 * 1024)
        return l;
    l.sectionEnd = descOffset + 4 + size;
    const QByteArray region = read(qint64(descOffset) + 14, qint64(size) - 10);
    if (region.size() != qint64(size) - 10)
        return l;
    l.fields = findGuidTypeFields(region, qint64(descOffset) + 14);
    l.valid = true;
    return l;
}

// The layout of a table file as an open session sees it, or as it is.
Layout scanTableFile(const QString& path)
{
    const SessionFile f(path);
    return readLayout([&](qint64 pos, qint64 bytes) { return f.read(pos, bytes); });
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

// The table file (.gdbtable) whose writes are recorded when the file is written: the file itself or
// its offset file (*offsetFile); '' for other files and files in the backup folder.
QString recordedTablePath(const std::string& realPath, bool* offsetFile = nullptr)
{
    const bool offsets = endsWithNoCase(realPath, ".gdbtablx");
    if (offsetFile)
        *offsetFile = offsets;
    if ((!offsets && !endsWithNoCase(realPath, ".gdbtable")) || inBackupFolder(realPath))
        return QString();
    QString path = QFileInfo(QString::fromStdString(realPath)).absoluteFilePath();
    if (offsets)
        path[path.size() - 1] = u'e';
    return path;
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

void recordWrite(WriteLog* log, qint64 from, qint64 bytes, bool offsetFile)
{
    if (!log || bytes <= 0)
        return;
    Registry& reg = registry();
    QMutexLocker lock(&reg.mutex);
    auto& r = offsetFile ? log->writes.offsetRanges : log->writes.ranges;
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

// The open(2) flags for an access mode of a file outside a session.
int openFlags(const char* access)
{
    const bool emptying = std::strchr(access, 'w') != nullptr;
    const bool appending = std::strchr(access, 'a') != nullptr;
    const bool updating = std::strchr(access, '+') != nullptr;
    int flags = emptying || appending || updating ? O_RDWR : O_RDONLY;
    if (emptying)
        flags |= O_CREAT | O_TRUNC;
    if (appending)
        flags |= O_CREAT;
    return flags | O_CLOEXEC;
}

// A file opened through the layer. Its bytes are read and written at the handle's own position:
// while an edit session concerns the file, through the session (which keeps what the session writes
// and never writes the file in place); otherwise in the file itself, with reads through a buffer of
// the handle that is dropped whenever the file may have changed.
class KeepHandle : public VSIVirtualHandle {
public:
    struct Setup {
        QList<qint64> offsets;
        QString key;
        QString tablePath;            // '' when writes are not recorded
        bool offsetFile = false;      // the file is the offset file of the table
        QSet<QString> globalIdNames;  // empty when the field section is not followed
        Layout layout;
    };

    KeepHandle(int fd, bool writable, Setup setup, const QString& path, const char* access)
        : m_file(path, fd, writable), m_s(std::move(setup)), m_path(path),
          m_appending(access && std::strchr(access, 'a') != nullptr)
    {
        Registry& reg = registry();
        QMutexLocker lock(&reg.mutex);
        m_log = logOf(reg, m_s.tablePath);
    }
    ~KeepHandle() override { KeepHandle::Close(); }

    int Seek(vsi_l_offset offset, int whence) override
    {
        m_eof = false;
        if (whence == SEEK_SET) {
            m_pos = qint64(offset);
        } else if (whence == SEEK_CUR) {
            m_pos += qint64(offset);
        } else if (whence == SEEK_END) {
            const qint64 size = currentSize();
            if (size < 0)
                return -1;
            m_pos = size + qint64(offset);
        } else {
            errno = EINVAL;
            return -1;
        }
        return 0;
    }
    vsi_l_offset Tell() override { return vsi_l_offset(m_pos); }
    int Eof() override { return m_eof ? 1 : 0; }
    int Flush() override { return 0; }
    int Truncate(vsi_l_offset size) override
    {
        recordRewrite(m_s.tablePath);
        if (state() != StagingState::Outside)
            return staging_truncate(m_path, qint64(size)) ? 0 : -1;
        if (!m_file.open(true) || ::ftruncate(m_file.fd, off_t(size)) != 0)
            return -1;
        wroteInPlace();
        return 0;
    }
    int Close() override
    {
        m_file.close();
        return 0;
    }

    size_t Read(void* buffer, size_t size, size_t count) override
    {
        const qint64 wanted = qint64(size) * qint64(count);
        if (wanted <= 0)
            return 0;
        const qint64 got = readAt(m_pos, static_cast<char*>(buffer), wanted);
        if (got < 0)
            return 0;
        patch(static_cast<unsigned char*>(buffer), vsi_l_offset(m_pos), size_t(got), 11, 10);
        m_pos += got;
        if (got < wanted)
            m_eof = true;
        return size_t(got) / size;
    }

    size_t Write(const void* buffer, size_t size, size_t count) override
    {
        const qint64 bytes = qint64(size) * qint64(count);
        if (bytes <= 0)
            return 0;
        const qint64 at = m_appending ? currentSize() : m_pos;
        if (at < 0)
            return 0;
        const char* data = static_cast<const char*>(buffer);
        std::vector<unsigned char> copy;
        if (touches(vsi_l_offset(at), size_t(bytes))) {
            copy.assign(static_cast<const unsigned char*>(buffer), static_cast<const unsigned char*>(buffer) + bytes);
            patch(copy.data(), vsi_l_offset(at), size_t(bytes), 10, 11);
            data = reinterpret_cast<const char*>(copy.data());
        }
        if (!writeAt(at, data, bytes))
            return 0;
        m_pos = at + bytes;
        recordWrite(m_log.get(), at, bytes, m_s.offsetFile);
        if (followsLayout() && touchesLayout(vsi_l_offset(at), size_t(bytes)))
            relayout();
        return count;
    }

private:
    static constexpr qint64 kBuffer = 64 * 1024;

    // How an open edit session concerns the file now; what the handle holds of it goes whenever that
    // may have changed.
    StagingState state()
    {
        const quint64 generation = staging_generation();
        if (generation != m_generation) {
            m_generation = generation;
            m_state = staging_state(m_path);
            m_buffer.clear();
        }
        return m_state;
    }

    qint64 currentSize()
    {
        if (state() == StagingState::Written)
            return staging_size(m_path);
        struct stat st;
        if (m_file.fd >= 0 ? ::fstat(m_file.fd, &st) != 0 : ::stat(QFile::encodeName(m_path).constData(), &st) != 0)
            return -1;
        return qint64(st.st_size);
    }

    // Reads at pos; the bytes read, -1 on an error.
    qint64 readAt(qint64 pos, char* out, qint64 bytes)
    {
        switch (state()) {
        case StagingState::Written:
            return staging_read(m_path, pos, out, bytes);
        case StagingState::Missing:
            return 0;
        default:
            break;
        }
        if (!m_file.open(false))
            return -1;
        qint64 done = 0;
        while (done < bytes) {
            const qint64 at = pos + done;
            if (at >= m_bufferAt && at < m_bufferAt + m_buffer.size()) {
                const qint64 k = std::min(bytes - done, m_bufferAt + m_buffer.size() - at);
                std::memcpy(out + done, m_buffer.constData() + (at - m_bufferAt), size_t(k));
                done += k;
                continue;
            }
            if (bytes - done >= kBuffer) {
                const ssize_t n = ::pread(m_file.fd, out + done, size_t(bytes - done), off_t(at));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    return done > 0 ? done : -1;
                if (n == 0)
                    break;
                done += n;
                continue;
            }
            m_buffer.resize(kBuffer);
            const ssize_t n = ::pread(m_file.fd, m_buffer.data(), size_t(kBuffer), off_t(at));
            if (n < 0 && errno == EINTR) {
                m_buffer.clear();
                continue;
            }
            m_buffer.resize(std::max<ssize_t>(n, 0));
            m_bufferAt = at;
            if (n < 0)
                return done > 0 ? done : -1;
            if (n == 0)
                break;
        }
        return done;
    }

    bool writeAt(qint64 pos, const char* data, qint64 bytes)
    {
        if (state() != StagingState::Outside)
            return staging_write(m_path, pos, data, bytes);
        if (!m_file.open(true))
            return false;
        const int error = pwriteAll(m_file.fd, data, bytes, pos);
        wroteInPlace();
        if (error != 0)
            errno = error;
        return error == 0;
    }

    // What every handle holds of the files of a geodatabase may be stale after a write in place.
    void wroteInPlace()
    {
        m_buffer.clear();
        staging_noteWrittenOutside();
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
        Layout l = readLayout([&](qint64 pos, qint64 bytes) {
            QByteArray b(bytes, Qt::Uninitialized);
            const qint64 n = readAt(pos, b.data(), bytes);
            b.resize(std::max<qint64>(n, 0));
            return b;
        });
        if (l.valid) {
            for (const GuidTypeField& f : l.fields) {
                if (f.type == 10 && m_s.globalIdNames.contains(f.name)) {
                    const char code = 11;
                    if (!writeAt(f.typeOffset, &code, 1))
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
    }

    FileInPlace m_file;             // the file in place; not open until needed, or when there is none
    Setup m_s;
    QString m_path;                 // the file as GDAL names it (without the prefix)
    bool m_appending;
    qint64 m_pos = 0;
    bool m_eof = false;
    quint64 m_generation = 0;
    StagingState m_state = StagingState::Outside;
    QByteArray m_buffer;            // bytes of the file in place read ahead, from m_bufferAt
    qint64 m_bufferAt = 0;
    std::shared_ptr<WriteLog> m_log;   // null when the writes are not recorded
};

class KeepGlobalIdHandler : public VSIFilesystemHandler {
public:
    VSIVirtualHandle* Open(const char* name, const char* access, bool setError, CSLConstList) override
    {
        const std::string real = realPathOf(name);
        const QString path = QString::fromStdString(real);
        if (!access)
            access = "rb";
        bool table = endsWithNoCase(real, ".gdbtable");
        if (table) {
            QMutexLocker lock(&registry().mutex);
            table = registry().allowed.contains(keyOf(real));
        }
        const bool emptying = std::strchr(access, 'w') != nullptr;
        const bool appending = std::strchr(access, 'a') != nullptr;
        const bool creating = emptying || appending;
        const bool updating = std::strchr(access, '+') != nullptr;
        // In an edit session nothing is opened for writing in place: the session keeps the writes.
        int fd = -1;
        bool writable = false;
        const StagingState state = staging_state(path);
        bool opened = true;
        if (state == StagingState::Outside) {
            fd = ::open(real.c_str(), openFlags(access), 0666);
            writable = creating || updating;
            opened = fd >= 0;
        } else if (emptying || (appending && state != StagingState::Written && !pathExists(path))) {
            opened = staging_make(path);
        } else if (state == StagingState::Missing) {
            errno = ENOENT;
            opened = false;
        } else if (state == StagingState::InPlace) {
            fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC);
            opened = fd >= 0;
        }
        if (!opened) {
            if (setError)
                VSIError(VSIE_FileError, "%s: %s", name, VSIStrerror(errno));
            return nullptr;
        }
        KeepHandle::Setup setup;
        setup.tablePath = creating || updating ? recordedTablePath(real, &setup.offsetFile) : QString();
        if (table) {
            setup.key = keyOf(real);
            Registry& reg = registry();
            if (!emptying) {
                setup.layout = scanTableFile(path);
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
        if (creating)
            recordRewrite(setup.tablePath);
        return new KeepHandle(fd, writable, std::move(setup), path, access);
    }

    int Stat(const char* name, VSIStatBufL* buf, int flags) override
    {
        const QString path = QString::fromStdString(realPathOf(name));
        switch (staging_state(path)) {
        case StagingState::Missing:
            errno = ENOENT;
            return -1;
        case StagingState::Written:
            if (VSIStatExL(realPathOf(name).c_str(), buf, flags) != 0) {
                std::memset(buf, 0, sizeof *buf);
                buf->st_mode = S_IFREG | 0644;
            }
            buf->st_size = staging_size(path);
            return 0;
        default:
            return VSIStatExL(realPathOf(name).c_str(), buf, flags);
        }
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
            normalizeRanges(&log.writes.offsetRanges);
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
