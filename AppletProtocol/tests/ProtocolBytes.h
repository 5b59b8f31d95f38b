#pragma once

// Test-side byte fixtures of the applet protocol, written from its tables
// with explicit offsets, independent of the code under test.

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

static_assert(std::endian::native == std::endian::little, "the fixtures are written for a little-endian host");

namespace fixture {

using Bytes = std::vector<uint8_t>;

inline void put32(Bytes& bytes, size_t offset, uint32_t word)
{
    bytes.at(offset) = word & 0xFF;
    bytes.at(offset + 1) = (word >> 8) & 0xFF;
    bytes.at(offset + 2) = (word >> 16) & 0xFF;
    bytes.at(offset + 3) = (word >> 24) & 0xFF;
}

inline void putUtf16(Bytes& bytes, size_t offset, const std::u16string& text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        bytes.at(offset + 2 * i) = text[i] & 0xFF;
        bytes.at(offset + 2 * i + 1) = text[i] >> 8;
    }
}

// A request of `length` bytes whose first words are the given ones.
inline Bytes request(uint32_t length, std::initializer_list<uint32_t> words)
{
    Bytes bytes(length, 0);
    size_t offset = 0;
    for (uint32_t word : words) {
        put32(bytes, offset, word);
        offset += 4;
    }
    return bytes;
}

// The 1540-byte connect request: version at 12, configurable at 16, start
// method at 20, persistent at 24, name length at 28, name at 32 (252 units),
// path at 536 (250 units), capabilities at 1036, icon path at 1040 (250 units).
inline Bytes connectRequest(uint32_t sequence, uint32_t version, const std::u16string& name,
                            const std::u16string& path, const std::u16string& icon, uint32_t capabilities,
                            uint32_t command = 0x801)
{
    Bytes bytes = request(1540, {1540, sequence, command, version, 1, 1, 0, static_cast<uint32_t>(name.size())});
    putUtf16(bytes, 32, name);
    putUtf16(bytes, 536, path);
    put32(bytes, 1036, capabilities);
    putUtf16(bytes, 1040, icon);
    return bytes;
}

// A bitmap request: length, sequence, 0x806, device, priority word, format,
// then the pixels, each byte the low byte of its index.
inline Bytes bitmapRequest(uint32_t length, uint32_t sequence, uint32_t device, uint32_t priority,
                           uint32_t format)
{
    Bytes bytes = request(length, {length, sequence, 0x806, device, priority, format});
    for (size_t i = 24; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i - 24);
    return bytes;
}

} // namespace fixture
