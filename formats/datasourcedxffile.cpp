// The DXF reader's file cache and its trace.

#include "formats/datasourcedxffile.h"
#include "formats/formatfiles.h"

#include "foundation/ansi.h"
#include "foundation/debugmessages.h"
#include "foundation/filecachelocal.h"
#include "foundation/filefunc.h"
#include "geodata/readeropening.h"

#include <QFile>
#include <cstring>

namespace dxf {

namespace {

int g_fileReads = 0;

}  // namespace

DxfFile& cachedFile()
{
    static DxfFile file;
    return file;
}

qsizetype countLines(QByteArrayView bytes)
{
    const char* d = bytes.data();
    const qsizetype n = bytes.size();
    qsizetype lines = 0;
    qsizetype i = 0;
    bool open = false;  // characters after the last break
    while (i < n) {
        const char c = d[i];
        if (c == '\n') {
            ++lines;
            open = false;
        } else if (c == '\r') {
            ++lines;
            open = false;
            if (i + 1 < n && d[i + 1] == '\n') ++i;
        } else {
            open = true;
        }
        ++i;
    }
    return lines + (open ? 1 : 0);
}

namespace {

// The bytes of a file up to its first NUL byte (cutAt: its offset, -1 for none); throws EFileError when
// it cannot be opened or read.
QByteArray readDrawingBytes(const QString& fileName, qint64& cutAt)
{
    return formatFiles_readTextBytes(fileName, nullptr, &cutAt);
}

// The line that ends before position end (without its line break) and the position where it starts.
QByteArrayView lineBefore(QByteArrayView bytes, qsizetype& end)
{
    qsizetype e = end;
    if (e > 0 && bytes[e - 1] == '\n')
        --e;
    if (e > 0 && bytes[e - 1] == '\r')
        --e;
    qsizetype b = e;
    while (b > 0 && bytes[b - 1] != '\n' && bytes[b - 1] != '\r')
        --b;
    end = b;
    return bytes.sliced(b, e - b);
}

}  // namespace

bool endsWithEndMark(QByteArrayView bytes)
{
    // Blanks, line breaks and the end-of-file character some writers add after the mark are passed over.
    qsizetype end = bytes.size();
    while (end > 0
           && (bytes[end - 1] == ' ' || bytes[end - 1] == '\t' || bytes[end - 1] == '\r' || bytes[end - 1] == '\n'
               || bytes[end - 1] == '\x1a'))
        --end;
    const QByteArrayView value = lineBefore(bytes, end).trimmed();
    if (value != "EOF" || end == 0)
        return false;
    return lineBefore(bytes, end).trimmed() == "0";
}

QString endsEarlyMessage(const QString& fileName)
{
    return QStringLiteral("DXF-Datei '%1' endet vor EOF und ist unvollständig.").arg(fileName);
}

bool readFileIntoCache(const QString& fileName, bool throughLocalCache)
{
    DxfFile& file = cachedFile();
    file.clear();
    const QString existing = fileFunc_findExistingFile(fileName);
    if (existing.isEmpty() || readerOpening_refusesFile(existing, fileName))
        return false;
    try {
        qint64 cutAt = -1;
        QByteArray bytes = readDrawingBytes(throughLocalCache ? fileCacheLocal_getCachedFile(existing) : existing,
                                            cutAt);
        ++g_fileReads;
        // The drawing read up to a NUL byte: the user is told where the file is damaged, once, when it is
        // read.
        if (cutAt >= 0) {
            formatFiles_reportCutText(QString::fromLatin1(datasourceDxf_traceModule), fileName, cutAt);
        } else if (!endsWithEndMark(bytes)) {
            // A drawing cut before its end mark (a copy that stopped, a share that went away) is read as
            // far as it goes, and the user is told that it is not whole.
            const QString text = endsEarlyMessage(fileName);
            datasourceDxf_log(0, text);
            debugMessage_showUserMessage(text);
        }
        file.lineCount = countLines(bytes);
        // A UTF-8 byte-order mark is passed over; the texts of such a file are UTF-8.
        if (bytes.startsWith("\xEF\xBB\xBF")) file.start = 3;
        file.bytes = std::move(bytes);
        file.fileName = fileName;
        file.stamp = platform_fileStamp(existing);
        return true;
    } catch (const std::exception& e) {
        file.clear();
        datasourceDxf_log(0, QStringLiteral("Error reading file \"%1\". %2").arg(fileName, QString::fromLocal8Bit(e.what())));
        return false;
    }
}

}  // namespace dxf

using namespace dxf;

void datasourceDxf_log(int level, const QString& text)
{
    if (level == 0) debugMessage_write(QString::fromLatin1(datasourceDxf_traceModule), 0, text);
}

int datasourceDxf_fileReadCount() { return g_fileReads; }
