#pragma once

#include <QString>
#include <QStringList>

// Applets are executables. Only an absolute path of an executable that the
// user or root owns and nobody else may write, in a folder that passes the
// same test, is started; anything else is refused with a warning.

// Starts the applet without waiting for it; whether it was started.
bool LaunchApplet(const QString& path);

// The executables directly in `folder`, sorted by name (hidden files left
// out); empty when the folder is missing or untrusted.
QStringList GetAppletsAtPath(const QString& folder);
