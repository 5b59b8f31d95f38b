/*
 * Sets up the surroundings in which the tests run Photoglance, and drives it there. FreshSettings
 * redirects the settings to a temporary folder and loads the applet's strings; a test then stores
 * settings and makes pictures, and constructs a PhotoglanceApp last, so that the controller starts
 * with them in place. From then on press() sends soft buttons through the fake LCD and waits for
 * the controller to work them off.
 */
#include "PhotoglanceTesting.h"

#include "MainLoop.h"

#include "platform/StringTable.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QPainter>

namespace photoglancetest {

// A failed ASSERT here makes googletest skip the test body, so no test runs against the wrong
// settings folder or without its strings.
void FreshSettings::SetUp()
{
    ASSERT_TRUE(m_folder.isValid());
    ASSERT_TRUE(m_pictures.isValid());
    m_previous = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_folder.path()));
    platform::StringTable table;
    QFile strings(testsupport::sourceFolder() + QStringLiteral("/Applets/Photoglance/resources/Localizable.strings"));
    ASSERT_TRUE(strings.open(QIODevice::ReadOnly));
    ASSERT_TRUE(table.addText(strings.readAll()).isEmpty());
    platform::StringTable::setMainTable(table);
}

void FreshSettings::TearDown()
{
    qputenv("XDG_CONFIG_HOME", m_previous);
}

void storeSettings(const QVariantMap& values)
{
    // A full dictionary, so a test names only the keys it cares about; the loop below lets its
    // values replace these.
    QVariantMap settings{{"Image Folder Path", ""}, {"Display Interval", 60}, {"Transition Type", false},
                         {"Transition To Select", 0}, {"Include Subfolders", true}, {"Choose Random", false}};
    for (auto it = values.begin(); it != values.end(); ++it)
        settings[it.key()] = it.value();
    platform::UserDefaults seeded(kBundle);
    seeded.setValue(QStringLiteral("Slide Show Settings"), settings);
    // Written out before returning, because PhotoglanceApp opens a UserDefaults object of its own.
    ASSERT_TRUE(seeded.synchronize());
}

QString makePicture(const QString& path, QSize size, QColor colour, const char* format)
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(colour);
    // EXPECT, since ASSERT cannot be used in a function that returns a value. With a null format
    // Qt picks the encoder from the path's suffix.
    EXPECT_TRUE(picture.save(path, format, 95)) << qPrintable(path);
    return path;
}

QString makeOrientedJpeg(const QString& path, QSize size, int orientation)
{
    // Stored sideways: a white square in the stored top-left corner, the rest
    // dark blue.
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(QColor(0, 0, 120));
    QPainter(&picture).fillRect(0, 0, size.width() / 4, size.height() / 4, Qt::white);
    QByteArray jpeg;
    const QString plain = path + QStringLiteral(".plain.jpg");
    EXPECT_TRUE(picture.save(plain, "JPEG", 95));
    QFile in(plain);
    EXPECT_TRUE(in.open(QIODevice::ReadOnly));
    jpeg = in.readAll();
    in.close();
    QFile::remove(plain);
    // An APP1 segment holding one big-endian TIFF entry: Orientation.
    QByteArray exif("Exif\0\0", 6);
    exif += QByteArray("MM\0\x2a\0\0\0\x08", 8);
    exif += QByteArray("\0\x01", 2);
    exif += QByteArray("\x01\x12\0\x03\0\0\0\x01", 8);
    exif += char(0);
    exif += char(orientation);
    exif += QByteArray("\0\0", 2);
    exif += QByteArray("\0\0\0\0", 4);
    QByteArray segment("\xff\xe1", 2);
    // The length counts its own two bytes but not the marker: the 32 bytes of exif give 34, stored
    // high byte first as 0 and 34.
    const int length = static_cast<int>(exif.size()) + 2;
    segment += char(length >> 8);
    segment += char(length & 0xff);
    segment += exif;
    // Offset 2 is just behind the start-of-image marker, which must stay first in a JPEG.
    jpeg.insert(2, segment);
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(jpeg);
    return path;
}

QColor pixel(const QImage& frame, int x, int y)
{
    return frame.pixelColor(x, y);
}

PhotoglanceApp::PhotoglanceApp(FakeLcd::Kinds kinds, uint32_t seed)
    : lcd(kinds), clock(QDateTime(QDate(2026, 12, 15), QTime(9, 0))),
      defaults(std::make_unique<platform::UserDefaults>(kBundle))
{
    LCDPVAppController::Options options;
    options.quitWithVistrel = false;
    options.seed = seed;
    controller = std::make_unique<LCDPVAppController>(*defaults, clock, options);
    controller->awakeFromNib();
}

PhotoglanceApp::~PhotoglanceApp()
{
    // The controller goes first, while the defaults and the clock it was built with still exist.
    controller.reset();
}

void PhotoglanceApp::press(uint32_t mask)
{
    // The mask and then 0 are a press and its release. The loop then runs until the button queue
    // is empty, for at most 20 seconds, and a last pass delivers events still posted.
    lcd.Press(device(), mask);
    lcd.Press(device(), 0);
    testsupport::runMainLoopUntil([&] { return controller->ButtonQueue()->IsQueueEmpty(); }, 20000);
    QCoreApplication::processEvents();
}

} // namespace photoglancetest
