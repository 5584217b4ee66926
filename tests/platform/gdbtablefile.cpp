/*
 * Parses a .gdbtable file and its .gdbtablx companion by hand, reading little-endian integers
 * straight from the bytes, so tests can check a header against its rows without going through
 * GDAL. readGdbTableFile reads the header, then the field section through readFields and a
 * bounds-checked Cursor. It then derives the .gdbtablx path, takes every row offset from
 * readRowOffsets and reads the size prefix of each live row. Any failure stops reading and leaves
 * a message in error, which inconsistencies then reports alone. The remaining helpers find a
 * table's file through GDAL's OpenFileGDB driver, check a whole folder, capture a folder's files
 * and run GDAL programs.
 */
#include "tests/platform/gdbtablefile.h"

#include "platform/gdb/gdbruntime.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QVector>
#include <algorithm>

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

namespace {

// Builds an unsigned little-endian integer of up to 8 bytes, highest byte first into the shift:
// bytes 0x34 0x12 with bytes=2 give 0x1234. It has no bounds check of its own, so pos + bytes must
// lie within b.
quint64 uintAt(const QByteArray& b, qint64 pos, int bytes)
{
    quint64 v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | quint8(b[pos + i]);
    return v;
}

// Reads bytes at a position; an empty array when the file is shorter.
QByteArray readAt(QFile& f, qint64 pos, qint64 size)
{
    // Negative arguments, a failed seek and a short read all give an empty array, which every
    // caller takes as failure.
    if (pos < 0 || size < 0 || !f.seek(pos))
        return QByteArray();
    const QByteArray b = f.read(size);
    return b.size() == size ? b : QByteArray();
}

// Reads little-endian values in sequence from an array it only references, so the array must
// outlive it. Once a read runs past the end, ok stays false. uint itself does not consult ok, so
// callers read a group of values and check ok once afterwards.
class Cursor {
public:
    Cursor(const QByteArray& b, qint64 pos) : m_b(b), m_pos(pos) {}
    bool ok() const { return m_ok; }
    quint64 uint(int bytes)
    {
        // A read past the end consumes nothing and returns 0.
        if (m_pos + bytes > m_b.size()) {
            m_ok = false;
            return 0;
        }
        const quint64 v = uintAt(m_b, m_pos, bytes);
        m_pos += bytes;
        return v;
    }
    // Decodes a base-128 varint, low seven bits first, continuing while the high bit is set: 0x96
    // 0x01 gives 0x16 | (1 << 7) = 150. It stops after ten bytes (shift reaching 64) or once a
    // read fails.
    quint64 varuint()
    {
        quint64 v = 0;
        for (int shift = 0; m_ok && shift < 64; shift += 7) {
            const quint64 byte = uint(1);
            v |= (byte & 0x7f) << shift;
            if (!(byte & 0x80))
                break;
        }
        return v;
    }
    // Each 16-bit unit becomes one QChar; surrogates are neither paired nor checked.
    QString utf16(int units)
    {
        QString s;
        for (int i = 0; i < units && m_ok; ++i)
            s.append(QChar(char16_t(uint(2))));
        return s;
    }
    void skip(qint64 bytes)
    {
        if (m_pos + bytes > m_b.size())
            m_ok = false;
        else
            m_pos += bytes;
    }

private:
    const QByteArray& m_b;
    qint64 m_pos;
    bool m_ok = true;
};

// Field entries: name, alias, type, then what the type carries. Reading stops before the first
// geometry or raster field, whose entries are not read here.
void readFields(const QByteArray& section, GdbTableFile* t)
{
    // Offset 0 is just past the section's 4-byte size, which readGdbTableFile has already
    // consumed.
    Cursor c(section, 0);
    c.uint(4);                                  // section version
    // Only the low byte of this 4-byte word is kept.
    t->geometryType = int(c.uint(4) & 0xff);
    t->fieldCount = int(c.uint(2));
    // The loop ends as soon as the cursor fails, so fields can hold fewer entries than fieldCount.
    for (int i = 0; i < t->fieldCount && c.ok(); ++i) {
        GdbTableFile::Field f;
        f.name = c.utf16(int(c.uint(1)));
        f.alias = c.utf16(int(c.uint(1)));
        f.type = int(c.uint(1));
        // An entry whose name, alias or type runs past the end is dropped rather than appended.
        if (!c.ok())
            break;
        switch (f.type) {
        // Two bytes are skipped, then a one-byte length tells how many default bytes follow; a
        // length of 8 skips 8 more.
        case 0: case 1: case 2: case 3: case 5:  // numbers and dates: width, flags, default
            c.skip(2);
            c.skip(qint64(c.uint(1)));
            break;
        // After four bytes comes a flags byte. A varint length of default bytes follows only when
        // bit value 4 is set.
        case 4: {                               // string: maximum length, flags, default
            c.skip(4);
            const quint64 flags = c.uint(1);
            if (flags & 4)
                c.skip(qint64(c.varuint()));
            break;
        }
        // These types carry exactly two bytes after the type byte.
        case 6: case 8: case 10: case 11: case 12:
            c.skip(2);
            break;
        // For any type not listed, the end of the entry is not known here. The entry is appended
        // without its extra bytes, and no later field is read.
        default:
            t->fields.append(f);
            return;
        }
        // An entry whose extra bytes run past the end is not appended.
        if (c.ok())
            t->fields.append(f);
    }
}

// The offsets of the rows, by object id, from a .gdbtablx file (0 for a row that is absent).
bool readRowOffsets(const QString& path, QMap<qint64, qint64>* offsets, QString* error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot open %1").arg(path);
        return false;
    }
    const QByteArray all = f.readAll();
    // The 16-byte header holds the version, the block count, the row count and the offset width,
    // each 4 bytes.
    if (all.size() < 16) {
        *error = QStringLiteral("%1 is too short").arg(path);
        return false;
    }
    const quint32 version = quint32(uintAt(all, 0, 4));
    const qint64 blocks = qint64(uintAt(all, 4, 4));
    const qint64 rows = qint64(uintAt(all, 8, 4));
    const int width = int(uintAt(all, 12, 4));
    // Only version 3 with offsets 4 to 6 bytes wide is accepted.
    if (version != 3 || width < 4 || width > 6) {
        *error = QStringLiteral("%1: version %2, offset size %3 not read here").arg(path).arg(version).arg(width);
        return false;
    }
    // Offsets sit in blocks of 1024 entries after the header. With 2 blocks of 5-byte offsets, the
    // trailer starts at 16 + 2*1024*5 = 10256.
    const qint64 trailer = 16 + blocks * 1024 * width;
    if (trailer > all.size()) {
        *error = QStringLiteral("%1: %2 blocks do not fit").arg(path).arg(blocks);
        return false;
    }
    // Which blocks of 1024 rows are present: all of the first ones, or those a bitmap marks.
    QVector<qint64> blockIndex((rows + 1023) / 1024, -1);
    // The trailer's first word counts the bitmap's 32-bit words; a missing trailer reads as 0.
    qint64 bitmapWords = trailer + 4 <= all.size() ? qint64(uintAt(all, trailer, 4)) : 0;
    if (bitmapWords == 0) {
        // Without a bitmap, row range b uses stored block b, up to the stored count. Later ranges
        // stay -1, and their rows get offset 0.
        for (qint64 b = 0; b < blockIndex.size() && b < blocks; ++b)
            blockIndex[b] = b;
    } else {
        // The bitmap starts 16 bytes into the trailer, with one bit per 1024-row range, lowest bit
        // of each byte first. The n-th set bit maps its range to the n-th stored block: with bits
        // 0 and 2 set, ranges 0 and 2 use blocks 0 and 1, and range 1 has no rows.
        const qint64 bitmap = trailer + 16;
        if (bitmap + bitmapWords * 4 > all.size()) {
            *error = QStringLiteral("%1: truncated block bitmap").arg(path);
            return false;
        }
        qint64 present = 0;
        for (qint64 b = 0; b < blockIndex.size() && b < bitmapWords * 32; ++b)
            if (quint8(all[bitmap + b / 8]) & (1u << (b % 8)))
                blockIndex[b] = present++;
        // If the bitmap disagrees with the header's block count, the offsets would be taken from
        // the wrong blocks, so this is an error.
        if (present != blocks) {
            *error = QStringLiteral("%1: bitmap marks %2 blocks, header %3").arg(path).arg(present).arg(blocks);
            return false;
        }
    }
    // Object ids start at 1, so row index i is stored under i + 1, with 0 where its block is
    // absent. With width 5, index 1030 in stored block 1 is read at 16 + (1024 + 6)*5 = 5166.
    for (qint64 i = 0; i < rows; ++i) {
        const qint64 b = blockIndex.value(i / 1024, -1);
        const qint64 offset = b < 0 ? 0 : qint64(uintAt(all, 16 + (b * 1024 + i % 1024) * width, width));
        offsets->insert(i + 1, offset);
    }
    return true;
}

} // namespace

