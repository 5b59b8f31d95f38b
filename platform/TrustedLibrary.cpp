/*
 * Loads shared objects through a descriptor that was checked first, and brings in their $ORIGIN
 * dependencies beforehand. loadTrustedLibrary checks a file and calls loadOriginDependencies,
 * which reads the ELF data with readOriginDependencies and calls loadTrustedLibrary again for the
 * libraries it finds, so dependencies load before what needs them. A list shared by the process,
 * keyed by device and inode and guarded by one mutex, gives repeated requests the same handle. A
 * counter for each thread bounds the recursion.
 */
#include "platform/TrustedLibrary.h"

#include "platform/FileTrust.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// A library loaded before: the file it came from and the descriptor it was
// loaded through, which stays open so that its /proc/self/fd name is never
// given to another file (the loader would take that for the same library).
struct LoadedLibrary {
    // Device and inode together identify the file, so two paths that lead to the same file share
    // one entry.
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

// Hold loadedMutex() while using the returned list.
std::vector<LoadedLibrary>& loadedLibraries()
{
    static std::vector<LoadedLibrary> libraries;
    return libraries;
}

// Returns null so that a caller can report the problem and fail in one statement.
void* refuse(QString* problem, const QString& why)
{
    if (problem)
        *problem = why;
    return nullptr;
}

// A library that loads another that loads it back stops here.
constexpr int kMostNestedDependencies = 8;
// Kept for each thread because the recursion runs within one thread; a shared counter would add up
// unrelated loads.
thread_local int tNesting = 0;

// A short read counts as failure, so a truncated file is not parsed from half-filled structures.
bool readAt(int descriptor, void* buffer, std::size_t size, off_t offset)
{
    return offset >= 0 && ::pread(descriptor, buffer, size, offset) == static_cast<ssize_t>(size);
}

// The file offset of the virtual address `address` through the loadable
// segments; -1 when no segment holds it.
off_t fileOffset(const std::vector<ElfW(Phdr)>& segments, ElfW(Addr) address)
{
    // The first comparison keeps the unsigned subtraction from wrapping. The limit is p_filesz
    // because memory beyond it has no bytes in the file. With p_vaddr 0x1000 and p_offset 0x400,
    // address 0x1010 lies at 0x410.
    for (const ElfW(Phdr)& segment : segments)
        if (segment.p_type == PT_LOAD && address >= segment.p_vaddr && address - segment.p_vaddr < segment.p_filesz)
            return static_cast<off_t>(segment.p_offset + (address - segment.p_vaddr));
    return -1;
}

} // namespace

// Goes from the ELF header to the program headers, the dynamic section and its string table. Data
// that does not fit gives an empty result, the same as a library without such dependencies, and
// the caller goes on to the loader with either.
OriginDependencies readOriginDependencies(int descriptor, const QString& path)
{
    // Sizes beyond these are no library of the suite's.
    constexpr std::size_t kMostSegments = 256, kMostDynamicEntries = 4096, kMostStrings = 1 << 20;
    ElfW(Ehdr) header {};
    // The class and the entry size must match this process, since the tables are read straight
    // into its own structures.
    if (!readAt(descriptor, &header, sizeof header, 0) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0
        || header.e_ident[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32)
        || header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phnum > kMostSegments)
        return {};
    std::vector<ElfW(Phdr)> segments(header.e_phnum);
    if (!readAt(descriptor, segments.data(), segments.size() * sizeof(ElfW(Phdr)), static_cast<off_t>(header.e_phoff)))
        return {};
    std::vector<ElfW(Dyn)> dynamic;
    for (const ElfW(Phdr)& segment : segments) {
        if (segment.p_type != PT_DYNAMIC)
            continue;
        // The count comes from the file, so it is capped before memory is set aside; a partial
        // entry at the end is dropped.
        dynamic.resize(std::min<std::size_t>(segment.p_filesz / sizeof(ElfW(Dyn)), kMostDynamicEntries));
        if (!readAt(descriptor, dynamic.data(), dynamic.size() * sizeof(ElfW(Dyn)), static_cast<off_t>(segment.p_offset)))
            return {};
    }
    ElfW(Addr) stringsAddress = 0;
    std::size_t stringsSize = 0;
    std::vector<std::size_t> needed, runPaths;
    for (const ElfW(Dyn)& entry : dynamic) {
        if (entry.d_tag == DT_NULL)
            break;
        // The string table's address may come after the entries that point into it, so offsets are
        // collected here and turned into names after the loop.
        if (entry.d_tag == DT_STRTAB)
            stringsAddress = entry.d_un.d_ptr;
        else if (entry.d_tag == DT_STRSZ)
            stringsSize = entry.d_un.d_val;
        else if (entry.d_tag == DT_NEEDED)
            needed.push_back(entry.d_un.d_val);
        else if (entry.d_tag == DT_RUNPATH || entry.d_tag == DT_RPATH)
            runPaths.push_back(entry.d_un.d_val);
    }
    // DT_STRTAB holds a virtual address, while pread needs a file offset.
    const off_t stringsOffset = fileOffset(segments, stringsAddress);
    if (needed.empty() || runPaths.empty() || stringsOffset < 0 || stringsSize == 0 || stringsSize > kMostStrings)
        return {};
    std::string strings(stringsSize, '\0');
    if (!readAt(descriptor, strings.data(), strings.size(), stringsOffset) || strings.back() != '\0')
        return {};
    const auto at = [&](std::size_t offset) {
        // An offset beyond the table gives an empty string, which both loops below pass over.
        return offset < strings.size() ? QFile::decodeName(strings.c_str() + offset) : QString();
    };
    OriginDependencies found;
    const QString origin = QFileInfo(path).absolutePath();
    for (const std::size_t offset : runPaths) {
        for (QString folder : at(offset).split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
            // Other run path entries do not depend on the object's own folder, so they are left to
            // the loader.
            if (!folder.startsWith(QLatin1String("$ORIGIN")) && !folder.startsWith(QLatin1String("${ORIGIN}")))
                continue;
            // For /opt/app/plugins/a.so, $ORIGIN/../lib becomes /opt/app/lib.
            folder.replace(QLatin1String("${ORIGIN}"), origin).replace(QLatin1String("$ORIGIN"), origin);
            found.folders.append(QDir::cleanPath(folder));
        }
    }
    for (const std::size_t offset : needed) {
        const QString name = at(offset);
        // The loader opens a name with a slash as a path and does not search the run path for it.
        if (!name.isEmpty() && !name.contains(QLatin1Char('/')))
            found.needed.append(name);
    }
    if (found.folders.isEmpty())
        return {};
    return found;
}

