#pragma once
// File services the format readers and writers share beyond the foundation helpers: reading a text
// file's bytes up to a NUL, the account a load makes of what it read and the one check and write of a
// file a load may have read. A file's state is the one stamp of platform/filestamp.h.
#include "platform/filestamp.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>
#include <optional>


struct FormatFileAccount;

// The bytes of a text file up to its first NUL byte (a NUL ends the text), read whole with
// text_readFileBytes. Throws EFileError when the file cannot be opened. A read error after opening keeps
// the bytes read before it and sets error; a caller that passes no error gets EFileError instead, so
// that nobody takes a part of a file for the whole of it. cutAt receives the offset of that NUL byte
// (counted from 0, so it is also the number of bytes kept), -1 when the file holds none: the text then
// ended early and the rest of the file was not read.
// account (when given) records the bytes read (formatFiles_noteBytesRead), the NUL and what follows it
// included.
QByteArray formatFiles_readTextBytes(const QString& fileName, QString* error = nullptr, qint64* cutAt = nullptr,
                                     FormatFileAccount* account = nullptr);

// Test seam: the one of every whole-file read of the program (platform_setReadFaultHook), called with
// the file's name before the read opens it. A result of 0 or more makes the read fail with an
// input/output error after that many bytes, as a flaky share does; platform_readFaultAtOpen makes the
// open fail. Empty: no failure.
void formatFiles_setReadFaultHook(std::function<qint64(const QString& fileName)> hook);

// The text for the user about a file that could not be read to its end (a read error after part of
// it): "Datei '<name>' kann nicht ganz gelesen werden (<reason>); ihre Ebenen sind schreibgeschützt."
QString formatFiles_readErrorMessage(const QString& fileName, const QString& reason);
// Shows that text to the user and traces it under the module, level 0.
void formatFiles_reportReadError(const QString& module, const QString& fileName, const QString& reason);

// The text for the user about a data file that is there but could not be opened, so that its layers
// stay empty: "Datei '<name>' kann nicht geöffnet werden (<reason>); ihre Ebenen bleiben leer."
QString formatFiles_openErrorMessage(const QString& fileName, const QString& reason);
// Shows that text to the user and traces it under the module, level 0.
void formatFiles_reportOpenError(const QString& module, const QString& fileName, const QString& reason);

// The UTF-8 byte-order mark with which a text file may start.
inline constexpr char formatFiles_utf8Bom[] = "\xEF\xBB\xBF";

// The text for the user about a file whose text ended early at a NUL byte:
// "Datei '<name>' beschädigt ab Byte <offset>; der Rest wird nicht gelesen."
QString formatFiles_cutTextMessage(const QString& fileName, qint64 cutAt);
// Shows that text to the user (debugMessage_showUserMessage) and traces it under the module, level 0.
void formatFiles_reportCutText(const QString& module, const QString& fileName, qint64 cutAt);

struct TLayer;

// ---- the account of a load -----------------------------------------------------------------------
//
// Every load of a file that has a saver (VXM text, the binary layer file, a print series) makes an
// account of that read of the file, which stays with what was loaded (the layers of one read share
// it; TLayer::fileAccount): the file's identity as read, the bytes the load read (their digest and
// number, whichever file they came from: the local file cache's copy or the file itself), whether the
// read reached the end of the file, and per table whether the load took every byte of it into its
// layer. A write into an existing file goes ahead only on such an account: formatFiles_writeRefusal is
// the one check every writer asks, and formatFiles_writeAccounted the one write. What no load
// accounted for is refused.
//
// The account vouches for the bytes, not for a name or a time another file may share: the write goes
// ahead only when a whole read of the file right before it (and again right before the rename) gives
// the bytes the load read. A file written in place by another program that kept its size and time is
// so refused, and a file replaced by a copy of the same bytes is written.

