/*
 * Forwards text lookups to the main string table and picture requests to the Tubeglance applet's
 * own pictures.
 */
#include "Tubeglance/TubeglanceResources.h"

#include "AppletEnvironment.h"

#include "platform/StringTable.h"

QString TubeglanceText(const char* key)
{
    return platform::StringTable::mainTable().lookup(QLatin1String(key), QString());
}

QImage TubeglancePicture(const QString& name)
{
    return applet::AppletPicture(QStringLiteral("Tubeglance"), name);
}
