#include "platform/TrustedLibrary.h"

#include "platform/FileTrust.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// A library loaded before: the file it came from and the descriptor it was
// loaded through, which stays open so that its /proc/self/fd name is never
// given to another file (the loader would take that for the same library).
struct LoadedLibrary {
    dev_t device;
    ino_t inode;
    int descriptor;
    void* handle;
};

std::mutex& loadedMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::vector<LoadedLibrary>& loadedLibraries()
{
    static std::vector<LoadedLibrary> libraries;
    return libraries;
}

void* refuse(QString* problem, const QString& why)
{
    if (problem)
        *problem = why;
    return nullptr;
}

} // namespace

void* loadTrustedLibrary(const QString& path, QString* problem)
{
    const QFileInfo info(path);
    if (!info.isAbsolute())
        return refuse(problem, QStringLiteral("%1 is not an absolute path.").arg(path));
    if (!isTrustedFolder(info.absolutePath()))
        return refuse(problem, QStringLiteral("The folder of %1 may be changed by others.").arg(path));
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return refuse(problem, QStringLiteral("%1 cannot be opened: %2.").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    struct stat status {};
    if (!isTrustedDescriptor(descriptor, TrustedKind::RegularFile, path) || ::fstat(descriptor, &status) != 0) {
        ::close(descriptor);
        return refuse(problem, QStringLiteral("%1 is not a file that only its owner may change.").arg(path));
    }
    std::lock_guard lock(loadedMutex());
    for (const LoadedLibrary& loaded : loadedLibraries()) {
        if (loaded.device == status.st_dev && loaded.inode == status.st_ino) {
            ::close(descriptor);
            return loaded.handle;
        }
    }
    const std::string byDescriptor = "/proc/self/fd/" + std::to_string(descriptor);
    void* handle = ::dlopen(byDescriptor.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* error = ::dlerror();
        ::close(descriptor);
        return refuse(problem, QStringLiteral("%1 cannot be loaded: %2.").arg(path, QString::fromLocal8Bit(error ? error : "")));
    }
    loadedLibraries().push_back({status.st_dev, status.st_ino, descriptor, handle});
    return handle;
}

} // namespace platform
