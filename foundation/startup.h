#pragma once
// The start-up of the engine's modules: one object that sets the module state of the modules a program
// needs to its values "at start", lowest layer first, and finishes them in reverse order when it ends.
// main (and each test binary, benchmark and tool) makes one before anything else runs.
//
//     int main(int argc, char** argv)
//     {
//         const EngineStartup engine(interlis_module, database_module);
//         ...
//     }
//
// Every module describes itself in its own init header (foundation_module in foundation/init.h,
// database_module in database/init.h, ...): its layer, its start and end routines and the modules it
// builds on. A caller names the modules it uses; the ones they build on start with them. So a program
// links only the modules it names, and the order is the same in every program, test, benchmark and
// tool.
//
// The descriptions are constants; nothing runs before main. Which modules run is kept for the whole
// process, so that an object made later (the window layer once the application object exists, a fuzz
// target that needs more than the shared start-up) starts only what does not run yet, and finishes
// only what it started itself.

#include <QStringList>
#include <array>
#include <vector>

struct EngineModule {
    const char* name;
    // Start-up order, lowest first: foundation 10, geodata 20, xml 30, interlis 40, database 50,
    // importengine 55, mapview 60, mapwidget 70, widgets 80 (the window layer last: it wants the
    // application object).
    // The modules a module builds on lie on lower layers.
    int layer;
    void (*initialize)();
    // Null when the module has nothing to free.
    void (*finalize)();
    // The modules this one builds on (unused entries null).
    std::array<const EngineModule*, 3> prerequisites;
};

class EngineStartup {
public:
    // Starts the modules and the ones they build on that do not run yet, lowest layer first.
    template <typename... More>
    explicit EngineStartup(const EngineModule& first, const More&... more)
        : EngineStartup(std::vector<const EngineModule*>{&first, &more...})
    {
    }
    // Finishes the modules this object started, in reverse order.
    ~EngineStartup();
    EngineStartup(const EngineStartup&) = delete;
    EngineStartup& operator=(const EngineStartup&) = delete;

    // Names of the modules this object started, in the order they started.
    QStringList started() const;

private:
    explicit EngineStartup(std::vector<const EngineModule*> requested);

    std::vector<const EngineModule*> m_started;
};

// True while an EngineStartup object runs the module.
bool engineStartup_isRunning(const EngineModule& module);
