#pragma once
// The one read of a whole file. Every reader that takes a file in one piece (settings, lists, legend,
// series and sidecar files, the text formats, the XML readers' inputs) reads it here, so that a read
// error is seen wherever it happens. Qt's QFile::readAll is not used for that: it returns the bytes
// read before an input/output error and leaves error() at NoError, so a file cut by a failing share
// looks like a shorter file.
//
// The read opens the file (a link is followed: the user's own files may be links), takes its identity
// from the open file, and reads in a loop until the end, repeating a read that a signal interrupts.
// Any failure, of the open or of a read at whatever offset, is reported with its errno value; the
// bytes read before a read error are kept for a reader that can use the lines it read whole (and says
// so). A folder is refused at the open (EISDIR).
//
// Typical use:
//     const PlatformFileRead read = platform_readWholeFile(path);
//     if (!read.whole()) ... platform_readFailureText(path, read) says why

#include "platform/filestamp.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QtGlobal>

#include <functional>

struct PlatformFileRead {
    QByteArray bytes;    // every byte of the file when whole(); else those read before the error
    bool opened = false; // the open succeeded; false: nothing was read
    int error = 0;       // errno of the failing open or read; 0 when the file was read to its end

    // The stamp of the file as opened (fstat of the open file, before the first byte was read): what
    // another program changes or replaces after the read shows up as a difference here.
    PlatformFileStamp stamp;

    bool whole() const { return opened && error == 0; }
    // The open failed because nothing is at the path (ENOENT, ENOTDIR): the file is missing, not
    // unreadable. Any other failure says nothing about whether the file is there.
    bool missing() const;
};

PlatformFileRead platform_readWholeFile(const QString& fileName);

// The reason a read failed, for traces and for the reason part of a user message:
//   'Cannot open file "/d/a.txt". Input/output error'
//   'Cannot read file "/d/a.txt" after byte 4096. Input/output error'
// Empty when the read was whole.
QString platform_readFailureText(const QString& fileName, const PlatformFileRead& read);

// ---- the streamed read ----------------------------------------------------------------------------
//
// The read of a file taken in pieces (too large to hold whole, or read in blocks, lines or records):
// a read-only QIODevice over the file, so that a reader written for QFile reads through it unchanged
// (read, readLine, getChar, seek, pos, size, QDataStream). Unlike QFile it keeps the read error it
// meets: QFile::read returns the bytes before the error, and the next read an empty array, which a
// reader takes for the end of the file, so that a file cut by a failing share looks like a shorter
// file. Here a read error, at whatever offset, stays with the stream: failed() is true from then on,
// every further read gives nothing, atEnd() is true (a loop `while (!atEnd())` ends), and
// failureText() says where and why, in the words of platform_readFailureText. A line or block
// returned by the read that met the error holds only the bytes before it: a reader checks failed()
// after each read and takes what it read last for cut when it is set.
//
// The open follows a link, refuses a folder (EISDIR), and repeats what a signal interrupts, as the
// whole-file read does; the test seam of the whole-file reads applies here too (see below).
//
// Typical use:
//     PlatformFileStream file(path);
//     if (!file.open()) ... file.failureText() says why
//     while (!file.atEnd()) { const QByteArray line = file.readLine(); if (file.failed()) break; ... }
//     if (file.failed()) ... file.failureText() says why; what was read is not the whole file
class PlatformFileStream : public QIODevice {
public:
    explicit PlatformFileStream(const QString& fileName);
    // A stream over a whole read already made (platform_readWholeFile of fileName): its bytes come
    // from memory, so that what the reader takes is exactly what that read read. open() fails as the
    // read's open did, and a read that reaches the offset at which the read failed fails there with
    // its error, as the streamed read of the file would; the test seam is not asked again.
    PlatformFileStream(const QString& fileName, PlatformFileRead read);
    ~PlatformFileStream() override;
    PlatformFileStream(const PlatformFileStream&) = delete;
    PlatformFileStream& operator=(const PlatformFileStream&) = delete;

    // Opens the file for reading; false with error() set when it cannot be opened.
    bool open() { return open(QIODevice::ReadOnly); }
    // Only ReadOnly is supported (QIODevice::Text is not).
    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override { return false; }
    // The size of the open file as it stands now.
    qint64 size() const override;
    bool seek(qint64 pos) override;
    // True at the end of the file, and after a read error: nothing more comes from the file.
    bool atEnd() const override;

    QString fileName() const { return m_fileName; }
    // errno of the failed open or read; 0 while nothing failed.
    int error() const { return m_error; }
    bool failed() const { return m_error != 0; }
    // The open succeeded (it may have failed later at a read).
    bool opened() const { return m_opened; }
    // The open failed because nothing is at the path (ENOENT, ENOTDIR), as PlatformFileRead::missing.
    bool missing() const;
    // The offset of the file at which the failed read began: the bytes before it were read.
    qint64 failedAt() const { return m_failedAt; }
    // 'Cannot open file "<name>". <reason>' or 'Cannot read file "<name>" after byte <n>. <reason>';
    // empty while nothing failed.
    QString failureText() const;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 readLineData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    // Reads the next bytes of the file into the buffer; false at the end or on a failure.
    bool fill();
    bool fillFromMemory();
    void fail(int error);
    // The descriptor is open, or the stream reads from memory.
    bool readable() const { return m_fd >= 0 || (m_fromMemory && m_opened); }

    QString m_fileName;
    int m_fd = -1;
    bool m_opened = false;
    int m_error = 0;
    qint64 m_failedAt = -1;
    qint64 m_failAt = -1; // the test seam's fault: the read fails with EIO at this offset
    qint64 m_filePos = 0; // the offset of the descriptor: where the next fill reads
    QByteArray m_buffer;
    qsizetype m_bufferPos = 0;
    bool m_atFileEnd = false;
    bool m_fromMemory = false;
    PlatformFileRead m_read; // the whole read a stream from memory serves
};

// ---- test seam ------------------------------------------------------------------------------------
//
// Called with the file's name before each whole-file read or streamed read opens it. A result of 0 or
// more makes the read fail with EIO at that offset of the file, as a flaky share does: a whole-file
// read gets that many bytes, a streamed read gets the bytes before that offset (wherever it seeks) and
// fails at the read that reaches it; platform_readFaultAtOpen makes the open fail with EIO; any other
// negative result leaves the read alone. An empty function removes the hook.
inline constexpr qint64 platform_readFaultAtOpen = -2;
using PlatformReadFaultHook = std::function<qint64(const QString& fileName)>;
void platform_setReadFaultHook(PlatformReadFaultHook hook);
