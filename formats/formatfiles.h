#pragma once
// File services the format readers and writers share beyond the foundation helpers: a full-resolution
// change stamp for reader caches, reading a text file's bytes up to a NUL, and writing a file
// as a whole.
#include <QByteArray>
#include <QString>
#include <exception>
#include <functional>

// What identifies one state of a file for a cache: its size and its last-write time in nanoseconds.
// Two reads with equal stamps saw the same file (within the file system's time resolution).
struct FormatFileStamp {
    bool exists = false;
    qint64 size = 0;
    qint64 mtimeNs = 0;
    bool operator==(const FormatFileStamp&) const = default;
};
FormatFileStamp formatFiles_stamp(const QString& fileName);

// The bytes of a text file up to its first NUL byte (a NUL ends the text), read whole with
// text_readFileBytes. Throws EFileError when the file cannot be opened. A read error after opening keeps
// the bytes read before it and sets error; a caller that passes no error gets EFileError instead, so
// that nobody takes a part of a file for the whole of it. cutAt receives the offset of that NUL byte
// (counted from 0, so it is also the number of bytes kept), -1 when the file holds none: the text then
// ended early and the rest of the file was not read.
QByteArray formatFiles_readTextBytes(const QString& fileName, QString* error = nullptr, qint64* cutAt = nullptr);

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

// The UTF-8 byte-order mark with which a text file may start.
inline constexpr char formatFiles_utf8Bom[] = "\xEF\xBB\xBF";

// The text for the user about a file whose text ended early at a NUL byte:
// "Datei '<name>' beschädigt ab Byte <offset>; der Rest wird nicht gelesen."
QString formatFiles_cutTextMessage(const QString& fileName, qint64 cutAt);
// Shows that text to the user (debugMessage_showUserMessage) and traces it under the module, level 0.
void formatFiles_reportCutText(const QString& module, const QString& fileName, qint64 cutAt);

struct TLayer;

// What the loads of a file account for, per table: a loader of a format with a saver records for each
// table it reads whether it read every byte of it (every line or record whole into the layer) or the
// first place it did not, as the user is told it ("Zeile 7 der Tabelle 'roads' kann nicht gelesen
// werden", formatFiles_unreadLine, formatFiles_unreadByte). The record is kept for the process, by
// the file's canonical path and the table's name (A-Z folded); the next load of the table replaces it.
// unreadPart empty: the load accounted for the whole table.
void formatFiles_noteTableRead(const QString& fileName, const QString& table, const QString& unreadPart);
// The record of the last load of the table from the file: empty when it read all of it, when no load
// of it is recorded, or when the file is not there (any more).
QString formatFiles_tableUnreadPart(const QString& fileName, const QString& table);
QString formatFiles_unreadLine(qsizetype lineIndex, const QString& table);
QString formatFiles_unreadByte(qint64 offset, const QString& table);

// The one check of every saver before it writes a layer into a file. A save rewrites a table in a file
// only when the last load of that table from that file accounted for every byte of it; otherwise it is
// refused and the user told "Datei '<target>' wird nicht überschrieben: <unread part>.". A save into
// the file the layer was read from (the same file, by whatever name) is also refused when the load
// marked the layer read-only (isReadOnlyData: the file holds what the layer does not, a damaged or cut
// part, other tables, blocks the layer does not stand for, or the file itself is protected; "Ebene
// '<layer>' ist schreibgeschützt; Datei '<target>' wird nicht überschrieben."). True, with a trace line
// under the module (level 1), when the save is refused; the file is then not touched.
bool formatFiles_refuseLayerSave(const QString& module, const TLayer& layer, const QString& target);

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
