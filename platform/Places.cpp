/*
 * Works out where the suite keeps its per-user and installed files, reading the environment afresh
 * on each call. Per-user folders come from the XDG variables or the home folder and are created on
 * the way; installed ones come from an override variable or from the position of the running
 * executable. The folder for short-lived files must also pass an ownership and mode check, and
 * falls back step by step until one does.
 */
#include "platform/Places.h"

#include <QDir>
#include <QFileInfo>

#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace platform::Places {

namespace {

QString environmentFolder(const char* variable)
{
    const QByteArray value = qgetenv(variable);
    // The XDG rules ignore relative paths.
    if (value.isEmpty() || !value.startsWith('/'))
        return {};
    return QFile::decodeName(value);
}

QString homeFolder()
{
    const QString home = environmentFolder("HOME");
    return home.isEmpty() ? QDir::homePath() : home;
}

// The path is returned even when mkpath fails, so a caller learns of the failure only when it uses
// the folder.
QString made(const QString& folder)
{
    QDir().mkpath(folder);
    return folder;
}

QString installedFolder(const char* variable, const QString& relativeToBin)
{
    const QString moved = environmentFolder(variable);
    if (!moved.isEmpty())
        return moved;
    // For /opt/x/bin/tool and "share/s" the joined /opt/x/bin/../share/s is cleaned to
    // /opt/x/share/s.
    return QDir::cleanPath(executableFolder() + "/../" + relativeToBin);
}

bool isPrivateFolder(const QString& folder)
{
    // lstat does not follow a symbolic link, so a link fails S_ISDIR even when it leads to a good
    // folder. Mode 0700 passes the mask; 0750 leaves 050 and fails.
    struct stat info {};
    return ::lstat(QFile::encodeName(folder).constData(), &info) == 0 && S_ISDIR(info.st_mode)
        && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

} // namespace

QString preferencesFolder()
{
    const QString folder = environmentFolder("XDG_CONFIG_HOME");
    return made(folder.isEmpty() ? homeFolder() + "/.config" : folder);
}

QString applicationSupportFolder()
{
    QString folder = environmentFolder("XDG_DATA_HOME");
    if (folder.isEmpty())
        folder = homeFolder() + "/.local/share";
    return made(folder + "/" SUITE_NAME);
}

QString temporaryItemsFolder()
{
    const QString runtime = environmentFolder("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && isPrivateFolder(runtime))
        return runtime;
    QString temporary = environmentFolder("TMPDIR");
    if (temporary.isEmpty())
        temporary = QStringLiteral("/tmp");
    // The result of mkdir is not needed: the folder usually exists already, and isPrivateFolder
    // judges whatever stands there.
    const QString shared = QStringLiteral("%1/" SUITE_NAME "-%2").arg(temporary).arg(::getuid());
    ::mkdir(QFile::encodeName(shared).constData(), 0700);
    if (isPrivateFolder(shared))
        return shared;
    // Someone else holds that name. Every process of the user must still
    // find the same folder (Vistrel and its applets meet there), so the
    // fallback is one fixed private folder in the home folder.
    const QString fallback = homeFolder() + "/.cache/" SUITE_NAME "/runtime";
    const QByteArray path = QFile::encodeName(fallback);
    // Only the parents are made here, so that the last folder is created with mode 0700 from the
    // start.
    QDir().mkpath(QFileInfo(fallback).absolutePath());
    ::mkdir(path.constData(), 0700);
    struct stat info {};
    // chmod follows links, so the folder must first prove to be a real one of this user.
    if (::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid())
        ::chmod(path.constData(), 0700);
    return isPrivateFolder(fallback) ? fallback : QString();
}

QString installedDataFolder()
{
    return installedFolder("SUITE_DATA_DIR", "share/" SUITE_NAME);
}

QString programDataFolder(const QString& program)
{
    return installedDataFolder() + "/" + program;
}

QString pluginFolder()
{
    return installedFolder("SUITE_PLUGIN_DIR", "lib/" SUITE_NAME "/LCDDevices");
}

QString appletFolder()
{
    return installedFolder("SUITE_APPLET_DIR", "lib/" SUITE_NAME "/Applets");
}

QString programFolder()
{
    return installedFolder("SUITE_PROGRAM_DIR", "bin");
}

QString executablePath(long long pid)
{
    if (pid < 0)
        return {};
    const QString link = pid == 0 ? QStringLiteral("/proc/self/exe") : QStringLiteral("/proc/%1/exe").arg(pid);
    QString path = QFile::symLinkTarget(link);
    static const QString deleted = QStringLiteral(" (deleted)");
    // A program whose file name really ends in " (deleted)" still exists under it and keeps its
    // full name.
    if (path.endsWith(deleted) && !QFileInfo::exists(path))
        path.chop(deleted.size());
    return path;
}

QString executableFolder()
{
    return QFileInfo(executablePath()).absolutePath();
}

} // namespace platform::Places
