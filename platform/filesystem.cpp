/*
 * Answers existence questions through stat, lists folders sorted by platform_compareNames, and
 * finds paths whose letter case differs by walking them segment by segment. The folded walk takes
 * folder listings from a process-wide cache keyed by folder path. A listing is reused only while
 * the folder's modification time, change time and inode still match, and only if it was not marked
 * racy. The cache is dropped whole when it is full and a new folder must be added, or by
 * platform_clearFolderCache. platform_listFolder reads afresh on every call.
 */
#include "platform/filesystem.h"

#include "platform/textfold.h"

#include <QFile>
#include <QHash>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <time.h>

namespace {

// Remembered listings, checked against the folder's change time at every use.
struct CachedListing {
    // The folder's stat values at reading time; all five must match the current stat for the
    // listing to be reused.
    qint64 mtimeSec = 0;
    qint64 mtimeNsec = 0;
    qint64 ctimeSec = 0;
    qint64 ctimeNsec = 0;
    quint64 inode = 0;
    // Read so soon after the folder's last change that a change in the same clock tick would not
    // show in its time stamps: such a listing is read again at its next use.
    bool racy = false;
    QList<PlatformFolderEntry> entries;
};

constexpr qsizetype kMaxCachedFolders = 100000;

QHash<QString, CachedListing>& folderCache()
{
    // A function-local static: built on first use and shared by every caller in the process.
    static QHash<QString, CachedListing> cache;
    return cache;
}

QList<PlatformFolderEntry> readFolder(const QString& folder, bool* ok)
{
    QList<PlatformFolderEntry> entries;
    const QString base = folder.isEmpty() ? QStringLiteral(".") : folder;
    const QByteArray native = QFile::encodeName(base);
    DIR* dir = ::opendir(native.constData());
    if (!dir) {
        if (ok) *ok = false;
        return entries;
    }
    const QString prefix = base.endsWith(u'/') ? base : base + u'/';
    while (dirent* d = ::readdir(dir)) {
        const char* n = d->d_name;
        // Skips exactly "." and ".."; other dot names such as ".config" are kept.
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        PlatformFolderEntry e;
        e.name = QFile::decodeName(n);
        // A link, or an entry whose type readdir leaves unknown, is resolved by stat, which
        // follows links. A dangling link counts as no folder, and so does every other type.
        if (d->d_type == DT_DIR) {
            e.isFolder = true;
        } else if (d->d_type == DT_LNK || d->d_type == DT_UNKNOWN) {
            struct stat st {};
            e.isFolder = platform_statPath(prefix + e.name, st) && S_ISDIR(st.st_mode);
        }
        entries.append(std::move(e));
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(), [](const PlatformFolderEntry& a, const PlatformFolderEntry& b) {
        return platform_compareNames(a.name, b.name) < 0;
    });
    if (ok) *ok = true;
    return entries;
}

// The listing of folder, from the cache while the folder is unchanged.
const QList<PlatformFolderEntry>* cachedListing(const QString& folder, quint64* device = nullptr,
                                                quint64* inode = nullptr)
{
    struct stat st {};
    const QString key = folder.isEmpty() ? QStringLiteral(".") : folder;
    if (!platform_statPath(key, st) || !S_ISDIR(st.st_mode)) return nullptr;
    if (device) *device = quint64(st.st_dev);
    if (inode) *inode = quint64(st.st_ino);
    auto& cache = folderCache();
    auto it = cache.find(key);
    if (it != cache.end() && it->mtimeSec == st.st_mtim.tv_sec && it->mtimeNsec == st.st_mtim.tv_nsec &&
        it->ctimeSec == st.st_ctim.tv_sec && it->ctimeNsec == st.st_ctim.tv_nsec && it->inode == st.st_ino &&
        !it->racy)
        return &it->entries;
    // The clock is read before the folder is, so that a change made during the reading counts
    // against the listing.
    timespec readTime {};
    ::clock_gettime(CLOCK_REALTIME, &readTime);
    bool ok = false;
    CachedListing listing;
    listing.entries = readFolder(key, &ok);
    if (!ok) return nullptr;
    listing.mtimeSec = st.st_mtim.tv_sec;
    listing.mtimeNsec = st.st_mtim.tv_nsec;
    listing.ctimeSec = st.st_ctim.tv_sec;
    listing.ctimeNsec = st.st_ctim.tv_nsec;
    listing.inode = st.st_ino;
    // Racy when the read began less than two whole seconds after the later of mtime and ctime.
    // Read at 1002 s with ctime 1000 s gives 2, which is not racy. At 1001 s the listing is racy
    // and is read again at its next use.
    listing.racy = readTime.tv_sec - std::max(st.st_mtim.tv_sec, st.st_ctim.tv_sec) < 2;
    // Clearing happens only when a new key is added at the limit; refreshing a folder already
    // cached never clears.
    if (cache.size() >= kMaxCachedFolders && it == cache.end()) cache.clear();
    // The pointer refers into the hash and must be used before the cache changes again.
    // platform_listFolderCached copies it; the folded walk reads it before its next lookup.
    return &(cache[key] = std::move(listing)).entries;
}

} // namespace

