/*
 * Checks that a style can hand out standard icons without reading any picture until one is drawn.
 * The process's memory map shows whether an image plug-in has been loaded, and a second Fusion
 * style supplies the pictures to compare with. The application owns the installed style, so
 * installing another one deletes it, which the last test uses to leave an icon without its style.
 */
#include "ViewControllers/ZKDeferredIcons.h"

#include <QApplication>
#include <QFile>
#include <QMainWindow>
#include <QMenuBar>
#include <QStyleFactory>

#include <gtest/gtest.h>

#include <memory>

namespace {

bool imageFormatPluginLoaded()
{
    // An unreadable map counts as loaded, so the opening assertion fails instead of passing
    // without evidence.
    QFile maps(QStringLiteral("/proc/self/maps"));
    return !maps.open(QIODevice::ReadOnly) || maps.readAll().contains("/imageformats/");
}

QImage pictureOf(const QIcon& icon)
{
    // One size and one pixel format for both sides, since QImage equality compares format as well
    // as pixels.
    return icon.pixmap(QSize(16, 16)).toImage().convertToFormat(QImage::Format_ARGB32);
}

} // namespace

// In one test, in this order: the first half needs a process in which no
// picture has been read yet.
TEST(DeferredIconStyle, BuildsAWindowWithoutImagePluginsAndDrawsTheBaseIcons)
{
    ASSERT_FALSE(imageFormatPluginLoaded()) << "this program read a picture before the test";
    auto* style = new ZKDeferredIconStyle;
    style->setBaseStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setStyle(style);
    {
        QMainWindow window;
        window.menuBar()->addMenu(QStringLiteral("File"));
        window.resize(200, 100);
        window.show();
        EXPECT_FALSE(imageFormatPluginLoaded());
    }

    std::unique_ptr<QStyle> plain(QStyleFactory::create(QStringLiteral("Fusion")));
    for (const QStyle::StandardPixmap which :
         {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_ToolBarVerticalExtensionButton,
          QStyle::SP_MessageBoxWarning, QStyle::SP_DialogOkButton, QStyle::SP_ArrowBack}) {
        SCOPED_TRACE(which);
        const QIcon deferred = style->standardIcon(which, nullptr, nullptr);
        EXPECT_FALSE(deferred.isNull());
        const QImage expected = pictureOf(plain->standardIcon(which));
        // Two null images compare equal, so without this check a missing picture would pass as a
        // match.
        ASSERT_FALSE(expected.isNull());
        EXPECT_EQ(pictureOf(deferred), expected);
    }
}

TEST(DeferredIconStyle, AnIconOutlivingItsStyleDrawsNothing)
{
    auto* style = new ZKDeferredIconStyle;
    QApplication::setStyle(style);
    const QIcon icon = style->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton, nullptr, nullptr);
    // This deletes the style that made the icon; the icon must then report itself null instead of
    // reaching for it.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    EXPECT_TRUE(icon.isNull());
    EXPECT_TRUE(icon.pixmap(QSize(16, 16)).isNull());
}
