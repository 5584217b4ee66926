#include "foundation/init.h"

#include "foundation/debugmessages.h"
#include "foundation/strings.h"

void foundation_initialize()
{
    strings_initialize();
    debugMessage_initialize();
}
