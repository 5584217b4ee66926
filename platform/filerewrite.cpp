#include "platform/filerewrite.h"

#include "platform/safefile.h"
#include "platform/wholefile.h"

#include <QFile>
#include <QLockFile>
#include <QThread>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kTries = 3;
// How long a lock file must stay empty to be taken for the lock of a writer that was killed.
constexpr unsigned long kEmptyLockPatienceMs = 250;

std::function<void(const QString&)>& checkedHook()
{
    static std::function<void(const QString&)> hook;
    return hook;
}

bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

// Why the lock file cannot be made, where QLockFile does not say it (it tells a full disk as an
// unknown error): the error that making a file of a lock's size beside it meets now; 0 where that
// works (the failure has passed).
int lockFileError(const QString& lockName)
{
    const QString probe = QStringLiteral("%1.probe%2").arg(lockName).arg(::getpid());
    SafeFile file(probe, SafeFileMode::CreateNew, 0600);
    if (!file)
        return file.error() == EEXIST ? 0 : file.error();
    const bool written = file.writeAll(QByteArray(128, '\n')) && file.sync() && file.close();
    const int e = written ? 0 : file.error();
    QFile::remove(probe);
    return e;
}

// A lock file that stays empty: its writer made it and was killed before it wrote who it is (QLockFile
// makes the file, then writes its process into it). Such a lock names no process that could be judged,
// and QLockFile would wait for its age to pass the stale time; a writer writes its lock within a moment
// of making it, so one that is still the same empty file after a while of this process's own clock is
// removed (a writer that stalled that long meanwhile, on a share, is not harmed: the replacement checks
// the file right before its rename and reads it anew where another program wrote it).
void removeEmptyLock(const QString& lockName)
{
    const PlatformFileStamp first = platform_fileStamp(lockName);
    if (!first.exists || first.size != 0)
        return;
    QThread::msleep(kEmptyLockPatienceMs);
    const PlatformFileStamp again = platform_fileStamp(lockName);
    if (again == first)
        QFile::remove(lockName);
}

} // namespace

void platform_setRewriteCheckedHook(std::function<void(const QString& fileName)> hook)
{
    checkedHook() = std::move(hook);
}

QString platform_rewriteChangedText(const QString& fileName)
{
    return QStringLiteral("Datei '%1' wird während des Speicherns fortlaufend von einem anderen Programm geändert")
        .arg(fileName);
}

bool platform_rewriteFile(const QString& fileName, const std::function<bool(QByteArray& bytes)>& change, QString* error,
                          PlatformFileStamp* written, int* systemError)
{
    if (error)
        error->clear();
    int ignored = 0;
    int& number = systemError ? *systemError : ignored;
    number = 0;
    if (fileName.isEmpty())
        return fail(error, QStringLiteral("no file name"));
    const QString lockName = fileName + QStringLiteral(".lock");
    QLockFile lock(lockName);
    lock.setStaleLockTime(10000);
    if (!lock.tryLock(0) && lock.error() == QLockFile::LockFailedError)
        removeEmptyLock(lockName);
    if (!lock.isLocked() && !lock.tryLock(5000)) {
        if (lock.error() == QLockFile::LockFailedError)
            return fail(error, QStringLiteral("Cannot lock file \"%1\". Another program holds it.").arg(lockName));
        number = lockFileError(lockName);
        if (number == 0)
            number = lock.error() == QLockFile::PermissionError ? EACCES : EIO;
        return fail(error, QStringLiteral("Cannot lock file \"%1\". %2").arg(lockName, platform_errnoText(number)));
    }
    for (int attempt = 0; attempt < kTries; ++attempt) {
        PlatformFileRead read = platform_readWholeFile(fileName);
        if (!read.whole() && !read.missing()) {
            number = read.error;
            return fail(error, platform_readFailureText(fileName, read));
        }
        const PlatformFileStamp readStamp = read.stamp; // of nothing when missing
        QByteArray bytes = read.whole() ? std::move(read.bytes) : QByteArray();
        if (!change(bytes))
            return false;
        bool changed = false;
        struct stat st { };
        PlatformReplaceCheck check;
        check.beforeRename = [&] {
            changed = !platform_fileUnchanged(fileName, readStamp);
            if (!changed && checkedHook())
                checkedHook()(fileName);
            return changed ? ECANCELED : 0;
        };
        check.written = &st;
        int replaceFailure = 0;
        check.failure = &replaceFailure;
        QString replaceError;
        if (platform_replaceFile(fileName, bytes, check, &replaceError)) {
            if (written)
                *written = platform_fileStampOf(st);
            return true;
        }
        if (!changed) {
            number = replaceFailure;
            return fail(error, replaceError);
        }
    }
    return fail(error, platform_rewriteChangedText(fileName));
}