bool loadOriginDependencies(int descriptor, const QString& path, QString* problem)
{
    const OriginDependencies dependencies = readOriginDependencies(descriptor, path);
    for (const QString& name : dependencies.needed) {
        const QByteArray soname = QFile::encodeName(name);
        // RTLD_NOLOAD gives a handle only when the library is already in the process. That handle
        // counts as a reference, which dlclose gives back.
        if (void* loaded = ::dlopen(soname.constData(), RTLD_NOW | RTLD_NOLOAD)) {
            ::dlclose(loaded);
            continue;
        }
        // The first folder that holds the library decides: if it is refused there, the whole load
        // fails and later folders are not tried. A name found in none of them is left to the
        // loader's own search.
        for (const QString& folder : dependencies.folders) {
            const QString library = folder + QLatin1Char('/') + name;
            if (!QFileInfo::exists(library))
                continue;
            // Two libraries that need each other are both still unloaded at this point, so the
            // check above does not stop them; the limit does, and the load fails.
            if (tNesting >= kMostNestedDependencies) {
                refuse(problem, QStringLiteral("%1 needs libraries nested too deep.").arg(path));
                return false;
            }
            ++tNesting;
            QString why;
            const bool loaded = loadTrustedLibrary(library, &why) != nullptr;
            --tNesting;
            if (!loaded) {
                refuse(problem, QStringLiteral("%1 needs %2: %3").arg(path, name, why));
                return false;
            }
            break;
        }
    }
    return true;
}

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
    // Must come before the lock: it can call this function again, which would lock the same mutex
    // a second time in this thread.
    if (!loadOriginDependencies(descriptor, path, problem)) {
        ::close(descriptor);
        return nullptr;
    }
    // Held from the search until the new entry is added, so two threads asking for the same file
    // cannot both load it.
    std::lock_guard lock(loadedMutex());
    for (const LoadedLibrary& loaded : loadedLibraries()) {
        if (loaded.device == status.st_dev && loaded.inode == status.st_ino) {
            ::close(descriptor);
            return loaded.handle;
        }
    }
    const std::string byDescriptor = "/proc/self/fd/" + std::to_string(descriptor);
    // RTLD_NOW makes an unresolved symbol fail here, not at a later call; RTLD_LOCAL keeps the
    // library's symbols from serving objects loaded afterwards.
    void* handle = ::dlopen(byDescriptor.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* error = ::dlerror();
        ::close(descriptor);
        return refuse(problem, QStringLiteral("%1 cannot be loaded: %2.").arg(path, QString::fromLocal8Bit(error ? error : "")));
    }
    // From here the list owns the descriptor, so it is not closed on this path.
    loadedLibraries().push_back({status.st_dev, status.st_ino, descriptor, handle});
    return handle;
}

} // namespace platform
