#include "platform/filerewrite.h"

#include "platform/safefile.h"
#include "platform/wholefile.h"

#include <QLockFile>

#include <cerrno>
#include <sys/stat.h>

namespace {

constexpr int kTries = 3;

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

bool platform_rewriteFile(const QString& fileName, const std::function<bool(QByteArray& bytes)>& change,
                          QString* error, PlatformFileStamp* written)
{
    if (error)
        error->clear();
    if (fileName.isEmpty())
        return fail(error, QStringLiteral("no file name"));
    const QString lockName = fileName + QStringLiteral(".lock");
    QLockFile lock(lockName);
    lock.setStaleLockTime(10000);
    if (!lock.tryLock(5000))
        return fail(error, QStringLiteral("Cannot lock file \"%1\". %2")
                               .arg(lockName, lock.error() == QLockFile::LockFailedError
                                                  ? QStringLiteral("Another program holds it.")
                                                  : platform_errnoText(EACCES)));
    for (int attempt = 0; attempt < kTries; ++attempt) {
        PlatformFileRead read = platform_readWholeFile(fileName);
        if (!read.whole() && !read.missing())
            return fail(error, platform_readFailureText(fileName, read));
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
        QString replaceError;
        if (platform_replaceFile(fileName, bytes, check, &replaceError)) {
            if (written)
                *written = platform_fileStampOf(st);
            return true;
        }
        if (!changed)
            return fail(error, replaceError);
    }
    return fail(error, platform_rewriteChangedText(fileName));
}
