// The note of a run beside the lock of a writer of a file geodatabase, as the next open of the
// geodatabase reads it (gdb::runNote_parse). The note lies in a shared folder, where any program may have
// put any bytes under its name.
//
// Checks: bytes are taken for a note of the lock or not, never anything else; a note taken is the one
// its bytes hold, written back it gives the same bytes, and a note of another lock is never taken. The
// same bytes as the file in which a session folder names the lock of its run (gdb::staging_runLockOf):
// a lock file's name of this folder, or nothing. And as the list a run keeps beside its note
// (gdb::runList_parse): a list of the lock or none, written back the same bytes.

#include "fuzz/support/fuzzsupport.h"
#include "platform/gdb/gdbworkspace.h"

namespace {

const QString kLock = QStringLiteral("_gdb.ws7.4242.1.ed.lock");

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 64 * 1024)
        return -1;
    const QByteArray bytes = fuzzsupport::bytes(data, size);
    const QString run = gdb::staging_runLockOf(bytes);
    FUZZ_CHECK(run.isEmpty()
                   || (run.toUtf8() == bytes && !run.contains(u'/') && run.endsWith(QLatin1String(".ed.lock"))),
               QString::fromUtf8(bytes));
    QByteArray list;
    if (gdb::runList_parse(bytes, kLock, &list)) {
        FUZZ_CHECK(gdb::runList_format(kLock, list) == bytes, QString::fromUtf8(bytes));
        QByteArray other;
        FUZZ_CHECK(!gdb::runList_parse(bytes, QStringLiteral("_gdb.ws8.4242.1.ed.lock"), &other),
                   QString::fromUtf8(bytes));
    }
    QString note;
    if (!gdb::runNote_parse(bytes, kLock, &note))
        return 0;
    FUZZ_CHECK(gdb::runNote_format(kLock, note) == bytes, QString::fromUtf8(bytes));
    QString other;
    FUZZ_CHECK(!gdb::runNote_parse(bytes, QStringLiteral("_gdb.ws8.4242.1.ed.lock"), &other), QString::fromUtf8(bytes));
    return 0;
}
