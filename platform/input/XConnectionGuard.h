#pragma once

struct _XDisplay;

namespace platform::input {

// Xlib ends the program when a connection to the X server is lost. A
// connection guarded here dies quietly instead: `lost` is called with
// `context` from inside the Xlib call that found the connection gone (with
// the caller's own locks still held), Xlib then leaves the display dead, and
// every later call on it fails. Connections not guarded keep the handler
// that was there before.
void guardConnection(_XDisplay* display, void (*lost)(_XDisplay*, void*), void* context);

// Call before XCloseDisplay.
void unguardConnection(_XDisplay* display);

} // namespace platform::input
