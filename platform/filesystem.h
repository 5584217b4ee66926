#pragma once
// File-system services: existence tests, folder listings in a fixed order, and finding a path whose
// letter case differs from the one given (stored paths come from a file system that ignores case).
// Paths here are Linux paths with "/" as separator.

#include <QList>
#include <QString>
#include <QtGlobal>
#include <sys/stat.h>

enum class PlatformPathKind { Any, File, Folder };

// A folder counts as a folder also through a symbolic link; a file is anything else that exists.
bool platform_fileExists(const QString& path);
bool platform_folderExists(const QString& path);
bool platform_pathExists(const QString& path, PlatformPathKind kind);

struct PlatformFolderEntry {
    QString name;
    bool isFolder = false;
};

// The entries of folder (without "." and ".."), sorted by name with A to Z folded and, among names
// equal so, by code unit. ok (when given) tells whether the folder could be read.
QList<PlatformFolderEntry> platform_listFolder(const QString& folder, bool* ok = nullptr);
// The same listing, remembered for repeated lookups while the folder stays unchanged. device and inode
// (when given) receive the folder's identity.
QList<PlatformFolderEntry> platform_listFolderCached(const QString& folder, bool* ok = nullptr,
                                                     quint64* device = nullptr, quint64* inode = nullptr);

// Compares two names with a to z taken as A to Z (result below 0, 0 or above 0), then by code unit.
int platform_compareNames(QStringView a, QStringView b);

// Finds path in the file system: the path itself when it exists as the kind asked for; otherwise
// each segment that does not exist as written is matched against its folder's entries with A to Z
// folded (the first match in listing order wins). Returns the path as the file system spells it, or
// an empty text when there is none. Relative paths are taken relative to the current folder and
// stay relative.
QString platform_findPathFolded(const QString& path, PlatformPathKind kind);

// Drops the remembered folder listings that the folded lookup keeps for speed. A listing is also
// read again by itself whenever its folder has changed.
void platform_clearFolderCache();

// stat() of a path given as text (following links); false for an empty path or one that is missing.
bool platform_statPath(const QString& path, struct stat& st);

// Identity of a file-system object (device and inode, following links); false when it is missing.
bool platform_fileIdentity(const QString& path, quint64& device, quint64& inode);

// Removes a folder and everything below it without following symbolic links; true when it is gone.
bool platform_removeTree(const QString& path);
