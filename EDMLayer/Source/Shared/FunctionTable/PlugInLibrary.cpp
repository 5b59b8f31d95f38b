/*
 * Finds the plug-in files of a folder and turns each into a loaded library. Candidates opens the
 * folder and its files by descriptor and keeps those that pass the checks; Open takes one of them,
 * loads its dependencies and then the object, and checks the contract version and factory. The
 * descriptor moves with its PlugInFile from the list through Open into the PlugInLibrary, so it
 * has one owner at a time. Failure shows as an empty list or a null pointer, not as an exception.
 */
#include "FunctionTable/PlugInLibrary.h"

#include "platform/FileTrust.h"
#include "platform/TrustedLibrary.h"

#include <QLoggingCategory>

#include <algorithm>
#include <utility>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcPlugIns, "suite.edm.plugins", QtInfoMsg)

namespace edm {

namespace {

// The text must be longer than the tail: "a.so" matches from position 1, while a bare ".so" does
// not.
bool endsWith(const std::string& text, const std::string& tail)
{
    return text.size() > tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

// The descriptor is -1 after a failed openat or a move, and then there is nothing to close.
PlugInFile::~PlugInFile()
{
    if (mDescriptor >= 0)
        ::close(mDescriptor);
}

// Leaving -1 behind keeps the moved-from object from closing the descriptor that now belongs to
// this one. Vector growth and the sort in Candidates depend on that.
PlugInFile::PlugInFile(PlugInFile&& other) noexcept
    : mPath(std::move(other.mPath)), mDescriptor(std::exchange(other.mDescriptor, -1))
{
}

PlugInFile& PlugInFile::operator=(PlugInFile&& other) noexcept
{
    // Without this test a self-move would close the descriptor and then keep its stale number.
    if (this != &other) {
        if (mDescriptor >= 0)
            ::close(mDescriptor);
        mPath = std::move(other.mPath);
        mDescriptor = std::exchange(other.mDescriptor, -1);
    }
    return *this;
}

std::vector<PlugInFile> PlugInLibrary::Candidates(const std::string& folder)
{
    std::vector<PlugInFile> files;
    if (folder.empty())
        return files;
    const int folderDescriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderDescriptor < 0) {
        qCWarning(lcPlugIns, "no plug-ins from %s: it cannot be opened as a folder (a link is not followed)",
                  folder.c_str());
        return files;
    }
    // fdopendir takes over the descriptor it is given and closedir closes it, so the listing gets
    // a duplicate. The original stays open for the checks and for openat.
    const int listing = ::dup(folderDescriptor);
    DIR* directory = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (directory == nullptr) {
        if (listing >= 0)
            ::close(listing);
    } else if (platform::isTrustedDescriptor(folderDescriptor, platform::TrustedKind::Folder, QString::fromStdString(folder))
               && platform::areFoldersAboveTrusted(folderDescriptor, QString::fromStdString(folder))) {
        while (const dirent* entry = ::readdir(directory)) {
            const std::string name = entry->d_name;
            if (name.front() == '.' || !endsWith(name, ".so"))
                continue;
            // The path serves messages and sorting only; the open goes by name relative to the
            // checked folder descriptor, so replacing the folder's path meanwhile cannot redirect
            // it. Wrapping the result at once lets the destructor close a refused file.
            const std::string path = folder + (folder.back() == '/' ? "" : "/") + name;
            PlugInFile file(path, ::openat(folderDescriptor, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            if (file.Descriptor() < 0)
                qCWarning(lcPlugIns, "refusing %s: it cannot be opened (a link is not followed)", path.c_str());
            else if (platform::isTrustedDescriptor(file.Descriptor(), platform::TrustedKind::RegularFile,
                                                   QString::fromStdString(path)))
                files.push_back(std::move(file));
        }
    }
    if (directory != nullptr)
        ::closedir(directory);
    ::close(folderDescriptor);
    // readdir promises no order. Sorting makes the load order repeatable, which decides the winner
    // when two plug-ins answer the same key. The comparison is by character, so "10.so" comes
    // before "9.so".
    std::sort(files.begin(), files.end(),
              [](const PlugInFile& a, const PlugInFile& b) { return a.Path() < b.Path(); });
    return files;
}

std::unique_ptr<PlugInLibrary> PlugInLibrary::Open(PlugInFile file)
{
    // Loaded through its descriptor, the plug-in's $ORIGIN names no folder
    // of its own: what it finds there (the suite's shared libraries) is
    // loaded first, checked the same way.
    QString why;
    if (!platform::loadOriginDependencies(file.Descriptor(), QString::fromStdString(file.Path()), &why)) {
        qCWarning(lcPlugIns, "cannot load %s: %s", file.Path().c_str(), qPrintable(why));
        return nullptr;
    }
    const std::string loadName = "/proc/self/fd/" + std::to_string(file.Descriptor());
    // RTLD_NOW makes an unresolved function fail here instead of at its first call. RTLD_LOCAL
    // keeps the entry symbols, which have the same names in each plug-in, from being used to
    // resolve other objects.
    void* handle = ::dlopen(loadName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        qCWarning(lcPlugIns, "cannot load %s: %s", file.Path().c_str(), ::dlerror());
        return nullptr;
    }
    const auto* version =
        static_cast<const std::uint32_t*>(::dlsym(handle, EDM_PLUGIN_ABI_VERSION_SYMBOL));
    auto factory = reinterpret_cast<EDMPlugInFactory>(::dlsym(handle, EDM_PLUGIN_FACTORY_SYMBOL));
    // The null test must come before the version is read, because dlsym gives the address of the
    // variable.
    if (version == nullptr || *version != EDM_PLUGIN_ABI_VERSION || factory == nullptr) {
        qCWarning(lcPlugIns, "ignoring %s: not a device plug-in of this contract version",
                  file.Path().c_str());
        ::dlclose(handle);
        return nullptr;
    }
    return std::unique_ptr<PlugInLibrary>(new PlugInLibrary(std::move(file), handle, factory));
}

PlugInLibrary::PlugInLibrary(PlugInFile file, void* handle, EDMPlugInFactory factory)
    : mFile(std::move(file)), mHandle(handle), mFactory(factory)
{
}

PlugInLibrary::~PlugInLibrary()
{
    // Unloaded before the descriptor (and with it the name) is given up.
    ::dlclose(mHandle);
}

} // namespace edm