// Gives 0 when there are no live rows.
qint64 GdbTableFile::largestRow() const
{
    qint64 m = 0;
    for (qint64 s : rowSizes)
        m = std::max(m, s);
    return m;
}

// Returns the type of the first field whose name matches exactly, case included.
int GdbTableFile::fieldType(const QString& name) const
{
    for (const Field& f : fields)
        if (f.name == name)
            return f.type;
    return -1;
}

// A read error replaces every check, because the counts behind the checks may be partial. The
// largest-row checks only require that the header is not below the real value, so a larger header
// value passes.
QStringList GdbTableFile::inconsistencies() const
{
    if (!error.isEmpty())
        return {error};
    QStringList r;
    if (fileSizeField != fileSize)
        r << QStringLiteral("file size %1 in the header, %2 on disk").arg(fileSizeField).arg(fileSize);
    if (validRowsField != rowSizes.size())
        r << QStringLiteral("%1 valid rows in the header, %2 in the offsets").arg(validRowsField).arg(rowSizes.size());
    if (largestRowField < largestRow())
        r << QStringLiteral("largest row %1 in the header, a row of %2").arg(largestRowField).arg(largestRow());
    if (largestRowField < fieldSectionSize)
        r << QStringLiteral("largest row %1 in the header, field section of %2").arg(largestRowField).arg(fieldSectionSize);
    return r;
}

