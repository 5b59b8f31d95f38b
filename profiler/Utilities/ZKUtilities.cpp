/*
 * Loads the help-link table once, when the shared object is first asked for, and keeps it for the
 * life of the process. Later changes to the file are not seen.
 */
#include "Utilities/ZKUtilities.h"

#include "Utilities/ProfilerIdentity.h"

#include "platform/Places.h"
#include "platform/PropertyList.h"

#include <QFileInfo>
#include <QtDebug>

ZKUtilities& ZKUtilities::sharedUtilities()
{
    static ZKUtilities utilities;
    return utilities;
}

ZKUtilities::ZKUtilities()
    : m_HelpFiles(loadHelpLinks(platform::Places::programDataFolder(kProfilerProgramName) + "/HelpLinks.plist"))
{
}

QVariantMap ZKUtilities::loadHelpLinks(const QString& path)
{
    if (!QFileInfo::exists(path))
        return {};
    platform::PropertyListError error;
    const auto links = platform::PropertyList::readFile(path, &error);
    // The file may parse well and still hold a list or a string at its top, so the type is tested
    // too.
    if (!links || links->typeId() != QMetaType::QVariantMap) {
        qWarning().noquote() << "Help links" << path << "not read:"
                             << (links ? QStringLiteral("not a dictionary") : error.toString());
        return {};
    }
    return links->toMap();
}