struct FormatFileAccount {
    QString fileName;         // the file as the load named it
    PlatformFileStamp identity; // device, inode, size and modification time as read; exists false: nothing was there
    // The bytes the load read: their SHA-256 digest and their number. Empty digest: the account
    // vouches for no bytes (nothing was there, or nothing could be read).
    QByteArray digest;
    qint64 bytesRead = -1;
    // Why the load did not read the file to its end (it could not be opened, a read error, a NUL
    // byte, damage): a short reason such as "Input/output error"; empty when it did.
    QString notRead;
    // The first line outside the tables that the load did not read (a line before the first table),
    // as the user is told it; empty when there is none.
    QString outside;
    // The first line before the first table that belongs in a table (a TABLE line without a name, a
    // table's header, a DATA or a point line: lines whose TABLE line the read did not find), as the
    // user is told it; empty when there is none. A file read for its tables' definitions alone (the
    // legend's data-structure update) passes over other lines there, such as a comment.
    QString strayTableLine;
    // Per table (A-Z folded name): whether a load took it into a layer, and then the first part of it
    // that the load did not read, as the user is told it ("Zeile 7 der Tabelle 'roads' kann nicht
    // gelesen werden"; empty when it read every byte of it, or read the whole file and found no such
    // table). A table of the file that no load took into a layer is "die Tabelle '<name>' wurde nicht
    // geladen". A table whose blocks a load took into several layers is held whole by none of them,
    // and a write of one layer in its place drops the others: "die Tabelle '<name>' steht mehrfach in
    // der Datei". A table a load took alone (its first block and those of its name right after it)
    // that has more blocks further on is held whole by its layer for a write of those blocks, and for
    // a write of the whole file, which drops the others, by none: "die Tabelle '<name>' steht
    // mehrfach in der Datei" too.
    struct Table {
        QString name; // as first met
        bool loaded = false;
        QString unread;
        bool repeated = false; // its blocks went into several layers
        bool laterBlocks = false; // blocks of it further on, after another table, that no layer holds
    };
    QHash<QString, Table> tables;
    // The account was taken right before a write into a file the user chose in a save dialog
    // (formatFiles_accountOfChosenFile), not by a load: notRead then says that the file could not be
    // read before the save.
    bool takenForTheWrite = false;

    // Records what a load of the table read of it. A part not read stays recorded when a later block
    // of the same table, in the same read, is read whole.
    void noteTable(const QString& table, const QString& unreadPart);
    // Records a table of the file that no load has taken into a layer yet.
    void noteTableNotLoaded(const QString& table);
    // Records that a load took the table's blocks into several layers (a whole-file load gives a layer
    // per block), none of which holds all of it. It stays recorded for the read.
    void noteTableRepeated(const QString& table);
    // Records that the file holds blocks of the table further on than those a load of it alone took
    // (after another table), which only a write of those blocks keeps. It stays recorded for the read.
    void noteTableLaterBlocks(const QString& table);
    // What the load did not read of the table, or its blocks taken into several layers: empty when a
    // layer holds all of it, the text for the user otherwise; nullopt for a table the account does not
    // know.
    std::optional<QString> unreadOfTable(const QString& table) const;
    // Records the bytes the load read, as the account vouches for them.
    void noteBytesRead(QByteArrayView bytes);
    // True when the bytes are those the account vouches for.
    bool vouchesFor(QByteArrayView bytes) const;
};
using FormatFileAccountPtr = std::shared_ptr<FormatFileAccount>;

// A new account of a read of the file, with its identity as it stands now (taken before the read). The
// load then records the bytes it read (noteBytesRead).
FormatFileAccountPtr formatFiles_newAccount(const QString& fileName);

// The digest an account records of bytes (SHA-256).
QByteArray formatFiles_digest(QByteArrayView bytes);

// The texts of an account, as the user is told them after "Datei '<name>' wird nicht überschrieben: ".
QString formatFiles_notLoadedText();        // "sie wurde nicht geladen"
QString formatFiles_changedText();          // "sie wurde seit dem Laden von einem anderen Programm geändert"
QString formatFiles_notReadText(const QString& reason); // "sie konnte beim Laden nicht gelesen werden (<reason>)"
// For an account taken right before the write: "sie konnte vor dem Speichern nicht gelesen werden (<reason>)"
// and "sie wurde während des Speicherns von einem anderen Programm geändert".
QString formatFiles_notReadBeforeSaveText(const QString& reason);
QString formatFiles_changedDuringSaveText();
QString formatFiles_tableNotLoaded(const QString& table); // "die Tabelle '<table>' wurde nicht geladen"
QString formatFiles_tableRepeated(const QString& table);  // "die Tabelle '<table>' steht mehrfach in der Datei"
// "sie enthält auch die Tabelle '<table>', die dabei verloren ginge"
QString formatFiles_tableLost(const QString& table);

