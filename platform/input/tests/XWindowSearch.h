#pragma once

#include <QByteArray>

#include <X11/Xlib.h>

#include <optional>

namespace testsupport {

// The first window below the root, at any depth, whose name (WM_NAME) is
// `name`: another program's top-level window, or the one its window manager
// put it in. Windows that go away during the walk are passed over.
std::optional<Window> findWindowNamed(Display* display, const QByteArray& name);

} // namespace testsupport
