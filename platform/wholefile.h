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

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <functional>

struct PlatformFileRead {
    QByteArray bytes;    // every byte of the file when whole(); else those read before the error
    bool opened = false; // the open succeeded; false: nothing was read
    int error = 0;       // errno of the failing open or read; 0 when the file was read to its end

    // The identity of the file as opened (fstat of the open file, before the first byte was read):
    // what another program changes or replaces after the read shows up as a difference here.
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 mtimeNs = 0;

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

// ---- test seam ------------------------------------------------------------------------------------
//
// Called with the file's name before each whole-file read opens it. A result of 0 or more makes the read
// fail with EIO after that many bytes, as a flaky share does; platform_readFaultAtOpen makes the open
// fail with EIO; any other negative result leaves the read alone. An empty function removes the hook.
inline constexpr qint64 platform_readFaultAtOpen = -2;
using PlatformReadFaultHook = std::function<qint64(const QString& fileName)>;
void platform_setReadFaultHook(PlatformReadFaultHook hook);
// For a reader that opens a file for itself (the binary layer file, read in chunks): true when the
// hook makes the open of the file fail, as it makes that of a whole-file read fail.
bool platform_readFaultFailsOpen(const QString& fileName);
