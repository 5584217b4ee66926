/*
 * Handles paths, finds files and folders, and keeps the per-run temporary folder. Lexical
 * normalisation (rootLength, fileFunc_normalizePath) comes before every lookup. The lookups build
 * candidate paths and pass them to platform_findPathFolded, which returns the disk's spelling or
 * empty. findInPaths and findNear build candidates the same way: in one folder, the name with its
 * leading segments dropped one at a time, then the same in the folder above. TreeSearch walks
 * subfolders depth first and uses device and inode pairs against cycles. TempState holds the
 * lazily made temporary folder and the random generator that both kinds of temporary name draw
 * from.
 */
#include "foundation/filefunc.h"

#include "foundation/debugmessages.h"
#include "foundation/textfold.h"
#include "platform/clock.h"
#include "platform/filesystem.h"
#include "platform/system.h"

#include <QDir>
#include <QSet>

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kModule = QStringLiteral("FileFunc");

// One instance per process (a function-local static). folder is set by fileFunc_getTempFolder and
// cleared by fileFunc_removeTempFolder and fileFunc_initialize.
struct TempState {
    QString folder; // the per-run temporary folder; empty until first use
    std::mt19937 rng{std::random_device{}()};
};

TempState& tempState()
{
    static TempState s;
    return s;
}

// A random number of five digits.
int fiveDigits()
{
    // The range 10000 to 99999 always gives exactly five digits, with no leading zero.
    std::uniform_int_distribution<int> dist(10000, 99999);
    return dist(tempState().rng);
}

// The current time as yyyymmddhhnnsszzz.
QString timeStamp()
{
    const QDateTime now = platform_clock().currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    // Fixed-width fields, 17 digits in all, so these names sort in time order.
    return QString::asprintf("%04d%02d%02d%02d%02d%02d%03d", d.year(), d.month(), d.day(), t.hour(), t.minute(),
                             t.second(), t.msec());
}

bool isSeparator(QChar c) { return c == u'/' || c == u'\\'; }

// Length of the root part of a path in "/" form: "//" for a network path, "/", "C:/", "C:", or 0.
qsizetype rootLength(QStringView p, bool& rooted)
{
    rooted = false;
    if (p.startsWith(u"//")) {
        rooted = true;
        return 2;
    }
    if (p.startsWith(u'/')) {
        rooted = true;
        return 1;
    }
    if (p.size() >= 2 && p[1] == u':' && ((p[0] >= u'A' && p[0] <= u'Z') || (p[0] >= u'a' && p[0] <= u'z'))) {
        if (p.size() >= 3 && p[2] == u'/') {
            rooted = true;
            return 3;
        }
        return 2;
    }
    return 0;
}

// The folder above folder (normalised, without trailing "/"): "/a/b" -> "/a", "/a" -> "/", "a/b" -> "a";
// empty when there is none (the root itself, or a single relative segment).
QString parentFolder(const QString& folder)
{
    bool rooted = false;
    const qsizetype root = rootLength(folder, rooted);
    // A path no longer than its root, such as "/" or "C:/", has no parent.
    if (folder.size() <= root) return {};
    const qsizetype slash = folder.lastIndexOf(u'/');
    // No "/" after the root: "a" gives empty, "C:a" gives "C:".
    if (slash < root) {
        if (root == 0) return {};
        return folder.left(root);
    }
    // The last "/" is the root's own: "/a" gives "/" and "//srv" gives "//".
    if (slash == root - 1) return folder.left(root);
    return folder.left(slash);
}

// a + "/" + b without doubling the separator.
QString joinPath(const QString& a, const QString& b)
{
    if (a.isEmpty()) return b;
    if (a.endsWith(u'/')) return a + b;
    return a + u'/' + b;
}

// The non-empty segments of a name in "/" form.
QStringList nameSegments(const QString& name)
{
    return fileFunc_toSlashes(name).split(u'/', Qt::SkipEmptyParts);
}

QString findExisting(const QString& path, PlatformPathKind kind)
{
    if (path.isEmpty()) return {};
    return platform_findPathFolded(fileFunc_normalizedPath(path), kind);
}

