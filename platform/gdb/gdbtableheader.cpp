// Correction of the headers of table files after GDAL wrote them.
//
// A table file (.gdbtable) starts with a header of 40 bytes; among its fields are the size of the
// largest row (at least the size of the field section) at byte 8 and the size of the file at
// byte 24. Its offset file (.gdbtablx) holds, after a header of 16 bytes, the offset of every row
// in blocks of 1024 rows; a block without rows can be left out, and a bitmap after the blocks then
// tells which blocks are present. At its offset a row starts with its size.
//
// GDAL 3.6 writes a row that an update makes larger at the end of the file, but it neither raises
// the largest-row size nor the file size, and it writes both from its own memory on every sync.
// The header is therefore corrected after GDAL synced (or closed) a table file: the rows written
// since the last correction are measured, the largest row is remembered while the workspace is
// open, and the file size is taken from the disk.

#include "platform/gdb/gdbprivate.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace gdb {

namespace {

quint64 uintAt(const QByteArray& b, qint64 pos, int bytes)
{
    quint64 v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | quint8(b[pos + i]);
    return v;
}

void putUint(QByteArray* b, quint64 v, int bytes)
{
    b->resize(bytes);
    for (int i = 0; i < bytes; ++i)
        (*b)[i] = char((v >> (8 * i)) & 0xff);
}

QByteArray readAt(QFile& f, qint64 pos, qint64 size)
{
    if (pos < 0 || size < 0 || !f.seek(pos))
        return QByteArray();
    const QByteArray b = f.read(size);
    return b.size() == size ? b : QByteArray();
}

// The row offsets of an offset file.
struct RowOffsets {
    QByteArray data;
    qint64 rows = 0;
    int width = 0;
    QVector<qint64> blockIndex;   // per block of 1024 rows: its place among the present blocks, or -1

    bool read(const QString& path, QString* error)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot open %1").arg(path);
            return false;
        }
        data = f.readAll();
        if (data.size() < 16 || uintAt(data, 0, 4) != 3) {
            *error = QStringLiteral("%1 is not an offset file of a known version").arg(path);
            return false;
        }
        const qint64 blocks = qint64(uintAt(data, 4, 4));
        rows = qint64(uintAt(data, 8, 4));
        width = int(uintAt(data, 12, 4));
        const qint64 trailer = 16 + blocks * 1024 * width;
        if (width < 4 || width > 6 || trailer > data.size()) {
            *error = QStringLiteral("%1: unexpected layout").arg(path);
            return false;
        }
        blockIndex.fill(-1, int((rows + 1023) / 1024));
        const qint64 bitmapWords = trailer + 4 <= data.size() ? qint64(uintAt(data, trailer, 4)) : 0;
        if (bitmapWords == 0) {
            for (qint64 b = 0; b < blockIndex.size() && b < blocks; ++b)
                blockIndex[b] = b;
            return true;
        }
        const qint64 bitmap = trailer + 16;
        if (bitmap + bitmapWords * 4 > data.size()) {
            *error = QStringLiteral("%1: block bitmap cut short").arg(path);
            return false;
        }
        qint64 present = 0;
        for (qint64 b = 0; b < blockIndex.size() && b < bitmapWords * 32; ++b)
            if (quint8(data[bitmap + b / 8]) & (1u << (b % 8)))
                blockIndex[b] = present++;
        if (present > blocks) {
            *error = QStringLiteral("%1: block bitmap does not match the blocks").arg(path);
            return false;
        }
        return true;
    }

    // The offset of the row with the index (object id - 1); 0 when the row is absent.
    qint64 offset(qint64 index) const
    {
        const qint64 b = blockIndex.value(int(index / 1024), -1);
        return b < 0 ? 0 : qint64(uintAt(data, 16 + (b * 1024 + index % 1024) * width, width));
    }
};

bool inRanges(const QVector<QPair<qint64, qint64>>& ranges, qint64 pos)
{
    auto it = std::upper_bound(ranges.begin(), ranges.end(), pos,
                               [](qint64 p, const QPair<qint64, qint64>& r) { return p < r.first; });
    return it != ranges.begin() && pos < std::prev(it)->second;
}

} // namespace

