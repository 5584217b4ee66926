#pragma once
// Services of the desktop session: letting pending events run, who and where we are, bringing a window
// to the front, starting another program, and the memory in use. Window operations go through the
// hooks the user interface installs (platform/system.h); without them they do nothing.

#include <QString>
#include <stdexcept>

// An operating-system call failed; code is its errno.
class EOSError : public std::runtime_error {
public:
    EOSError(const QString& message, int code)
        : std::runtime_error(message.toStdString()), m_message(message), m_code(code) {}
    const QString& message() const { return m_message; }
    int code() const { return m_code; }

private:
    QString m_message;
    int m_code;
};

// Lets the application handle all pending events (every call, whatever force says). Event handlers
// may run inside: callers must expect re-entry.
void windowsFunc_processMessages(bool force = false);

// The login name of the user. Raises EOSError when it cannot be read.
QString windowsFunc_getUserName();
// The computer name: the environment variable COMPUTERNAME, else the host name. With asIdentifier,
// ä ö ü Ä Ö Ü become ae oe ue Ae Oe Ue and every other character but A-Z, a-z, 0-9 and "-" becomes "_".
QString windowsFunc_getComputerName(bool asIdentifier);
// The identifier form of a computer name, as above.
QString windowsFunc_computerNameIdentifier(const QString& name);

// Restores, raises and activates the window (best effort: the window manager may refuse); true when
// it is the active window afterwards.
bool windowsFunc_forceForegroundWindow(void* window);
// Gives the input focus to the application window window.
void windowsFunc_focusFormByHandle(void* window);
void windowsFunc_hideMainWindow();
void windowsFunc_showMainWindow();

// Starts the program exePath ("\" accepted; surrounding double quotes removed) with parameters split
// into arguments as a command line is (blanks separate, double quotes group; no shell is involved), in
// the program's own folder. The busy cursor shows meanwhile.
//   wait and keepResponsive: the main window is hidden, events keep being handled until the program
//     ends, then the main window is shown again and the window that was active is brought back;
//   wait alone: blocks until the program ends;
//   neither: returns at once.
// hidden has no meaning here (programs open no console window). When the program cannot be started,
// the user is told "Error: The application "<path>" could not execute." and false is returned.
bool windowsFunc_runProgram(const QString& exePath, const QString& parameters, bool wait, bool keepResponsive,
                            bool hidden);

// Bytes currently allocated by the process's memory manager.
qint64 windowsFunc_getUsedMemory();
