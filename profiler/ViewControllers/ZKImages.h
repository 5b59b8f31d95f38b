#pragma once

#include "ViewControllers/ZKCompressedPicture.h"

#include <QPixmap>
#include <QString>

// The profiler's pictures and key layouts, installed with the program:
// pictures are looked up by name, as the layouts name them.

// share/<suite>/HalvexZentrik/Images
QString ZKImageFolder();
// share/<suite>/HalvexZentrik/Layouts
QString ZKLayoutFolder();
// The picture of that name in the image folder; a null pixmap (and one
// warning) when it is missing or unreadable.
QPixmap ZKImageNamed(const QString& name);

// The large picture of that name in the image folder, compressed, read once;
// a null picture (and one warning) when it is missing or unreadable.
ZKCompressedPicture ZKCompressedPictureNamed(const QString& name);
