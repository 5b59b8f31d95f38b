#pragma once

// Frames travel from the emulator plug-in to Facsimor as sealed memory files
// passed over the bus: the plug-in writes the frame into a memory file and
// seals it against writing, shrinking and growing; Facsimor maps it only
// once it has seen those seals, so the sender can neither change the bytes
// under the reader nor cut the file short beneath its mapping.

#include <QByteArray>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace emulator {

constexpr int kFrameSeals = F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW;

// A new sealed memory file holding `count` bytes, owned by the caller;
// -1 when it cannot be made.
inline int MakeSealedFrame(const void* bytes, std::size_t count)
{
    const int file = ::memfd_create("lcd-frame", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (file < 0)
        return -1;
    std::size_t done = 0;
    while (done < count) {
        const ssize_t wrote = ::write(file, static_cast<const char*>(bytes) + done, count - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            ::close(file);
            return -1;
        }
        done += static_cast<std::size_t>(wrote);
    }
    if (::fcntl(file, F_ADD_SEALS, kFrameSeals | F_SEAL_SEAL) != 0) {
        ::close(file);
        return -1;
    }
    return file;
}

// A read-only mapping of a sealed frame file, at most `largest` bytes of it.
class SealedFrameView {
public:
    // None when `file` is not a regular file sealed against writing,
    // shrinking and growing, is empty, or cannot be mapped.
    static std::optional<SealedFrameView> Map(int file, std::size_t largest)
    {
        struct stat status {};
        if (file < 0 || largest == 0 || ::fstat(file, &status) != 0 || !S_ISREG(status.st_mode))
            return std::nullopt;
        const int seals = ::fcntl(file, F_GET_SEALS);
        if (seals < 0 || (seals & kFrameSeals) != kFrameSeals || status.st_size <= 0)
            return std::nullopt;
        const std::size_t length = std::min(static_cast<std::size_t>(status.st_size), largest);
        void* mapped = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, file, 0);
        if (mapped == MAP_FAILED)
            return std::nullopt;
        return SealedFrameView(mapped, length);
    }

    SealedFrameView(SealedFrameView&& other) noexcept
        : m_mapped(std::exchange(other.m_mapped, nullptr)), m_length(std::exchange(other.m_length, 0))
    {
    }
    SealedFrameView& operator=(SealedFrameView&&) = delete;
    ~SealedFrameView()
    {
        if (m_mapped)
            ::munmap(m_mapped, m_length);
    }

    // The mapped bytes, not copied: valid while this view lives.
    QByteArray Bytes() const
    {
        return QByteArray::fromRawData(static_cast<const char*>(m_mapped), static_cast<qsizetype>(m_length));
    }

private:
    SealedFrameView(void* mapped, std::size_t length) : m_mapped(mapped), m_length(length) {}

    void* m_mapped;
    std::size_t m_length;
};

} // namespace emulator