// Algorithm shared by the file and the folder search along search folders.
QString findInPaths(const QString& name, const QString& searchFolders, bool searchFirst, PlatformPathKind kind)
{
    // An absolute name that exists needs no search. It keeps its own spelling when it exists as
    // written, otherwise it takes the disk's.
    if (fileFunc_isAbsolutePath(name)) {
        const QString found = findExisting(name, kind);
        if (!found.isEmpty()) {
            // Existing as written: unchanged; existing only in another letter case: as spelt on disk.
            return platform_pathExists(name, kind) ? name : found;
        }
    }
    // With searchFirst false, a name that already resolves as given wins over the search folders.
    if (!searchFirst && !findExisting(name, kind).isEmpty()) return name;

    const QStringList segments = nameSegments(name);
    // A name made only of separators has no segments to search for and is returned as given.
    if (segments.isEmpty()) return name;
    for (const QString& item : searchFolders.split(u';')) {
        if (item.trimmed().isEmpty()) continue;
        QString folder = fileFunc_normalizedFolder(item);
        // After each folder, its parents up to the root. parentFolder("/") is empty, and so is the
        // parent of a single relative segment; either ends the walk.
        while (!folder.isEmpty()) {
            // For example, name "x/y/f.txt" in "/d" tries "/d/x/y/f.txt", "/d/y/f.txt" and
            // "/d/f.txt", then the same under "/".
            for (qsizetype k = 0; k < segments.size(); ++k) {
                QString candidate = joinPath(folder, segments.mid(k).join(u'/'));
                // Folder candidates lose a trailing "/"; file candidates keep one as given.
                if (kind == PlatformPathKind::Folder) fileFunc_normalizeFolder(candidate);
                else fileFunc_normalizePath(candidate);
                const QString found = platform_findPathFolded(candidate, kind);
                if (!found.isEmpty()) return found;
            }
            folder = parentFolder(folder);
        }
    }
    return name;
}

// Algorithm shared by the file and the folder search near a folder.
QString findNear(const QString& name, const QString& folder, int parentLevels, PlatformPathKind kind)
{
    const bool absolute = fileFunc_isAbsolutePath(name);
    if (absolute) {
        const QString found = findExisting(name, kind);
        if (!found.isEmpty()) return platform_pathExists(name, kind) ? name : found;
    }
    // Without a folder the working folder is never searched: the name comes back as given.
    if (folder.trimmed().isEmpty()) return name;
    const QString base = fileFunc_normalizedFolder(folder);
    const QStringList segments = nameSegments(name);
    QString at = base;
    // Level 0 is the folder itself, and parentLevels 1 adds its parent. The loop stops early once
    // parentFolder reaches past the root.
    for (int level = 0; level <= parentLevels && !at.isEmpty(); ++level) {
        // A relative name as written first ("../x" is the x beside the folder), then shortened.
        for (qsizetype k = 0; k < segments.size(); ++k) {
            QString candidate = joinPath(at, segments.mid(k).join(u'/'));
            if (kind == PlatformPathKind::Folder) fileFunc_normalizeFolder(candidate);
            else fileFunc_normalizePath(candidate);
            const QString found = platform_findPathFolded(candidate, kind);
            if (!found.isEmpty()) return found;
        }
        at = parentFolder(at);
    }
    if (absolute) return name;
    // For example, "..\x.dat" with folder "/d/e" becomes "/d/x.dat" once normalised.
    QString missing = joinPath(base, fileFunc_toSlashes(name));
    if (kind == PlatformPathKind::Folder) fileFunc_normalizeFolder(missing);
    else fileFunc_normalizePath(missing);
    return missing;
}

// name holds only the last segment of the wanted file. visited is shared by the whole descent, so
// no folder is entered twice.
struct TreeSearch {
    QString name;
    QSet<QPair<quint64, quint64>> visited;

    // The file called name directly in folder: the exact spelling first, else one that differs in
    // letter case (first in name order).
    QString fileIn(const QString& folder, const QList<PlatformFolderEntry>& entries) const
    {
        // Two passes, so an exact spelling wins over a letter-case match even when it comes later
        // in the listing.
        for (const PlatformFolderEntry& e : entries)
            if (!e.isFolder && e.name == name) return joinPath(folder, e.name);
        for (const PlatformFolderEntry& e : entries)
            if (!e.isFolder && text_sameText(e.name, name)) return joinPath(folder, e.name);
        return {};
    }

    // The listing of folder, unless it was visited before (a link back up the tree).
    bool enter(const QString& folder, QList<PlatformFolderEntry>& entries)
    {
        quint64 dev = 0, ino = 0;
        bool ok = false;
        // The listing and the folder's identity come from one call; a failed listing counts as not
        // entered.
        entries = platform_listFolderCached(folder, &ok, &dev, &ino);
        if (!ok || visited.contains({dev, ino})) return false;
        visited.insert({dev, ino});
        return true;
    }

