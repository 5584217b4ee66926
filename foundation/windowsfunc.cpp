/*
 * Wraps desktop-session services around the platform layer: event processing, user and computer
 * names, window activation through the installed window hooks, starting other programs, and memory
 * use. Every window function first checks its hook and does nothing, or returns false, when the
 * hook is absent. windowsFunc_runProgram ties these together: it cleans up the program path,
 * starts the program through the platform, and in the wait-and-keepResponsive case hides the main
 * window and later shows it again and restores the previously active window.
 */
#include "foundation/windowsfunc.h"

#include "foundation/debugmessages.h"
#include "foundation/filefunc.h"
#include "foundation/strings.h"
#include "platform/system.h"

#include <QProcess>

#include <cerrno>

void windowsFunc_processMessages(bool /*force*/) { platform_processMessages(); }

QString windowsFunc_getUserName()
{
    const QString name = platform_userName();
    if (name.isEmpty()) {
        // When errno is 0, ENOENT is reported so the error always carries a non-zero code.
        const int code = errno ? errno : ENOENT;
        throw EOSError(QStringLiteral("The user name cannot be read (error %1).").arg(code), code);
    }
    return name;
}

QString windowsFunc_computerNameIdentifier(const QString& name)
{
    QString text;
    text.reserve(name.size() + 4);
    for (QChar c : name) {
        switch (c.unicode()) {
        // Each umlaut becomes two letters before the special-character replacement, so it is not
        // lost. Example: "Büro 1" becomes "Buero 1" and is then passed to
        // strings_replaceSpecialChars.
        case u'ä': text += QStringLiteral("ae"); break;
        case u'ö': text += QStringLiteral("oe"); break;
        case u'ü': text += QStringLiteral("ue"); break;
        case u'Ä': text += QStringLiteral("Ae"); break;
        case u'Ö': text += QStringLiteral("Oe"); break;
        case u'Ü': text += QStringLiteral("Ue"); break;
        default: text += c;
        }
    }
    return strings_replaceSpecialChars(text, u"-");
}

QString windowsFunc_getComputerName(bool asIdentifier)
{
    QString name = strings_getEnvironmentVariable(u"COMPUTERNAME");
    if (name.isEmpty()) name = platform_hostName();
    return asIdentifier ? windowsFunc_computerNameIdentifier(name) : name;
}

bool windowsFunc_forceForegroundWindow(void* window)
{
    const PlatformWindowHooks& hooks = platform_windowHooks();
    if (!window || !hooks.forceForeground) return false;
    return hooks.forceForeground(window);
}

void windowsFunc_focusFormByHandle(void* window)
{
    const PlatformWindowHooks& hooks = platform_windowHooks();
    if (window && hooks.focusWindow) hooks.focusWindow(window);
}

void windowsFunc_hideMainWindow()
{
    const PlatformWindowHooks& hooks = platform_windowHooks();
    if (hooks.hideMainWindow) hooks.hideMainWindow();
}

void windowsFunc_showMainWindow()
{
    const PlatformWindowHooks& hooks = platform_windowHooks();
    if (hooks.showMainWindow) hooks.showMainWindow();
}

bool windowsFunc_runProgram(const QString& exePath, const QString& parameters, bool wait, bool keepResponsive,
                            bool /*hidden*/)
{
    // Held for the whole call, including any wait for the program to end.
    PlatformBusyCursor busy;
    QString exe = exePath.trimmed();
    // Quotes on both ends are stripped; an unmatched leading quote alone is removed. Example:
    // "\"C:\\Tools\\x.exe\"" gives C:\Tools\x.exe.
    if (exe.size() >= 2 && exe.startsWith(u'"') && exe.endsWith(u'"')) exe = exe.mid(1, exe.size() - 2);
    else if (exe.startsWith(u'"')) exe.remove(0, 1);
    // Only path-like names are normalised and looked up; when no existing file is found, the
    // normalised path is kept. A bare name leaves folder empty.
    if (exe.contains(u'/') || exe.contains(u'\\')) {
        fileFunc_normalizePath(exe);
        const QString found = fileFunc_findExistingFile(exe);
        if (!found.isEmpty()) exe = found;
    }
    const QString folder = fileFunc_extractFileDir(exe);
    const QStringList arguments = QProcess::splitCommand(parameters);

    const bool hideWhileWaiting = wait && keepResponsive;
    void* previousActive = nullptr;
    if (hideWhileWaiting) {
        const PlatformWindowHooks& hooks = platform_windowHooks();
        // The active window is captured before the program starts, so it can be given back
        // afterwards.
        if (hooks.activeWindow) previousActive = hooks.activeWindow();
    }
    bool hidden = false;
    PlatformProgramResult result;
    try {
        // The main window goes once the program runs, and comes back when it has ended.
        result = platform_runProgram(exe, arguments, folder, wait, keepResponsive, [&] {
            if (!hideWhileWaiting) return;
            try {
                windowsFunc_hideMainWindow();
                // hidden is set only after hiding succeeded, so the main window is shown again
                // only if it was actually hidden.
                hidden = true;
            } catch (...) {
            }
        });
    } catch (...) {
    }
    if (hidden) {
        try {
            windowsFunc_showMainWindow();
            if (previousActive) windowsFunc_forceForegroundWindow(previousActive);
        } catch (...) {
        }
    }
    if (!result.started) {
        debugMessage_showUserMessage(QStringLiteral("Error: The application \"%1\" could not execute.").arg(exe));
        return false;
    }
    return true;
}

qint64 windowsFunc_getUsedMemory() { return platform_usedMemory(); }
