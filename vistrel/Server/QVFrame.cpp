#include "Server/QVFrame.h"

#include "platform/HeapHeadroom.h"

#include <atomic>
#include <cstring>

namespace {

// Copies from this size on (a colour frame's 300 KB) get a mapping of their
// own, which goes back to the system with the last holder: from the heap of
// the thread that handed them in (the on-LCD menu's, the screen saver's),
// they would stay resident there once let go of.
constexpr size_t kMappedCopyBytes = 64 * 1024;

} // namespace

bool QVFrame::writableAlone(size_t length) const
{
    if (!m_bytes || m_size != length || m_bytes.use_count() != 1)
        return false;
    // A lone holder sees whatever the holders that let go did with the bytes.
    std::atomic_thread_fence(std::memory_order_acquire);
    return true;
}

void QVFrame::Assign(const uint8_t* bytes, size_t length, QVFrame& spare)
{
    // The bytes let go of become the spare, to be written once their other
    // holders have let go of them too.
    if (bytes && length != 0 && !writableAlone(length))
        std::swap(*this, spare);
    Assign(bytes, length);
}

void QVFrame::Assign(const uint8_t* bytes, size_t length)
{
    if (!bytes || length == 0) {
        *this = QVFrame();
        return;
    }
    if (writableAlone(length)) {
        // Every frame's bytes were allocated writable.
        std::memcpy(const_cast<uint8_t*>(m_bytes.get()), bytes, length);
        return;
    }
    std::shared_ptr<uint8_t[]> own = length >= kMappedCopyBytes ? platform::makeSharedMappedBlock(length)
                                                                 : std::make_shared_for_overwrite<uint8_t[]>(length);
    std::memcpy(own.get(), bytes, length);
    uint8_t* const start = own.get();
    m_bytes = std::shared_ptr<const uint8_t>(std::move(own), start);
    m_size = length;
}
