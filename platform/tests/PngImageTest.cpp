#include "platform/PngImage.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Whether any image-format plug-in of Qt's is mapped into this process.
bool imageFormatPluginLoaded()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return true;
    return maps.readAll().contains("/imageformats/");
}

} // namespace

// Nothing in this program may read an image any other way: the last case
// checks that no plug-in was loaded by the reads before it.
TEST(PngImage, ReadsPngsAndRefusesOtherFilesWithoutLoadingPlugins)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());

    // Written byte by byte: Qt's writer would load the plug-ins itself. Three
    // by two, RGBA, the last pixel half transparent.
    const QByteArray pngBytes = QByteArray::fromHex(
        "89504e470d0a1a0a0000000d49484452000000030000000208060000009d74661a0000001549444154789c63e03a21f71f86"
        "19608c5f0cac0d0091040b2b0697325d0000000049454e44ae426082");
    const QString png = folder.filePath(QStringLiteral("drawn.png"));
    ASSERT_TRUE(writeFile(png, pngBytes));

    const QImage read = platform::readPng(png);
    ASSERT_EQ(read.size(), QSize(3, 2));
    EXPECT_EQ(read.pixel(0, 0), qRgba(10, 200, 30, 255));
    EXPECT_EQ(read.pixel(2, 1), qRgba(250, 0, 5, 128));

    // A JPEG's first bytes under a PNG's name, an empty file, a cut PNG and
    // no file at all: each a null image, never a guess at another format.
    const struct {
        const char* name;
        QByteArray bytes;
    } refused[] = {
        {"jpeg.png", QByteArray::fromHex("ffd8ffe000104a46494600010100000100010000ffdb")},
        {"empty.png", QByteArray()},
        {"cut.png", pngBytes.left(pngBytes.size() / 2)},
    };
    for (const auto& file : refused) {
        SCOPED_TRACE(file.name);
        const QString path = folder.filePath(QString::fromLatin1(file.name));
        ASSERT_TRUE(writeFile(path, file.bytes));
        EXPECT_TRUE(platform::readPng(path).isNull());
    }
    EXPECT_TRUE(platform::readPng(folder.filePath(QStringLiteral("absent.png"))).isNull());

    EXPECT_FALSE(imageFormatPluginLoaded());
}
