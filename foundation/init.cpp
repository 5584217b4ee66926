/*
 * Starts and ends the foundation services in a fixed order. Initialization resets each service's
 * state in turn; finalization closes the log file before removing the temporary folder and freeing
 * the language object.
 */
#include "foundation/init.h"

#include "foundation/debugguard.h"
#include "foundation/debugmessages.h"
#include "foundation/filecachelocal.h"
#include "foundation/filefunc.h"
#include "foundation/frmlog.h"
#include "foundation/language.h"
#include "foundation/stringcoding.h"
#include "foundation/strings.h"
#include "foundation/windowsdialogs.h"
#include "foundation/windowsettings.h"

void foundation_initialize()
{
    strings_initialize();
    debugMessage_initialize();
    fileFunc_initialize();
    language_initialize();
    debugGuard_initialize();
    windowSettings_initialize();
    windowsDialogs_initialize();
    frmLog_initialize();
    stringCoding_initialize();
    fileCacheLocal_initialize();
}

void foundation_finalize()
{
    frmLog_finalize();
    windowSettings_finalize();
    fileFunc_removeTempFolder();
    language_finalize();
}
