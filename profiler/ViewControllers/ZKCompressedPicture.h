#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QSize>
#include <QString>

#include <vector>

class QPainter;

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

    // The bands as stored beside the picture file they were made from, so
    // that a start reads them instead of decoding and compressing the file.
    // `source` is the file's bytes: the stored bands name them by size and
    // checksum.
    QByteArray storedForm(QByteArrayView source) const;
    // The picture of stored bands, when they were made from exactly
    // `source` and are whole and well formed; a null picture otherwise (the
    // file was drawn again since, or the bands are damaged).
    static ZKCompressedPicture fromStoredForm(QByteArrayView stored, QByteArrayView source);

private:
    QImage band(std::size_t index) const;
    int bandRows(std::size_t index) const;

    QSize mSize;
    std::vector<QByteArray> mBands;
};

// The stored bands of a picture file lie beside it, named as the file with
// this ending.
inline QString ZKStoredBandsSuffix()
{
    return QStringLiteral(".bands");
}