    // folder's own file was looked at already; entries is its listing.
    QString descend(const QString& folder, const QList<PlatformFolderEntry>& entries)
    {
        for (const PlatformFolderEntry& e : entries) {
            if (!e.isFolder || e.name.startsWith(u'.')) continue;
            const QString sub = joinPath(folder, e.name);
            QList<PlatformFolderEntry> subEntries;
            if (!enter(sub, subEntries)) continue;
            const QString hit = fileIn(sub, subEntries);
            if (!hit.isEmpty()) return hit;
            // Depth first: the whole subtree of one subfolder is searched before its next sibling,
            // so the first hit in name order wins.
            const QString deeper = descend(sub, subEntries);
            if (!deeper.isEmpty()) return deeper;
        }
        return {};
    }
};

} // namespace

// ---- names ----------------------------------------------------------------------------------------

QString fileFunc_toSlashes(QString path)
{
    path.replace(u'\\', u'/');
    return path;
}

bool fileFunc_isAbsolutePath(QStringView path)
{
    if (path.isEmpty()) return false;
    if (isSeparator(path[0])) return true;
    return path.size() >= 2 && path[1] == u':' &&
           ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z'));
}

void fileFunc_normalizePath(QString& path)
{
    if (path.isEmpty()) return;
    QString p = fileFunc_toSlashes(path);
    bool rooted = false;
    qsizetype root = rootLength(p, rooted);
    QString prefix = p.left(root);
    qsizetype start = root;
    // Extra leading slashes of a network path are skipped: "///srv/x" becomes "//srv/x".
    if (prefix == u"//") {
        while (start < p.size() && p[start] == u'/') ++start;
    }
    // A trailing "/" counts only when something follows the root, so "/" does not become "//".
    const bool trailing = p.endsWith(u'/') && p.size() > root;
    QStringList out;
    for (QStringView segment : QStringView(p).mid(start).split(u'/', Qt::SkipEmptyParts)) {
        if (segment == u".") continue;
        // A ".." removes the segment before it. At the start of a relative path, or after another
        // "..", it is kept; at a rooted start it is dropped. For example, "a/../../b" becomes
        // "../b" and "/../b" becomes "/b".
        if (segment == u"..") {
            if (!out.isEmpty() && out.last() != u"..") out.removeLast();
            else if (!rooted) out.append(QStringLiteral(".."));
            continue;
        }
        out.append(segment.toString());
    }
    QString result = prefix + out.join(u'/');
    // Nothing left after the prefix: the root stays alone ("/./" gives "/"), and a relative path
    // gives ".".
    if (out.isEmpty()) {
        if (prefix.isEmpty()) result = QStringLiteral(".");
    } else if (trailing) {
        result += u'/';
    }
    path = result;
}

void fileFunc_normalizeFolder(QString& path)
{
    fileFunc_normalizePath(path);
    if (path.endsWith(u'/') && path != u"/" && path != u"//") path.chop(1);
}

QString fileFunc_normalizedPath(QString path)
{
    fileFunc_normalizePath(path);
    return path;
}

QString fileFunc_normalizedFolder(QString path)
{
    fileFunc_normalizeFolder(path);
    return path;
}

QString fileFunc_makeRelativePath(const QString& path, const QString& baseFolder)
{
    if (baseFolder.isEmpty() || !fileFunc_isAbsolutePath(path)) return path;
    const QString p = fileFunc_normalizedPath(path);
    const QString base = fileFunc_normalizedFolder(baseFolder);

    const QString basePrefix = base.endsWith(u'/') ? base : base + u'/';
    // basePrefix ends with "/" so that "/ab/x" is not taken as lying inside "/a". The test ignores
    // letter case.
    if (text_startsWithFolded(p, basePrefix)) {
        QString rest = p.mid(basePrefix.size());
        while (rest.startsWith(u'/')) rest.remove(0, 1);
        return rest;
    }
    // Cuts a folder back to its parent, keeping the parent's trailing "/".
    auto cutBack = [](QString folder) {
        if (folder.endsWith(u'/')) folder.chop(1);
        while (!folder.isEmpty() && !folder.endsWith(u'/')) folder.chop(1);
        return folder;
    };
    const QString parent = cutBack(base);
    if (parent.isEmpty()) return path;
    if (text_startsWithFolded(p, parent)) return QStringLiteral("../") + p.mid(parent.size());
    const QString grandParent = cutBack(parent);
    if (grandParent.isEmpty()) return path;
    if (text_startsWithFolded(p, grandParent)) return QStringLiteral("../../") + p.mid(grandParent.size());
    return path;
}