// Each failing step returns at once with error set; fields filled before that step keep their
// values.
GdbTableFile readGdbTableFile(const QString& gdbtablePath)
{
    GdbTableFile t;
    QFile f(gdbtablePath);
    if (!f.open(QIODevice::ReadOnly)) {
        t.error = QStringLiteral("cannot open %1").arg(gdbtablePath);
        return t;
    }
    t.fileSize = f.size();
    // Of these 40 bytes, only the version (0), valid rows (4), largest row (8), file size (24, 8
    // bytes) and field section offset (32, 8 bytes) are used.
    const QByteArray h = readAt(f, 0, 40);
    if (h.isEmpty()) {
        t.error = QStringLiteral("%1 has no header").arg(gdbtablePath);
        return t;
    }
    t.version = quint32(uintAt(h, 0, 4));
    if (t.version != 3) {
        t.error = QStringLiteral("%1: version %2 not read here").arg(gdbtablePath).arg(t.version);
        return t;
    }
    t.validRowsField = qint64(uintAt(h, 4, 4));
    t.largestRowField = qint64(uintAt(h, 8, 4));
    t.fileSizeField = qint64(uintAt(h, 24, 8));
    t.fieldSectionOffset = qint64(uintAt(h, 32, 8));
    // The 4-byte size at the section offset tells how many section bytes follow it.
    const QByteArray sizeBytes = readAt(f, t.fieldSectionOffset, 4);
    if (sizeBytes.isEmpty()) {
        t.error = QStringLiteral("%1: no field section at %2").arg(gdbtablePath).arg(t.fieldSectionOffset);
        return t;
    }
    t.fieldSectionSize = qint64(uintAt(sizeBytes, 0, 4));
    const QByteArray section = readAt(f, t.fieldSectionOffset + 4, t.fieldSectionSize);
    if (section.isEmpty()) {
        t.error = QStringLiteral("%1: field section of %2 bytes is cut").arg(gdbtablePath).arg(t.fieldSectionSize);
        return t;
    }
    readFields(section, &t);

    // Replacing the last character with x turns .gdbtable into .gdbtablx.
    QString tablx = gdbtablePath;
    tablx.chop(1);
    tablx += u'x';
    QMap<qint64, qint64> offsets;
    if (!readRowOffsets(tablx, &offsets, &t.error))
        return t;
    // Rows with offset 0 are absent and are neither read nor counted. Each live row begins with a
    // 4-byte size read as signed. A negative size, or one that ends past the file's end, stops the
    // whole read.
    for (auto it = offsets.constBegin(); it != offsets.constEnd(); ++it) {
        if (it.value() == 0)
            continue;
        const QByteArray s = readAt(f, it.value(), 4);
        const qint32 size = s.isEmpty() ? -1 : qint32(uintAt(s, 0, 4));
        if (size < 0 || it.value() + 4 + size > t.fileSize) {
            t.error = QStringLiteral("%1: row %2 at %3 is not readable").arg(gdbtablePath).arg(it.key()).arg(it.value());
            return t;
        }
        t.rowSizes.insert(it.key(), size);
    }
    return t;
}

