#pragma once

#include <QString>
#include <QStringList>

// Whether a file or folder may be loaded or run on this user's behalf: it
// must belong to the user or to root, and nobody else may write to it.
// Device plug-ins, the client library and applets are only loaded or started
// when they and the folder that holds them pass.
namespace platform {

bool isTrustedOwnerAndMode(unsigned ownerID, unsigned mode);

// A folder that passes the owner and mode test (symbolic links followed).
bool isTrustedFolder(const QString& path);

// An absolute path of an executable regular file that passes the test, in a
// folder that passes it too, as do the folders above it up to /. Symbolic
// links are followed: the file they end at and its folder must pass, and so
// must the folder the path names. Refusals are reported with qWarning.
bool isTrustedExecutable(const QString& path);

// Starts the executable at `path` if it passes isTrustedExecutable, without
// waiting for it: the file is opened once (links resolved first, the folder
// and the file then opened without following any), checked through its
// descriptor and started through that same descriptor, so a file or folder
// swapped in after the check is never run. The program runs detached, as
// platform/DetachedStart.h says, with argv[0] `path`.
// Started in the background, it is told so (kStartedInBackgroundVariable is
// 1 in its environment; otherwise the variable is left out): a program that
// keeps one copy per user then ends without bringing the running copy
// forward, where a start the user asked for would. `arguments` follow argv[0].
// Whether it started.
enum class StartMode { Foreground, Background };
inline constexpr char kStartedInBackgroundVariable[] = "SUITE_STARTED_IN_BACKGROUND";
bool startTrustedExecutable(const QString& path, StartMode mode = StartMode::Foreground,
                            const QStringList& arguments = {});

// Whether this program was started in the background by another of the
// suite's programs.
bool startedInBackground();

// The same tests on what an open descriptor names, for loaders that load
// through the descriptor, so that the file checked is the file loaded. A
// refusal is reported with `path`.
enum class TrustedKind { Folder, RegularFile };
bool isTrustedDescriptor(int descriptor, TrustedKind kind, const QString& path);

// Every folder above the open folder, up to /, belongs to the user or root
// and nobody else may rename or replace what lies in it. A sticky folder
// writable by all (such as /tmp) qualifies, since the entry below it is the
// user's or root's and only its owner may move it. A refusal is reported
// with `path`.
bool areFoldersAboveTrusted(int folderDescriptor, const QString& path);

} // namespace platform