// The first part of the file its read did not take whole: the reason the read did not reach the end,
// a line outside the tables, or a table's first part not read (its blocks in several layers, or
// further blocks of a table loaded alone, among them); empty when the read took every byte of the
// file.
QString formatFiles_accountUnreadPart(const FormatFileAccount& account);
// The first part of a file read for the definitions of its tables alone (the legend's data-structure
// update: the tables and their columns) that its read did not take: the reason the read did not reach
// the end, a line before the first table that belongs in a table, a table no load took, or a line of a
// table not read whole; empty when the read took every definition. Lines before the first table that
// belong in none (a comment) and a table in several blocks are no such part.
QString formatFiles_accountUnreadDefinitions(const FormatFileAccount& account);

// True when the account is of the file at target: the same path (as found on disk) or the same
// device and inode.
bool formatFiles_accountIsFor(const FormatFileAccount& account, const QString& target);
// True when the two names are of one file: the same path (as found on disk), the same file behind
// links, or the same device and inode.
bool formatFiles_sameFile(const QString& a, const QString& b);

// ---- a file the user chose in a save dialog ---------------------------------------------------------
//
// A save into a file that the user chose in a save dialog ("Speichern unter...", an export) and that no
// load of what is saved read goes on an account taken at the moment of the write: a whole read of the
// file then, so that the write goes over exactly the bytes just read. A save into the file the saved
// data was loaded from goes, chosen in a dialog or not, on the account of that load.

// How the file a save writes was named.
enum class FormatFileTarget {
    ofLoad,         // by the load the saved data comes from: only the account of a load allows the write
    chosenInDialog, // by the user in a save dialog: a file no load read is read whole right before the write
};

// The account of a file the user chose in a save dialog, taken right before the write: the file read
// whole through the one read (platform_readWholeFile), with its identity as that read opened it
// (takenForTheWrite set). A read that fails, at the open or at any byte, leaves its reason in notRead,
// so that the one check refuses the write ("Datei '<name>' wird nicht überschrieben: sie konnte vor dem
// Speichern nicht gelesen werden (Input/output error)."); a missing file gives the account of nothing
// there. The account names no table and no line outside them: it allows a write that replaces the
// whole file (the user's choice is what drops the bytes read), and formatFiles_writeAccounted refuses
// the write when the file changes between this read and the rename ("... sie wurde während des
// Speicherns von einem anderen Programm geändert.").
FormatFileAccountPtr formatFiles_accountOfChosenFile(const QString& fileName);

// What a write into a file drops of what the file holds.
struct FormatFileDrop {
    QStringList tables;     // the tables whose lines or blocks the write replaces
    bool wholeFile = false; // the write replaces the whole file: every table and every line outside them
    // The whole-file write holds only these tables (a layer saved as the one block of its file): any
    // other table of the file, loaded into another layer or not, is lost with it.
    bool onlyTables = false;
};

// The one check before a write into a file. Empty when the write may go ahead: nothing is at the
// target (a new file needs no account), or the account is of that file, the load read it to its end,
// a whole read of the file now gives the bytes the load read (their digest and number), and a layer of
// the load read whole every table the write drops (a whole-file write: every table and every
// line outside them; one that holds only its tables: no other table in the file). Otherwise the
// reason, as the user is told it after "Datei '<target>' wird nicht überschrieben: ": no account, not
// read at the load, the file changed (other bytes, or none that the account vouches for), the file
// cannot be read now ("sie konnte vor dem Speichern nicht gelesen werden (<reason>)"), the first part
// of a dropped table not read, a dropped table whose blocks went into several layers, or another table
// lost.
QString formatFiles_writeRefusal(const FormatFileAccount* account, const QString& target, const FormatFileDrop& drop);
// The sentence of a refused write: "Datei '<target>' wird nicht überschrieben: <reason>."
QString formatFiles_refusedWriteText(const QString& target, const QString& reason);
// Shows that sentence to the user and traces it under the module, level 1.
void formatFiles_reportRefusedWrite(const QString& module, const QString& target, const QString& reason);

// The one write of a file a load may have read: asks formatFiles_writeRefusal (refusal receives the
// reason, and nothing is written), replaces the file as a whole through platform_replaceFile, reading
// the file whole once more right before the rename to see that it still holds the bytes the account
// vouches for (so that a write of another program in the meantime is not lost: refusal then says it
// changed), and then brings the account up to the file as written: its new identity, the bytes
// written, and the tables written as read whole (a whole-file write: the account holds only those). An account of another file is left as it
// is (the layer was read from that file); a missing one becomes the account of the file written. False
// with error (a failed write, the old file kept) or refusal set.
bool formatFiles_writeAccounted(FormatFileAccountPtr& account, const QString& target, QByteArrayView bytes,
                                const FormatFileDrop& drop, QString* error, QString* refusal);

