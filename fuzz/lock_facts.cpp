// What a lock file of a writer of a file geodatabase holds of its computer and its process
// (gdb::LockFacts), as another program that meets the lock in the folder reads it. Lock files lie in
// shared folders, where any program may have put any bytes under a lock's name.
//
// Checks: bytes are taken for facts or not, never anything else; facts taken hold a computer name, a
// machine id and a boot id of their forms and a process id a process can have, and come back as they
// were from their own bytes.

#include "fuzz/support/fuzzsupport.h"
#include "platform/gdb/gdbownership.h"
#include "platform/gdb/gdbworkspace.h"

#include <climits>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > size_t(gdb::kLockFactsMaxBytes) + 16)
        return -1;
    const QByteArray bytes = fuzzsupport::bytes(data, size);
    gdb::LockFacts facts;
    if (!gdb::lockFacts_parse(bytes, &facts))
        return 0;
    FUZZ_CHECK(!facts.computer.isEmpty() && facts.machineId.size() == 32 && facts.bootId.size() == 36,
               QString::fromUtf8(bytes));
    FUZZ_CHECK(facts.process > 0 && facts.process <= INT_MAX && facts.startTicks >= 0, QString::fromUtf8(bytes));
    gdb::LockFacts again;
    FUZZ_CHECK(gdb::lockFacts_parse(gdb::lockFacts_format(facts), &again), QString::fromUtf8(bytes));
    FUZZ_CHECK(again == facts, QString::fromUtf8(gdb::lockFacts_format(facts)));
    return 0;
}
