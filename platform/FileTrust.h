#pragma once

#include <QString>

// Whether a file or folder may be loaded or run on this user's behalf: it
// must belong to the user or to root, and nobody else may write to it.
// Device plug-ins and applets are only loaded or started when they and the
// folder that holds them pass.
namespace platform {

bool isTrustedOwnerAndMode(unsigned ownerID, unsigned mode);

// A folder that passes the owner and mode test (symbolic links followed).
bool isTrustedFolder(const QString& path);

// An absolute path of an executable regular file that passes the test, in a
// folder that passes it too. Symbolic links are followed: the file they end
// at and its folder must pass. Refusals are reported with qWarning.
bool isTrustedExecutable(const QString& path);

} // namespace platform
