#pragma once

// Frames from the emulator plug-in to Facsimor through one shared memory
// file both sides map once, when the plug-in has subscribed: the plug-in
// writes each frame into a slot of its window's and nudges Facsimor over a
// socket pair passed with it, unless a nudge Facsimor has not taken yet is
// waiting there; Facsimor shows each window's newest frame. A
// frame that comes before Facsimor took the one before it replaces it:
// nothing queues, and neither side ever waits for the other.
//
// The file: one page of header, then two slots per device id (5001 to
// 5100), monochrome slots first. Each device's word in the header names its
// newest frame: its sequence number and the slot it is in. The writer fills
// the other slot of the device and only then names it, so that the one being
// read stays whole unless two newer frames came while it was read; the
// slot's own sequence word tells the reader when that happened, and it takes
// the newer one instead.
//
// The plug-in makes the file, fixes its size with seals and keeps the only
// writable mapping. Facsimor maps it read-only, and only once it has seen
// the seals and the size, so the file cannot shrink beneath its mapping; it
// trusts nothing it reads there (slot numbers, ids, lengths are checked).

#include "EmulatorConnection.h"

#include <QByteArray>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace emulator {

constexpr std::uint32_t kFrameRingMagic = 0x52465651; // "QVFR"
constexpr std::uint32_t kFrameRingVersion = 1;
constexpr std::uint32_t kRingDevices = 2 * kIdsPerKind;
constexpr std::uint32_t kSlotsPerDevice = 2;
// The seals Facsimor asks for: the size is fixed, the bytes are not.
constexpr int kFrameRingSeals = F_SEAL_SHRINK | F_SEAL_GROW;

constexpr std::size_t kRingPage = 4096;
constexpr std::size_t RoundToPage(std::size_t bytes)
{
    return (bytes + kRingPage - 1) / kRingPage * kRingPage;
}

struct FrameSlotHeader {
    // The frame's sequence number once it is whole; 0 while it is written.
    std::atomic<std::uint64_t> sequence;
    std::uint32_t deviceId;
    std::uint32_t byteCount;
    std::uint8_t reserved[48];
};
static_assert(sizeof(FrameSlotHeader) == 64);

struct FrameRingHeader {
    std::uint32_t magic;
    std::uint32_t version;
    std::uint32_t deviceCount;
    std::uint32_t slotsPerDevice;
    std::uint32_t monochromeFrameBytes;
    std::uint32_t colorFrameBytes;
    std::uint32_t reserved[2];
    // Per device: (sequence << 8) | slot of its newest frame; 0 for none.
    std::atomic<std::uint64_t> newest[kRingDevices];
};
static_assert(sizeof(FrameRingHeader) <= kRingPage);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "the words are shared between processes");

constexpr std::size_t kMonochromeSlotBytes = RoundToPage(sizeof(FrameSlotHeader) + kMonochromeFrameBytes);
constexpr std::size_t kColorSlotBytes = RoundToPage(sizeof(FrameSlotHeader) + kColorFrameBytes);
constexpr std::size_t kFrameRingBytes =
    kRingPage + kIdsPerKind * kSlotsPerDevice * (kMonochromeSlotBytes + kColorSlotBytes);

// The device's place in the header (0 to 99), or none for an id of neither pool.
inline std::optional<std::uint32_t> RingDeviceIndex(std::uint32_t deviceId)
{
    if (IsMonochromeId(deviceId))
        return deviceId - kFirstMonochromeId;
    if (IsColorId(deviceId))
        return kIdsPerKind + (deviceId - kFirstColorId);
    return std::nullopt;
}

inline std::size_t RingSlotOffset(std::uint32_t deviceIndex, std::uint32_t slot)
{
    const std::size_t slotNumber = (deviceIndex % kIdsPerKind) * kSlotsPerDevice + slot;
    if (deviceIndex < kIdsPerKind)
        return kRingPage + slotNumber * kMonochromeSlotBytes;
    return kRingPage + kIdsPerKind * kSlotsPerDevice * kMonochromeSlotBytes + slotNumber * kColorSlotBytes;
}

inline std::uint32_t RingFrameBytes(std::uint32_t deviceIndex)
{
    return deviceIndex < kIdsPerKind ? kMonochromeFrameBytes : kColorFrameBytes;
}

// The plug-in's side: the file and the socket pair, made once per
// subscription. Any thread may write; frames of one device are written one
// at a time.
class FrameRingWriter {
public:
    // None when the file, its mapping or the sockets cannot be made.
    static std::unique_ptr<FrameRingWriter> Make()
    {
        std::unique_ptr<FrameRingWriter> writer(new FrameRingWriter);
        writer->m_file = ::memfd_create("lcd-frame-ring", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        if (writer->m_file < 0 || ::ftruncate(writer->m_file, kFrameRingBytes) != 0)
            return nullptr;
        void* mapped = ::mmap(nullptr, kFrameRingBytes, PROT_READ | PROT_WRITE, MAP_SHARED, writer->m_file, 0);
        if (mapped == MAP_FAILED)
            return nullptr;
        writer->m_mapped = static_cast<char*>(mapped);
        if (::fcntl(writer->m_file, F_ADD_SEALS, kFrameRingSeals | F_SEAL_SEAL) != 0)
            return nullptr;
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0)
            return nullptr;
        writer->m_notices = ends[0];
        writer->m_readerNotices = ends[1];
        FrameRingHeader& header = writer->header();
        header.magic = kFrameRingMagic;
        header.version = kFrameRingVersion;
        header.deviceCount = kRingDevices;
        header.slotsPerDevice = kSlotsPerDevice;
        header.monochromeFrameBytes = kMonochromeFrameBytes;
        header.colorFrameBytes = kColorFrameBytes;
        return writer;
    }

