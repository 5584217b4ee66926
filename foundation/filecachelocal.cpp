// Local copies of data files from slow folders, kept in numbered cache folders under one cache root.

#include "foundation/filecachelocal.h"

#include "foundation/ansi.h"
#include "foundation/datetime.h"
#include "foundation/debugmessages.h"
#include "foundation/filecopy.h"
#include "foundation/filefunc.h"
#include "foundation/strings.h"
#include "platform/clock.h"
#include "platform/filesystem.h"
#include "platform/registry.h"
#include "platform/system.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString moduleName = QStringLiteral("fileCacheLocal");
constexpr int copyRetries = 5;
constexpr qint64 copyRetryWindowMs = 5000;

struct CacheState {
    QString cacheFolder;  // normalised, without trailing "/"; empty = off
    bool indexLoaded = false;
    TStringList index;    // "<source folder>/=<cache folder>", sorted by code unit
    int nextNumberHint = 1;
    quint64 tempCounter = 0;
};

CacheState& state()
{
    static CacheState s;
    return s;
}

QByteArray nativePath(const QString& path) { return QFile::encodeName(path); }

// What a copy in the cache records of its source: the source's size and its last write time in full
// resolution (nanoseconds), as the copy read them. The copy carries them as its own size and time.
struct CopyRecord {
    bool exists = false;
    qint64 size = 0;
    qint64 mtimeSec = 0;
    qint64 mtimeNsec = 0;
    bool operator==(const CopyRecord&) const = default;
};

CopyRecord recordOf(const struct stat& st)
{
    return {true, qint64(st.st_size), qint64(st.st_mtim.tv_sec), qint64(st.st_mtim.tv_nsec)};
}

// The record of a file as it stands; exists false when it is missing or no regular file.
CopyRecord recordOf(const QString& path)
{
    struct stat st {};
    if (!platform_statPath(path, st) || !S_ISREG(st.st_mode)) return {};
    return recordOf(st);
}

// A copy is current only when its recorded size and full-resolution time equal the source's now: a
// source written again within the same second as the copy, or a copy cut by a power cut, is copied
// anew.
bool copyIsCurrent(const QString& source, const QString& copy)
{
    const CopyRecord now = recordOf(source);
    return now.exists && now == recordOf(copy);
}

bool isRegularFile(const QString& path)
{
    struct stat st {};
    return platform_statPath(path, st) && S_ISREG(st.st_mode);
}

// True when anything, also a dangling link, has this name.
bool entryExists(const QString& path)
{
    struct stat st {};
    return ::lstat(nativePath(path).constData(), &st) == 0;
}

QString indexFileName(const QString& root)
{
    return root + u'/' + QString::fromUtf16(fileCacheLocal_indexFileName);
}

QString cacheFolderName(int number) { return QStringLiteral("cache") + QString::number(number).rightJustified(6, u'0'); }

// fileName as an absolute, normalised path ("\" taken as a separator like everywhere in the engine).
QString absoluteFileName(const QString& fileName)
{
    QString path = fileFunc_toSlashes(fileName);
    if (!path.startsWith(u'/')) path = QDir::currentPath() + u'/' + path;
    fileFunc_normalizePath(path);
    return path;
}

// The index key of the folder of an absolute file name: the folder with its trailing "/". Empty when
// the index cannot hold the folder: its path holds "=" (the entry's separator), a line break (the
// file's line separator), or a character that Windows-1252 cannot keep.
QString folderKey(const QString& absoluteName)
{
    const qsizetype slash = absoluteName.lastIndexOf(u'/');
    if (slash < 0) return {};
    const QString key = absoluteName.left(slash + 1);
    if (key.contains(u'=') || key.contains(u'\r') || key.contains(u'\n')) return {};
    if (ansi_decode(ansi_encode(key)) != key) return {};
    return key;
}

void loadIndex()
{
    CacheState& s = state();
    if (s.indexLoaded) return;
    TStringList index;
    const QString file = indexFileName(s.cacheFolder);
    // Read whole, or not at all (the read throws). A new entry reads it again (addCacheFolder).
    bool missing = false;
    index.setText(ansi_readFile(file, nullptr, &missing));
    strings_sortStrings(index, true);
    s.index = index;
    s.indexLoaded = true;
}

// True for a cache folder taken from the index that may be used: a folder named "cache" followed by
// at least six digits directly inside the cache root, following links. A missing folder counts when
// its parent is the cache root (the copy makes it again).
bool isValidCacheFolder(const QString& folder)
{
    const QString root = QFileInfo(state().cacheFolder).canonicalFilePath();
    if (root.isEmpty() || !folder.startsWith(u'/')) return false;
    const QString name = fileFunc_extractFileName(folder);
    if (name.size() < 11 || !name.startsWith(u"cache")) return false;
    for (qsizetype i = 5; i < name.size(); ++i)
        if (name[i] < u'0' || name[i] > u'9') return false;
    const QString parent = QFileInfo(fileFunc_extractFileDir(folder)).canonicalFilePath();
    if (parent != root) return false;
    if (!entryExists(folder)) return true;
    const QFileInfo info(folder);
    return info.isDir() && info.canonicalFilePath() == root + u'/' + name;
}