int platform_compareNames(QStringView a, QStringView b)
{
    // The folded comparison puts "_" after "Z", as the file systems that ignore case list names.
    if (const int folded = platform_compareAZ(a, b)) return folded;
    // Only names that are equal when folded get here. The first differing code unit decides: "a"
    // against "A" gives 97 − 65 = 32. Otherwise the shorter name sorts first.
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i)
        if (a[i] != b[i]) return int(a[i].unicode()) - int(b[i].unicode());
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool platform_pathExists(const QString& path, PlatformPathKind kind)
{
    struct stat st {};
    if (path.isEmpty() || !platform_statPath(path, st)) return false;
    switch (kind) {
    case PlatformPathKind::File: return !S_ISDIR(st.st_mode);
    case PlatformPathKind::Folder: return S_ISDIR(st.st_mode);
    case PlatformPathKind::Any: break;
    }
    return true;
}

bool platform_fileExists(const QString& path) { return platform_pathExists(path, PlatformPathKind::File); }

bool platform_folderExists(const QString& path) { return platform_pathExists(path, PlatformPathKind::Folder); }

QList<PlatformFolderEntry> platform_listFolder(const QString& folder, bool* ok)
{
    return readFolder(folder, ok);
}

QString platform_findPathFolded(const QString& path, PlatformPathKind kind)
{
    if (path.isEmpty()) return {};
    // A path that exists as written is returned unchanged, without any listing.
    if (platform_pathExists(path, kind)) return path;

    const bool absolute = path.startsWith(u'/');
    // Empty segments are dropped, so doubled slashes collapse; the leading slash is kept in
    // current instead.
    const QList<QStringView> segments = QStringView(path).split(u'/', Qt::SkipEmptyParts);
    if (segments.isEmpty()) return {};
    QString current = absolute ? QStringLiteral("/") : QString();
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const QStringView segment = segments[i];
        const bool last = i == segments.size() - 1;
        const QString joined = (current.isEmpty() || current.endsWith(u'/'))
                                   ? current + segment.toString()
                                   : current + u'/' + segment.toString();
        struct stat st {};
        const bool needFolder = !last;
        // Dot segments are never matched by folding; they must name a folder as written.
        if (segment == u"." || segment == u"..") {
            if (!platform_statPath(joined, st) || !S_ISDIR(st.st_mode)) return {};
            current = joined;
            continue;
        }
        // A segment that exists as written needs no listing, but a middle segment must be a
        // folder.
        if (platform_statPath(joined, st) && (!needFolder || S_ISDIR(st.st_mode))) {
            current = joined;
            continue;
        }
        const QList<PlatformFolderEntry>* entries = cachedListing(current);
        if (!entries) return {};
        QString match;
        for (const PlatformFolderEntry& e : *entries) {
            // The first entry in sorted order that equals the segment with A to Z folded and is of
            // the needed kind wins: "readme" finds "README" before "Readme".
            if (!platform_sameAZ(e.name, segment)) continue;
            if (needFolder && !e.isFolder) continue;
            if (last && kind == PlatformPathKind::Folder && !e.isFolder) continue;
            if (last && kind == PlatformPathKind::File && e.isFolder) continue;
            match = e.name;
            break;
        }
        if (match.isEmpty()) return {};
        current = (current.isEmpty() || current.endsWith(u'/')) ? current + match : current + u'/' + match;
    }
    // A trailing slash in the given path is kept, and the final test checks the whole spelled path
    // against the kind.
    if (path.endsWith(u'/') && !current.endsWith(u'/')) current += u'/';
    return platform_pathExists(current, kind) ? current : QString();
}

QList<PlatformFolderEntry> platform_listFolderCached(const QString& folder, bool* ok, quint64* device,
                                                     quint64* inode)
{
    const QList<PlatformFolderEntry>* entries = cachedListing(folder, device, inode);
    if (ok) *ok = entries != nullptr;
    return entries ? *entries : QList<PlatformFolderEntry>();
}

void platform_clearFolderCache() { folderCache().clear(); }

bool platform_fileIdentity(const QString& path, quint64& device, quint64& inode)
{
    struct stat st {};
    if (!platform_statPath(path, st)) return false;
    device = quint64(st.st_dev);
    inode = quint64(st.st_ino);
    return true;
}

bool platform_removeTree(const QString& path)
{
    if (path.isEmpty()) return false;
    std::error_code ec;
    const std::filesystem::path p(QFile::encodeName(path).toStdString());
    std::filesystem::remove_all(p, ec);
    std::error_code ec2;
    // Success is judged by whether anything is left at the path, looked at without following a
    // link, rather than by ec.
    return !std::filesystem::exists(std::filesystem::symlink_status(p, ec2));
}

bool platform_statPath(const QString& path, struct stat& st)
{
    const QByteArray native = QFile::encodeName(path);
    // An empty encoded name is refused without calling stat.
    return !native.isEmpty() && ::stat(native.constData(), &st) == 0;
}