    FrameRingWriter(const FrameRingWriter&) = delete;
    FrameRingWriter& operator=(const FrameRingWriter&) = delete;
    ~FrameRingWriter()
    {
        if (m_mapped)
            ::munmap(m_mapped, kFrameRingBytes);
        for (const int file : {m_file, m_notices, m_readerNotices})
            if (file >= 0)
                ::close(file);
    }

    // What goes to Facsimor: the file and its end of the socket pair. The
    // writer keeps both open; ReaderSent closes its copy of the socket end.
    int File() const { return m_file; }
    int ReaderNotices() const { return m_readerNotices; }
    void ReaderSent()
    {
        if (m_readerNotices >= 0)
            ::close(std::exchange(m_readerNotices, -1));
    }

    // Writes a whole frame (`frameBytes` of the device's kind, checked by the
    // caller) as the device's newest and nudges the reader. False when the id
    // is of neither pool or the reader has closed its end: the frame will not
    // be seen.
    bool Write(std::uint32_t deviceId, const std::uint8_t* frame)
    {
        const std::optional<std::uint32_t> index = RingDeviceIndex(deviceId);
        if (!index)
            return false;
        {
            std::lock_guard guard(m_deviceLocks[*index]);
            const std::uint32_t slot = m_nextSlot[*index];
            m_nextSlot[*index] = (slot + 1) % kSlotsPerDevice;
            auto& slotHeader = *reinterpret_cast<FrameSlotHeader*>(m_mapped + RingSlotOffset(*index, slot));
            const std::uint64_t sequence = m_sequence.fetch_add(1, std::memory_order_relaxed) + 1;
            slotHeader.sequence.store(0, std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_release);
            slotHeader.deviceId = deviceId;
            slotHeader.byteCount = RingFrameBytes(*index);
            std::memcpy(reinterpret_cast<char*>(&slotHeader + 1), frame, RingFrameBytes(*index));
            slotHeader.sequence.store(sequence, std::memory_order_release);
            header().newest[*index].store(sequence << 8 | slot, std::memory_order_release);
        }
        return Nudge();
    }

private:
    FrameRingWriter() = default;
    FrameRingHeader& header() { return *reinterpret_cast<FrameRingHeader*>(m_mapped); }

    // One byte per frame the reader has not been nudged for yet. A nudge it
    // has not taken yet (or a full socket) stands for this frame too: the
    // reader takes every nudge that came before it looks at the frames, and
    // the frame was named before this looks. Sending another would cost a
    // system call and a wake-up of the reader for nothing, on the thread
    // that hands in the frame.
    bool Nudge()
    {
        // The frame's words before the look at the reader's queue, as its
        // take of the nudges comes before its look at the words.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        int unread = 0;
        if (::ioctl(m_notices, SIOCOUTQ, &unread) == 0 && unread > 0)
            return true;
        const char nudge = 'f';
        for (;;) {
            if (::send(m_notices, &nudge, 1, MSG_DONTWAIT | MSG_NOSIGNAL) == 1)
                return true;
            if (errno == EINTR)
                continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
    }

    int m_file = -1;
    int m_notices = -1;
    int m_readerNotices = -1;
    char* m_mapped = nullptr;
    std::atomic<std::uint64_t> m_sequence {0};
    std::array<std::mutex, kRingDevices> m_deviceLocks;
    std::array<std::uint32_t, kRingDevices> m_nextSlot {};
};

// Facsimor's side: the read-only mapping and its end of the socket pair.
class FrameRingView {
public:
    // None when `file` is not a memory file of exactly the ring's size sealed
    // against shrinking and growing, with the header this layout writes, or
    // when `notices` is not a stream socket of this host. Both descriptors
    // stay the caller's; the view keeps copies.
    static std::unique_ptr<FrameRingView> Map(int file, int notices)
    {
        struct stat status {};
        if (file < 0 || ::fstat(file, &status) != 0 || !S_ISREG(status.st_mode)
            || static_cast<std::size_t>(status.st_size) != kFrameRingBytes)
            return nullptr;
        const int seals = ::fcntl(file, F_GET_SEALS);
        if (seals < 0 || (seals & kFrameRingSeals) != kFrameRingSeals)
            return nullptr;
        if (!IsLocalStreamSocket(notices))
            return nullptr;
        void* mapped = ::mmap(nullptr, kFrameRingBytes, PROT_READ, MAP_SHARED, file, 0);
        if (mapped == MAP_FAILED)
            return nullptr;
        std::unique_ptr<FrameRingView> view(new FrameRingView(static_cast<const char*>(mapped)));
        const FrameRingHeader& header = view->header();
        if (header.magic != kFrameRingMagic || header.version != kFrameRingVersion
            || header.deviceCount != kRingDevices || header.slotsPerDevice != kSlotsPerDevice
            || header.monochromeFrameBytes != kMonochromeFrameBytes || header.colorFrameBytes != kColorFrameBytes)
            return nullptr;
        view->m_notices = ::fcntl(notices, F_DUPFD_CLOEXEC, 0);
        if (view->m_notices < 0)
            return nullptr;
        // Our own end of the pair: no other reader shares its flags.
        const int flags = ::fcntl(view->m_notices, F_GETFL);
        if (flags < 0 || ::fcntl(view->m_notices, F_SETFL, flags | O_NONBLOCK) != 0)
            return nullptr;
        return view;
    }

