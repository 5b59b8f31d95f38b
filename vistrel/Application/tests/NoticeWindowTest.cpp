// The notice window Vistrel shows where no notification server takes its
// device notices.

#include "Application/QVUINotification.h"

#include "MainLoop.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QThread>

namespace {

// A bus connection that never connected: every notice falls back at once.
QDBusConnection noBus()
{
    // Qt gives a disconnected connection object for a name that no connectToBus call registered,
    // so nothing is opened and nothing needs closing afterwards.
    return QDBusConnection(QStringLiteral("no bus"));
}

// Saves a square of one opaque green in the folder and returns its path. A single colour lets a
// test recognise the picture from one pixel.
QString writePicture(const QTemporaryDir& folder)
{
    QImage picture(96, 96, QImage::Format_ARGB32);
    picture.fill(QColor(30, 200, 90));
    const QString path = folder.filePath(QStringLiteral("Orvella.png"));
    picture.save(path);
    return path;
}

} // namespace

TEST(NoticeWindow, ShowsTheTextWithItsToolTipAndHidesAfterFiveSeconds)
{
    // The folder comes before the notices so that it is destroyed after them: its destructor
    // deletes the picture.
    QTemporaryDir folder;
    QVUINotification notices(noBus(), writePicture(folder));
    notices.showDeviceArrivalNotification(QStringLiteral("Pad"));
    ASSERT_NE(notices.window(), nullptr);
    EXPECT_TRUE(notices.window()->isVisible());
    EXPECT_TRUE(notices.window()->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(notices.window()->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(notices.textField()->text(), "Pad - Arrived");
    EXPECT_EQ(notices.textField()->toolTip(), notices.textField()->text());
    EXPECT_TRUE(notices.hideTimer().isActive());
    EXPECT_EQ(notices.hideTimer().interval(), 5000);

    // A second notice a while later replaces the text and gets five seconds
    // of its own, not the rest of the first one's.
    QThread::msleep(300);
    // After the pause about 4700 ms are left. A restarted timer then reads close to 5000, while
    // one left running could not read more than this value.
    const int firstLeft = notices.hideTimer().remainingTime();
    notices.showDeviceRemovalNotification(QStringLiteral("Pad"));
    EXPECT_EQ(notices.textField()->text(), "Pad - Removed");
    EXPECT_GT(notices.hideTimer().remainingTime(), firstLeft);

    // The timer fires only while the main loop runs; 8 s leaves room beyond its 5 s.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !notices.window()->isVisible(); }, 8000));
    EXPECT_FALSE(notices.hideTimer().isActive());
}

TEST(NoticeWindow, PictureIsLeftOutWhileTheWindowIsMostlyFaded)
{
    QTemporaryDir folder;
    QVUINotification notices(noBus(), writePicture(folder));
    notices.showDeviceArrivalNotification(QStringLiteral("Pad"));
    ASSERT_NE(notices.imageView(), nullptr);
    ASSERT_TRUE(notices.imageView()->hasImage());
    struct Row {
        double opacity;
        bool drawn;
    };
    // The values 0.71 and 0.7 stand on either side of the limit: at exactly 0.7 the picture is
    // already left out.
    for (const Row& row : {Row {1.0, true}, Row {0.71, true}, Row {0.7, false}, Row {0.3, false}}) {
        SCOPED_TRACE(row.opacity);
        notices.window()->setWindowOpacity(row.opacity);
        const QImage drawn = notices.imageView()->grab().toImage();
        const QColor centre = drawn.pixelColor(drawn.width() / 2, drawn.height() / 2);
        // Green 200 with full alpha is the fill of writePicture, so this tells whether the picture
        // was painted at the centre.
        EXPECT_EQ(centre.green() == 200 && centre.alpha() == 255, row.drawn) << centre.name(QColor::HexArgb).toStdString();
    }
}

TEST(NoticeWindow, MissingPictureStillShowsTheText)
{
    QVUINotification notices(noBus(), QStringLiteral("/nonexistent/Orvella.png"));
    notices.showDeviceRemovalNotification(QStringLiteral("Speakers"));
    ASSERT_NE(notices.window(), nullptr);
    EXPECT_FALSE(notices.imageView()->hasImage());
    EXPECT_EQ(notices.textField()->text(), "Speakers - Removed");
    // Closing by hand must also stop the timer, well before its five seconds are over.
    notices.closeNotificationWindow();
    EXPECT_FALSE(notices.window()->isVisible());
    EXPECT_FALSE(notices.hideTimer().isActive());
}
