// The record that edit sessions on an enterprise geodatabase keep of themselves in the user's folder
// (platform/gdb/gdbeditrecord.h), as the next open of the database reads it back.
//
// Checks: a record is taken or said to be damaged with a reason, never anything else; a record taken
// comes back as it was from its own bytes; the facts of its process that a record holds are facts a
// lock file holds (its process the record's), and a record of the earlier form holds none.

#include "fuzz/support/fuzzsupport.h"
#include "platform/gdb/gdbeditrecord.h"

#include <QByteArray>
#include <QString>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > size_t(gdb::kEditRecordMaxBytes) + 16)
        return -1;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    gdb::EditRecord record;
    QString damage;
    if (!gdb::editRecord_parse(bytes, &record, &damage)) {
        FUZZ_CHECK(!damage.isEmpty(), QStringLiteral("a record refused without a reason"));
        return 0;
    }
    if (record.facts.machineId.isEmpty()) {
        FUZZ_CHECK(record.facts == gdb::LockFacts(), QStringLiteral("facts in a record of the earlier form"));
    } else {
        gdb::LockFacts facts;
        FUZZ_CHECK(record.facts.process == record.pid, QStringLiteral("facts of another process than the record's"));
        FUZZ_CHECK(gdb::lockFacts_parse(gdb::lockFacts_format(record.facts), &facts) && facts == record.facts,
                   QString::fromUtf8(gdb::lockFacts_format(record.facts)));
    }
    gdb::EditRecord again;
    QString why;
    FUZZ_CHECK(gdb::editRecord_parse(gdb::editRecord_format(record), &again, &why), why);
    FUZZ_CHECK(again == record, QString::fromUtf8(gdb::editRecord_format(record)));
    return 0;
}
