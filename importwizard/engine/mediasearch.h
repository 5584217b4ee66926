#pragma once
// Finding the photo and video files that a transfer names below the media root folder, and turning a
// found file into the path stored with the film or photo row.
//
// Names come from the transfer file and are only looked up, never opened. They are matched literally
// (a "*" or "?" is an ordinary character, never a pattern), "\" and "/" both separate folders, and
// letter case is ignored for A to Z only; a hit is returned as the file system spells it, with "/".
//
// The tree below a folder is walked once per run and depth: the first `findFileInTree` for a folder
// and depth lists every folder down to that depth and remembers, per folded file name, the first file
// met in the depth-first order (a folder's own files before its subfolders, subfolders in name order
// with A to Z folded). Every later lookup is a hash lookup. The walk skips subfolders whose name begins
// with "." (hidden). It follows subfolders that are symbolic links (a media folder often reaches the
// videos on another disk that way) and returns what it finds there under the link's path; each real
// folder is listed once per walk (by its canonical path), so links that lead back up the tree, or twice
// to the same place, cannot make it run in a circle. A file that is a link is found like any other.

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <limits>

class MediaSearch {
public:
    // How many levels below the media root folder the tree search looks first.
    static constexpr int searchDepth = 5;
    // A depth that stands for the whole tree.
    static constexpr int anyDepth = std::numeric_limits<int>::max();

    // `frmInspex4a_findMediaFile`: the full path of fileName below rootFolder (and subFolder), or an
    // empty text when it is not found.
    //  1. The name (with subFolder in front when that is not empty) is looked up in rootFolder, which
    //     may be a ";"-separated list, also with its leading folders dropped one by one and walking
    //     up from the root (fileFunc_findFileInPaths, searching first). An existing absolute name is
    //     taken as it is (a stored path of a file outside the root stays valid).
    //  2. Otherwise the first file of that name in the tree below combinePath(rootFolder, subFolder),
    //     down to searchDepth levels; a name holding a folder separator is not found there.
    QString findMediaFile(const QString& rootFolder, const QString& subFolder, const QString& fileName);

    // Where the import looks for the file of a film or photo: first in the transfer's own folder of
    // the file (subFolder, its "Relativpfad"; findMediaFile with it, when it is not empty), so that
    // files of the same name in different folders are told apart; then by name alone (findMediaFile
    // below rootFolder without a subfolder), else the first file of that name (the name part of
    // fileName) anywhere in the tree below rootFolder, at any depth (`fileFunc_findFileInFolderTree`).
    // Empty when it is not found.
    QString resolveMediaFile(const QString& rootFolder, const QString& subFolder, const QString& fileName);

    // Where the file resolveMediaFile found (fullPath) lies, against the folder the transfer names for
    // it (subFolder, below rootFolder or absolute).
    enum class FoundFolder {
        Named,          // in that folder, or the transfer names no folder (or nothing was found)
        Other,          // the folder exists, but the search by name took a file of the same name from
                        // another folder (another inspection's, or one above the root)
        NamedIsMissing, // no folder of that name exists: the file of the same name comes from another
                        // folder, which may hold another photo or film
    };
    static FoundFolder foundFolder(const QString& rootFolder, const QString& subFolder, const QString& fullPath);

    // The folder a path from the transfer names on this machine (a data carrier's "Pfad", often a
    // folder of the machine that made the export): looked up below rootFolder (which may be a
    // ";"-separated list) and the folders above it, also with its leading folders dropped one by one
    // (fileFunc_findFolderInPaths); an existing absolute folder as it is. Empty when there is none;
    // a relative folder is never taken from the program's current folder.
    static QString findFolder(const QString& rootFolder, const QString& folder);

    // In how many folders the trees below rootFolder (each folder of a ";"-separated list) hold a file
    // called fileName (its name part, A to Z folded) at any depth: each real folder counted once, also
    // when two roots reach it (names equal with A to Z folded in one folder are one file, as on the
    // machines the transfers come from). Uses the remembered walks.
    int sameNameCount(const QString& rootFolder, const QString& fileName);

    // `frmInspex4a_combinePath`: subFolder trimmed; both empty: empty; subFolder empty: rootFolder;
    // subFolder absolute (drive or leading separator): subFolder; otherwise the two joined with
    // exactly one "/". An empty rootFolder gives subFolder (it is never turned into an absolute path).
    // "\" becomes "/" in the result.
    static QString combinePath(const QString& rootFolder, const QString& subFolder);

    // `frmInspex4a_findFileInTree`: the first file called fileName (trimmed, compared with A to Z
    // folded) in folder or in the subfolders down to depth levels below it, depth first; empty when
    // there is none. Uses the remembered walk of folder and depth.
    QString findFileInTree(const QString& folder, const QString& fileName, int depth);

    // `frmInspex4a_findFileInFolder`: the first file (not folder) of folder, in listing order, whose
    // name equals fileName (trimmed) with A to Z folded: folder + "/" + the name as stored on disk.
    // Empty for an empty name, a missing folder or no match. Lists the folder on every call.
    static QString findFileInFolder(const QString& folder, const QString& fileName);

    // The path stored for a found file: fullPath itself with absolutePaths on; otherwise the path
    // relative to rootFolder when the file lies below it, fullPath when it lies elsewhere. In the
    // database's form (databasePath): the tables are read by programs on Windows as well.
    static QString storedPath(const QString& fullPath, const QString& rootFolder, bool absolutePaths);
    // A stored path ("\" or "/" separated) split into its folder (with its closing "\"; empty for a
    // bare name) and its name.
    static void splitStoredPath(const QString& storedPath, QString& folder, QString& fileName);
    // The form in which the import writes a path into the database: every "/" made "\" (a network
    // path keeps its two leading backslashes).
    static QString databasePath(const QString& path);

    // Forgets the remembered walks (the next lookup lists the folders again).
    void clear();
    // How many folder listings the remembered walks have made so far.
    int folderListings() const { return m_listings; }

private:
    // Folded file name -> first full path met in the walk, and the folders (canonical paths) that
    // hold a file of the name, each once.
    struct Hit {
        QString path;
        QStringList folders;
    };
    using Tree = QHash<QString, Hit>;
    const Tree& tree(const QString& folder, int depth);
    // visited: the canonical paths of the folders listed so far in this walk.
    void walk(const QString& folder, int depth, Tree& tree, QSet<QString>& visited);

    QHash<QString, Tree> m_trees;
    int m_listings = 0;
};
