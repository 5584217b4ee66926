/*
 * Turns a stat result into a stamp. Only a regular file gets exists set along with its identity,
 * size and nanosecond write time. A failed stat, or any other kind of object, gives the empty
 * stamp.
 */
#include "platform/filestamp.h"

#include "platform/filesystem.h"

#include <sys/stat.h>

PlatformFileStamp platform_fileStampOf(const struct stat& st)
{
    PlatformFileStamp stamp;
    if (!S_ISREG(st.st_mode))
        return stamp;
    stamp.exists = true;
    stamp.device = quint64(st.st_dev);
    stamp.inode = quint64(st.st_ino);
    stamp.size = qint64(st.st_size);
    // Seconds are scaled to nanoseconds and the nanosecond part is added: 5 s and 250 ns give
    // 5000000250.
    stamp.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000LL + qint64(st.st_mtim.tv_nsec);
    return stamp;
}

PlatformFileStamp platform_fileStamp(const QString& fileName)
{
    struct stat st { };
    if (!platform_statPath(fileName, st))
        return PlatformFileStamp();
    return platform_fileStampOf(st);
}

bool platform_fileUnchanged(const QString& fileName, const PlatformFileStamp& stamp)
{
    struct stat st { };
    // When the path cannot be stat'ed, it matches only a stamp of nothing.
    if (!platform_statPath(fileName, st))
        return !stamp.exists;
    return stamp.exists && platform_fileStampOf(st) == stamp;
}
