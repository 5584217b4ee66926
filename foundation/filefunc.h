#pragma once
// Paths, file search and the per-run temporary folder.
//
// Paths are built with "/"; every routine also accepts "\" as a separator in what it is given (stored
// settings and transfer files hold Windows paths). A path is absolute when it begins with a separator
// or with a drive letter and ":" (kept as written; such a path simply does not exist here). Where a file
// or folder is looked up, a name whose letter case differs from the file system's is still found: each
// segment that does not exist as written is matched with A to Z folded, and the path is returned as the
// file system spells it. Folder contents are visited in name order with A to Z folded.

#include <QString>

#include "platform/filesystem.h"

// ---- names ----------------------------------------------------------------------------------------
// "/" for every "\".
QString fileFunc_toSlashes(QString path);
// True for a path that begins with "/" or "\", or with a drive letter followed by ":".
bool fileFunc_isAbsolutePath(QStringView path);

// Lexical normalisation: "\" becomes "/", repeated separators become one (a leading "//" of a network
// path stays), "." segments go, each ".." takes away the segment before it; ".." segments at the start
// of a relative path stay, ".." at the root goes. A trailing separator stays. An empty path stays
// empty; a relative path that cancels out entirely becomes ".".
void fileFunc_normalizePath(QString& path);
// fileFunc_normalizePath, then one trailing "/" removed (the root "/" itself stays).
void fileFunc_normalizeFolder(QString& path);
QString fileFunc_normalizedPath(QString path);
QString fileFunc_normalizedFolder(QString path);

// The path relative to baseFolder ("x.txt", "../x.txt" or "../../x.txt"), comparing with A to Z
// folded; the path unchanged when it is relative, baseFolder is empty, or the path lies elsewhere.
QString fileFunc_makeRelativePath(const QString& path, const QString& baseFolder);
// A relative name found as a file in baseFolder, in baseFolder's parent or in "../" (tried in this
// order) comes back normalised as the file system spells it; otherwise fileName unchanged. An
// absolute name is returned unchanged.
QString fileFunc_resolveRelativePath(const QString& fileName, const QString& baseFolder);

// Looks a file up along the ";"-separated searchFolders: in each folder and then in each of its
// parents up to the root, the name as given and then with its leading folders dropped one by one.
// An existing absolute name is returned as it is. With searchFirst false, a name that exists relative
// to the current folder is returned unchanged without searching. The first hit is returned normalised;
// when nothing is found, fileName unchanged.
QString fileFunc_findFileInPaths(const QString& fileName, const QString& searchFolders, bool searchFirst);
// The same for a folder (results without a trailing "/"); an empty name gives an empty text.
QString fileFunc_findFolderInPaths(const QString& folderName, const QString& searchFolders, bool searchFirst);
// Looks a file up from one folder and at most parentLevels folders above it, never from the working
// folder and never further up: in each of them the name as given and then with its leading folders
// dropped one by one (an absolute name that exists is returned as it is). The first hit is returned
// normalised, in the letter case of the disk. When nothing is found: an absolute name unchanged, a
// relative one joined to folder, so that a later open of it never looks from the working folder.
QString fileFunc_findFileNear(const QString& fileName, const QString& folder, int parentLevels);
// The same for a folder (results without a trailing "/"); an empty name gives an empty text.
QString fileFunc_findFolderNear(const QString& folderName, const QString& folder, int parentLevels);
// folder + "/" + the name part of fileName when that exists, else the first such file in a depth-first
// descent through the subfolders of folder (in name order; names beginning with "." are skipped);
// an existing absolute fileName is returned unchanged; when nothing is found, fileName unchanged.
QString fileFunc_findFileInFolderTree(const QString& fileName, const QString& folder);

// The path of an existing file (or folder) as the file system spells it, after normalisation and with
// the letter-case fallback; empty when there is none.
QString fileFunc_findExistingFile(const QString& path);
QString fileFunc_findExistingFolder(const QString& path);
bool fileFunc_fileExists(const QString& path);
bool fileFunc_folderExists(const QString& path);

// ---- extensions and parts -------------------------------------------------------------------------
// Only a "." in the last segment of the path starts an extension.
// fileName with its extension replaced by newExt (which carries its own dot); a name without an
// extension gets newExt appended.
QString fileFunc_changeFileExt(const QString& fileName, const QString& newExt);
// The extension with its dot; empty when the last segment holds no ".".
QString fileFunc_extractFileExt(const QString& fileName);
// The last segment (after the last "/" or "\").
QString fileFunc_extractFileName(const QString& fileName);
// Everything before the last separator ("" when there is none; "/" for a file in the root).
QString fileFunc_extractFileDir(const QString& fileName);

// ---- files ----------------------------------------------------------------------------------------
// Size in bytes of the file, read with the file opened read-only; 0 when it is missing, not a plain
// file, or on any error.
qint64 fileFunc_getFileSize(const QString& fileName);
// True when the file exists and may not be written: it has no write permission bit (the read-only
// attribute of the stored files), its owner (the user) lacks the owner's write bit, or the process
// may not write it. Decided on the bits, so that it holds for root too.
bool fileFunc_isReadOnly(const QString& fileName);

// ---- temporary files ------------------------------------------------------------------------------
// The system temporary folder with a trailing "/".
QString fileFunc_getTempBase();
// The per-run temporary folder, made on the first call as
//     <temp base><program name>_<yyyymmddhhnnsszzz>_<5 digits>
// with mode 0700 under a name that did not exist before (a taken name, or anything that is not our
// own fresh folder, makes a new number be drawn). Every later call returns the same folder. Empty only
// when no such folder could be made at all.
QString fileFunc_getTempFolder();
// A new name in the per-run temporary folder: <yyyymmddhhnnsszzz>_<5 digits><suffix>; no file is made.
QString fileFunc_getTempFileName(const QString& suffix);
// Removes the per-run temporary folder with everything in it (at the normal end of the program); a
// later fileFunc_getTempFolder makes a new one.
void fileFunc_removeTempFolder();

// Restarts the random numbers of the temporary names from seed (for tests that must know them: the
// numbers are those of std::mt19937(seed) through std::uniform_int_distribution<int>(10000, 99999)).
void fileFunc_seedRandom(quint32 seed);

// Module state at start (called from foundation_initialize).
void fileFunc_initialize();