// Opens only the catalog table with the OpenFileGDB driver and scans its rows for a Name equal to
// tableName, case included. The file name comes from the matching row's FID as eight lowercase hex
// digits, so FID 9 gives a00000009.gdbtable.
QString gdbTableFileOf(const QString& gdbPath, const QString& tableName)
{
    gdb::runtime_bind();
    const QString catalog = gdbPath + QStringLiteral("/a00000001.gdbtable");
    const char* drivers[] = {"OpenFileGDB", nullptr};
    GDALDataset* ds = GDALDataset::FromHandle(
        GDALOpenEx(catalog.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers, nullptr, nullptr));
    if (!ds)
        return QString();
    QString file;
    OGRLayer* l = ds->GetLayerCount() > 0 ? ds->GetLayer(0) : nullptr;
    if (l) {
        l->ResetReading();
        // OGRFeatureUniquePtr frees each feature when the loop advances or breaks.
        while (OGRFeatureUniquePtr f{l->GetNextFeature()}) {
            if (QString::fromUtf8(f->GetFieldAsString("Name")) == tableName) {
                file = QStringLiteral("%1/a%2.gdbtable").arg(gdbPath).arg(qint64(f->GetFID()), 8, 16, QLatin1Char('0'));
                break;
            }
        }
    }
    // Reached on every path once the open succeeded, so the dataset is always closed.
    GDALClose(ds);
    return file;
}

QStringList inconsistentGdbTables(const QString& gdbPath)
{
    QStringList r;
    // Name order makes the result's order stable; each entry joins one file's problems with
    // semicolons.
    const QStringList files = QDir(gdbPath).entryList({QStringLiteral("*.gdbtable")}, QDir::Files, QDir::Name);
    for (const QString& name : files) {
        const QStringList problems = readGdbTableFile(gdbPath + u'/' + name).inconsistencies();
        if (!problems.isEmpty())
            r << name + QStringLiteral(": ") + problems.join(QStringLiteral("; "));
    }
    return r;
}

QMap<QString, QByteArray> gdbFolderFiles(const QString& gdbPath)
{
    QMap<QString, QByteArray> r;
    // Hidden and system files are included; a file that cannot be opened is left out without
    // notice.
    for (const QString& f : QDir(gdbPath).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
        QFile file(gdbPath + u'/' + f);
        if (!f.endsWith(QLatin1String(".lock")) && file.open(QIODevice::ReadOnly))
            r.insert(f, file.readAll());
    }
    return r;
}

QString runGdalTool(const QString& program, const QStringList& arguments, int* exitCode)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    // Allows 10 seconds to start and 60 to finish. A failed start, a timeout or a crash gives -1,
    // and output read so far is still returned.
    const bool ran = p.waitForStarted(10000) && p.waitForFinished(60000);
    if (exitCode)
        *exitCode = ran && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAll());
}
