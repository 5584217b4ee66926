/*
 * Keeps the test hook in an atomic pointer that disk_fault reads on each call; when unset, every
 * step gets 0.
 */
#include "platform/gdb/gdbfaulthook.h"

#include <atomic>

namespace gdb {

namespace {

std::atomic<EditSessionFaultHook> g_faultHook{nullptr};

} // namespace

void setEditSessionFaultHook(EditSessionFaultHook hook)
{
    g_faultHook.store(hook);
}

int disk_fault(const char* name, const QString& file)
{
    const EditSessionFaultHook hook = g_faultHook.load();
    return hook ? hook(name, file) : 0;
}

} // namespace gdb
