#pragma once

struct _XDisplay;

namespace platform::input {

// Xlib ends the program when a connection to the X server is lost. A
// connection guarded here dies quietly instead: `lost` is called with
// `context` from inside the Xlib call that found the connection gone (with
// the caller's own locks still held), Xlib then leaves the display dead, and
// every later call on it fails at once, on whichever thread it comes.
// Connections not guarded keep the handler that was there before.
void guardConnection(_XDisplay* display, void (*lost)(_XDisplay*, void*), void* context);

// The one way to close a guarded connection: XCloseDisplay, then the guard
// goes. `lost` may still be called during the close.
void closeGuardedConnection(_XDisplay* display);

} // namespace platform::input
