#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

// One LCD bitmap record (format word, then pixels) that several holders keep
// at once without a copy each: an applet's colour frame is kept by its
// virtual LCDs of that kind and by its session's converter, in the very
// buffer its request was read into. The bytes never change while a second
// holder has them; a lone holder may write them.
class QVFrame {
public:
    QVFrame() = default;
    // The `length` bytes at `bytes`, which `owner` keeps alive.
    QVFrame(std::shared_ptr<const uint8_t> owner, const uint8_t* bytes, size_t length)
        : m_bytes(std::move(owner), bytes), m_size(m_bytes ? length : 0)
    {
    }

    const uint8_t* data() const { return m_bytes.get(); }
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    const uint8_t* begin() const { return data(); }
    const uint8_t* end() const { return data() + m_size; }
    // Its first `length` bytes (all when it is shorter), sharing them.
    QVFrame First(size_t length) const
    {
        QVFrame first = *this;
        first.m_size = length < m_size ? length : m_size;
        return first;
    }

    // Takes a copy of the `length` bytes at `bytes`: into these bytes when
    // this is their only holder and they are as long, so that a holder fed
    // copies allocates nothing after the first; else into bytes of its own.
    void Assign(const uint8_t* bytes, size_t length);
    // The same, for a holder whose bytes are often held by another as well
    // (a virtual LCD's newest frame, which its current frame shares): when
    // these bytes are not its alone, they trade places with `spare`'s and
    // the copy goes into those when they are now held alone. Two buffers
    // then take turns, and a holder fed copies allocates nothing after the
    // first two.
    void Assign(const uint8_t* bytes, size_t length, QVFrame& spare);

private:
    // Whether this is the only holder of `length` bytes, which it may write.
    bool writableAlone(size_t length) const;

    std::shared_ptr<const uint8_t> m_bytes;
    size_t m_size = 0;
};
