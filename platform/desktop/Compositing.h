#pragma once

namespace platform {

// Whether a compositing manager runs on the X display: one owns the
// selection _NET_WM_CM_S<screen> of the default screen. Without one, what a
// translucent window leaves transparent shows black, so a window shaped by
// its transparency needs a shape of its own. False without an X display.
bool compositingManagerRuns();

} // namespace platform
