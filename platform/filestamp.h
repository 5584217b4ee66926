#pragma once
// The one stamp of a file's state, which every check of "is this still the file that was read" compares:
// the file itself (device and inode) with its size and its last-write time to the nanosecond, as the
// file system keeps it. Two stamps that are equal saw the same file in the same state (within the file
// system's time resolution); a file replaced by another one, or written, has another stamp. A stamp
// of nothing (exists false) is equal only to another stamp of nothing.
//
// Typical use:
//     const PlatformFileStamp before = platform_fileStamp(path);
//     ... if (!(platform_fileStamp(path) == before)) another program wrote it meanwhile

#include <QString>
#include <QtGlobal>

struct stat;

struct PlatformFileStamp {
    bool exists = false;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 mtimeNs = 0;

    // The same file (device and inode), in whatever state.
    bool sameFile(const PlatformFileStamp& o) const { return exists && o.exists && device == o.device && inode == o.inode; }
    bool operator==(const PlatformFileStamp&) const = default;
};

// The stamp of what the path names now (a link is followed); exists is false when nothing is there, the
// stat fails, or it is no regular file.
PlatformFileStamp platform_fileStamp(const QString& fileName);
// The stamp of a file by its stat (of the open file, or of a file just written).
PlatformFileStamp platform_fileStampOf(const struct stat& st);

// True when the path names the file in the state stamped: the same stamp now, and for a stamp of
// nothing, nothing at all at the path (not even a folder or a device). The one check of "no other
// program wrote it meanwhile" right before a write replaces a file.
bool platform_fileUnchanged(const QString& fileName, const PlatformFileStamp& stamp);
