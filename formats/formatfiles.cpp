#include "formats/formatfiles.h"

#include "foundation/ansi.h"
#include "foundation/debugmessages.h"
#include "foundation/filefunc.h"
#include "foundation/language.h"
#include "geodata/geodata.h"
#include "platform/filesystem.h"
#include "platform/safefile.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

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
    if (fileName.isEmpty() || fileFunc_isReadOnly(fileName)) {
        if (error)
            *error = fileName.isEmpty() ? QStringLiteral("no file name")
                                        : QStringLiteral("\"%1\" is read-only").arg(fileName);
        return false;
    }
    return platform_replaceFile(fileName, bytes, error);
}

QString formatFiles_saveFailedMessage(const QString& format, const QString& fileName, const std::exception* failure)
{
    QString text = language_fmtLoadStr(503, {fileName}, format);
    const auto* fileError = dynamic_cast<const EFileError*>(failure);
    if (!fileError || fileError->message().isEmpty())
        return text;
    if (text.endsWith(u'.'))
        text.chop(1);
    return text + QStringLiteral(": ") + fileError->message();
}

bool formatFiles_appendBytes(const QString& fileName, QByteArrayView bytes, QString* error)
{
    SafeFile file(fileName, SafeFileMode::Append);
    const bool opened = file.isOpen();
    if (opened && file.writeAll(bytes.data(), bytes.size()) && file.close())
        return true;
    if (error)
        *error = QStringLiteral("cannot %1 \"%2\": %3").arg(opened ? "write" : "open", fileName, file.errorText());
    return false;
}

void formatFiles_setBeforeCommitHook(std::function<bool(const QString& fileName)> hook)
{
    if (!hook) {
        platform_setReplaceStepHook({});
        return;
    }
    platform_setReplaceStepHook([hook = std::move(hook)](const char* step, const QString& fileName) {
        return std::strcmp(step, "rename") == 0 && !hook(fileName) ? EIO : 0;
    });
}
