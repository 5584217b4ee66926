#pragma once
// The DXF reader's file cache: the bytes of the last file read, with its line count and file stamp,
// kept so that reloading single layers of an unchanged file does not read it again; and the reader's
// trace (category "DatasourceDxf").

#include <QByteArray>
#include <QString>

#include "formats/formatfiles.h"

inline constexpr auto datasourceDxf_traceModule = "DatasourceDxf";

// A level-0 text goes to the trace with category "DatasourceDxf"; other levels are dropped.
void datasourceDxf_log(int level, const QString& text);
// How many times a DXF file has been read from disk by this process (for tests of the file cache).
int datasourceDxf_fileReadCount();

namespace dxf {

// The bytes of a cached file and its line count (lines end at CR LF, LF or CR).
struct DxfFile {
    QString fileName;  // empty: nothing cached
    PlatformFileStamp stamp;
    QByteArray bytes;
    qsizetype start = 0;      // 3 after a UTF-8 byte-order mark
    qsizetype lineCount = 0;

    void clear()
    {
        fileName.clear();
        stamp = PlatformFileStamp();
        bytes = QByteArray();
        start = 0;
        lineCount = 0;
    }
};

// The file cache.
DxfFile& cachedFile();
// Reads fileName into the file cache (emptied first); false when it cannot be read. A NUL byte ends
// the text: the user is told where the file is damaged (formatFiles_reportCutText); a text that ends
// before the end mark is read as far as it goes, and the user is told so (endsEarlyMessage).
bool readFileIntoCache(const QString& fileName, bool throughLocalCache);
qsizetype countLines(QByteArrayView bytes);
// True when the drawing's last pair is its end mark "0" / "EOF" (blanks, line breaks and an
// end-of-file character after it aside).
bool endsWithEndMark(QByteArrayView bytes);
// The text for the user about a drawing that ends before its end mark:
// "DXF-Datei '<name>' endet vor EOF und ist unvollständig."
QString endsEarlyMessage(const QString& fileName);

}  // namespace dxf
