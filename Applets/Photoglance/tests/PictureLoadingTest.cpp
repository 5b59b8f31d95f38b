// Loading picture files onto the LCD canvas: the fit and its bars, the
// orientation tag, bad and oversized files, and the string helper the
// settings window cleans its interval with.
#include "LCDPVUtilities.h"
#include "PhotoglanceTesting.h"

#include <QFile>
#include <QtEndian>

#include <zlib.h>

using namespace photoglancetest;

namespace {

class PictureLoading : public FreshSettings {};

bool isBlack(const QColor& c)
{
    return c.red() < 8 && c.green() < 8 && c.blue() < 8;
}

bool isNear(const QColor& c, const QColor& expected)
{
    return std::abs(c.red() - expected.red()) < 12 && std::abs(c.green() - expected.green()) < 12
           && std::abs(c.blue() - expected.blue()) < 12;
}

// A PNG signature and an IHDR chunk declaring the size, and no pixels.
QByteArray pngDeclaring(quint32 width, quint32 height)
{
    QByteArray ihdr("IHDR", 4);
    char size[8];
    qToBigEndian(width, size);
    qToBigEndian(height, size + 4);
    ihdr.append(size, 8);
    ihdr.append("\x08\x02\x00\x00\x00", 5);
    QByteArray file("\x89PNG\r\n\x1a\n", 8);
    char length[4];
    qToBigEndian<quint32>(13, length);
    file.append(length, 4);
    file += ihdr;
    char crc[4];
    qToBigEndian<quint32>(
        static_cast<quint32>(crc32(0, reinterpret_cast<const Bytef*>(ihdr.constData()), ihdr.size())), crc);
    file.append(crc, 4);
    return file;
}

} // namespace

TEST_F(PictureLoading, FitsUprightWithBlackBars)
{
    struct Case {
        QSize size;
        const char* format;
        QRect picture; // where the picture lies on the canvas
    };
    const QColor red(200, 40, 40);
    for (const Case& c : {Case{{4000, 3000}, "JPEG", {0, 0, 320, 240}},
                          Case{{3000, 4000}, "PNG", {70, 0, 180, 240}},
                          Case{{100, 50}, "BMP", {0, 40, 320, 160}}}) {
        SCOPED_TRACE(c.format);
        const QString path = makePicture(pictures() + "/p." + QString::fromLatin1(c.format).toLower(), c.size, red,
                                         c.format);
        const QImage canvas = LCDPVUtilities::imageForDisplayingInRect(QRect(0, 0, 320, 240), path, true);
        ASSERT_EQ(canvas.size(), QSize(320, 240));
        EXPECT_EQ(LCDPVUtilities::proportionalRectForImageWithRect(QRectF(QPointF(), c.size), QRectF(0, 0, 320, 240)),
                  QRectF(c.picture));
        // Inside the picture red; outside it black.
        for (const QPoint probe : {c.picture.topLeft() + QPoint(2, 2), c.picture.bottomRight() - QPoint(2, 2),
                                   c.picture.center()})
            EXPECT_TRUE(isNear(canvas.pixelColor(probe), red)) << probe.x() << "," << probe.y();
        for (const QPoint probe : {QPoint(0, 0), QPoint(319, 239), QPoint(0, 120), QPoint(160, 0)}) {
            if (!c.picture.contains(probe)) {
                EXPECT_TRUE(isBlack(canvas.pixelColor(probe))) << probe.x() << "," << probe.y();
            }
        }
    }
}

TEST_F(PictureLoading, OrientationTagTurnsThePictureUpright)
{
    // Stored 400x300 with its white corner at the stored top left; tag 6
    // means turn a quarter clockwise, so the upright picture is 300x400
    // (180x240 on the canvas) with the white corner at its top right.
    const QString path = makeOrientedJpeg(pictures() + "/turned.jpg", QSize(400, 300), 6);
    const QImage canvas = LCDPVUtilities::imageForDisplayingInRect(QRect(0, 0, 320, 240), path, true);
    EXPECT_TRUE(isBlack(canvas.pixelColor(30, 120)));
    EXPECT_TRUE(isBlack(canvas.pixelColor(290, 120)));
    EXPECT_TRUE(isNear(canvas.pixelColor(245, 10), Qt::white));
    EXPECT_TRUE(isNear(canvas.pixelColor(75, 10), QColor(0, 0, 120)));
    EXPECT_TRUE(isNear(canvas.pixelColor(245, 230), QColor(0, 0, 120)));
}

