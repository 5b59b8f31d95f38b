#pragma once

class QMessageBox;

namespace testsupport {

// Runs the main loop until a message box shows among the top-level windows
// (or limitMs have passed) and gives it, or nullptr when none showed.
QMessageBox* waitForShownMessageBox(int limitMs = 10'000);

} // namespace testsupport
