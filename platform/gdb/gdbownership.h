#pragma once
// Whether a writer of a file geodatabase still owns what it writes (gdbownership.cpp): its edit lock and
// the commit record of its save. Private to the geodatabase layer; the one reader of lock files and the
// one rule of ownership, for the locks (gdblocks.cpp) and the saves (gdbstaging.cpp).
//
// A writer owns the geodatabase while its lock file is the one it made: the same file (device and
// inode) with the same bytes. A lock file is never written after it is made, so its bytes, not its time
// (which a file server's clock gives it, and others may set), tell its state; and a file of the same
// name made by another program, even one that the file system gives the same inode, holds other bytes
// (its own process and start). A save is the writer's own while, besides, its commit record is the one it
// wrote (the same file, size and time of its last write). Only nothing at the path, or something else
// there, means "no longer its own": a lock or record that cannot be read now (a share failing once, a
// stale handle, no descriptor left) says nothing either way, and the writer neither goes on nor gives
// its work up for that: it stops where it is, as after a failed write.

#include "platform/filestamp.h"

#include <QByteArray>
#include <QString>

namespace gdb {

// A lock file is read up to this many bytes; a longer one holds no facts.
constexpr qsizetype kLockFactsMaxBytes = 1024;

// A lock file as read: without following a link and without waiting (a FIFO in its place is refused at
// once), regular files only, at most kLockFactsMaxBytes + 1 bytes.
struct LockFileRead {
    int error = 0;           // 0: read; ENOENT: nothing at the path; else why it could not be read
    bool other = false;      // something else is at the path: no regular file, or longer than a lock
    QByteArray bytes;        // the bytes read
    PlatformFileStamp stamp; // of the file read: its device and inode, its size the bytes read
    bool read() const { return error == 0 && !other; }
};
LockFileRead lock_readFile(const QString& path);

// A file as the disk holds it (a link not followed): another file in its place, or the file written
// since, shows as a difference. A lock file is told by its bytes in place of its time.
struct FileIdentity {
    PlatformFileStamp stamp;
    QByteArray bytes;
    bool exists() const { return stamp.exists; }
    bool operator==(const FileIdentity&) const = default;
};
// The identity of a lock file read whole; none when it was not.
FileIdentity lock_identityOf(const LockFileRead& read);
// The identity of a file by its stamp (a link not followed); none when nothing is there.
FileIdentity file_identityOf(const QString& path);

enum class Ownership {
    Own,     // still the file the writer made or wrote
    Lost,    // nothing is at its path, or something else
    Unknown, // it cannot be read now (error says why)
};
struct OwnershipCheck {
    Ownership state = Ownership::Own;
    int error = 0; // Unknown: the errno of the read
    QString file;  // the file that decided it (a name in its folder)
    bool own() const { return state == Ownership::Own; }
    bool lost() const { return state == Ownership::Lost; }
};
// Whether the lock file at path is still the one held (held: its identity when it was made; a lock the
// writer never held, identity none, is not its own).
OwnershipCheck ownership_ofLock(const QString& path, const FileIdentity& held);
// Whether the file at path (a commit record) is still the one written.
OwnershipCheck ownership_ofFile(const QString& path, const FileIdentity& held);
// The first of two checks that is not Own (the lock first), else Own.
OwnershipCheck ownership_both(const OwnershipCheck& lock, const OwnershipCheck& record);

} // namespace gdb
