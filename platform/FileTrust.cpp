/*
 * Judges files and folders by owner and permission bits, and starts executables that pass. Path
 * checks follow the name as it stands at that moment, while descriptor checks look at what is
 * already open, so their answer holds for the object used afterwards. Starting a program resolves
 * its links, opens the folder and then the file inside it, tests both along with the folders up to
 * /, and executes through the descriptor that was tested. One owner and mode rule serves all of
 * these except the folders higher up, where the sticky bit excuses write access for others.
 */
#include "platform/FileTrust.h"

#include "platform/DetachedStart.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

Q_LOGGING_CATEGORY(lcFileTrust, "suite.platform.trust", QtInfoMsg)

namespace platform {

namespace {

enum class Kind { Folder, RegularFile, Executable };

// Executable asks for the owner's execute bit on top of a regular file: mode 0755 qualifies, while
// 0655 is only a regular file even though the group may run it.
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
    // stat follows symbolic links, so a link is judged by its target. A path that cannot be
    // examined fails without a log line, unlike one with a wrong owner or mode.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return isKind(info, kind) && ownerAndModePass(info, path);
}

} // namespace

bool isTrustedOwnerAndMode(unsigned ownerID, unsigned mode)
{
    // Group write access is refused as firmly as write access for all: 0755 & 0022 is 0 and
    // passes, 0775 & 0022 leaves 0020 and fails, even on root's files.
    const bool owner = ownerID == 0 || ownerID == ::geteuid();
    return owner && (mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool isTrustedFolder(const QString& path)
{
    return passes(path, Kind::Folder);
}

namespace {

// An O_PATH descriptor of the executable at `path` once it and every folder
// above it have passed, or -1. What is checked is what the descriptor names:
// a folder swapped in on the way is itself checked, up to /.
int openTrustedExecutable(const QString& path)
{
    if (!path.startsWith(QLatin1Char('/')))
        return -1;
    const QFileInfo named(path);
    // The canonical path is empty when the file is missing or a link dangles. The folder named by
    // `path` is tested besides the target's own, since whoever may write there could point the
    // link elsewhere.
    const QFileInfo target(named.canonicalFilePath());
    if (target.filePath().isEmpty() || !passes(named.absolutePath(), Kind::Folder))
        return -1;
    // O_PATH needs no read permission on the folder, and with O_DIRECTORY and O_NOFOLLOW a link
    // put in its place after the resolving makes the open fail.
    const int folder =
        ::open(QFile::encodeName(target.absolutePath()).constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return -1;
    int file = -1;
    if (isTrustedDescriptor(folder, TrustedKind::Folder, path) && areFoldersAboveTrusted(folder, path)) {
        // With O_PATH and O_NOFOLLOW a link is opened as itself instead of failing; the fstat
        // below then sees a link, not a regular file, and refuses it.
        file = ::openat(folder, QFile::encodeName(target.fileName()).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat info {};
        const bool executable = file >= 0 && ::fstat(file, &info) == 0 && isKind(info, Kind::Executable);
        if (file >= 0 && !executable)
            qCWarning(lcFileTrust, "refusing %s: not an executable file", qPrintable(path));
        // The owner test runs only once fstat has filled `info` and the kind is right, so a
        // refusal is logged once.
        if (file >= 0 && (!executable || !ownerAndModePass(info, path))) {
            ::close(file);
            file = -1;
        }
    }
    ::close(folder);
    return file;
}

// Runs what `descriptor` names; returns only when it could not. A script's
// interpreter reads the script through /dev/fd/N, so for a script (the
// kernel answers ENOENT while the descriptor closes on exec) the descriptor
// is handed down. Async-signal-safe.
void execDescriptor(int descriptor, char* const argv[], char* const envp[])
{
    ::execveat(descriptor, "", argv, envp, AT_EMPTY_PATH);
    if (errno == ENOENT && ::fcntl(descriptor, F_SETFD, 0) == 0)
        ::execveat(descriptor, "", argv, envp, AT_EMPTY_PATH);
}

// This process's environment, without `name`'s entry, plus `extra` when it
// is not empty; built before the fork, since the child may not allocate.
std::vector<char*> environmentFor(const char* name, const QByteArray& extra)
{
    std::vector<char*> entries;
    const size_t length = std::strlen(name);
    // The '=' must follow directly, so a longer variable that merely begins with `name` is kept.
    // Equal first `length` characters also guarantee that the index lies within the entry.
    for (char** entry = environ; entry && *entry; ++entry)
        if (!(std::strncmp(*entry, name, length) == 0 && (*entry)[length] == '='))
            entries.push_back(*entry);
    // The vector borrows its pointers from environ and `extra`; both must stay alive and unchanged
    // until the exec.
    if (!extra.isEmpty())
        entries.push_back(const_cast<char*>(extra.constData()));
    entries.push_back(nullptr);
    return entries;
}

bool startDetached(int descriptor, const QString& path, StartMode mode, const QStringList& arguments)
{
    const ExecArguments command(path, arguments);
    // Kept as a named local because `envp` points into its bytes; the copy passed below shares
    // them, so they live until this function returns.
    const QByteArray background = QByteArray(kStartedInBackgroundVariable) + "=1";
    const std::vector<char*> envp =
        environmentFor(kStartedInBackgroundVariable, mode == StartMode::Background ? background : QByteArray());
    return startDetachedThrough([&] { execDescriptor(descriptor, command.argv(), envp.data()); });
}

} // namespace

bool isTrustedExecutable(const QString& path)
{
    // The answer describes the moment of the check only. To run the file, startTrustedExecutable
    // keeps the descriptor open from the check to the start.
    const int descriptor = openTrustedExecutable(path);
    if (descriptor < 0)
        return false;
    ::close(descriptor);
    return true;
}

bool startTrustedExecutable(const QString& path, StartMode mode, const QStringList& arguments)
{
    const int descriptor = openTrustedExecutable(path);
    if (descriptor < 0)
        return false;
    const bool started = startDetached(descriptor, path, mode, arguments);
    ::close(descriptor);
    return started;
}

bool startedInBackground()
{
    // An unset or non-numeric variable reads as 0 and so counts as a start in the foreground.
    return qEnvironmentVariableIntValue(kStartedInBackgroundVariable) == 1;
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
    // Climbs by opening ".." from each folder in turn, so the walk follows the real parents of the
    // open folder and not the text of `path`, which serves the log only.
    struct stat child {};
    if (::fstat(folderDescriptor, &child) != 0)
        return false;
    // The walk closes each descriptor it leaves, so it starts from a duplicate and the caller's
    // own stays open.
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
        // Inode numbers are unique only within one device, hence both are compared.
        if (info.st_dev == child.st_dev && info.st_ino == child.st_ino) {
            ::close(parent); // "/" is its own parent
            return true;
        }
        const bool owner = info.st_uid == 0 || info.st_uid == ::geteuid();
        const bool othersMayWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        // Root's /tmp with mode 1777 passes through its sticky bit; the same folder with 0777 is
        // refused.
        if (!owner || (othersMayWrite && (info.st_mode & S_ISVTX) == 0)) {
            qCWarning(lcFileTrust, "refusing %s: a folder above it belongs to another user or others may write to it",
                      qPrintable(path));
            ::close(parent);
            return false;
        }
        child = info;
        current = parent;
    }
    // Reached only when the duplicate could not be made.
    return false;
}

} // namespace platform
