/*
 * Starts a requested set of modules with their prerequisites, lowest layer first, and finishes
 * them in reverse order when the start-up object ends. A list shared by all start-up objects
 * records what is running. A second EngineStartup therefore skips modules that are already running
 * and finishes only the modules it started itself.
 */
#include "foundation/startup.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// The modules that run, in the order they started.
std::vector<const EngineModule*>& runningModules()
{
    static std::vector<const EngineModule*> modules;
    return modules;
}

// Appends the module after the modules it builds on, each once.
void collect(const EngineModule* module, std::vector<const EngineModule*>& out)
{
    // Null entries and modules already collected are skipped, so a shared prerequisite appears
    // only once.
    if (!module || std::find(out.begin(), out.end(), module) != out.end())
        return;
    for (const EngineModule* prerequisite : module->prerequisites) {
        // Each prerequisite must lie on a strictly lower layer, so the recursion always ends and
        // no cycle can form.
        if (prerequisite && prerequisite->layer >= module->layer) {
            // A fault of the descriptions themselves: no order could be right.
            std::fprintf(stderr, "start-up: module %s builds on %s, which does not lie on a lower layer\n",
                         module->name, prerequisite->name);
            std::abort();
        }
        collect(prerequisite, out);
    }
    out.push_back(module);
}

void finish(const EngineModule* module)
{
    if (module->finalize)
        module->finalize();
    std::vector<const EngineModule*>& running = runningModules();
    // The module is in the list, because only started modules are finished.
    running.erase(std::find(running.begin(), running.end(), module));
}

} // namespace

EngineStartup::EngineStartup(std::vector<const EngineModule*> requested)
{
    std::vector<const EngineModule*> modules;
    for (const EngineModule* module : requested)
        collect(module, modules);
    // A stable sort keeps the prerequisite-first collection order within each layer.
    std::stable_sort(modules.begin(), modules.end(),
                     [](const EngineModule* a, const EngineModule* b) { return a->layer < b->layer; });
    try {
        for (const EngineModule* module : modules) {
            if (engineStartup_isRunning(*module))
                continue;
            // A module joins the lists only after its initialize returns, so a module that throws
            // is never finalized.
            module->initialize();
            runningModules().push_back(module);
            m_started.push_back(module);
        }
    } catch (...) {
        // What did start is finished again, as the object's end would have done.
        for (auto it = m_started.rbegin(); it != m_started.rend(); ++it)
            finish(*it);
        throw;
    }
}

EngineStartup::~EngineStartup()
{
    for (auto it = m_started.rbegin(); it != m_started.rend(); ++it)
        finish(*it);
}

QStringList EngineStartup::started() const
{
    QStringList names;
    for (const EngineModule* module : m_started)
        names << QString::fromLatin1(module->name);
    return names;
}

bool engineStartup_isRunning(const EngineModule& module)
{
    const std::vector<const EngineModule*>& running = runningModules();
    return std::find(running.begin(), running.end(), &module) != running.end();
}
