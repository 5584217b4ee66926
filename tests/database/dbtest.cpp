/*
 * Collects user messages in one file-wide list while a recorder lives: construction clears the
 * list and installs the callback, and destruction uninstalls it, then clears.
 */
#include "dbtest.h"

#include "foundation/debugmessages.h"

namespace {
// Shared by every recorder, so two alive at once see the same messages.
QStringList g_messages;
void recordMessage(const QString& text)
{
    g_messages << text;
}
} // namespace

UserMessageRecorder::UserMessageRecorder()
{
    g_messages.clear();
    debugMessage_setUserMessageCallback(&recordMessage);
}

UserMessageRecorder::~UserMessageRecorder()
{
    debugMessage_setUserMessageCallback(nullptr);
    g_messages.clear();
}

QStringList UserMessageRecorder::messages() const
{
    return g_messages;
}
