#include "formats/formatfiles.h"

#include "foundation/ansi.h"
#include "foundation/debugmessages.h"
#include "foundation/filefunc.h"
#include "geodata/geodata.h"
#include "platform/filesystem.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::function<bool(const QString&)>& commitHook()
{
    static std::function<bool(const QString&)> hook;
    return hook;
}

QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// Writes all bytes to fd; false with errno set on a write error.
bool writeAll(int fd, QByteArrayView bytes)
{
    const char* p = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

}  // namespace

FormatFileStamp formatFiles_stamp(const QString& fileName)
{
    FormatFileStamp stamp;
    struct stat st {};
    if (!platform_statPath(fileName, st) || !S_ISREG(st.st_mode))
        return stamp;
    stamp.exists = true;
    stamp.size = qint64(st.st_size);
    stamp.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000LL + qint64(st.st_mtim.tv_nsec);
    return stamp;
}

QByteArray formatFiles_readTextBytes(const QString& fileName, QString* error, qint64* cutAt)
{
    if (cutAt)
        *cutAt = -1;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EFileError(QStringLiteral("Cannot open file \"%1\": %2").arg(fileName, file.errorString()));
    // Read straight into an array of the file's size; a file that grows while it is read gets more
    // room in steps.
    QByteArray bytes;
    qsizetype got = 0;
    bytes.resize(qsizetype(std::max<qint64>(file.size(), 0)) + 1);
    for (;;) {
        if (got == bytes.size())
            bytes.resize(bytes.size() + 65536);
        const qint64 n = file.read(bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            if (error)
                *error = file.errorString();
            break;
        }
        if (n == 0)
            break;
        got += qsizetype(n);
    }
    bytes.truncate(got);
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0) {
        bytes.truncate(nul);
        if (cutAt)
            *cutAt = qint64(nul);
    }
    return bytes;
}

QString formatFiles_cutTextMessage(const QString& fileName, qint64 cutAt)
{
    return QStringLiteral("Datei '%1' beschädigt ab Byte %2; der Rest wird nicht gelesen.").arg(fileName).arg(cutAt);
}

void formatFiles_reportCutText(const QString& module, const QString& fileName, qint64 cutAt)
{
    const QString text = formatFiles_cutTextMessage(fileName, cutAt);
    debugMessage_write(module, 0, text);
    debugMessage_showUserMessage(text);
}

bool formatFiles_refuseReadOnlyLayer(const QString& module, const TLayer& layer, const QString& target)
{
    if (!layer.isReadOnlyData)
        return false;
    // The same file by its device and inode, whatever name or link leads to it.
    struct stat own {
    }, other{};
    const QString ownFile = fileFunc_findExistingFile(layer.dataFilename);
    if (ownFile.isEmpty() || !platform_statPath(ownFile, own) || !platform_statPath(target, other)
        || own.st_dev != other.st_dev || own.st_ino != other.st_ino)
        return false;
    const QString name = layer.layerName.isEmpty() ? layer.tableName : layer.layerName;
    const QString text =
        QStringLiteral("Ebene '%1' ist schreibgeschützt; Datei '%2' wird nicht überschrieben.").arg(name, target);
    debugMessage_write(module, 1, text);
    debugMessage_showUserMessage(text);
    return true;
}

bool formatFiles_writeAtomic(const QString& fileName, QByteArrayView bytes, QString* error)
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (fileName.isEmpty())
        return fail(QStringLiteral("no file name"));
    // The rename would replace a file the user protected: its write permission decides, not the
    // folder's.
    if (fileFunc_isReadOnly(fileName))
        return fail(QStringLiteral("\"%1\" is read-only").arg(fileName));
    QString folder = fileFunc_extractFileDir(fileName);
    if (folder.isEmpty())
        folder = QStringLiteral(".");
    const QString base = fileFunc_extractFileName(fileName);
    // A counter names the temporary file; O_EXCL makes sure no file that someone else placed there
    // is written through.
    QString tempName;
    int fd = -1;
    for (int n = 1; n < 1000 && fd < 0; ++n) {
        tempName = folder + QLatin1Char('/') + QLatin1Char('.') + base + QStringLiteral(".tmp%1").arg(n);
        fd = ::open(QFile::encodeName(tempName).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0666);
        if (fd < 0 && errno != EEXIST)
            return fail(QStringLiteral("cannot create \"%1\": %2").arg(tempName, errnoText(errno)));
    }
    if (fd < 0)
        return fail(QStringLiteral("no free temporary name beside \"%1\"").arg(fileName));
    const QByteArray tempPath = QFile::encodeName(tempName);
    auto failRemove = [&](const QString& why) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        ::unlink(tempPath.constData());
        return fail(why);
    };
    if (!writeAll(fd, bytes))
        return failRemove(QStringLiteral("cannot write \"%1\": %2").arg(tempName, errnoText(errno)));
    // Keep the permission bits of the file that is replaced.
    struct stat st {};
    if (platform_statPath(fileName, st))
        ::fchmod(fd, st.st_mode & 07777);
    if (::fsync(fd) != 0)
        return failRemove(QStringLiteral("cannot flush \"%1\": %2").arg(tempName, errnoText(errno)));
    if (::close(fd) != 0) {
        fd = -1;
        return failRemove(QStringLiteral("cannot close \"%1\": %2").arg(tempName, errnoText(errno)));
    }
    fd = -1;
    if (commitHook() && !commitHook()(tempName))
        return failRemove(QStringLiteral("write of \"%1\" was refused").arg(fileName));
    if (::rename(tempPath.constData(), QFile::encodeName(fileName).constData()) != 0)
        return failRemove(QStringLiteral("cannot replace \"%1\": %2").arg(fileName, errnoText(errno)));
    return true;
}

bool formatFiles_appendBytes(const QString& fileName, QByteArrayView bytes, QString* error)
{
    const int fd = ::open(QFile::encodeName(fileName).constData(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC,
                          0600);
    if (fd < 0) {
        if (error)
            *error = QStringLiteral("cannot open \"%1\": %2").arg(fileName, errnoText(errno));
        return false;
    }
    const bool written = writeAll(fd, bytes);
    const int writeErrno = errno;
    ::close(fd);
    if (!written && error)
        *error = QStringLiteral("cannot write \"%1\": %2").arg(fileName, errnoText(writeErrno));
    return written;
}

void formatFiles_setBeforeCommitHook(std::function<bool(const QString& tempName)> hook)
{
    commitHook() = std::move(hook);
}
