/*
 * Starts applet programs and lists the executables a folder offers. Relative paths are refused,
 * and a folder that fails the ownership test yields an empty list. The listing gives absolute
 * paths, the only kind the starter accepts, so its results can be passed on unchanged.
 */
#include "DBConfigManager/QVAppletLauncher.h"

#include "DBConfigManager/QVDBLog.h"
#include "Server/QVUtilities.h"
#include "platform/FileTrust.h"

#include <QDir>
#include <QFileInfo>

bool LaunchApplet(const QString& path)
{
    if (!path.startsWith(QLatin1Char('/')))
        return false;
    if (!StartApplicationAndWaitForIdle(path)) {
        qCWarning(lcConfigurationStore, "cannot start applet %s", qPrintable(path));
        return false;
    }
    qCDebug(lcConfigurationStore, "started applet %s", qPrintable(path));
    return true;
}

QStringList GetAppletsAtPath(const QString& folder)
{
    if (!platform::isTrustedFolder(folder))
        return {};
    QStringList applets;
    const QDir directory(folder);
    for (const QFileInfo& entry : directory.entryInfoList(QDir::Files | QDir::Executable, QDir::Name))
        applets.append(entry.absoluteFilePath());
    return applets;
}
