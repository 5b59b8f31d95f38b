#pragma once

#include <QString>

// What a profile's target is on this system: the absolute path of an
// executable, as the foreground watcher reads it for the application in
// front (symbolic links resolved). A user may name it by the executable
// itself or by the application's desktop entry.

// The executable a path names: an executable regular file, or a desktop
// entry (".desktop") whose Exec line names one, found through PATH when it
// is no absolute path. Empty when the path names no application.
QString ApplicationExecutableForPath(const QString& path);

// The executable named by the Exec line of a desktop entry's text, without
// its arguments and field codes; empty when there is none.
QString DesktopEntryExecutable(const QByteArray& desktopEntry);
