#pragma once

#include <QImage>
#include <QSize>
#include <QString>

// Reading a picture too large to decode whole within the memory bound, at
// the size the LCD needs: PNG and BMP line by line, TIFF strip by strip or
// tile row by tile row, each line folded into the smaller picture as it
// comes (every pixel of the smaller one the mean of the file's pixels it
// covers), so that beside the result only a line, a strip or a row of tiles
// of the file is in memory, never more than `boundBytes`. An interlaced PNG
// is read from its first pass, an eighth of its size each way, when that is
// still at least `size`. The picture as stored, before any orientation tag;
// null when the format is another or the file cannot be read within the
// bound.
QImage readPictureLineByLine(const QString& path, QSize size, qint64 boundBytes);
