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

QByteArray readAt(const SessionFile& f, qint64 pos, qint64 size)
{
    if (pos < 0 || size < 0)
        return QByteArray();
    const QByteArray b = f.read(pos, size);
    return b.size() == size ? b : QByteArray();
}

// The row offsets kept in an offset file: after its header of 16 bytes, one entry per row in blocks of
// 1024 (a block without rows may be left out, and a bitmap after the blocks then says which are there);
// an entry of 0 stands for no row. The offsets are read where they are needed, without the bitmap:
// every entry that is not 0 is the offset of a row.
struct RowOffsets {
    const SessionFile* file = nullptr;
    int width = 0;
    qint64 end = 0;   // the end of the blocks

    bool open(const SessionFile& f, QString* error)
    {
        file = &f;
        const QByteArray h = readAt(f, 0, 16);
        if (h.isEmpty() || uintAt(h, 0, 4) != 3) {
            *error = QStringLiteral("%1 is not an offset file of a known version").arg(f.path());
            return false;
        }
        width = int(uintAt(h, 12, 4));
        end = 16 + qint64(uintAt(h, 4, 4)) * 1024 * width;
        if (width < 4 || width > 6 || end > f.size()) {
            *error = QStringLiteral("%1: unexpected layout").arg(f.path());
            return false;
        }
        return true;
    }

    // Adds the offsets of the rows whose entries lie in the range [from, to) of the file.
    bool collect(qint64 from, qint64 to, QVector<qint64>* offsets) const
    {
        const qint64 first = (std::max<qint64>(from, 16) - 16) / width;
        const qint64 last = (std::min(to, end) - 16 + width - 1) / width;
        if (first >= last)
            return true;
        const QByteArray b = readAt(*file, 16 + first * width, (last - first) * width);
        if (b.isEmpty())
            return false;
        for (qint64 k = 0; k < last - first; ++k)
            if (const qint64 at = qint64(uintAt(b, k * width, width)); at > 0)
                offsets->append(at);
        return true;
    }
};

} // namespace

Status tableFile_correctHeader(const QString& path, const TableFileWrites& writes, TableFileState* state)
{
    // In an edit session the files are read and written as the session sees them.
    SessionFile f(path);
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
    QString tablx = path;
    tablx.chop(1);
    const SessionFile x(tablx + u'x');
    RowOffsets offsets;
    if (!offsets.open(x, &error))
        return Status::error(StatusCode::Failed, error);
    const bool all = !state->measured || writes.rewritten;
    if (all)
        state->largestRow = 0;
    QVector<qint64> rows;
    bool read = true;
    if (all)
        read = offsets.collect(16, offsets.end, &rows);
    for (const auto& [from, to] : writes.offsetRanges)
        read = read && (all || offsets.collect(from, to, &rows));
    if (!read)
        return Status::error(StatusCode::Failed, QStringLiteral("cannot read %1").arg(x.path()));
    // In file order, read through a window, so that neighbouring rows cost one read.
    std::sort(rows.begin(), rows.end());
    QByteArray window;
    qint64 windowAt = 0;
    for (qint64 at : std::as_const(rows)) {
        if (at < windowAt || at + 4 > windowAt + window.size()) {
            windowAt = at;
            window = f.read(at, std::min<qint64>(64 * 1024, fileSize - at));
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
        ok = f.write(8, b);
    }
    if (ok && fileSize != sizeField) {
        putUint(&b, quint64(fileSize), 8);
        ok = f.write(24, b);
    }
    if (!ok)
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
        if (!SessionFile(it.key()).exists()) {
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
