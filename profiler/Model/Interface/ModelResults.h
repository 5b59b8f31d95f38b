#pragma once

#include <cstdint>

// Results of the profiler's model operations.
inline constexpr std::uint32_t QVD_OK = 0;
inline constexpr std::uint32_t QVD_E_NOTIMPL = 0x80000001;
inline constexpr std::uint32_t QVD_E_OUTOFMEMORY = 0x80000002;
inline constexpr std::uint32_t QVD_E_INVALIDARG = 0x80000003; // NULL, wrong class, buffer too small
inline constexpr std::uint32_t QVD_E_FAIL = 0x80000008;       // failure, or nothing to work on
