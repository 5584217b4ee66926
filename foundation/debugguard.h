#pragma once
// Entry and exit trace guard: a diagnostic trace that support switches on per user in the settings
// store (values under "SOFTWARE\SYLVAR"), without a special build. While the value "DebugExitGuard" is
// present, each guarded scope writes an "Entry" line when it begins and an "Exit" line when it ends,
// both with the same unique guard number, to a trace file per day and process:
//     <per-user folder>/DebugGuard_<mmdd>_<pid, at least 4 digits>.txt
// where the per-user folder is $XDG_RUNTIME_DIR, else <cache>/<program name>/ (made with mode 0700).
// The file is Windows-1252 with CR LF line ends and tab-separated fields; it starts with three header
// lines (Date/ComputerName/UserName/DecimalComma, their values, and
// LogTime/Module/GuardId/Type/Title/Info). Each line is appended under an exclusive lock.
//
// The switches are read once, by debugGuard_initialize (from foundation_initialize).

#include <QString>
#include <memory>

class TDebugGuard {
public:
    virtual ~TDebugGuard() = default;
    qint64 FGuardId = 0;
    QString FGuardType;
    QString FGuardTitle;
};

class TDebugExitGuard : public TDebugGuard {
public:
    // Writes the "Entry" line.
    explicit TDebugExitGuard(const QString& title);
    // Writes the "Exit" line.
    ~TDebugExitGuard() override;
    TDebugExitGuard(const TDebugExitGuard&) = delete;
    TDebugExitGuard& operator=(const TDebugExitGuard&) = delete;
};

// Held by the caller for exactly the scope to be traced; releasing the last reference writes "Exit".
using IDebugExitGuard = std::shared_ptr<TDebugExitGuard>;

// A new guard when the switch "DebugExitGuard" is on; otherwise guard is cleared and nothing is
// written.
void debugGuard_createExitGuard(const QString& title, IDebugExitGuard& guard);
[[nodiscard]] IDebugExitGuard debugGuard_createExitGuard(const QString& title);

// The presence of the four switch values (all false when the key cannot be opened).
void debugGuard_readSwitches(bool& time, bool& exit, bool& trace, bool& error);
QString debugGuard_getUserName();
QString debugGuard_getComputerName();
// One trace line (without line end): "mm.dd hh:nn:ss.zzz", module, id, type, title, info.
QString debugGuard_formatLine(const TDebugGuard& guard, const QString& info);
// The three header lines, each ended by CR LF.
QString debugGuard_formatHeader(const TDebugGuard& guard);
// Appends line to the trace file (the header first when the file is new); errors are ignored.
void debugGuard_appendLine(const TDebugGuard& guard, const QString& line);

// Whether exit guards are on, and the trace file of this process (empty while no switch is set).
bool debugGuard_exitGuardsOn();
QString debugGuard_traceFileName();

// Reads the switches and, when any is set, prepares the guard clock and the trace file name.
void debugGuard_initialize();
