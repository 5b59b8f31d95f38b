#pragma once

#include <cstdint>

// Units before the first zero unit; 0 for NULL.
std::uint32_t UniStringGetLength(const char16_t* text);

// Copies count UTF-16 units, swapping the bytes of each unit on a big-endian
// host; does nothing when a pointer is NULL or count is 0.
void UniStringSwapHostToLittleByteOrder(const char16_t* source, std::uint32_t count, char16_t* destination);
void UniStringSwapLittleToHostByteOrder(const char16_t* source, std::uint32_t count, char16_t* destination);
