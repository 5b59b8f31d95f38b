#pragma once

#include <QString>

#include <optional>

// The keyboard layout in use, read through the X server's keyboard
// extension (XKB), for naming keys the way the user's keyboard labels them.
namespace platform::input {

// What the key with the suite's key code types on the layout in use without
// modifiers, on the X display of $DISPLAY: one or two UTF-16 units; a dead
// key gives its spacing character ("^" for a dead circumflex). An empty
// text when the layout gives the key no character; nullopt when no X
// server with XKB can be reached (the caller then uses a US keyboard's
// characters) or the key has no place on an X keyboard. Follows layout
// changes (setxkbmap, group switches) from one call to the next. Safe from
// any thread; each call costs one round trip to the server.
std::optional<QString> unshiftedTextOfKey(int keyCode);

} // namespace platform::input