QString fileFunc_resolveRelativePath(const QString& fileName, const QString& baseFolder)
{
    // Empty and absolute names are never searched.
    if (fileName.isEmpty() || fileFunc_isAbsolutePath(fileName)) return fileName;
    const QString name = fileFunc_toSlashes(fileName);
    QStringList candidates;
    if (!baseFolder.isEmpty()) {
        const QString base = fileFunc_normalizedFolder(baseFolder);
        candidates.append(joinPath(base, name));
        const QString parent = parentFolder(base);
        if (!parent.isEmpty()) candidates.append(joinPath(parent, name));
    }
    // Tried last, and even without a base folder: the name one level above the working folder.
    candidates.append(QStringLiteral("../") + name);
    for (const QString& candidate : candidates) {
        const QString found = findExisting(candidate, PlatformPathKind::File);
        if (!found.isEmpty()) return found;
    }
    return fileName;
}

QString fileFunc_findFileInPaths(const QString& fileName, const QString& searchFolders, bool searchFirst)
{
    if (fileName.isEmpty()) return fileName;
    return findInPaths(fileName, searchFolders, searchFirst, PlatformPathKind::File);
}

QString fileFunc_findFileNear(const QString& fileName, const QString& folder, int parentLevels)
{
    if (fileName.isEmpty()) return fileName;
    return findNear(fileName, folder, parentLevels, PlatformPathKind::File);
}

QString fileFunc_findFolderNear(const QString& folderName, const QString& folder, int parentLevels)
{
    if (folderName.isEmpty()) return {};
    return findNear(folderName, folder, parentLevels, PlatformPathKind::Folder);
}

QString fileFunc_findFolderInPaths(const QString& folderName, const QString& searchFolders, bool searchFirst)
{
    if (folderName.isEmpty()) return {};
    return findInPaths(folderName, searchFolders, searchFirst, PlatformPathKind::Folder);
}

QString fileFunc_findFileInFolderTree(const QString& fileName, const QString& folder)
{
    if (fileName.isEmpty()) return fileName;
    // An absolute name is tried as written, then with letter case folded. If neither exists, only
    // its name part is searched for in the tree.
    if (fileFunc_isAbsolutePath(fileName)) {
        if (platform_fileExists(fileName)) return fileName;
        const QString found = findExisting(fileName, PlatformPathKind::File);
        if (!found.isEmpty()) return found;
    }
    TreeSearch search;
    search.name = fileFunc_extractFileName(fileName);
    // A fileName that ends in a separator, or whose name part is "." or "..", names no file to
    // look for.
    if (search.name.isEmpty() || search.name == u"." || search.name == u"..") return fileName;
    const QString root = findExisting(fileFunc_normalizedFolder(folder), PlatformPathKind::Folder);
    QList<PlatformFolderEntry> entries;
    // The root must exist and be listable. Entering it records its identity, so a link back to it
    // is never entered again.
    if (root.isEmpty() || !search.enter(root, entries)) return fileName;
    QString hit = search.fileIn(root, entries);
    if (hit.isEmpty()) hit = search.descend(root, entries);
    return hit.isEmpty() ? fileName : hit;
}

QString fileFunc_findExistingFile(const QString& path) { return findExisting(path, PlatformPathKind::File); }

QString fileFunc_findExistingFolder(const QString& path)
{
    QString found = findExisting(path, PlatformPathKind::Folder);
    // An empty result stays empty, because fileFunc_normalizePath returns early on empty input.
    fileFunc_normalizeFolder(found);
    return found;
}

bool fileFunc_fileExists(const QString& path) { return !fileFunc_findExistingFile(path).isEmpty(); }

bool fileFunc_folderExists(const QString& path) { return !findExisting(path, PlatformPathKind::Folder).isEmpty(); }

// ---- extensions and parts -------------------------------------------------------------------------

namespace {

// Position of the extension's dot in the last segment; -1 when there is none.
qsizetype extensionDot(const QString& fileName)
{
    // The scan runs back from the end and stops at the first separator, so "a.b/c" has no
    // extension and "x.tar.gz" gives the dot before "gz".
    qsizetype i = fileName.size() - 1;
    for (; i >= 0; --i) {
        const QChar c = fileName[i];
        if (c == u'.') return i;
        if (isSeparator(c)) return -1;
    }
    return -1;
}

} // namespace