Status tableFile_correctHeader(const QString& path, const TableFileWrites& writes, TableFileState* state)
{
    // In an edit session the files written are copies.
    QFile f(staging_currentPath(path));
    // Unbuffered: rows are measured by reading 4 bytes here and there.
    if (!f.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        return Status::error(StatusCode::Failed, QStringLiteral("Cannot open %1: %2").arg(f.fileName(), f.errorString()));
    const QByteArray header = readAt(f, 0, 40);
    // Version 4 (64-bit object ids) is not written by GDAL 3.6; such a file is left alone.
    if (header.isEmpty() || uintAt(header, 0, 4) != 3)
        return Status::error(StatusCode::Unsupported, QStringLiteral("%1 is no table file of version 3").arg(path));
    const qint64 largestField = qint64(uintAt(header, 8, 4));
    const qint64 sizeField = qint64(uintAt(header, 24, 8));
    const QByteArray section = readAt(f, qint64(uintAt(header, 32, 8)), 4);
    if (section.isEmpty())
        return Status::error(StatusCode::Failed, QStringLiteral("%1 has no field section").arg(path));
    const qint64 fileSize = f.size();

    QString error;
    RowOffsets offsets;
    QString tablx = path;
    tablx.chop(1);
    if (!offsets.read(staging_currentPath(tablx + u'x'), &error))
        return Status::error(StatusCode::Failed, error);
    const bool all = !state->measured || writes.rewritten;
    if (all)
        state->largestRow = 0;
    QVector<qint64> rows;
    for (qint64 i = 0; i < offsets.rows; ++i) {
        const qint64 at = offsets.offset(i);
        if (at > 0 && (all || inRanges(writes.ranges, at)))
            rows.append(at);
    }
    // In file order, read through a window, so that neighbouring rows cost one read.
    std::sort(rows.begin(), rows.end());
    QByteArray window;
    qint64 windowAt = 0;
    for (qint64 at : std::as_const(rows)) {
        if (at < windowAt || at + 4 > windowAt + window.size()) {
            windowAt = at;
            window = f.seek(at) ? f.read(std::min<qint64>(64 * 1024, fileSize - at)) : QByteArray();
            if (window.size() < 4)
                continue;
        }
        const qint64 size = qint64(qint32(uintAt(window, at - windowAt, 4)));
        if (size >= 0 && at + 4 + size <= fileSize)
            state->largestRow = std::max(state->largestRow, size);
    }
    state->measured = true;

    const qint64 largest = std::min<qint64>(std::max({largestField, state->largestRow, qint64(uintAt(section, 0, 4))}),
                                            0x7fffffff);
    QByteArray b;
    bool ok = true;
    if (largest != largestField) {
        putUint(&b, quint64(largest), 4);
        ok = f.seek(8) && f.write(b) == b.size();
    }
    if (ok && fileSize != sizeField) {
        putUint(&b, quint64(fileSize), 8);
        ok = f.seek(24) && f.write(b) == b.size();
    }
    if (!ok || !f.flush())
        return Status::error(StatusCode::Failed, QStringLiteral("The header of %1 could not be written").arg(path));
    if (largest != largestField || fileSize != sizeField)
        trace(3, QStringLiteral("Header of %1 corrected: largest row %2 -> %3, file size %4 -> %5")
                     .arg(QFileInfo(path).fileName())
                     .arg(largestField)
                     .arg(largest)
                     .arg(sizeField)
                     .arg(fileSize));
    return Status::success();
}

TableHeaderKeeper::~TableHeaderKeeper()
{
    correct();
}

Status TableHeaderKeeper::sync(GDALDataset* ds)
{
    if (ds && owner) {
        // A table file is measured only after GDAL wrote its offsets and header: every layer with
        // writes is synced first.
        QSet<QString> names = layersWritten;
        const QStringList written = writtenTableFiles(owner->realPath);
        for (auto it = owner->tableFileNumbers.constBegin(); it != owner->tableFileNumbers.constEnd(); ++it) {
            // GDAL opens and closes the system tables around each change of them.
            if (it.key().startsWith(QLatin1String("gdb_")))
                continue;
            const QString file = QStringLiteral("%1/a%2.gdbtable").arg(owner->realPath).arg(it.value(), 8, 16, QLatin1Char('0'));
            if (written.contains(file))
                names.insert(it.key());
        }
        for (const QString& name : std::as_const(names))
            if (OGRLayer* l = ds->GetLayerByName(name.toUtf8().constData()))
                l->SyncToDisk();
    }
    layersWritten.clear();
    ++syncs;
    const Status s = correct();
    // What this process wrote is no change by another program.
    if (owner && !owner->editing)
        owner->stampTableFiles();
    return s;
}

Status TableHeaderKeeper::correct()
{
    if (!owner || owner->kind != WorkspaceKind::FileGdb || !owner->keepsGlobalIds)
        return Status::success();
    Status first;
    const QHash<QString, TableFileWrites> writes = takeTableFileWrites(owner->realPath);
    for (auto it = writes.constBegin(); it != writes.constEnd(); ++it) {
        if (!QFileInfo::exists(staging_currentPath(it.key()))) {
            files.remove(it.key());
            continue;
        }
        const Status s = tableFile_correctHeader(it.key(), it.value(), &files[it.key()]);
        if (!s.ok()) {
            trace(1, QStringLiteral("Table header not checked: %1").arg(s.message));
            if (first.ok() && s.code != StatusCode::Unsupported)
                first = s;
        }
    }
    return first;
}

} // namespace gdb
