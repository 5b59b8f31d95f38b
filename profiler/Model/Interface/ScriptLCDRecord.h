#pragma once

#include <cstdint>

// The payload of notification 63 (NOTIFY_SCRIPT_LCD_MESSAGE): a text a
// profile's script writes to the LCD and how long it stays there.
struct QVD_SCRIPT_OUTPUT_LCD
{
    char16_t text[512]; // UTF-16, zero-terminated
    std::uint32_t duration; // ms
};
static_assert(sizeof(QVD_SCRIPT_OUTPUT_LCD) == 1028);
