/*
 * Turns script log requests into posted notifications.
 */
#include "Scripting/LuaOutput.h"

#include "Model/Interface/NotificationIds.h"

#include <vector>

void CLuaOutput::Clear()
{
    PostNotification(NOTIFY_SCRIPT_LOG_CLEAR, nullptr, 0);
}

void CLuaOutput::Output(const QString& text)
{
    std::vector<char16_t> units(text.utf16(), text.utf16() + text.size());
    // The zero unit counts in the posted size, so "ab" posts 6 bytes.
    units.push_back(0);
    PostNotification(NOTIFY_SCRIPT_LOG_OUTPUT, units.data(),
                     static_cast<std::uint32_t>(units.size() * sizeof(char16_t)));
}