QString fileFunc_changeFileExt(const QString& fileName, const QString& newExt)
{
    const qsizetype dot = extensionDot(fileName);
    return (dot < 0 ? fileName : fileName.left(dot)) + newExt;
}

QString fileFunc_extractFileExt(const QString& fileName)
{
    const qsizetype dot = extensionDot(fileName);
    return dot < 0 ? QString() : fileName.mid(dot);
}

QString fileFunc_extractFileName(const QString& fileName)
{
    for (qsizetype i = fileName.size() - 1; i >= 0; --i)
        if (isSeparator(fileName[i])) return fileName.mid(i + 1);
    return fileName;
}

QString fileFunc_extractFileDir(const QString& fileName)
{
    for (qsizetype i = fileName.size() - 1; i >= 0; --i)
        if (isSeparator(fileName[i])) return i == 0 ? fileName.left(1) : fileName.left(i);
    return {};
}

// ---- files ----------------------------------------------------------------------------------------

qint64 fileFunc_getFileSize(const QString& fileName)
{
    if (fileName.isEmpty()) return 0;
    const QByteArray native = QFile::encodeName(fileFunc_toSlashes(fileName));
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer. The type and size come from
    // fstat on this descriptor, so both describe the same file that was opened.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return 0;
    struct stat st {};
    qint64 size = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) size = qint64(st.st_size);
    ::close(fd);
    return size;
}

bool fileFunc_isReadOnly(const QString& fileName)
{
    struct stat st {};
    // A path that cannot be examined counts as writable.
    if (!platform_statPath(fileName, st))
        return false;
    // The permission bits stand for the attribute, and for the file's owner their own bit decides:
    // root passes access() on any file, so the bits are checked first.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return true;
    if (st.st_uid == ::geteuid())
        return (st.st_mode & S_IWUSR) == 0;
    // For a file of another owner, access() decides, using the process's real user and group ids.
    return ::access(QFile::encodeName(fileName).constData(), W_OK) != 0;
}

// ---- temporary files ------------------------------------------------------------------------------

QString fileFunc_getTempBase() { return platform_tempBase(); }

QString fileFunc_getTempFolder()
{
    TempState& s = tempState();
    // After the first success the stored folder is returned without checking that it still exists.
    if (!s.folder.isEmpty()) return s.folder;
    const QString base = fileFunc_normalizedFolder(fileFunc_getTempBase());
    // The base folder is created first, with any missing parents.
    if (!QDir(base).exists()) QDir().mkpath(base);
    const QString program = platform_programBaseName();
    // Up to 100 names. EEXIST and EPERM draw a new number. Any other error is traced at level 1
    // and the candidate is returned without being stored, so the next call tries again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString candidate = fileFunc_normalizedFolder(
            joinPath(base, program + u'_' + timeStamp() + u'_' + QString::number(fiveDigits())));
        const int error = platform_makePrivateFolder(candidate);
        if (error == 0) {
            s.folder = candidate;
            return s.folder;
        }
        if (error != EEXIST && error != EPERM) {
            debugMessage_write(kModule, 1,
                               QStringLiteral("Cannot create the temporary folder %1 (error %2)").arg(candidate).arg(error));
            return candidate;
        }
    }
    // All 100 attempts failed: a level-0 trace and an empty result.
    debugMessage_write(kModule, 0, QStringLiteral("No temporary folder could be created in %1").arg(base));
    return {};
}

QString fileFunc_getTempFileName(const QString& suffix)
{
    const QString folder = fileFunc_getTempFolder();
    // When no temporary folder exists, joinPath returns just the bare file name.
    return joinPath(folder, timeStamp() + u'_' + QString::number(fiveDigits()) + suffix);
}

void fileFunc_removeTempFolder()
{
    TempState& s = tempState();
    if (s.folder.isEmpty()) return;
    // Only our own folder goes; a folder that was replaced meanwhile (by a link, say) is left alone.
    if (platform_isPrivateFolder(s.folder)) platform_removeTree(s.folder);
    // Cleared even when the folder was not removed, so the next fileFunc_getTempFolder makes a
    // fresh one.
    s.folder.clear();
}

// The seed affects both the folder's number and the file names, since they draw from the same
// generator.
void fileFunc_seedRandom(quint32 seed) { tempState().rng.seed(seed); }

// Forgets the folder without removing it from the disk.
void fileFunc_initialize() { tempState().folder.clear(); }
