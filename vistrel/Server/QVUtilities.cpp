/*
 * Thin helpers over the platform layer and Qt that find folders, start programs, look up texts and
 * answer fixed questions. They keep no state here, so they can be called in any order. Only the
 * program start has several steps: it resolves the name, then picks the arguments from the
 * resolved path.
 */
#include "Server/QVUtilities.h"

#include "platform/FileTrust.h"
#include "platform/Places.h"
#include "platform/StringTable.h"

#include <QDir>
#include <QFileInfo>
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
    // A name with a slash is used as it stands; a bare one becomes the path found in PATH, or
    // empty if there is none, which makes the result false.
    if (!program.contains(QLatin1Char('/')))
        program = QStandardPaths::findExecutable(program);
    // Applets start behind what the user is doing: the profiler, which the
    // profile selector has Vistrel start, must not come forward when it runs.
    return !program.isEmpty()
        && platform::startTrustedExecutable(program, platform::StartMode::Background, StartArgumentsFor(program));
}

QStringList StartArgumentsFor(const QString& program)
{
    if (QFileInfo(program).fileName() == QLatin1String("HalvexZentrik"))
        return {QStringLiteral("--login-item")};
    return {};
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
