#pragma once

#include <QString>

// The per-user and installed folders of the suite. Each one can be moved by
// an environment variable (the XDG variables, or SUITE_DATA_DIR,
// SUITE_PLUGIN_DIR, SUITE_APPLET_DIR and SUITE_PROGRAM_DIR for the installed
// folders), so tests
// run in a temporary home. Folders are created on first use.
namespace platform::Places {

// $XDG_CONFIG_HOME, else ~/.config: settings files.
QString preferencesFolder();

// $XDG_DATA_HOME/<suite>, else ~/.local/share/<suite>: the suite's documents
// (profiles and the like).
QString applicationSupportFolder();

// $XDG_RUNTIME_DIR, else /tmp/<suite>-<uid> ($TMPDIR in place of /tmp when
// set), else, when someone else holds that name, ~/.cache/<suite>/runtime:
// sockets and other short-lived files. Always mode 0700 and owned by the
// user, and the same folder for every process of the user.
QString temporaryItemsFolder();

// Installed data of the suite: share/<suite>/ beside the program's bin/
// folder (the build tree has the same layout).
QString installedDataFolder();

// Installed data of one program: share/<suite>/<program>/.
QString programDataFolder(const QString& program);

// The device plug-ins' folder "LCDDevices": lib/<suite>/LCDDevices/.
QString pluginFolder();

// The applets' folder: lib/<suite>/Applets/.
QString appletFolder();

// The suite's programs' folder: bin/ (SUITE_PROGRAM_DIR moves it), for a
// program that starts the others and may itself run from elsewhere.
QString programFolder();

// The program file a process of the user runs (0: this process), as the
// kernel names it, without the " (deleted)" it adds once that file has been
// replaced or removed since the process started (a rebuild, an upgrade): the
// path still names the program. Empty when it cannot be read.
QString executablePath(long long pid = 0);

// Folder of the running executable.
QString executableFolder();

} // namespace platform::Places
