#pragma once

#include <QString>

namespace testsupport {

// The temporary home of this test process. HOME and the XDG folders point
// into it, so no test reads or writes the real user's files.
QString homeFolder();

// Makes a fresh temporary home and points HOME and the XDG variables at it.
// Called once by the test main before anything else runs.
void setUpTemporaryHome();

// Removes the temporary home.
void tearDownTemporaryHome();

// Folder of the source tree (for fixture files).
QString sourceFolder();

} // namespace testsupport
