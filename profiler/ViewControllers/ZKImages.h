#pragma once

#include <QByteArray>
#include <QImage>
#include <QPixmap>
#include <QString>

#include <vector>

class QPainter;

// The profiler's pictures and key layouts, installed with the program:
// pictures are looked up by name, as the layouts name them.

// share/<suite>/HalvexZentrik/Images
QString ZKImageFolder();
// share/<suite>/HalvexZentrik/Layouts
QString ZKLayoutFolder();
// The picture of that name in the image folder; a null pixmap (and one
// warning) when it is missing or unreadable.
QPixmap ZKImageNamed(const QString& name);

// A large picture kept compressed in bands of rows, each inflated only while
// it is drawn. The device picture behind the keys is drawn whole when the
// window first shows and in small pieces after that (a key's hover, a
// caption); decoded, it would hold 1.6 MB for the life of the window.
class ZKCompressedPicture
{
public:
    ZKCompressedPicture() = default;
    // Converts the picture in place, so that no second decoded copy is made.
    explicit ZKCompressedPicture(QImage picture);

    bool isNull() const { return mBands.empty(); }
    QSize size() const { return mSize; }
    // The picture decoded whole, as drawn.
    QImage toImage() const;
    // Draws the picture with its top-left corner at `origin`: under a
    // translation, only the bands that meet `area` (painter coordinates);
    // under any other transform, whole, so that no band's edge shows.
    void draw(QPainter& painter, const QPoint& origin, const QRect& area) const;

private:
    QImage band(std::size_t index) const;

    QSize mSize;
    std::vector<QByteArray> mBands;
};

// The large picture of that name in the image folder, compressed, read once;
// a null picture (and one warning) when it is missing or unreadable.
ZKCompressedPicture ZKCompressedPictureNamed(const QString& name);
