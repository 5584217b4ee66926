#pragma once
// "ANSI" text is Windows-1252 throughout. One table of our own, so that reading and writing never
// depend on which codecs the platform happens to carry.

#include <QByteArray>
#include <QString>
#include <functional>
#include <stdexcept>

#include "foundation/stringlist.h"

// Raised where a file that must be read or written cannot be opened.
class EFileError : public std::runtime_error {
public:
    explicit EFileError(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// Bytes to text; every byte maps to one character (0x81, 0x8D, 0x8F, 0x90 and 0x9D to U+0081...).
QString ansi_decode(QByteArrayView bytes);
// Text to bytes; a character outside Windows-1252 becomes "?" (a surrogate pair one "?").
QByteArray ansi_encode(QStringView text);
// The lines as Windows-1252 text, each ended by CR LF (the form of the stored text files).
QByteArray ansi_encodeLines(const QStringList& lines);

// Every byte of a file, read whole (platform_readWholeFile: a read error is seen at whatever offset it
// happens). Throws EFileError when the file cannot be opened or a read fails; the message names the
// file and the reason, for example 'Cannot read file "/d/a.txt" after byte 4096. Input/output error'.
// Two callers' choices take the place of the exception:
//  - readError given: a read error after the open returns the bytes read before it and puts the
//    reason (the system's text, "Input/output error") into readError; empty when the read was whole.
//  - missing given: a file that is not there (nothing at the path) returns no bytes and sets *missing;
//    a file that is there but cannot be opened still throws. *missing is false otherwise.
QByteArray text_readFileBytes(const QString& fileName, QString* readError = nullptr, bool* missing = nullptr);

// Reads a text file whose bytes are Windows-1252, without looking for a byte-order mark.
// Throws EFileError when the file cannot be opened or read whole; readError and missing as for
// text_readFileBytes, except that after a read error the text holds only the lines read whole (the
// line the error cut is dropped).
QString ansi_readFile(const QString& fileName, QString* readError = nullptr, bool* missing = nullptr);

// Reads a text file that may start with a byte-order mark: UTF-8, UTF-16 LE or UTF-16 BE with a mark
// are decoded accordingly; without a mark the bytes are Windows-1252.
// Throws EFileError when the file cannot be opened or read whole; readError and missing as for
// ansi_readFile.
QString text_readFileWithBom(const QString& fileName, QString* readError = nullptr, bool* missing = nullptr);
QString text_decodeWithBom(QByteArrayView bytes);
// The text up to and including its last line break (CR or LF): the lines of a text whose read ended
// early, without the line the end cut.
QString text_wholeLines(const QString& text);

// Writes the lines as Windows-1252, each ended by CR LF, replacing the file as a whole
// (platform_replaceFile): after a kill or a power cut the file is the old one or the new one, whole,
// and so is what another reader reads meanwhile. Throws EFileError when the file cannot be written; the
// file then holds its old bytes, and the error's message names the file and the reason.
void ansi_writeLines(const QString& fileName, const TStringList& lines);

// How the bytes of a text file become its text: ansi_decode or text_decodeWithBom.
using TextDecoder = QString (*)(QByteArrayView bytes);

// The lines of a text file with the change made to them, written over the file as it is at this
// moment: the one change of a file on a fresh whole read (platform_rewriteFile, which says what it
// guarantees): under the file's lock, read whole right before the write (decoded by decode; nothing at
// the path gives no lines), written as Windows-1252 with CR LF only while no other program wrote the
// file since that read, else the change made again on a fresh read. change may run more than once,
// each time on the lines of a fresh read. Gives the lines written. Throws EFileError, the file
// untouched, when it cannot be locked, read whole or written, or another program writes it at every
// one of three tries ("Datei '<name>' wird während des Speicherns fortlaufend von einem anderen
// Programm geändert").
TStringList text_rewriteLines(const QString& fileName, const std::function<void(TStringList&)>& change,
                              TextDecoder decode = ansi_decode);
void ansi_writeText(const QString& fileName, QStringView text);