// Why a save of a layer into a file is refused (formatFiles_layerSaveRefusal).
enum class FormatFileLayerRefusal {
    none,     // the save may go ahead
    account,  // the account of the layer's load does not allow it
    readOnly, // the layer is read-only, and the target is the file it was read from
};

// The check of a save of a layer into a file. What the file holds decides first: formatFiles_writeRefusal
// with the layer's account (dropping the layer's table, or what drop says), in which the load recorded
// what it found of the file (read in part, damaged, a table whose blocks went into several layers,
// the other tables of a file a one-block save replaces). Then, when the target is the file the layer
// was read from, the layer's read-only flag (isReadOnlyData), which the loads set for the user's
// choice and not for what the account knows: the legend's "readonly=1", a file protected when it was
// loaded, a legend read in part (the lines not read may hold that choice), kept over a reload; the
// binary layer file also marks the layers of a file of several blocks, whose save the account refuses
// before. reason receives the account's reason, as the user is told it after "Datei '<target>' wird
// nicht überschrieben: ".
FormatFileLayerRefusal formatFiles_layerSaveRefusal(const TLayer& layer, const QString& target,
                                                   const FormatFileDrop& drop, QString* reason = nullptr);
// formatFiles_layerSaveRefusal, with the user told: the account's reason ("Datei '<target>' wird nicht
// überschrieben: <reason>.") or the flag ("Ebene '<layer>' ist schreibgeschützt; Datei '<target>' wird
// nicht überschrieben."), with a trace line under the module (level 1). True when the save is refused;
// the file is then not touched. wholeFile: the save writes the layer as the one table of the file.
bool formatFiles_refuseLayerSave(const QString& module, const TLayer& layer, const QString& target,
                                 bool wholeFile = false);
// The same check for a save that drops what drop says (an appended table: nothing).
bool formatFiles_refuseLayerSave(const QString& module, const TLayer& layer, const QString& target,
                                 const FormatFileDrop& drop);

// Deletes a file a load read (a file of changes once applied), only on the account of that load: the
// file is the one read, read to its end, and holds the bytes read (the check of
// formatFiles_writeRefusal for a write that drops nothing; whether what was read has been applied is
// the caller's to judge), so that a file that now holds other bytes than those read (another program's
// new changes, or a copy the load took for the file) stays.
// False, with the user told ("Datei '<target>' wird nicht gelöscht: <reason>.") and a trace line under
// the module (level 1), when it is refused; false with a trace line when the deletion fails.
bool formatFiles_removeAccounted(const QString& module, const FormatFileAccount* account, const QString& target);

QString formatFiles_unreadLine(qsizetype lineIndex, const QString& table);
QString formatFiles_unreadByte(qint64 offset, const QString& table);
// A line before the first table: "Zeile <n> vor der ersten Tabelle kann nicht gelesen werden".
QString formatFiles_unreadOutsideLine(qsizetype lineIndex);

// Replaces the file with the bytes as a whole, through platform_replaceFile (what it guarantees after
// a failure, a kill and a power cut, and to a reader meanwhile, is said there). A target that is
// read-only (fileFunc_isReadOnly: the owner's write bit, whoever runs the program) is refused.
bool formatFiles_writeAtomic(const QString& fileName, QByteArrayView bytes, QString* error = nullptr);

// The text for the user about a save of a format file that failed: text 503 (format, for example
// "Datei '%s' kann nicht gespeichert werden."), with the reason after a colon when the failure is a
// file error: "Datei '/d/roads.vxm' kann nicht gespeichert werden: Cannot write file "/d/roads.vxm".
// No space left on device".
QString formatFiles_saveFailedMessage(const QString& format, const QString& fileName,
                                      const std::exception* failure = nullptr);

// Appends the bytes to the end of a file, created (owner only) when missing; a link is never
// followed. For logs that grow line by line. False with error set when the file cannot be opened or
// written.
bool formatFiles_appendBytes(const QString& fileName, QByteArrayView bytes, QString* error = nullptr);

// Test seam: called with the file's name when its new bytes are on the disk, just before they replace
// it; returning false makes the write fail at that point. Empty: no check. It takes the place of the
// step hook of platform_replaceFile.
void formatFiles_setBeforeCommitHook(std::function<bool(const QString& fileName)> hook);