    FrameRingView(const FrameRingView&) = delete;
    FrameRingView& operator=(const FrameRingView&) = delete;
    ~FrameRingView()
    {
        ::munmap(const_cast<char*>(m_mapped), kFrameRingBytes);
        if (m_notices >= 0)
            ::close(m_notices);
    }

    // The descriptor that becomes readable when frames were written.
    int Notices() const { return m_notices; }
    // Reads every nudge that came; false once the writer has closed its end
    // (or the socket failed): no frame comes any more.
    bool TakeNudges()
    {
        char nudges[256];
        for (;;) {
            const ssize_t got = ::recv(m_notices, nudges, sizeof nudges, MSG_DONTWAIT);
            if (got > 0)
                continue;
            if (got < 0 && errno == EINTR)
                continue;
            return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }

    enum class Take { Nothing, Frame, Refused };
    // The device's newest frame, when its sequence is above `shown`: its
    // bytes are copied to `into` (resized to the kind's frame), and `shown`
    // becomes its sequence. Refused for a header word or slot that does not
    // hold a frame of this device (the writer wrote nonsense): `shown`
    // becomes that sequence, so it is refused once. Nothing when there is no
    // newer frame, or when the frame changed under every attempt to copy it
    // (the writer is ahead, and its nudge for the newer one follows).
    Take Newest(std::uint32_t deviceId, std::uint64_t& shown, QByteArray& into) const
    {
        return NewestInto(deviceId, shown, [&into](const char* frame, std::uint32_t length) {
            into.resize(length);
            std::memcpy(into.data(), frame, length);
        });
    }

    // The same, with the frame handed to `copy` (the slot's bytes and their
    // count, the kind's frame), which copies them straight to where the
    // caller keeps them. When the writer wrote over the slot meanwhile,
    // `copy` runs again with a newer frame: what its last call took is whole
    // when the answer is Frame, and may be torn when it is Nothing.
    template <typename Copy>
    Take NewestInto(std::uint32_t deviceId, std::uint64_t& shown, Copy&& copy) const
    {
        const std::optional<std::uint32_t> index = RingDeviceIndex(deviceId);
        if (!index)
            return Take::Refused;
        const std::uint32_t frameBytes = RingFrameBytes(*index);
        for (int attempt = 0; attempt < 4; ++attempt) {
            const std::uint64_t newest = header().newest[*index].load(std::memory_order_acquire);
            const std::uint64_t sequence = newest >> 8;
            const std::uint32_t slot = static_cast<std::uint32_t>(newest & 0xFF);
            if (newest == 0 || sequence <= shown)
                return Take::Nothing;
            if (slot >= kSlotsPerDevice) {
                shown = sequence;
                return Take::Refused;
            }
            const auto& slotHeader = *reinterpret_cast<const FrameSlotHeader*>(m_mapped + RingSlotOffset(*index, slot));
            if (slotHeader.sequence.load(std::memory_order_acquire) != sequence)
                continue; // written over already: a newer one is named
            if (slotHeader.deviceId != deviceId || slotHeader.byteCount != frameBytes) {
                shown = sequence;
                return Take::Refused;
            }
            copy(reinterpret_cast<const char*>(&slotHeader + 1), frameBytes);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (slotHeader.sequence.load(std::memory_order_relaxed) != sequence)
                continue;
            shown = sequence;
            return Take::Frame;
        }
        return Take::Nothing;
    }

private:
    explicit FrameRingView(const char* mapped) : m_mapped(mapped) {}
    const FrameRingHeader& header() const { return *reinterpret_cast<const FrameRingHeader*>(m_mapped); }

    static bool IsLocalStreamSocket(int file)
    {
        struct stat status {};
        if (file < 0 || ::fstat(file, &status) != 0 || !S_ISSOCK(status.st_mode))
            return false;
        int domain = 0, type = 0;
        socklen_t length = sizeof domain;
        if (::getsockopt(file, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0 || domain != AF_UNIX)
            return false;
        length = sizeof type;
        return ::getsockopt(file, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM;
    }

    const char* m_mapped;
    int m_notices = -1;
};

} // namespace emulator
