#include "platform/FileTrust.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcFileTrust, "suite.platform.trust", QtInfoMsg)

namespace platform {

namespace {

enum class Kind { Folder, RegularFile, Executable };

bool isKind(const struct stat& info, Kind kind)
{
    switch (kind) {
    case Kind::Folder:
        return S_ISDIR(info.st_mode);
    case Kind::RegularFile:
        return S_ISREG(info.st_mode);
    case Kind::Executable:
        return S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR) != 0;
    }
    return false;
}

bool ownerAndModePass(const struct stat& info, const QString& path)
{
    if (isTrustedOwnerAndMode(info.st_uid, info.st_mode))
        return true;
    qCWarning(lcFileTrust, "refusing %s: owned by another user or writable by others", qPrintable(path));
    return false;
}

bool passes(const QString& path, Kind kind)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return isKind(info, kind) && ownerAndModePass(info, path);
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

bool isTrustedDescriptor(int descriptor, TrustedKind kind, const QString& path)
{
    struct stat info {};
    if (::fstat(descriptor, &info) != 0)
        return false;
    const bool folder = kind == TrustedKind::Folder;
    if (!isKind(info, folder ? Kind::Folder : Kind::RegularFile)) {
        qCWarning(lcFileTrust, "refusing %s: not a %s", qPrintable(path), folder ? "folder" : "regular file");
        return false;
    }
    return ownerAndModePass(info, path);
}

bool areFoldersAboveTrusted(int folderDescriptor, const QString& path)
{
    struct stat child {};
    if (::fstat(folderDescriptor, &child) != 0)
        return false;
    int current = ::dup(folderDescriptor);
    while (current >= 0) {
        const int parent = ::openat(current, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(current);
        struct stat info {};
        if (parent < 0 || ::fstat(parent, &info) != 0) {
            if (parent >= 0)
                ::close(parent);
            return false;
        }
        if (info.st_dev == child.st_dev && info.st_ino == child.st_ino) {
            ::close(parent); // "/" is its own parent
            return true;
        }
        const bool owner = info.st_uid == 0 || info.st_uid == ::geteuid();
        const bool othersMayWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        if (!owner || (othersMayWrite && (info.st_mode & S_ISVTX) == 0)) {
            qCWarning(lcFileTrust, "refusing %s: a folder above it belongs to another user or others may write to it",
                      qPrintable(path));
            ::close(parent);
            return false;
        }
        child = info;
        current = parent;
    }
    return false;
}

} // namespace platform
