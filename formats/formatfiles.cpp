#include "formats/formatfiles.h"

#include "foundation/ansi.h"
#include "foundation/debugmessages.h"
#include "foundation/filefunc.h"
#include "foundation/language.h"
#include "foundation/textfold.h"
#include "geodata/geodata.h"
#include "platform/filesystem.h"
#include "platform/safefile.h"
#include "platform/wholefile.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

FormatFileStamp formatFiles_stamp(const QString& fileName)
{
    FormatFileStamp stamp;
    struct stat st { };
    if (!platform_statPath(fileName, st) || !S_ISREG(st.st_mode))
        return stamp;
    stamp.exists = true;
    stamp.size = qint64(st.st_size);
    stamp.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000LL + qint64(st.st_mtim.tv_nsec);
    return stamp;
}

void formatFiles_setReadFaultHook(std::function<qint64(const QString& fileName)> hook)
{
    platform_setReadFaultHook(std::move(hook));
}

QByteArray formatFiles_readTextBytes(const QString& fileName, QString* error, qint64* cutAt)
{
    if (cutAt)
        *cutAt = -1;
    QByteArray bytes = text_readFileBytes(fileName, error);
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

QString formatFiles_readErrorMessage(const QString& fileName, const QString& reason)
{
    return QStringLiteral("Datei '%1' kann nicht ganz gelesen werden (%2); ihre Ebenen sind schreibgeschützt.")
        .arg(fileName, reason);
}

void formatFiles_reportReadError(const QString& module, const QString& fileName, const QString& reason)
{
    const QString text = formatFiles_readErrorMessage(fileName, reason);
    debugMessage_write(module, 0, text);
    debugMessage_showUserMessage(text);
}

QString formatFiles_unreadLine(qsizetype lineIndex, const QString& table)
{
    return QStringLiteral("Zeile %1 der Tabelle '%2' kann nicht gelesen werden").arg(lineIndex + 1).arg(table);
}

QString formatFiles_unreadByte(qint64 offset, const QString& table)
{
    return QStringLiteral("Byte %1 der Tabelle '%2' kann nicht gelesen werden").arg(offset).arg(table);
}

namespace {

// The records of what loads left unread, by canonical file path and A-Z folded table name.
QHash<QString, QString>& unreadTables()
{
    static QHash<QString, QString> records;
    return records;
}

QString tableKey(const QString& fileName, const QString& table)
{
    const QString existing = fileFunc_findExistingFile(fileName);
    QString path = existing.isEmpty() ? QString() : QFileInfo(existing).canonicalFilePath();
    if (path.isEmpty())
        path = fileName;
    return path + QChar(0) + text_lowerAZ(table);
}

void refuse(const QString& module, const QString& text)
{
    debugMessage_write(module, 1, text);
    debugMessage_showUserMessage(text);
}

} // namespace

void formatFiles_noteTableRead(const QString& fileName, const QString& table, const QString& unreadPart)
{
    if (unreadPart.isEmpty())
        unreadTables().remove(tableKey(fileName, table));
    else
        unreadTables().insert(tableKey(fileName, table), unreadPart);
}

QString formatFiles_tableUnreadPart(const QString& fileName, const QString& table)
{
    // A file that is not there holds nothing a save could lose.
    if (unreadTables().isEmpty() || fileFunc_findExistingFile(fileName).isEmpty())
        return QString();
    return unreadTables().value(tableKey(fileName, table));
}

bool formatFiles_refuseLayerSave(const QString& module, const TLayer& layer, const QString& target)
{
    if (const QString unread = formatFiles_tableUnreadPart(target, layer.tableName); !unread.isEmpty()) {
        refuse(module, QStringLiteral("Datei '%1' wird nicht überschrieben: %2.").arg(target, unread));
        return true;
    }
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
    refuse(module,
           QStringLiteral("Ebene '%1' ist schreibgeschützt; Datei '%2' wird nicht überschrieben.").arg(name, target));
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
