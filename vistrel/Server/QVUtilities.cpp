#include "Server/QVUtilities.h"

#include "platform/FileTrust.h"
#include "platform/Places.h"
#include "platform/StringTable.h"

#include <QDir>
#include <QStandardPaths>

QString GetBundleResourcePath()
{
    return platform::Places::programDataFolder(QStringLiteral("Vistrel"));
}

QString GetCurretDirectory()
{
    return QDir::cleanPath(platform::Places::executableFolder());
}

bool StartApplicationAndWaitForIdle(const QString& application, int)
{
    QString program = application;
    if (!program.contains(QLatin1Char('/')))
        program = QStandardPaths::findExecutable(program);
    return !program.isEmpty() && platform::startTrustedExecutable(program);
}

QString LoadCFLocalizedString(const QString& key)
{
    return platform::localizedString(key, key);
}

bool IsJapanese()
{
    return false;
}

bool IsColorDevice(const QString& deviceName)
{
    return deviceName == QLatin1String("Quorvant VireoGneiss") || deviceName == QLatin1String("Color Facsimor");
}

void Error(const QString& what, int result)
{
    qWarning("Vistrel: %s (%d)", qPrintable(what), result);
}
