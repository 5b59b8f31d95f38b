#pragma once

#include <QImage>
#include <QString>

class QWidget;

// Golden screenshots of windows: one pinned rendering for every window test
// (the Fusion style, DejaVu Sans loaded from its file at 9 points, 96 dpi on
// the offscreen platform), so pictures do not change with the desktop's
// theme or fonts.
namespace testsupport {

// Pins the rendering for the whole test process; call before the window is
// shown.
void pinWindowRendering();

// Compares a picture with the golden file `path` (a PNG below the source
// tree). Pictures may differ in at most `tolerance` of their pixels, and
// only slightly. With SUITE_UPDATE_GOLDENS=1 the picture is written instead.
// On a mismatch the picture is kept in the temporary folder for a person to
// look at, and `why` says where.
bool matchesWindowGolden(const QImage& picture, const QString& path, QString* why = nullptr,
                         double tolerance = 0.002);

} // namespace testsupport
