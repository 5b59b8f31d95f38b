#pragma once

#include <QString>

#include <cstdint>

// The texts the profiler's event lists show for recorded and logged input.

// "right shift" and "RIGHT SHIFT" -> "Right Shift".
QString ZKCapitalisedWords(const QString& text);

// The string table's text of a mouse event: kind 1 to 4 left and right
// button down and up, 22 the wheel (a delta below 0 is up), 25 and 26 another
// button down and up (button 3 the middle one, 0 the extra one). Empty for
// any other kind or button.
QString ZKMouseEventText(std::uint32_t kind, std::int32_t button, std::int32_t delta);
