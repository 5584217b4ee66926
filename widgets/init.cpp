/*
 * Wires the window layer into the foundation hooks. Function-local static dialog and desktop
 * objects are installed on initialize; finalize removes the log window first, then clears each
 * hook.
 */
#include "widgets/init.h"

#include "foundation/debugmessages.h"
#include "foundation/windowsdialogs.h"
#include "foundation/windowsettings.h"
#include "widgets/dialogs.h"
#include "widgets/frmlogwindow.h"
#include "widgets/windowplacement.h"

namespace {

QtDialogService& dialogService()
{
    static QtDialogService s;
    return s;
}

QtDesktopInfo& desktopInfo()
{
    static QtDesktopInfo d;
    return d;
}

void showUserMessage(const QString& msgStr) { windowsDialogs_showMessage(msgStr); }

} // namespace

void widgets_initialize()
{
    windowsDialogs_setService(&dialogService());
    windowSettings_setDesktopInfo(&desktopInfo());
    debugMessage_setUserMessageCallback(&showUserMessage);
}

void widgets_finalize()
{
    frmLog_destroyWindow();
    windowSettings_setMainWindow(nullptr);
    // A hook is cleared only while it still points at this module's object, so a service that
    // other code installed later stays in place.
    if (windowsDialogs_service() == &dialogService()) windowsDialogs_setService(nullptr);
    if (&windowSettings_desktopInfo() == &desktopInfo()) windowSettings_setDesktopInfo(nullptr);
    debugMessage_setUserMessageCallback(nullptr);
}
