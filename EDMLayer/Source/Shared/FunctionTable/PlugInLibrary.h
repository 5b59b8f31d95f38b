#pragma once

#include "EDMPlugInInterface.h"

#include <memory>
#include <string>
#include <vector>

namespace edm {

// A plug-in file that passed the checks, held open: it is loaded through
// this descriptor, so the file cannot be swapped between check and load.
class PlugInFile
{
public:
    PlugInFile(std::string path, int descriptor) : mPath(std::move(path)), mDescriptor(descriptor) {}
    ~PlugInFile();
    PlugInFile(PlugInFile&& other) noexcept;
    PlugInFile& operator=(PlugInFile&& other) noexcept;
    PlugInFile(const PlugInFile&) = delete;
    PlugInFile& operator=(const PlugInFile&) = delete;

    const std::string& Path() const { return mPath; }
    int Descriptor() const { return mDescriptor; }

private:
    std::string mPath;
    int mDescriptor;
};

// One device plug-in shared object, opened with dlopen and closed with its
// owner. Loading runs the object's code, so only files that the user or the
// system owns, and that nobody else may change or swap, are opened.
class PlugInLibrary
{
public:
    // The ".so" files of a folder that may be loaded, in name order. The
    // folder is opened once, without following a symbolic link; it and each
    // folder above it up to / must belong to the user or root and be
    // writable by nobody else (a sticky folder such as /tmp may be); each
    // file must be a regular file (no link) with the same owners and mode.
    // Anything else yields nothing, with a warning.
    static std::vector<PlugInFile> Candidates(const std::string& folder);

    // NULL (with a warning) when the file cannot be loaded or lacks the
    // factory or the matching contract version. The library is loaded
    // through /proc/self/fd/N and keeps the descriptor open while loaded:
    // the loader matches loaded objects by that name, so a number reused
    // for another file while the first is loaded would give the first back.
    static std::unique_ptr<PlugInLibrary> Open(PlugInFile file);

    ~PlugInLibrary();
    PlugInLibrary(const PlugInLibrary&) = delete;
    PlugInLibrary& operator=(const PlugInLibrary&) = delete;

    EDMPlugInFactory Factory() const { return mFactory; }
    const std::string& Path() const { return mFile.Path(); }
    // Equal for two files that are the same loaded object.
    const void* Handle() const { return mHandle; }

private:
    PlugInLibrary(PlugInFile file, void* handle, EDMPlugInFactory factory);

    PlugInFile mFile;
    void* mHandle;
    EDMPlugInFactory mFactory;
};

} // namespace edm
