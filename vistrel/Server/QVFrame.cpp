#include "Server/QVFrame.h"

#include <atomic>
#include <cstring>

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
    std::shared_ptr<uint8_t[]> own = std::make_shared_for_overwrite<uint8_t[]>(length);
    std::memcpy(own.get(), bytes, length);
    uint8_t* const start = own.get();
    m_bytes = std::shared_ptr<const uint8_t>(std::move(own), start);
    m_size = length;
}
