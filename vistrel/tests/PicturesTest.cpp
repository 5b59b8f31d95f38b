// Vistrel's pictures: read by the decoder their file's suffix names, without
// the system's image plug-ins, which would stay resident; a file whose
// content does not match its name is still read.

#include "Server/QVPictures.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

namespace {

// On Linux the process's memory map lists mapped libraries by path, so a loaded Qt image plug-in
// shows up through its imageformats directory. A map that can't be opened gives false, the same
// answer as no plug-in.
bool ImagePlugInsLoaded()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/imageformats/");
}

QImage Sample()
{
    QImage image(5, 3, QImage::Format_RGB32);
    // Red follows x, green follows y and blue marks the diagonal, so swapped axes or channels
    // change the picture: pixel (1, 1) is (40, 80, 255) and pixel (2, 1) is (80, 80, 0).
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(40 * x, 80 * y, x == y ? 255 : 0));
    return image;
}

QByteArray Encoded(const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    Sample().save(&buffer, format);
    return bytes;
}

bool Write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A short write counts as failure. The QFile closes as it leaves scope, so the bytes are in
    // the file before a caller reads the path.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

TEST(Pictures, AreReadByTheirSuffixWithoutLoadingImagePlugIns)
{
    // Each case runs in a process of its own, which has decoded nothing yet;
    // the pictures are Vistrel's own, since encoding one would load the
    // plug-ins.
    ASSERT_FALSE(ImagePlugInsLoaded());
    const struct {
        const char* path;
        QSize size;
    } pictures[] = {
        {VISTREL_SOURCE_DIR "/Server/resources/splash.bmp", QSize(160, 43)},
        {VISTREL_SOURCE_DIR "/UIController/Menu/resources/ICON_LEFT.png", QSize(16, 16)},
    };
    for (const auto& picture : pictures) {
        SCOPED_TRACE(picture.path);
        const QString path = QString::fromUtf8(picture.path);
        const QImage loaded = LoadPicture(path);
        EXPECT_EQ(loaded.size(), picture.size);
        // The same bytes go through the second entry point, which must give an equal image.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(DecodePicture(file.readAll(), path), loaded);
    }
    // Checked after both formats went through both functions, so a plug-in loaded by any of them
    // fails here.
    EXPECT_FALSE(ImagePlugInsLoaded());
}

TEST(Pictures, MisnamedFilesAreStillReadAndBrokenOnesAreNull)
{
    const QByteArray png = Encoded("png");
    const struct {
        // The cut file keeps its PNG signature but loses half its bytes, so it shows that a partly
        // decoded picture is not handed out.
        const char* name;
        QByteArray content;
        bool readable;
    } cases[] = {
        {"picture.png", png, true},
        {"picture.bmp", Encoded("bmp"), true},
        {"png bytes.bmp", png, true},
        {"png bytes without suffix", png, true},
        {"upper case.PNG", png, true},
        {"cut short.png", png.left(png.size() / 2), false},
        {"not a picture.png", QByteArray("not a picture at all"), false},
    };
    QTemporaryDir folder;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const QString path = folder.filePath(QLatin1String(row.name));
        ASSERT_TRUE(Write(path, row.content));
        const QImage loaded = LoadPicture(path);
        const QImage decoded = DecodePicture(row.content, path);
        if (row.readable) {
            // QImage equality also compares the pixel format, and a decoder may pick another one
            // than the sample's, so both sides are brought to RGB32.
            EXPECT_EQ(loaded.convertToFormat(QImage::Format_RGB32), Sample());
            EXPECT_EQ(decoded.convertToFormat(QImage::Format_RGB32), Sample());
        } else {
            EXPECT_TRUE(loaded.isNull());
            EXPECT_TRUE(decoded.isNull());
        }
    }
    // A missing file and empty content both end in a null image.
    EXPECT_TRUE(LoadPicture(folder.filePath(QStringLiteral("missing.png"))).isNull());
    EXPECT_TRUE(DecodePicture(QByteArray(), QStringLiteral("empty.png")).isNull());
}
