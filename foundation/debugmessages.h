#pragma once
// The one channel through which every module reports what it does (trace messages: a module word,
// a level and a text) and how far a long task has come (progress). Nothing is shown or stored here:
// messages and progress go to two process-wide callbacks, and are dropped while none is installed.
//
// Callbacks must not throw: they run inside engine code and, in the program, next to the Qt event loop.

#include <QString>
#include <memory>

#include "foundation/datetime.h"
#include "foundation/stringlist.h"

using TDebugMessageProc = void (*)(const QString& moduleName, int msgLevel, const QString& msgStr);
using TProgressProc = void (*)(int percent, const QString& text);
// Shows a message to the user and returns when the user has closed it.
using TUserMessageProc = void (*)(const QString& msgStr);

// A scope guard: writes an entry message, indents every message written while it lives and adds the
// time spent in the scope to the statistics. Keep it in a local (or a field, which keeps the
// indentation up until the field is released).
class TDebugFuncGuard {
public:
    TDebugFuncGuard(const QString& moduleName, int msgLevel, const QString& msgStr);
    ~TDebugFuncGuard();
    TDebugFuncGuard(const TDebugFuncGuard&) = delete;
    TDebugFuncGuard& operator=(const TDebugFuncGuard&) = delete;

    QString funcModuleName;
    int funcMsgLevel;
    QString funcMsgStr;
    TDateTime dtStartTime;

private:
    qint64 m_startMs;
};

using IDebugFuncGuard = std::shared_ptr<TDebugFuncGuard>;

void debugMessage_write(const QString& moduleName, int msgLevel, const QString& msgStr);
void debugMessage_writeError(const QString& moduleName, const QString& msgStr);
void debugMessage_showUserMessage(const QString& msgStr);

// Releases what guard holds, then creates a new guard into it.
void debugMessage_createFuncGuard(const QString& moduleName, int msgLevel, const QString& msgStr,
                                  IDebugFuncGuard& guard);
[[nodiscard]] IDebugFuncGuard debugMessage_createFuncGuard(const QString& moduleName, int msgLevel,
                                                           const QString& msgStr);

void debugMessage_setMessageCallback(TDebugMessageProc callback);
void debugMessage_setProgressCallback(TProgressProc callback);
void debugMessage_setUserMessageCallback(TUserMessageProc callback);
TDebugMessageProc debugMessage_messageCallback();
TProgressProc debugMessage_progressCallback();

void debugMessage_setProgressMax(int max);
void debugMessage_setProgressPosition(int position);
void debugMessage_setProgressText(const QString& text);
int debugMessage_progressMax();
int debugMessage_progressPosition();
QString debugMessage_progressText();

void debugMessage_markTime();
TDateTime debugMessage_markedTime();

void debugMessage_addFuncStatistics(const QString& name, qint64 ms);
// The per-function statistics: entries "<module>.<function>.use" and ".time".
TStringList debugMessage_statistics();

int debugMessage_nestingDepth();
int debugMessage_nestedMessageCount();
int debugMessage_messageLimit();
void debugMessage_setMessageLimit(int limit);

// Developer mode: extra controls and trace lines for the product's developers; off unless configured.
bool debugMessage_isDeveloperMode();
inline bool debugMessage_isDeveloperMachine() { return debugMessage_isDeveloperMode(); }
void debugMessage_setDeveloperMode(bool on);

// Whole percentage of position of max, rounded to the nearest with halves to even; 0 when max < 1.
int debugMessage_percent(qint64 position, qint64 max);

// Module state at start (called from foundation_initialize).
void debugMessage_initialize();
