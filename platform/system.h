#pragma once
// System services of the operating system: the process environment, who and where we run, the
// program's own path, the temporary folder, starting other programs, the memory in use, and the hooks
// through which the user interface (installed later, above this layer) lets events run and shows the
// busy cursor. Nothing here depends on Qt Widgets.

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <cstddef>
#include <functional>

class QObject;

// ---- environment ----------------------------------------------------------------------------------
// The value of the variable with exactly this name; found tells whether it exists at all.
QString platform_getEnvironmentVariable(const QString& name, bool* found = nullptr);
// Sets (or, with unset, removes) a process environment variable. False on an invalid name.
bool platform_setEnvironmentVariable(const QString& name, const QString& value);
bool platform_unsetEnvironmentVariable(const QString& name);
// The names of all variables of the process environment.
QStringList platform_environmentNames();

// ---- user, host, process --------------------------------------------------------------------------
// The login name of the effective user (from the user database, else $USER); empty when neither
// gives one.
QString platform_userName();
// The host name of this machine; empty when it cannot be read.
QString platform_hostName();
qint64 platform_processId();
// The home folder of the effective user.
QString platform_homeFolder();

// ---- program --------------------------------------------------------------------------------------
// Full path of the running program (from /proc/self/exe).
QString platform_programPath();
// Folder of the running program, without a trailing "/".
QString platform_programFolder();
// File name of the running program without folder and without extension.
QString platform_programBaseName();

// ---- folders --------------------------------------------------------------------------------------
// The system temporary folder ($TMPDIR when absolute, else /tmp), with a trailing "/".
QString platform_tempBase();
// The user's configuration folder ($XDG_CONFIG_HOME when absolute, else ~/.config), no trailing "/".
QString platform_configFolder();
// The user's cache folder ($XDG_CACHE_HOME when absolute, else ~/.cache), no trailing "/".
QString platform_cacheFolder();
// The user's private runtime folder ($XDG_RUNTIME_DIR) when it is an absolute folder owned by the
// user and closed to others; empty otherwise.
QString platform_runtimeFolder();

// Creates the last segment of path as a folder with mode 0700 that nobody else can have prepared: the
// parent must exist; the folder must not. Returns 0 on success, else the errno of the failure
// (EEXIST when the name is taken).
int platform_makePrivateFolder(const QString& path);
// True when path is a real folder (not a symbolic link) owned by the effective user and not open to
// group or others.
bool platform_isPrivateFolder(const QString& path);

// ---- memory ---------------------------------------------------------------------------------------
// Bytes currently allocated by the process's memory manager.
qint64 platform_usedMemory();
// Asks for huge pages for the whole 2 MiB pages of a block of memory that is about to be filled (a
// large file's bytes, the arrays of a large drawing): fewer page faults and TLB misses where the
// system offers them; nothing otherwise.
void platform_adviseHugePages(const void* data, size_t bytes);

// ---- locale ---------------------------------------------------------------------------------------
// The two-letter language code of the user's locale ("de" for de_CH), lower case; empty when the
// locale names no language.
QString platform_localeLanguageCode();

// ---- starting programs ----------------------------------------------------------------------------
struct PlatformProgramResult {
    bool started = false;
    bool finished = false; // known to have ended (only when waited for)
    int exitCode = -1;
    QString errorText;     // why it could not be started
};

// Starts program with the argument list (no shell is involved) in workingFolder (empty: the current
// folder), in a process group of its own, with standard input from the null device.
//   wait false: the program runs on its own; the call returns at once.
//   wait true, keepResponsive false: blocks until the program ends.
//   wait true, keepResponsive true: waits for the end in short sleeps, letting pending events run
//     (platform_processMessages) between them, so timers and repaints go on meanwhile.
// onStarted (when given) runs once the program has started, before the wait.
PlatformProgramResult platform_runProgram(const QString& program, const QStringList& arguments,
                                          const QString& workingFolder, bool wait, bool keepResponsive,
                                          const std::function<void()>& onStarted = {});

// ---- hooks of the user interface ------------------------------------------------------------------
using PlatformMessagePump = void (*)();
// Installs the function that lets the application handle its pending events; nullptr restores the
// default (QCoreApplication::processEvents when an application object exists, else nothing).
void platform_setMessagePump(PlatformMessagePump pump);
void platform_processMessages();
// How many calls of platform_processMessages are running now (0 outside them): work that an event
// starts while a long task lets the events run sees a depth above the one the task began at.
int platform_messagePumpDepth();

// Busy cursor: begin shows the hourglass, end restores the previous cursor. Without hooks nothing
// happens.
void platform_setBusyCursorHooks(void (*begin)(), void (*end)());
void platform_beginBusyCursor();
void platform_endBusyCursor();

// Shows the busy cursor for the life of the object.
class PlatformBusyCursor {
public:
    PlatformBusyCursor() { platform_beginBusyCursor(); }
    ~PlatformBusyCursor() { platform_endBusyCursor(); }
    PlatformBusyCursor(const PlatformBusyCursor&) = delete;
    PlatformBusyCursor& operator=(const PlatformBusyCursor&) = delete;
};

// Window services of the user interface. A window is passed as an opaque pointer (the UI's own
// window object). Every hook may be left empty; the callers then do nothing (or report false).
struct PlatformWindowHooks {
    // Restores a minimised window, raises and activates it; true when it is the active window now.
    bool (*forceForeground)(void* window) = nullptr;
    // Gives the input focus to the application window that is window, if it is one of ours.
    void (*focusWindow)(void* window) = nullptr;
    // Minimises the application and hides its main window.
    void (*hideMainWindow)() = nullptr;
    // Shows the main window again, restores the application and activates the main window.
    void (*showMainWindow)() = nullptr;
    // The window that has the input focus now (nullptr: none of ours).
    void* (*activeWindow)() = nullptr;
    // The application's top-level windows (as QObject pointers).
    QList<QObject*> (*topLevelWindows)() = nullptr;
};
void platform_setWindowHooks(const PlatformWindowHooks& hooks);
const PlatformWindowHooks& platform_windowHooks();
