/*
 * Lists folders, reads file dates and tests whether a folder takes new files. fileCopy_listFiles
 * first resolves the starting folder with fileFunc_findExistingFolder, which matches its letter
 * case against the disk and drops a trailing "/". A Lister then walks that folder depth first and
 * gathers the lines. It records each folder's device and inode, so a folder reached again through
 * a link is listed only once. fileCopy_isFolderWritable makes a probe file that must not already
 * exist and then unlinks it.
 */
#include "foundation/filecopy.h"

#include "foundation/filefunc.h"
#include "platform/filesystem.h"
#include "platform/safefile.h"

#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <random>
#include <unistd.h>

namespace {

struct Lister {
    TStringList lines;
    qsizetype baseLength = 0; // characters of the starting folder left out with relativeNames
    bool relative = false;
    bool recursive = false;
    // Device and inode pairs of the folders listed so far. A folder reached a second time, for
    // example through a link back up the tree, is skipped, so a cycle ends.
    QSet<QPair<quint64, quint64>> visited;

    QString line(const QString& path) const { return relative ? path.mid(baseLength) : path; }

    void list(const QString& folder)
    {
        quint64 dev = 0, ino = 0;
        // A folder whose identity cannot be read, or whose listing fails, adds no lines and gives
        // no error.
        if (!platform_fileIdentity(folder, dev, ino) || visited.contains({dev, ino})) return;
        visited.insert({dev, ino});
        bool ok = false;
        const QList<PlatformFolderEntry> entries = platform_listFolder(folder, &ok);
        if (!ok) return;
        const QString prefix = folder.endsWith(u'/') ? folder : folder + u'/';
        for (const PlatformFolderEntry& e : entries) {
            const QString path = prefix + e.name;
            if (!e.isFolder) {
                lines.add(line(path));
                continue;
            }
            // Folders whose names start with "." are neither listed nor entered. Files starting
            // with "." were already added above.
            if (e.name.startsWith(u'.')) continue;
            lines.add(line(path + u'/'));
            if (recursive) list(path);
        }
    }
};

} // namespace

TStringList fileCopy_listFiles(const QString& folder, bool relativeNames, bool recursive)
{
    Lister lister;
    if (folder.isEmpty()) return lister.lines;
    const QString start = fileFunc_findExistingFolder(folder);
    if (start.isEmpty()) return lister.lines;
    lister.relative = relativeNames;
    lister.recursive = recursive;
    // The leading "/" of each relative line is the separator after the starting folder.
    lister.baseLength = start.endsWith(u'/') ? start.size() - 1 : start.size();
    lister.list(start);
    return lister.lines;
}

TDateTime fileCopy_getFileDate(const QString& fileName)
{
    if (fileName.isEmpty()) return 0;
    const QFileInfo info(fileFunc_toSlashes(fileName));
    if (!info.exists()) return 0;
    const QDateTime modified = info.lastModified();
    if (!modified.isValid()) return 0;
    // Any exception from the conversion gives 0, the same as a missing file.
    try {
        return dateTime_fromQDateTime(modified);
    } catch (...) {
        return 0;
    }
}

bool fileCopy_isFolderWritable(const QString& folder)
{
    if (folder.isEmpty()) return false;
    const QString dir = fileFunc_findExistingFolder(folder);
    if (dir.isEmpty()) return false;
    static std::mt19937 rng{std::random_device{}()};
    std::uniform_int_distribution<int> dist(0, 999999);
    const QString prefix = dir.endsWith(u'/') ? dir : dir + u'/';
    // Only EEXIST (the random name is taken) leads to another name, up to 20 tries. Any other
    // error means the folder does not take new files.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const QString name = prefix + QStringLiteral("writeaccesstest_%1_%2.wat").arg(getpid()).arg(dist(rng));
        SafeFile probe(name, SafeFileMode::CreateNew);
        if (probe) {
            probe.close();
            ::unlink(QFile::encodeName(name).constData());
            return true;
        }
        if (probe.error() != EEXIST) return false;
    }
    return false;
}
