#pragma once

#include "EDMPlugInInterface.h"

#include <memory>
#include <string>
#include <vector>

namespace edm {

// One device plug-in shared object, opened with dlopen and closed with its
// owner. Loading runs the object's code, so only files that the user or the
// system owns, and that nobody else may change, are opened.
class PlugInLibrary
{
public:
    // The ".so" files of a folder that may be loaded, by name. A folder
    // that others may write to (or that someone else owns) yields nothing.
    static std::vector<std::string> Candidates(const std::string& folder);

    // NULL (with a warning) when the file cannot be loaded or lacks the
    // factory or the matching contract version.
    static std::unique_ptr<PlugInLibrary> Open(const std::string& path);

    ~PlugInLibrary();
    PlugInLibrary(const PlugInLibrary&) = delete;
    PlugInLibrary& operator=(const PlugInLibrary&) = delete;

    EDMPlugInFactory Factory() const { return mFactory; }
    const std::string& Path() const { return mPath; }
    // Equal for two paths that name the same loaded object.
    const void* Handle() const { return mHandle; }

private:
    PlugInLibrary(std::string path, void* handle, EDMPlugInFactory factory);

    std::string mPath;
    void* mHandle;
    EDMPlugInFactory mFactory;
};

// Whether a file or folder (already stat'ed) belongs to the user or to the
// system and is writable by nobody else.
bool IsTrustedOwnerAndMode(unsigned ownerID, unsigned mode);

} // namespace edm
