// The commit record of a save of a file geodatabase, as the next open reads it: its form, what is wrong
// with it, its note, its files and steps, and of a damaged record the tables its readable part names
// (whose files are then compared with it). Records come from geodatabases received from elsewhere, so
// any bytes may be met.
//
// Checks: a record read as whole has every write within its bytes, at an offset whose end a file offset
// can hold, for one of its files; its note is the note read from its beginning; the tables a damaged
// record names are table file names.
//
// The corpus holds records of real saves (taken when their save had written them, before any table),
// the same saves in the earlier form, records cut short or with a byte changed, and records with
// lengths near 2^63.

#include <QRegularExpression>
#include <limits>

#include "fuzz/support/fuzzsupport.h"
#include "platform/gdb/gdbworkspace.h"

namespace {

constexpr size_t kMaxInput = 1 << 20;

// The folder the records refer to: a table whose files a record may name, with a header each.
QString g_gdb;

} // namespace

void fuzzsupport::setUp()
{
    QByteArray rows(64, '\0');
    rows[0] = 3;
    rows[24] = 64;
    QByteArray offsets(16, '\0');
    offsets[0] = 3;
    offsets[12] = 5;
    const QString table = writeFile(QStringLiteral("a00000009.gdbtable"), rows);
    writeFile(QStringLiteral("a00000009.gdbtablx"), offsets);
    g_gdb = table.left(table.lastIndexOf(u'/'));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput)
        return 0;
    const QByteArray bytes = fuzzsupport::bytes(data, size);
    const gdb::CommitRecordReading r = gdb::readCommitRecord(bytes, g_gdb);
    FUZZ_CHECK(r.form >= 0 && r.form <= 3, QString::number(r.form));
    if (r.damage.isEmpty() && r.form >= 2) {
        FUZZ_CHECK(r.note == r.headNote, r.note + QStringLiteral(" / ") + r.headNote);
        for (const gdb::CommitRecordReading::Write& w : r.writes) {
            FUZZ_CHECK(w.file >= 0 && w.file < r.files.size(), QString::number(w.file));
            FUZZ_CHECK(w.offset >= 0 && w.length >= 0 && w.offset <= std::numeric_limits<qint64>::max() - w.length,
                       QStringLiteral("%1 + %2").arg(w.offset).arg(w.length));
            FUZZ_CHECK(w.at >= 0 && w.at <= bytes.size() && w.length <= bytes.size() - w.at,
                       QStringLiteral("%1 + %2 of %3").arg(w.at).arg(w.length).arg(bytes.size()));
        }
    } else {
        FUZZ_CHECK(r.form == 1 || !r.damage.isEmpty(), r.damage);
    }
    static const QRegularExpression table(QStringLiteral("^a[0-9a-fA-F]{8}$"));
    for (const QString& t : r.tablesNamed)
        FUZZ_CHECK(table.match(t).hasMatch(), t);
    return 0;
}
