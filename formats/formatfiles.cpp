/*
 * Provides the file services the format readers and writers share: reading text bytes up to a NUL,
 * the user texts for read, open and refused-write failures, and the account a load keeps of a
 * file. A load makes its account with formatFiles_newAccount and records into it the bytes read
 * and each table it took. A writer then goes through writeRefusalSeeing, which checks the account
 * against the target and reads the target whole to compare digests. formatFiles_writeAccounted
 * repeats that comparison inside platform_replaceFile right before the rename, then brings the
 * account up to the bytes written. Deletion and layer saves reuse the same check with their own
 * drop sets.
 */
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

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

void formatFiles_setReadFaultHook(std::function<qint64(const QString& fileName)> hook)
{
    platform_setReadFaultHook(std::move(hook));
}

QByteArray formatFiles_readTextBytes(const QString& fileName, QString* error, qint64* cutAt, FormatFileAccount* account)
{
    // Set first, so that cutAt reads -1 when the bytes hold no NUL.
    if (cutAt)
        *cutAt = -1;
    QByteArray bytes = text_readFileBytes(fileName, error);
    // The account is fed before the cut, so its digest and count cover the NUL and everything
    // after it. These are the bytes a later whole read of the file gives, which vouchesFor
    // compares against.
    if (account)
        account->noteBytesRead(bytes);
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0) {
        // Bytes "ab\0cd" give nul = 2: the text keeps "ab", and cutAt is 2, which is also the
        // number of bytes kept.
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

QString formatFiles_openErrorMessage(const QString& fileName, const QString& reason)
{
    return QStringLiteral("Datei '%1' kann nicht geöffnet werden (%2); ihre Ebenen bleiben leer.").arg(fileName, reason);
}

void formatFiles_reportOpenError(const QString& module, const QString& fileName, const QString& reason)
{
    const QString text = formatFiles_openErrorMessage(fileName, reason);
    debugMessage_write(module, 0, text);
    debugMessage_showUserMessage(text);
}

QString formatFiles_unreadLine(qsizetype lineIndex, const QString& table)
{
    // lineIndex counts from 0 and the user sees lines from 1, so index 6 is reported as "Zeile 7".
    return QStringLiteral("Zeile %1 der Tabelle '%2' kann nicht gelesen werden").arg(lineIndex + 1).arg(table);
}

QString formatFiles_unreadByte(qint64 offset, const QString& table)
{
    return QStringLiteral("Byte %1 der Tabelle '%2' kann nicht gelesen werden").arg(offset).arg(table);
}

QString formatFiles_unreadOutsideLine(qsizetype lineIndex)
{
    return QStringLiteral("Zeile %1 vor der ersten Tabelle kann nicht gelesen werden").arg(lineIndex + 1);
}

// ---- the account of a load -----------------------------------------------------------------------

void FormatFileAccount::noteTable(const QString& table, const QString& unreadPart)
{
    // Keyed by the A-Z lower-folded name, so "Roads" and "roads" share one entry; the shown name
    // keeps the spelling first met.
    Table& t = tables[text_lowerAZ(table)];
    if (t.name.isEmpty())
        t.name = table;
    // The unread part is overwritten only on the first note or while still empty. So ("roads",
    // "Zeile 7 ...") followed by ("roads", "") keeps "Zeile 7 ...", and a later block read whole
    // hides no earlier gap.
    if (!t.loaded || t.unread.isEmpty())
        t.unread = unreadPart;
    t.loaded = true;
}

void FormatFileAccount::noteTableNotLoaded(const QString& table)
{
    // Only creates the entry. loaded stays false unless noteTable ran for it, so unreadOfTable
    // reports the table as not loaded.
    Table& t = tables[text_lowerAZ(table)];
    if (t.name.isEmpty())
        t.name = table;
}

void FormatFileAccount::noteTableRepeated(const QString& table)
{
    Table& t = tables[text_lowerAZ(table)];
    if (t.name.isEmpty())
        t.name = table;
    t.repeated = true;
}

void FormatFileAccount::noteTableLaterBlocks(const QString& table)
{
    Table& t = tables[text_lowerAZ(table)];
    if (t.name.isEmpty())
        t.name = table;
    t.laterBlocks = true;
}

std::optional<QString> FormatFileAccount::unreadOfTable(const QString& table) const
{
    const auto it = tables.constFind(text_lowerAZ(table));
    if (it == tables.constEnd())
        return std::nullopt;
    // Order of the answer: not loaded comes first, then a recorded unread part, and "repeated"
    // only when nothing else is unread.
    if (!it->loaded)
        return formatFiles_tableNotLoaded(it->name);
    if (it->unread.isEmpty() && it->repeated)
        return formatFiles_tableRepeated(it->name);
    return it->unread;
}

void FormatFileAccount::noteBytesRead(QByteArrayView bytes)
{
    // Overwrites any earlier record: the account vouches only for the bytes noted last.
    digest = formatFiles_digest(bytes);
    bytesRead = bytes.size();
}

bool FormatFileAccount::vouchesFor(QByteArrayView bytes) const
{
    // An empty digest vouches for nothing, so an account that never noted bytes matches no file.
    // The hash is computed only when the sizes agree.
    return !digest.isEmpty() && bytesRead == bytes.size() && digest == formatFiles_digest(bytes);
}

QByteArray formatFiles_digest(QByteArrayView bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

FormatFileAccountPtr formatFiles_newAccount(const QString& fileName)
{
    auto account = std::make_shared<FormatFileAccount>();
    account->fileName = fileName;
    // The identity is taken from the file found on disk when fileFunc_findExistingFile finds one,
    // else from the name as given.
    const QString existing = fileFunc_findExistingFile(fileName);
    account->identity = platform_fileStamp(existing.isEmpty() ? fileName : existing);
    return account;
}

QString formatFiles_notLoadedText()
{
    return QStringLiteral("sie wurde nicht geladen");
}

QString formatFiles_changedText()
{
    return QStringLiteral("sie wurde seit dem Laden von einem anderen Programm geändert");
}

QString formatFiles_notReadText(const QString& reason)
{
    const QString text = QStringLiteral("sie konnte beim Laden nicht gelesen werden");
    // An empty reason gives the sentence without parentheses.
    return reason.isEmpty() ? text : text + QStringLiteral(" (%1)").arg(reason);
}

QString formatFiles_notReadBeforeSaveText(const QString& reason)
{
    return QStringLiteral("sie konnte vor dem Speichern nicht gelesen werden (%1)").arg(reason);
}

QString formatFiles_changedDuringSaveText()
{
    return QStringLiteral("sie wurde während des Speicherns von einem anderen Programm geändert");
}

namespace {

// Why the account's read did not reach the end of the file, as the user is told it.
QString notReadText(const FormatFileAccount& account)
{
    return account.takenForTheWrite ? formatFiles_notReadBeforeSaveText(account.notRead)
                                    : formatFiles_notReadText(account.notRead);
}

// That the file is not the one the account's read saw, as the user is told it.
QString changedText(const FormatFileAccount* account)
{
    return account && account->takenForTheWrite ? formatFiles_changedDuringSaveText() : formatFiles_changedText();
}

} // namespace

QString formatFiles_tableNotLoaded(const QString& table)
{
    return QStringLiteral("die Tabelle '%1' wurde nicht geladen").arg(table);
}

QString formatFiles_tableRepeated(const QString& table)
{
    return QStringLiteral("die Tabelle '%1' steht mehrfach in der Datei").arg(table);
}

QString formatFiles_tableLost(const QString& table)
{
    return QStringLiteral("sie enthält auch die Tabelle '%1', die dabei verloren ginge").arg(table);
}

QString formatFiles_accountUnreadPart(const FormatFileAccount& account)
{
    // Precedence: a read that stopped early, then a line outside the tables, then the tables in
    // sorted folded-name order.
    if (!account.notRead.isEmpty())
        return notReadText(account);
    if (!account.outside.isEmpty())
        return account.outside;
    // The first in the order of the names, so that the answer is the same at every call.
    QStringList names = account.tables.keys();
    names.sort();
    for (const QString& name : names) {
        // The name comes from the account's own keys, so the optional is always set here.
        if (const QString unread = *account.unreadOfTable(name); !unread.isEmpty())
            return unread;
        // Blocks of the table further on that no layer holds: a write of the whole file drops them.
        if (account.tables.value(name).laterBlocks)
            return formatFiles_tableRepeated(account.tables.value(name).name);
    }
    return QString();
}

QString formatFiles_accountUnreadDefinitions(const FormatFileAccount& account)
{
    if (!account.notRead.isEmpty())
        return notReadText(account);
    if (!account.strayTableLine.isEmpty())
        return account.strayTableLine;
    QStringList names = account.tables.keys();
    names.sort();
    for (const QString& name : names) {
        const FormatFileAccount::Table& t = account.tables.value(name);
        // Unlike formatFiles_accountUnreadPart, neither repeated nor laterBlocks counts here: a
        // table in several blocks still has its definitions read.
        if (!t.loaded)
            return formatFiles_tableNotLoaded(t.name);
        if (!t.unread.isEmpty())
            return t.unread;
    }
    return QString();
}

bool formatFiles_sameFile(const QString& a, const QString& b)
{
    // An empty name is never the same file as anything.
    if (a.isEmpty() || b.isEmpty())
        return false;
    const QString aFile = fileFunc_findExistingFile(a);
    const QString bFile = fileFunc_findExistingFile(b);
    // First test: absolute paths of the names as found on disk, or as given when nothing is found.
    if (QFileInfo(aFile.isEmpty() ? a : aFile).absoluteFilePath() == QFileInfo(bFile.isEmpty() ? b : bFile).absoluteFilePath())
        return true;
    // A name that leads to no file cannot be matched by link or inode.
    if (aFile.isEmpty() || bFile.isEmpty())
        return false;
    // The same file by another name or link.
    const QString ca = QFileInfo(aFile).canonicalFilePath();
    if (!ca.isEmpty() && ca == QFileInfo(bFile).canonicalFilePath())
        return true;
    // The last test compares the stamps of both files, catching hard links and other names the
    // canonical paths do not show.
    const PlatformFileStamp sa = platform_fileStamp(aFile);
    const PlatformFileStamp sb = platform_fileStamp(bFile);
    return sa.sameFile(sb);
}

bool formatFiles_accountIsFor(const FormatFileAccount& account, const QString& target)
{
    if (account.fileName.isEmpty() || target.isEmpty())
        return false;
    if (formatFiles_sameFile(account.fileName, target))
        return true;
    // The file the account read, under a name that no longer leads to it.
    const QString targetFile = fileFunc_findExistingFile(target);
    const PlatformFileStamp now = platform_fileStamp(targetFile.isEmpty() ? target : targetFile);
    return now.sameFile(account.identity);
}

FormatFileAccountPtr formatFiles_accountOfChosenFile(const QString& fileName)
{
    auto account = std::make_shared<FormatFileAccount>();
    account->fileName = fileName;
    // takenForTheWrite makes the notRead and changed texts speak of the save rather than the load.
    account->takenForTheWrite = true;
    const QString existing = fileFunc_findExistingFile(fileName);
    const PlatformFileRead read = platform_readWholeFile(existing.isEmpty() ? fileName : existing);
    // A missing file leaves the digest empty. The check never consults it, since nothing is at the
    // target.
    if (read.missing())
        return account; // nothing there: the write makes a new file
    if (!read.whole()) {
        // notRead is set and no bytes are noted, so writeRefusalSeeing refuses with this reason
        // before comparing anything.
        account->notRead = platform_errnoText(read.error);
        return account;
    }
    account->identity = read.stamp;
    account->noteBytesRead(read.bytes);
    return account;
}

namespace {

// Something is at the path (a file, a folder, a device; a link is followed).
bool somethingAt(const QString& path)
{
    // The stat buffer is only filled for the call; just the boolean result is used.
    struct stat st { };
    return platform_statPath(path, st);
}

// Whether the file at target holds the bytes the account vouches for, by a whole read of it now:
// empty when it does, else the reason as the user is told it (it changed, or it cannot be read now).
// seen (when given) receives the digest of the bytes read when the read was whole.
QString bytesNowRefusal(const FormatFileAccount& account, const QString& target,
                        std::optional<QByteArray>* seen = nullptr)
{
    const PlatformFileRead now = platform_readWholeFile(target);
    // seen receives a digest only for a whole read; a failed or missing read leaves it untouched.
    if (seen && now.whole())
        *seen = formatFiles_digest(now.bytes);
    // A read that fails for another reason than a missing file gives the before-save text with the
    // errno reason.
    if (!now.whole() && !now.missing())
        return formatFiles_notReadBeforeSaveText(platform_errnoText(now.error));
    // A file gone since somethingAt, an account whose identity recorded nothing there, or
    // different bytes all count as "changed".
    if (!now.whole() || !account.identity.exists || !account.vouchesFor(now.bytes))
        return changedText(&account);
    return QString();
}

// formatFiles_writeRefusal; seen (when given) receives what the check found at the target: the digest
// of the file's bytes as it read them, or an empty digest when nothing was there.
QString writeRefusalSeeing(const FormatFileAccount* account, const QString& target, const FormatFileDrop& drop,
                           std::optional<QByteArray>* seen);

} // namespace

QString formatFiles_writeRefusal(const FormatFileAccount* account, const QString& target, const FormatFileDrop& drop)
{
    return writeRefusalSeeing(account, target, drop, nullptr);
}

namespace {

QString writeRefusalSeeing(const FormatFileAccount* account, const QString& target, const FormatFileDrop& drop,
                           std::optional<QByteArray>* seen)
{
    // A new file drops nothing.
    if (!somethingAt(target)) {
        if (seen)
            *seen = QByteArray();
        return QString();
    }
    // No account, or an account of another file, refuses with "sie wurde nicht geladen".
    if (!account || !formatFiles_accountIsFor(*account, target))
        return formatFiles_notLoadedText();
    // The account's own failure is reported before the file is read again, so seen stays unset on
    // this path.
    if (!account->notRead.isEmpty())
        return notReadText(*account);
    if (const QString changed = bytesNowRefusal(*account, target, seen); !changed.isEmpty())
        return changed;
    // Every dropped table must be known to the account and read whole. An unknown one is reported
    // as not loaded, even though the account never saw it.
    for (const QString& table : drop.tables) {
        const std::optional<QString> unread = account->unreadOfTable(table);
        if (!unread)
            return formatFiles_tableNotLoaded(table);
        if (!unread->isEmpty())
            return *unread;
    }
    // onlyTables matters only for a whole-file write. Then any table of the file outside
    // drop.tables, in sorted folded-name order, is named as lost.
    if (drop.wholeFile && drop.onlyTables) {
        // Every other table of the file is lost with the write, read whole or not (in the order of the
        // names, so that the answer is the same at every call).
        QSet<QString> kept;
        for (const QString& table : drop.tables)
            kept.insert(text_lowerAZ(table));
        QStringList names = account->tables.keys();
        names.sort();
        for (const QString& name : names)
            if (!kept.contains(name))
                return formatFiles_tableLost(account->tables.value(name).name);
    }
    // A whole-file write also needs every other part of the file read whole: lines outside tables,
    // and tables with later blocks.
    if (drop.wholeFile)
        return formatFiles_accountUnreadPart(*account);
    return QString();
}

} // namespace

QString formatFiles_refusedWriteText(const QString& target, const QString& reason)
{
    return QStringLiteral("Datei '%1' wird nicht überschrieben: %2.").arg(target, reason);
}

namespace {

void refuse(const QString& module, const QString& text)
{
    // Refusals are traced at level 1, while read, open and cut errors use level 0.
    debugMessage_write(module, 1, text);
    debugMessage_showUserMessage(text);
}

} // namespace

void formatFiles_reportRefusedWrite(const QString& module, const QString& target, const QString& reason)
{
    refuse(module, formatFiles_refusedWriteText(target, reason));
}

bool formatFiles_writeAccounted(FormatFileAccountPtr& account, const QString& target, QByteArrayView bytes,
                                const FormatFileDrop& drop, QString* error, QString* refusal)
{
    // Cleared first, so that an empty refusal after a false result means the failure is in error.
    if (refusal)
        refusal->clear();
    const auto refused = [&](const QString& reason) {
        if (refusal)
            *refusal = reason;
        return false;
    };
    // What the check found at the target (the file's bytes as it read them, or nothing), which the
    // target must still hold right before the rename; what the check did not read is taken as it is now.
    std::optional<QByteArray> seen;
    if (const QString reason = writeRefusalSeeing(account.get(), target, drop, &seen); !reason.isEmpty())
        return refused(reason);
    if (!seen) {
        const PlatformFileRead now = platform_readWholeFile(target);
        if (!now.whole() && !now.missing())
            return refused(formatFiles_notReadBeforeSaveText(platform_errnoText(now.error)));
        seen = now.whole() ? formatFiles_digest(now.bytes) : QByteArray();
    }
    // The account check runs before the read-only test. A read-only target is reported through
    // error, not refusal.
    if (target.isEmpty() || fileFunc_isReadOnly(target)) {
        if (error)
            *error = target.isEmpty() ? QStringLiteral("no file name") : QStringLiteral("\"%1\" is read-only").arg(target);
        return false;
    }
    // Right before the rename the file must still hold the bytes the check read (those the account
    // vouches for), or still be missing: another program may have written it while the new bytes were
    // put together and forced to the disk.
    const bool wasThere = !seen->isEmpty();
    QString changed;
    struct stat written { };
    PlatformReplaceCheck check;
    // changed is cleared on each run, so only the last verdict counts. A target that appeared
    // where nothing was, or bytes differing from seen, set changed. 0 lets the rename go on, and
    // ECANCELED is returned otherwise.
    check.beforeRename = [&] {
        changed.clear();
        if (!wasThere) {
            if (somethingAt(target))
                changed = changedText(account.get());
        } else {
            const PlatformFileRead now = platform_readWholeFile(target);
            if (!now.whole() && !now.missing())
                changed = formatFiles_notReadBeforeSaveText(platform_errnoText(now.error));
            else if (!now.whole() || formatFiles_digest(now.bytes) != *seen)
                changed = changedText(account.get());
        }
        return changed.isEmpty() ? 0 : ECANCELED;
    };
    // written receives the stat of the file as written. Its stamp becomes the account's new
    // identity below.
    check.written = &written;
    if (!platform_replaceFile(target, bytes, check, error))
        return changed.isEmpty() ? false : refused(changed);
    // The layer keeps the account of the file it was read from; a write elsewhere does not move
    // it.
    if (account && !formatFiles_accountIsFor(*account, target))
        return true; // the account of the file the layer was read from stays its account
    if (!account) {
        account = std::make_shared<FormatFileAccount>();
        account->fileName = target;
    } else if (drop.wholeFile) {
        // The file holds what was written, and nothing else (the account may be shared: changed in place).
        FormatFileAccount written;
        written.fileName = account->fileName;
        *account = written;
    }
    account->identity = platform_fileStampOf(written);
    // Recording the bytes written lets the next write's check match the file as it now is.
    account->noteBytesRead(bytes);
    // Each written table becomes loaded and whole. Its unread text and repeated flag are reset,
    // and a new table gets its name as given.
    for (const QString& table : drop.tables) {
        FormatFileAccount::Table& t = account->tables[text_lowerAZ(table)];
        if (t.name.isEmpty())
            t.name = table;
        t.loaded = true;
        t.unread.clear();
        t.repeated = false;
    }
    return true;
}

bool formatFiles_removeAccounted(const QString& module, const FormatFileAccount* account, const QString& target)
{
    // An empty drop means no table is checked and no whole-file rule applies. Only the account,
    // its notRead and the current bytes decide.
    if (const QString reason = formatFiles_writeRefusal(account, target, FormatFileDrop{}); !reason.isEmpty()) {
        refuse(module, QStringLiteral("Datei '%1' wird nicht gelöscht: %2.").arg(target, reason));
        return false;
    }
    // A failed removal still counts as done when nothing is left at the target.
    if (QFile::remove(target) || !somethingAt(target))
        return true;
    debugMessage_write(module, 1, QStringLiteral("Cannot delete \"%1\".").arg(target));
    return false;
}

FormatFileLayerRefusal formatFiles_layerSaveRefusal(const TLayer& layer, const QString& target,
                                                   const FormatFileDrop& drop, QString* reason)
{
    if (const QString why = formatFiles_writeRefusal(layer.fileAccount.get(), target, drop); !why.isEmpty()) {
        if (reason)
            *reason = why;
        return FormatFileLayerRefusal::account;
    }
    // The user's choice holds for the file the layer was read from.
    if (layer.isReadOnlyData && layer.fileAccount && somethingAt(target)
        && formatFiles_accountIsFor(*layer.fileAccount, target))
        return FormatFileLayerRefusal::readOnly;
    return FormatFileLayerRefusal::none;
}

bool formatFiles_refuseLayerSave(const QString& module, const TLayer& layer, const QString& target, bool wholeFile)
{
    // wholeFile sets both wholeFile and onlyTables: a whole-file save of one layer refuses when
    // the file holds any other table.
    return formatFiles_refuseLayerSave(module, layer, target,
                                       FormatFileDrop{QStringList{layer.tableName}, wholeFile, wholeFile});
}

bool formatFiles_refuseLayerSave(const QString& module, const TLayer& layer, const QString& target,
                                 const FormatFileDrop& drop)
{
    QString reason;
    switch (formatFiles_layerSaveRefusal(layer, target, drop, &reason)) {
    case FormatFileLayerRefusal::none:
        return false;
    case FormatFileLayerRefusal::account:
        formatFiles_reportRefusedWrite(module, target, reason);
        return true;
    case FormatFileLayerRefusal::readOnly:
        break;
    }
    // The message names the layer, falling back to its table name when the layer name is empty.
    const QString name = layer.layerName.isEmpty() ? layer.tableName : layer.layerName;
    refuse(module, QStringLiteral("Ebene '%1' ist schreibgeschützt; Datei '%2' wird nicht überschrieben.")
                       .arg(name, target));
    return true;
}

bool formatFiles_writeAtomic(const QString& fileName, QByteArrayView bytes, QString* error)
{
    // The same name and read-only checks as formatFiles_writeAccounted, but without any account
    // check.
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
    // Text 503 with fileName filled in. A trailing period is chopped before ": <message>" is
    // added, so "... gespeichert werden." becomes "... gespeichert werden: <message>".
    QString text = language_fmtLoadStr(503, {fileName}, format);
    // A null failure, or one that is not an EFileError, gives the plain text.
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
    // close is part of success, so an error that shows only when the file is closed is still
    // reported.
    if (opened && file.writeAll(bytes.data(), bytes.size()) && file.close())
        return true;
    // The verb says whether the open or the write and close step failed.
    if (error)
        *error = QStringLiteral("cannot %1 \"%2\": %3").arg(opened ? "write" : "open", fileName, file.errorText());
    return false;
}

void formatFiles_setBeforeCommitHook(std::function<bool(const QString& fileName)> hook)
{
    // An empty hook clears the platform step hook.
    if (!hook) {
        platform_setReplaceStepHook({});
        return;
    }
    platform_setReplaceStepHook([hook = std::move(hook)](const char* step, const QString& fileName) {
        // Only the "rename" step is checked: a false result from the hook becomes EIO, and every
        // other step gets 0.
        return std::strcmp(step, "rename") == 0 && !hook(fileName) ? EIO : 0;
    });
}