// Makes a new cache folder for key, enters it in the index and saves the index. Returns the folder.
// The index is changed on a fresh whole read (text_rewriteLines: under its lock, read again right
// before the write, replaced only while no other program wrote it since), so that the entries another
// run made since this one read it stay; an entry of the key that another run made meanwhile is used.
QString addCacheFolder(const QString& key)
{
    CacheState& s = state();
    QString folder;
    // The cache root may not be there yet: the first cache folder makes it, with the index beside.
    if (!QDir().mkpath(s.cacheFolder))
        throw std::runtime_error(("can not create folder " + s.cacheFolder).toStdString());
    s.index = text_rewriteLines(indexFileName(s.cacheFolder), [&](TStringList& index) {
        strings_sortStrings(index, true);
        folder = strings_getSortedListValue(index, key, true);
        if (!folder.isEmpty())
            return;
        QSet<QString> used;
        for (qsizetype i = 0; i < index.count(); ++i)
            used.insert(fileFunc_extractFileName(index.valueFromIndex(i)));
        int number = std::max(int(index.count()) + 1, s.nextNumberHint);
        while (used.contains(cacheFolderName(number)) || entryExists(s.cacheFolder + u'/' + cacheFolderName(number)))
            ++number;
        s.nextNumberHint = number + 1;
        folder = s.cacheFolder + u'/' + cacheFolderName(number);
        if (!QDir().mkpath(folder)) throw std::runtime_error(("can not create folder " + folder).toStdString());
        strings_insertSorted(index, key + u'=' + folder, true);
    });
    return folder;
}

// The validated cache folder of key; empty when there is none (or it is not to be used).
QString lookupCacheFolder(const QString& key, bool create)
{
    QString folder = strings_getSortedListValue(state().index, key, true);
    if (folder.isEmpty()) {
        if (!create) return {};
        folder = addCacheFolder(key);
    }
    folder = fileFunc_normalizedFolder(folder);
    if (!isValidCacheFolder(folder)) {
        debugMessage_write(moduleName, 1,
                           Format(u"  cache folder %s of %s is not inside the cache root; not used", {folder, key}));
        return {};
    }
    return folder;
}

// The cached copy's path to read for fileName, or fileName when the file is not cached.
void cachedFileFor(const QString& fileName, QString& result)
{
    const QString source = absoluteFileName(fileName);
    const QString name = fileFunc_extractFileName(source);
    if (name.isEmpty() || !isRegularFile(source)) return;
    const QString key = folderKey(source);
    if (key.isEmpty()) return;
    loadIndex();
    const QString folder = lookupCacheFolder(key, true);
    if (folder.isEmpty()) return;
    const QString copy = folder + u'/' + name;
    if (!copyIsCurrent(source, copy)) fileCacheLocal_copyToCache(source, copy);
    if (copyIsCurrent(source, copy)) result = copy;
}