// The black canvas, its message in the middle.
TEST_F(PictureLoading, BadOrOversizedFilesGiveTheBlackCanvasWithAMessage)
{
    QFile garbage(pictures() + "/garbage.jpg");
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray(5000, '\x5a'));
    garbage.close();
    QFile huge(pictures() + "/huge.png");
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    huge.write(pngDeclaring(30000, 30000));
    huge.close();
    // Declares 20 megapixels, within the reader's bound, but has none.
    QFile hollow(pictures() + "/hollow.png");
    ASSERT_TRUE(hollow.open(QIODevice::WriteOnly));
    hollow.write(pngDeclaring(5000, 4000));
    hollow.close();
    for (const QString& path : {garbage.fileName(), huge.fileName(), hollow.fileName(), pictures() + "/missing.png"}) {
        SCOPED_TRACE(qPrintable(path));
        const QImage canvas = LCDPVUtilities::imageForDisplayingInRect(QRect(0, 0, 320, 240), path, true);
        ASSERT_EQ(canvas.size(), QSize(320, 240));
        EXPECT_TRUE(isBlack(canvas.pixelColor(0, 0)));
        EXPECT_TRUE(isBlack(canvas.pixelColor(319, 239)));
        int text = 0;
        for (int y = 90; y < 150; ++y)
            for (int x = 0; x < 320; ++x)
                text += qGray(canvas.pixel(x, y)) > 200 ? 1 : 0;
        EXPECT_GT(text, 100) << "the message";
    }
}

// A picture too large to decode whole within the bound, in a format the
// reader cannot scale while decoding, is read at the size the LCD needs.
TEST_F(PictureLoading, LargePicturesOfEveryFormatAreShownLikeALargeJpeg)
{
    // Red on the left, blue on the right: 300 by 240 on the LCD, bars of
    // 10 pixels at the sides.
    QImage large(5000, 4000, QImage::Format_RGB888);
    large.fill(QColor(200, 0, 0));
    for (int y = 0; y < large.height(); ++y) {
        uchar* line = large.scanLine(y);
        for (int x = 2500; x < 5000; ++x) {
            line[x * 3] = 0;
            line[x * 3 + 2] = 200;
        }
    }
    for (const char* format : {"jpg", "png", "bmp", "tif"}) {
        SCOPED_TRACE(format);
        const QString path = pictures() + "/large." + format;
        ASSERT_TRUE(large.save(path, format));
        const QImage canvas = LCDPVUtilities::imageForDisplayingInRect(QRect(0, 0, 320, 240), path, true);
        ASSERT_EQ(canvas.size(), QSize(320, 240));
        EXPECT_TRUE(isBlack(canvas.pixelColor(4, 120)));
        EXPECT_TRUE(isNear(canvas.pixelColor(80, 120), QColor(200, 0, 0)));
        EXPECT_TRUE(isNear(canvas.pixelColor(240, 120), QColor(0, 0, 200)));
        EXPECT_TRUE(isBlack(canvas.pixelColor(316, 120)));
        QFile::remove(path);
    }
}

TEST_F(PictureLoading, FileTypesAndDigitFilter)
{
    for (const char* name : {"a.jpg", "b.JPG", "c.Tif", "d.jpe", "e.png", "f.bmp", "g.tiff", "h.jpeg"})
        EXPECT_TRUE(LCDPVUtilities::isValidFileType(QString::fromLatin1(name))) << name;
    for (const char* name : {"a.gif", "b.pict", "c", "d.jpg.txt"})
        EXPECT_FALSE(LCDPVUtilities::isValidFileType(QString::fromLatin1(name))) << name;

    const auto digits = [](QChar c) { return c.isDigit(); };
    EXPECT_EQ(stringByDeletingCharactersNotInSet("12a", digits), "12");
    EXPECT_EQ(stringByDeletingCharactersNotInSet("a1b2c3", digits), "123");
    EXPECT_EQ(stringByDeletingCharactersNotInSet("abc", digits), "");
    EXPECT_FALSE(stringByDeletingCharactersNotInSet("abc", digits).isNull());
    EXPECT_TRUE(stringByDeletingCharactersNotInSet(QString(), digits).isNull());
    EXPECT_TRUE(stringByDeletingCharactersNotInSet("12", nullptr).isNull());
    // Whole 16-bit characters are kept.
    EXPECT_EQ(stringByDeletingCharactersNotInSet(QString::fromUtf8("x\u0663y"), digits), QString::fromUtf8("\u0663"));
}
