#include "platform/FileTrust.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcFileTrust, "suite.platform.trust", QtInfoMsg)

namespace platform {

namespace {

enum class Kind { Folder, Executable };

bool passes(const QString& path, Kind kind)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    const bool rightKind = kind == Kind::Folder ? S_ISDIR(info.st_mode)
                                                : S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR) != 0;
    if (!rightKind)
        return false;
    if (!isTrustedOwnerAndMode(info.st_uid, info.st_mode)) {
        qCWarning(lcFileTrust, "refusing %s: owned by another user or writable by others", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

bool isTrustedOwnerAndMode(unsigned ownerID, unsigned mode)
{
    const bool owner = ownerID == 0 || ownerID == ::geteuid();
    return owner && (mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool isTrustedFolder(const QString& path)
{
    return passes(path, Kind::Folder);
}

bool isTrustedExecutable(const QString& path)
{
    if (!path.startsWith(QLatin1Char('/')))
        return false;
    const QString target = QFileInfo(path).canonicalFilePath();
    if (target.isEmpty())
        return false;
    return passes(QFileInfo(path).absolutePath(), Kind::Folder) && passes(QFileInfo(target).absolutePath(), Kind::Folder)
        && passes(target, Kind::Executable);
}

} // namespace platform
