#include "FunctionTable/PlugInLibrary.h"

#include <QLoggingCategory>

#include <algorithm>

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcPlugIns, "suite.edm.plugins", QtInfoMsg)

namespace edm {

namespace {

bool endsWith(const std::string& text, const std::string& tail)
{
    return text.size() > tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool trusted(const std::string& path, bool wantFolder)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return false;
    if (wantFolder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode))
        return false;
    if (!IsTrustedOwnerAndMode(info.st_uid, info.st_mode)) {
        qCWarning(lcPlugIns, "refusing %s: owned by another user or writable by others",
                  path.c_str());
        return false;
    }
    return true;
}

} // namespace

bool IsTrustedOwnerAndMode(unsigned ownerID, unsigned mode)
{
    const bool owner = ownerID == 0 || ownerID == ::geteuid();
    return owner && (mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::vector<std::string> PlugInLibrary::Candidates(const std::string& folder)
{
    std::vector<std::string> files;
    if (folder.empty() || !trusted(folder, true))
        return files;
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr)
        return files;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        if (name.front() == '.' || !endsWith(name, ".so"))
            continue;
        const std::string path = folder + (folder.back() == '/' ? "" : "/") + name;
        if (trusted(path, false))
            files.push_back(path);
    }
    ::closedir(directory);
    std::sort(files.begin(), files.end());
    return files;
}

std::unique_ptr<PlugInLibrary> PlugInLibrary::Open(const std::string& path)
{
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        qCWarning(lcPlugIns, "cannot load %s: %s", path.c_str(), ::dlerror());
        return nullptr;
    }
    const auto* version =
        static_cast<const std::uint32_t*>(::dlsym(handle, EDM_PLUGIN_ABI_VERSION_SYMBOL));
    auto factory = reinterpret_cast<EDMPlugInFactory>(::dlsym(handle, EDM_PLUGIN_FACTORY_SYMBOL));
    if (version == nullptr || *version != EDM_PLUGIN_ABI_VERSION || factory == nullptr) {
        qCWarning(lcPlugIns, "ignoring %s: not a device plug-in of this contract version",
                  path.c_str());
        ::dlclose(handle);
        return nullptr;
    }
    return std::unique_ptr<PlugInLibrary>(new PlugInLibrary(path, handle, factory));
}

PlugInLibrary::PlugInLibrary(std::string path, void* handle, EDMPlugInFactory factory)
    : mPath(std::move(path)), mHandle(handle), mFactory(factory)
{
}

PlugInLibrary::~PlugInLibrary()
{
    ::dlclose(mHandle);
}

} // namespace edm