// Forces a folder's entries (a rename into it) to the disk, as far as the file system can.
void syncFolder(const QString& folder)
{
    const int fd = ::open(nativePath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    while (::fsync(fd) != 0 && errno == EINTR) {
    }
    ::close(fd);
}

// One attempt: copy to a new temporary file next to target, give it the source's times, force it to
// the disk and rename it over target. The copy records the source as the open file showed it before
// the first byte; a source that changed while it was copied (another size or time afterwards, or
// other bytes than its size) fails the attempt.
bool copyOnce(const QString& source, const QString& target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) return false;
    struct stat st {};
    if (::fstat(in.handle(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    CacheState& s = state();
    const QString temp = fileFunc_extractFileDir(target) + QStringLiteral("/.~copy") +
                         QString::number(platform_processId()) + u'_' + QString::number(++s.tempCounter) +
                         QStringLiteral(".tmp");
    QFile out(temp);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return false;
    bool ok = true;
    qint64 copied = 0;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    while (ok) {
        const qint64 got = in.read(buffer.data(), buffer.size());
        if (got < 0) ok = false;
        if (got <= 0) break;
        copied += got;
        if (out.write(buffer.constData(), got) != got) ok = false;
    }
    ok = ok && in.error() == QFileDevice::NoError;
    // The bytes are those of the source as recorded only when it did not change meanwhile.
    struct stat after {};
    ok = ok && ::fstat(in.handle(), &after) == 0 && recordOf(after) == recordOf(st) && copied == qint64(st.st_size);
    ok = ok && out.flush();
    if (ok) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ok = ::futimens(out.handle(), times) == 0;
    }
    // On the disk before the rename: after a power cut the copy's name holds the old copy or this
    // one whole, never a new name over bytes that did not reach the disk.
    if (ok) {
        int synced;
        while ((synced = ::fsync(out.handle())) != 0 && errno == EINTR) {
        }
        ok = synced == 0;
    }
    out.close();
    ok = ok && out.error() == QFileDevice::NoError;
    ok = ok && std::rename(nativePath(temp).constData(), nativePath(target).constData()) == 0;
    if (ok) syncFolder(fileFunc_extractFileDir(target));
    if (!ok) QFile::remove(temp);
    return ok;
}

} // namespace

bool fileCacheLocal_copyToCache(const QString& source, const QString& target)
{
    bool ok = copyOnce(source, target);
    if (!ok) {
        const qint64 firstFailure = platform_clock().monotonicMs();
        for (int attempt = 0; attempt < copyRetries && !ok; ++attempt) {
            if (platform_clock().monotonicMs() - firstFailure >= copyRetryWindowMs) break;
            QDir().mkpath(fileFunc_extractFileDir(target));
            ok = copyOnce(source, target);
        }
    }
    if (ok)
        debugMessage_write(moduleName, 4, Format(u"  store to cache %s >>>>>> %s", {source, target}));
    else
        debugMessage_write(moduleName, 1, Format(u"can not copy file to local cache: %s > %s", {source, target}));
    return ok;
}

QString fileCacheLocal_getCachedFile(const QString& fileName)
{
    const qint64 start = platform_clock().monotonicMs();
    QString result = fileName;
    if (!state().cacheFolder.isEmpty()) {
        QString error;
        try {
            cachedFileFor(fileName, result);
        } catch (const EFileError& e) {
            error = e.message();
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        } catch (...) {
            error = QStringLiteral("unknown error");
        }
        if (!error.isNull()) {
            debugMessage_write(moduleName, 1,
                               Format(u"  Error \"%s\" in cache %s >>>>>> %s", {error, fileName, result}));
            result = fileName;
        }
    }
    const qint64 elapsed = platform_clock().monotonicMs() - start;
    debugMessage_write(moduleName, 4,
                       Format(u"  cache %s >>>>>> %s (time1=%dmsecs)", {fileName, result, (long long)elapsed}));
    return result;
}

void fileCacheLocal_informFileSave(const QString& fileName)
{
    if (state().cacheFolder.isEmpty()) return;
    try {
        const QString source = absoluteFileName(fileName);
        const QString name = fileFunc_extractFileName(source);
        const QString key = folderKey(source);
        if (name.isEmpty() || key.isEmpty()) return;
        loadIndex();
        const QString folder = lookupCacheFolder(key, false);
        if (folder.isEmpty()) return;
        const QString copy = folder + u'/' + name;
        if (!entryExists(copy)) return;
        const QString pattern = QStringLiteral("yyyymmdd.hhnnsszz");
        debugMessage_write(moduleName, 4,
                           Format(u"  fileCacheLocal_informFileSave %s (%s) >>>> %s (%s)",
                                  {fileName, FormatDateTime(pattern, fileCopy_getFileDate(source)), copy,
                                   FormatDateTime(pattern, fileCopy_getFileDate(copy))}));
        if (isRegularFile(source))
            fileCacheLocal_copyToCache(source, copy);
        else
            QFile::remove(copy);
    } catch (...) {
        // The cache is only an aid; a failed refresh is caught up by the next read's time comparison.
    }
}

QString fileCacheLocal_cacheFolder() { return state().cacheFolder; }

void fileCacheLocal_setCacheFolder(const QString& folder)
{
    CacheState& s = state();
    s.cacheFolder = folder.isEmpty() ? QString() : fileFunc_normalizedFolder(folder);
    s.indexLoaded = false;
    s.index.clear();
    s.nextNumberHint = 1;
}

QString fileCacheLocal_readCacheFolderSetting()
{
    try {
        RegistryStore store(RegistryRoot::CurrentUser);
        if (!store.openKeyReadOnly(QStringLiteral("Software\\Sylvar"))) return {};
        const QString folder = store.readString(QStringLiteral("FileCacheLocalFolder")).trimmed();
        if (!fileFunc_toSlashes(folder).startsWith(u'/')) return {};
        return folder;
    } catch (...) {
        return {};
    }
}

void fileCacheLocal_initialize()
{
    fileCacheLocal_setCacheFolder(fileCacheLocal_readCacheFolderSetting());
    state().tempCounter = 0;
}
