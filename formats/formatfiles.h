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

// The bytes of a text file up to its first NUL byte (a NUL ends the text). Throws EFileError when the
// file cannot be opened; a read error after opening keeps the bytes read before it and sets error.
// cutAt receives the offset of that NUL byte (counted from 0, so it is also the number of bytes kept),
// -1 when the file holds none: the text then ended early and the rest of the file was not read.
QByteArray formatFiles_readTextBytes(const QString& fileName, QString* error = nullptr, qint64* cutAt = nullptr);

// The UTF-8 byte-order mark with which a text file may start.
inline constexpr char formatFiles_utf8Bom[] = "\xEF\xBB\xBF";

// The text for the user about a file whose text ended early at a NUL byte:
// "Datei '<name>' beschädigt ab Byte <offset>; der Rest wird nicht gelesen."
QString formatFiles_cutTextMessage(const QString& fileName, qint64 cutAt);
// Shows that text to the user (debugMessage_showUserMessage) and traces it under the module, level 0.
void formatFiles_reportCutText(const QString& module, const QString& fileName, qint64 cutAt);

struct TLayer;

// A layer its load marked read-only (isReadOnlyData) is never saved into the file it was read from:
// that file holds what the layer does not (a damaged or cut part, other tables, blocks the layer
// does not stand for), or the file itself is protected. True, with the user told "Ebene '<layer>' ist
// schreibgeschützt; Datei '<target>' wird nicht überschrieben." and a trace line under the module
// (level 1), when the save into target is to be refused; a save into another file is not.
bool formatFiles_refuseReadOnlyLayer(const QString& module, const TLayer& layer, const QString& target);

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
