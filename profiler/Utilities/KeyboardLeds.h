#pragma once

#include <cstdint>

inline constexpr std::uint32_t kLedNumLock = 1;
inline constexpr std::uint32_t kLedCapsLock = 2;
inline constexpr std::uint32_t kLedReadOnly = 0xFFFFFFFF;

// Makes the Num Lock or Caps Lock LED of the attached keyboards show the
// given state after a macro toggled it. Returns 0.
std::uint32_t manipulate_led(std::uint32_t led, std::uint32_t value);
