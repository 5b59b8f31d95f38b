/*
 * Looks up main-table texts by number.
 */
#include "Utilities/LocalizedString.h"

#include "platform/StringTable.h"

void LoadLocalizedString(std::uint32_t id, IQVD_String& out)
{
    const QString key = QString::number(id);
    // Without an entry, id 57 yields "57".
    out.assign(platform::StringTable::mainTable().lookup(key, key));
}
