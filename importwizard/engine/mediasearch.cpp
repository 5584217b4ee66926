#include "importwizard/engine/mediasearch.h"

#include "foundation/filefunc.h"
#include "foundation/strings.h"
#include "foundation/textfold.h"
#include "platform/filesystem.h"

#include <QFileInfo>

namespace {

bool holdsSeparator(const QString& name) { return name.contains(u'/') || name.contains(u'\\'); }

// folder with exactly one "/" before name.
QString joinName(const QString& folder, const QString& name)
{
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

// The folder as the file system spells it (separators, ".", ".." and letter case resolved); empty when
// there is no such folder.
QString existingFolder(const QString& folder)
{
    if (strings_trimControl(folder).isEmpty()) return {};
    return fileFunc_findExistingFolder(folder);
}

} // namespace

QString MediaSearch::combinePath(const QString& rootFolder, const QString& subFolder)
{
    const QString sub = fileFunc_toSlashes(strings_trimControl(subFolder));
    if (sub.isEmpty()) return fileFunc_toSlashes(rootFolder);
    if (fileFunc_isAbsolutePath(sub) || rootFolder.isEmpty()) return sub;
    QString root = fileFunc_toSlashes(rootFolder);
    while (root.size() > 1 && root.endsWith(u'/')) root.chop(1);
    return joinName(root, sub);
}

QString MediaSearch::findFileInFolder(const QString& folder, const QString& fileName)
{
    const QString name = strings_trimControl(fileName);
    if (name.isEmpty() || holdsSeparator(name)) return {};
    const QString dir = existingFolder(folder);
    if (dir.isEmpty()) return {};
    bool ok = false;
    const QList<PlatformFolderEntry> entries = platform_listFolder(dir, &ok);
    if (!ok) return {};
    for (const PlatformFolderEntry& e : entries)
        if (!e.isFolder && text_sameText(e.name, name)) return joinName(dir, e.name);
    return {};
}

void MediaSearch::walk(const QString& folder, int depth, Tree& tree, QSet<QString>& visited)
{
    // A folder reached a second time (through a link back up the tree, or two links to one place) is
    // not listed again: its files are known already, from the earlier place in the walk.
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    if (canonical.isEmpty() || visited.contains(canonical)) return;
    visited.insert(canonical);
    bool ok = false;
    const QList<PlatformFolderEntry> entries = platform_listFolder(folder, &ok);
    ++m_listings;
    if (!ok) return;
    // Visiting a folder's own files before its subfolders, and each subfolder completely before the
    // next, gives the order of a depth-first search; a name already met keeps its earlier hit (also
    // among names of one folder that are equal with A to Z folded: the first in listing order).
    for (const PlatformFolderEntry& e : entries) {
        if (e.isFolder) continue;
        Hit& hit = tree[text_upperAZ(e.name)];
        if (hit.folders.isEmpty()) hit.path = joinName(folder, e.name);
        // (Names equal with A to Z folded in one folder are one place.)
        if (hit.folders.isEmpty() || hit.folders.last() != canonical) hit.folders.append(canonical);
    }
    if (depth <= 0) return;
    for (const PlatformFolderEntry& e : entries) {
        if (!e.isFolder || e.name.startsWith(u'.')) continue;
        walk(joinName(folder, e.name), depth == anyDepth ? depth : depth - 1, tree, visited);
    }
}

const MediaSearch::Tree& MediaSearch::tree(const QString& folder, int depth)
{
    const QString key = QString::number(depth) + u'|' + folder;
    auto it = m_trees.find(key);
    if (it == m_trees.end()) {
        Tree t;
        QSet<QString> visited;
        walk(folder, depth, t, visited);
        it = m_trees.insert(key, std::move(t));
    }
    return it.value();
}

QString MediaSearch::findFileInTree(const QString& folder, const QString& fileName, int depth)
{
    const QString name = strings_trimControl(fileName);
    if (name.isEmpty() || holdsSeparator(name)) return {};
    const QString dir = existingFolder(folder);
    if (dir.isEmpty()) return {};
    return tree(dir, depth < 0 ? 0 : depth).value(text_upperAZ(name)).path;
}

int MediaSearch::sameNameCount(const QString& rootFolder, const QString& fileName)
{
    const QString name = fileFunc_extractFileName(fileFunc_toSlashes(strings_trimControl(fileName)));
    if (name.isEmpty()) return 0;
    QSet<QString> folders;
    for (const QString& root : rootFolder.split(u';')) {
        const QString dir = existingFolder(strings_trimControl(root));
        if (dir.isEmpty()) continue;
        for (const QString& folder : tree(dir, anyDepth).value(text_upperAZ(name)).folders) folders.insert(folder);
    }
    return int(folders.size());
}

QString MediaSearch::findFolder(const QString& rootFolder, const QString& folder)
{
    const QString wanted = strings_trimControl(folder);
    if (wanted.isEmpty()) return {};
    const QString found = fileFunc_findFolderInPaths(wanted, rootFolder, true);
    // A name that comes back unchanged was not found below the folders (see findMediaFile).
    if (found == wanted && !fileFunc_isAbsolutePath(wanted)) return {};
    return existingFolder(found);
}

QString MediaSearch::findMediaFile(const QString& rootFolder, const QString& subFolder, const QString& fileName)
{
    const QString name = strings_trimControl(fileName);
    if (name.isEmpty()) return {};
    const QString sub = strings_trimControl(subFolder);
    const QString wanted = sub.isEmpty() ? name : joinName(fileFunc_toSlashes(sub), name);

    // A name that comes back unchanged was not found below the folders; only an absolute one may
    // then still exist (a relative one would be taken from the program's current folder).
    const QString candidate = fileFunc_findFileInPaths(wanted, rootFolder, true);
    if (candidate != wanted || fileFunc_isAbsolutePath(wanted)) {
        const QString found = fileFunc_findExistingFile(candidate);
        if (!found.isEmpty()) return found;
    }

    const QString folder = combinePath(rootFolder, subFolder);
    if (folder.isEmpty()) return {};
    return findFileInTree(folder, name, searchDepth);
}

QString MediaSearch::resolveMediaFile(const QString& rootFolder, const QString& subFolder, const QString& fileName)
{
    if (!strings_trimControl(subFolder).isEmpty()) {
        const QString inFolder = findMediaFile(rootFolder, subFolder, fileName);
        if (!inFolder.isEmpty()) return inFolder;
    }
    const QString found = findMediaFile(rootFolder, QString(), fileName);
    if (!found.isEmpty() || strings_trimControl(rootFolder).isEmpty()) return found;
    return findFileInTree(rootFolder, fileFunc_extractFileName(fileFunc_toSlashes(strings_trimControl(fileName))), anyDepth);
}

MediaSearch::FoundFolder MediaSearch::foundFolder(const QString& rootFolder, const QString& subFolder,
                                                  const QString& fullPath)
{
    const QString sub = strings_trimControl(subFolder);
    if (sub.isEmpty() || fullPath.isEmpty())
        return FoundFolder::Named;
    // Compared as the folders really are: a link on the way to either leads to the same place.
    const QString foundIn = QFileInfo(QFileInfo(fileFunc_toSlashes(fullPath)).absolutePath()).canonicalFilePath();
    // The media root may be a ";"-separated list: the folder of that name below any of them.
    const bool absolute = fileFunc_isAbsolutePath(fileFunc_toSlashes(sub));
    const QStringList roots = absolute ? QStringList{QString()} : rootFolder.split(u';');
    bool looked = false;
    bool named = false;
    for (const QString& root : roots) {
        if (!absolute && strings_trimControl(root).isEmpty())
            continue;
        looked = true;
        const QString folder = existingFolder(combinePath(strings_trimControl(root), sub));
        if (folder.isEmpty())
            continue;
        if (QFileInfo(folder).canonicalFilePath() == foundIn)
            return FoundFolder::Named;
        named = true;
    }
    if (named)
        return FoundFolder::Other;
    // Without a root a relative folder names no place that could be missing.
    return looked ? FoundFolder::NamedIsMissing : FoundFolder::Named;
}

QString MediaSearch::storedPath(const QString& fullPath, const QString& rootFolder, bool absolutePaths)
{
    const QString full = fileFunc_toSlashes(fullPath);
    if (absolutePaths) return databasePath(full);
    const QString name = fileFunc_extractFileName(full);
    const QString relative = fileFunc_toSlashes(fileFunc_makeRelativePath(full, rootFolder));
    if (relative == name) return name;
    return databasePath(relative.startsWith(QStringLiteral("../")) || relative.contains(QStringLiteral("/../")) ? full
                                                                                                               : relative);
}

void MediaSearch::splitStoredPath(const QString& storedPath, QString& folder, QString& fileName)
{
    const QString path = databasePath(storedPath);
    const qsizetype cut = path.lastIndexOf(u'\\');
    folder = cut < 0 ? QString() : path.left(cut + 1);
    fileName = path.mid(cut + 1);
}

QString MediaSearch::databasePath(const QString& path)
{
    QString p = path;
    p.replace(u'/', u'\\');
    return p;
}

void MediaSearch::clear()
{
    m_trees.clear();
    m_listings = 0;
}
