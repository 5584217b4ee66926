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
// (GDAL writes the field section only when it changes a table's fields, and the backup copies of
// its transactions pass through here as well). The files on disk always keep the GlobalID type.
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
#include <cstring>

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
    std::string rest(name + n);
    if (rest.empty())
        rest = "/";
    return rest;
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

struct Registry {
    QMutex mutex;
    QSet<QString> allowed;                  // table files of user tables
    QHash<QString, QList<qint64>> offsets;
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

// Reads the field section of a table file and finds its GlobalID type bytes.
QList<qint64> scanTableFile(const std::string& realPath)
{
    QList<qint64> result;
    VSILFILE* fp = VSIFOpenL(realPath.c_str(), "rb");
    if (!fp)
        return result;
    unsigned char header[40];
    if (VSIFReadL(header, 1, 40, fp) == 40) {
        const quint32 version = quint32(header[0]) | quint32(header[1]) << 8 | quint32(header[2]) << 16
                                | quint32(header[3]) << 24;
        quint64 descOffset = 0;
        for (int i = 7; i >= 0; --i)
            descOffset = (descOffset << 8) | header[32 + i];
        unsigned char sec[14];
        if ((version == 3 || version == 4) && descOffset >= 40 && descOffset < (quint64(1) << 40)
            && VSIFSeekL(fp, descOffset, SEEK_SET) == 0 && VSIFReadL(sec, 1, 14, fp) == 14) {
            const quint32 size = quint32(sec[0]) | quint32(sec[1]) << 8 | quint32(sec[2]) << 16
                                 | quint32(sec[3]) << 24;
            if (size >= 10 && size <= 10 * 1024 * 1024) {
                QByteArray region(int(size - 10), Qt::Uninitialized);
                if (VSIFReadL(region.data(), 1, size_t(region.size()), fp) == size_t(region.size()))
                    result = findGlobalIdTypeOffsets(region, qint64(descOffset) + 14);
            }
        }
    }
    VSIFCloseL(fp);
    return result;
}

class KeepHandle : public VSIVirtualHandle {
public:
    KeepHandle(VSILFILE* fp, QList<qint64> offsets) : m_fp(fp), m_offsets(std::move(offsets)) {}
    ~KeepHandle() override
    {
        if (m_fp)
            VSIFCloseL(m_fp);
    }

    int Seek(vsi_l_offset offset, int whence) override { return VSIFSeekL(m_fp, offset, whence); }
    vsi_l_offset Tell() override { return VSIFTellL(m_fp); }
    int Eof() override { return VSIFEofL(m_fp); }
    int Flush() override { return VSIFFlushL(m_fp); }
    int Truncate(vsi_l_offset size) override { return VSIFTruncateL(m_fp, size); }
    int Close() override
    {
        int r = 0;
        if (m_fp)
            r = VSIFCloseL(m_fp);
        m_fp = nullptr;
        return r;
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
        const vsi_l_offset pos = VSIFTellL(m_fp);
        const size_t bytes = size * count;
        if (!touches(pos, bytes))
            return VSIFWriteL(buffer, size, count, m_fp);
        std::vector<unsigned char> copy(static_cast<const unsigned char*>(buffer),
                                        static_cast<const unsigned char*>(buffer) + bytes);
        patch(copy.data(), pos, bytes, 10, 11);
        return VSIFWriteL(copy.data(), size, count, m_fp);
    }

private:
    bool touches(vsi_l_offset pos, size_t bytes) const
    {
        for (qint64 o : m_offsets)
            if (quint64(o) >= pos && quint64(o) < pos + bytes)
                return true;
        return false;
    }
    void patch(unsigned char* buf, vsi_l_offset pos, size_t bytes, unsigned char from, unsigned char to) const
    {
        for (qint64 o : m_offsets)
            if (quint64(o) >= pos && quint64(o) < pos + bytes && buf[quint64(o) - pos] == from)
                buf[quint64(o) - pos] = to;
    }

    VSILFILE* m_fp;
    QList<qint64> m_offsets;
};

class KeepGlobalIdHandler : public VSIFilesystemHandler {
public:
    VSIVirtualHandle* Open(const char* name, const char* access, bool setError,
                           CSLConstList options) override
    {
        const std::string real = realPathOf(name);
        bool table = endsWithNoCase(real, ".gdbtable");
        if (table) {
            QMutexLocker lock(&registry().mutex);
            table = registry().allowed.contains(keyOf(real));
        }
        const bool creating = access && (std::strchr(access, 'w') || std::strchr(access, 'a'));
        QList<qint64> offsets;
        if (table) {
            const QString key = keyOf(real);
            Registry& reg = registry();
            if (!creating) {
                offsets = scanTableFile(real);
                QMutexLocker lock(&reg.mutex);
                if (!offsets.isEmpty() || !reg.offsets.contains(key))
                    reg.offsets.insert(key, offsets);
                else
                    offsets = reg.offsets.value(key);
            } else {
                QMutexLocker lock(&reg.mutex);
                offsets = reg.offsets.value(key);
            }
        }
        VSILFILE* fp = VSIFOpenEx2L(real.c_str(), access, setError, options);
        if (!fp)
            return nullptr;
        return new KeepHandle(fp, offsets);
    }

    int Stat(const char* name, VSIStatBufL* buf, int flags) override
    {
        return VSIStatExL(realPathOf(name).c_str(), buf, flags);
    }
    int Unlink(const char* name) override { return VSIUnlink(realPathOf(name).c_str()); }
    int Mkdir(const char* name, long mode) override { return VSIMkdir(realPathOf(name).c_str(), mode); }
    int Rmdir(const char* name) override { return VSIRmdir(realPathOf(name).c_str()); }
    char** ReadDirEx(const char* name, int maxFiles) override
    {
        return VSIReadDirEx(realPathOf(name).c_str(), maxFiles);
    }
    char** ReadDir(const char* name) override { return ReadDirEx(name, 0); }
    int Rename(const char* from, const char* to) override
    {
        return VSIRename(realPathOf(from).c_str(), realPathOf(to).c_str());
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

QList<qint64> findGlobalIdTypeOffsets(const QByteArray& region, qint64 regionOffset)
{
    // Field entry: name length (UTF-16 units), name, alias length, alias, type, then for GUID and
    // GlobalID fields a width byte and a flags byte. A GlobalID entry is recognised by a name of
    // identifier characters followed by an alias and the type code 11 with flags below 8.
    QList<qint64> result;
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
        if (b[q] == 11 && (b[q + 2] & ~0x07) == 0) {
            result.append(regionOffset + q);
            p = q + 2;
        }
    }
    return result;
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
