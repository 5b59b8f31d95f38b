// The device picture: the six key layouts as the build installs them, the
// key controls under QTest's pointer and keyboard, and the red-blue colour
// window.

#include "RecordingMainWindow.h"

#include "ViewControllers/ZKCobaltColorController.h"
#include "ViewControllers/ZKImages.h"
#include "ViewControllers/ZKPKeysLabel.h"
#include "ViewControllers/ZKTabMatrix.h"
#include "ViewControllers/ZKUIController.h"

#include "LoggedMessages.h"
#include "MainLoop.h"
#include "TestHome.h"
#include "WindowGoldens.h"

#include "platform/PngImage.h"

#include <QAccessible>
#include <QApplication>
#include <QColorDialog>
#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The window a layout view lies in, talking to a recording controller.
class LayoutHost : public testing::Test
{
protected:
    void SetUp() override
    {
        window.setGeometry(100, 100, 800, 520);
        controller.attachToWindow(&window);
    }

    // Replaces the loaded layout by the one of the given number. References and control pointers
    // from an earlier load die here, so tests fetch their controls again after each call.
    ZKUIController& load(int number)
    {
        layout.reset();
        layout = ZKUIController::forLayout(number);
        EXPECT_TRUE(layout);
        EXPECT_TRUE(layout->loadLayout());
        layout->currentLayout()->setParent(&window);
        // Qt hides a widget when its parent changes, so the picture has to be shown again
        // explicitly.
        layout->currentLayout()->show();
        layout->loadLayoutForSelectedDevice();
        return *layout;
    }

    void showWindow()
    {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // Finds a control by its tag: P-keys count from 1001, their captions from 2001, the M-keys are
    // 3001 to 3003 and the profiles-to-go button is 1030. The result is null when no control of
    // the asked class has the tag, which the tests use to prove that a key is absent.
    template <class Control = ZKCustomizedBtn>
    Control* control(int tag) const
    {
        return dynamic_cast<Control*>(layout->currentLayout()->viewWithTag(tag));
    }

    // Members are destroyed in reverse order, so the layout goes while the window and the
    // controller it works with still exist.
    QWidget window;
    RecordingMainWindow controller;
    std::unique_ptr<ZKUIController> layout;
};

// What one layout is expected to answer. An empty colorRect stands for a layout whose M-keys have
// no colour.
struct LayoutRow
{
    int number;
    const char* nib;
    int pKeys;
    QPoint profileControl; // top left, in the layout view
    QRect colorRect;       // as the layout gives it, y-up in the M-key
    // The same rectangle as colorRect with y counted from the top. In the Zephyr's row 6 below, 17
    // high and 7 above add up to 30; the Marlin's 10 + 15 + 5 and the Onyx's 10 + 14 + 6 give the
    // same height.
    QRect colorRegion;     // in the M-key's widget coordinates
    bool captionBackground;
    bool profilesToGo;
};

// Each row's number is the one passed to forLayout(), and its nib also gives the layout's file
// name and the test's name.
const LayoutRow kLayoutRows[] = {
    {0, "ZKUILayoutThistle", 18, {53, 107}, {}, {}, true, false},
    {1, "ZKUILayoutJuniper", 6, {53, 107}, {}, {}, true, false},
    {2, "ZKUILayoutZephyr", 29, {192, 29}, {35, 6, 45, 17}, {35, 7, 45, 17}, false, true},
    {3, "ZKUILayoutMarlin", 12, {324, 79}, {35, 10, 45, 15}, {35, 5, 45, 15}, true, true},
    {4, "ZKUILayoutOnyx", 18, {259, 71}, {40, 10, 40, 14}, {40, 6, 40, 14}, true, true},
    {5, "ZKUILayoutCobalt", 12, {324, 79}, {35, 10, 45, 15}, {35, 5, 45, 15}, true, false},
};

// GoogleTest finds this by argument-dependent lookup and names the layout in failure messages
// instead of dumping the row's bytes. It has to stay in the namespace of LayoutRow for that.
void PrintTo(const LayoutRow& row, std::ostream* out)
{
    *out << row.nib;
}

// Runs the fixture's window and controller once for each row of the table.
class KeyLayouts : public LayoutHost, public testing::WithParamInterface<LayoutRow>
{
};

} // namespace

// Compares one loaded layout with its row, then walks the tags to see that every expected key is
// there and that none follows the last.
TEST_P(KeyLayouts, AnswerTheirModelsQuestionsAndPlaceEveryKey)
{
    const LayoutRow& row = GetParam();
    ZKUIController& loaded = load(row.number);
    EXPECT_EQ(loaded.nibName(), QString::fromLatin1(row.nib));
    EXPECT_EQ(loaded.imageFileName(), QString::fromLatin1(row.nib) + ".plist");
    EXPECT_EQ(loaded.noOfPKeys(), row.pKeys);
    EXPECT_EQ(loaded.comboboxPosition(), row.profileControl);
    EXPECT_EQ(loaded.hasMKeyColor(), !row.colorRect.isEmpty());
    EXPECT_EQ(loaded.colorRect(), row.colorRect);
    EXPECT_EQ(loaded.showsBackground(), row.captionBackground);
    // The region belongs to the M-key class and not to one key, so it tells of the layout loaded
    // last.
    EXPECT_EQ(ZKMKeysButton::colorRect(), row.colorRegion);

    for (int key = 1; key <= row.pKeys; ++key) {
        ZKCustomizedBtn* button = control(1000 + key);
        // Asserted, since the lines below use the pointer.
        ASSERT_TRUE(button) << "P" << key;
        auto* caption = control<ZKPKeysLabel>(2000 + key);
        ASSERT_TRUE(caption) << "caption " << key;
        EXPECT_EQ(caption->showsBackground(), row.captionBackground);
        EXPECT_FALSE(button->geometry().intersects(caption->geometry()));
        // The Zephyr's picture shows its keys at rest.
        EXPECT_EQ(button->shownImageName().isEmpty(), row.number == 2) << "P" << key;
    }
    // The Zephyr's 29 P-keys end at tag 1029, so the next tag, 1030, is its profiles-to-go button
    // and proves nothing about a further key. The Thistle's 18 keys make this look for 1019.
    if (1001 + row.pKeys != 1030) {
        EXPECT_FALSE(control(1001 + row.pKeys)) << "no key past the last";
    }
    // Captions need no such exception, as no other control shares their range of tags.
    EXPECT_FALSE(control(2001 + row.pKeys));
    for (int tag = 3001; tag <= 3003; ++tag)
        EXPECT_TRUE(control<ZKMKeysButton>(tag)) << tag;
    ZKCustomizedBtn* toGo = control(1030);
    EXPECT_EQ(toGo != nullptr, row.profilesToGo);
    if (toGo) {
        EXPECT_FALSE(toGo->shownImageName().isEmpty()) << "the profiles-to-go button has its own pictures";
    }
    // The profile control is not part of the layout file, so only its place is known here. A
    // control 200 wide put there must still lie wholly within the picture.
    EXPECT_TRUE(QRect(QPoint(), loaded.currentLayout()->size())
                    .contains(QRect(row.profileControl, QSize(200, ZKUIController::kProfileControlHeight))));
}

// Compares a drawn layout with its stored picture. Rendering is pinned before anything is loaded,
// so that the result does not hang on the machine's own settings.
TEST_P(KeyLayouts, MatchTheirGoldens)
{
    testsupport::pinWindowRendering();
    const LayoutRow& row = GetParam();
    load(row.number);
    // Captions go on every fourth key only, such as 1, 5, 9, 13 and 17 of the Thistle's 18, so the
    // golden holds keys with a set caption beside keys as they were loaded.
    for (int key = 1; key <= row.pKeys; key += 4)
        control<ZKPKeysLabel>(2000 + key)->setCaption(QStringLiteral("Macro %1").arg(key));
    // M1 is checked and coloured on all layouts, including those without a colour region.
    control<ZKMKeysButton>(3001)->setChecked(true);
    control<ZKMKeysButton>(3001)->setColorRef(QColor(40, 160, 250));
    QString why;
    // The picture is compared at 400 by 260, half the host window's 800 by 520 each way. A change
    // of that size needs new goldens.
    EXPECT_TRUE(testsupport::matchesWindowGolden(
        layout->currentLayout()->grab().toImage().scaled(400, 260, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
        testsupport::sourceFolder() + QStringLiteral("/profiler/ViewControllers/tests/golden/layout-%1.png").arg(row.number),
        &why))
        << qPrintable(why);
}

INSTANTIATE_TEST_SUITE_P(Models, KeyLayouts, testing::ValuesIn(kLayoutRows),
                         [](const testing::TestParamInfo<LayoutRow>& info) {
                             // Drops the ten letters of ZKUILayout, so that the tests end in names
                             // such as Thistle. GoogleTest needs each name to be unique and free
                             // of spaces and punctuation.
                             return std::string(info.param.nib).substr(10);
                         });

// Goes from the layout with the most keys to a smaller one, so that anything left behind by the
// first shows up as an extra child, key or colour region.
TEST_F(LayoutHost, AThistleReplacesAZephyr)
{
    load(2);
    ASSERT_TRUE(control(1029));
    load(0);
    // A picture is a direct child of the window; keys lie deeper and are not counted. One that was
    // merely hidden or due for later deletion would still be found.
    const QList<QWidget*> pictures = window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(pictures.size(), 1) << "the old picture is gone";
    EXPECT_EQ(pictures.front(), layout->currentLayout());
    EXPECT_TRUE(control(1018));
    EXPECT_FALSE(control(1019));
    EXPECT_FALSE(control(1030));
    // The place is measured from the bottom in a picture 520 high: 520 - 387 = 133 is the
    // control's lower edge, and its height is taken off to reach the top. The table's 107 for the
    // same layout fits a control 26 high.
    EXPECT_EQ(layout->comboboxPosition(), QPoint(53, 520 - 387 - ZKUIController::kProfileControlHeight));
    // The Zephyr had a region, so this fails if loading a layout without one leaves the old one in
    // the class.
    EXPECT_TRUE(ZKMKeysButton::colorRect().isEmpty());
}

// Follows one key through press, drag and release. A click counts only if the release falls on the
// key, however the pointer moved in between.
TEST_F(LayoutHost, APressedKeyClicksOnlyWhenReleasedOnIt)
{
    load(0);
    showWindow();
    ZKCustomizedBtn* key = control(1003);
    const QPoint inside = key->rect().center();
    // Three key heights below the centre is well clear of the key, while the events still go to
    // the key itself, as they do for a held button.
    const QPoint outside = inside + QPoint(0, key->height() * 3);

    QTest::mousePress(key, Qt::LeftButton, {}, inside);
    EXPECT_EQ(key->shownImageName(), "thistle_P3_pushed.png");
    QTest::mouseMove(key, outside);
    // While the button is held off the key it shows the hover picture; the normal one returns only
    // with the release.
    EXPECT_EQ(key->shownImageName(), "thistle_P3_over.png") << "dragged off";
    QTest::mouseRelease(key, Qt::LeftButton, {}, outside);
    EXPECT_EQ(key->shownImageName(), "thistle_P3_normal.png");
    EXPECT_TRUE(controller.gameKeys.empty()) << "released off the key";

    QTest::mousePress(key, Qt::LeftButton, {}, inside);
    QTest::mouseMove(key, outside);
    QTest::mouseMove(key, inside);
    EXPECT_EQ(key->shownImageName(), "thistle_P3_pushed.png") << "dragged back on";
    QTest::mouseRelease(key, Qt::LeftButton, {}, inside);
    // Exactly one entry for both halves of the test: the release off the key added none, and the
    // drag back on did not count twice.
    EXPECT_EQ(controller.gameKeys, std::vector<int>{1003});
}

// The controller remembers a single highlighted key. Moving to the second key must both replace
// that entry and leave the first with its normal picture.
TEST_F(LayoutHost, HoveringMovesTheHighlight)
{
    load(0);
    showWindow();
    ZKCustomizedBtn* first = control(1001);
    ZKCustomizedBtn* second = control(1002);
    QTest::mouseMove(first, first->rect().center());
    EXPECT_EQ(controller.highlighted, first);
    EXPECT_EQ(first->shownImageName(), "thistle_P1_over.png");

    // The previous key goes back to normal even when it missed its leave.
    first->displayPushedImage(false);
    first->setNormalImage();
    QTest::mouseMove(second, second->rect().center());
    EXPECT_EQ(controller.highlighted, second);
    EXPECT_EQ(second->shownImageName(), "thistle_P2_over.png");
    EXPECT_EQ(first->shownImageName(), "thistle_P1_normal.png");
}

// Runs the same click on the Thistle, whose captions have a background, and on the Zephyr, whose
// captions have none. Both report the click, but only the first marks the caption.
TEST_F(LayoutHost, ACaptionClickNamesItsTagAndHighlightsWhereTheLayoutHasABackground)
{
    for (const auto& [number, highlights] : {std::pair{0, true}, std::pair{2, false}}) {
        // One controller serves both rounds, so the first round's click must not be counted in the
        // second.
        controller.labels.clear();
        load(number);
        showWindow();
        auto* caption = control<ZKPKeysLabel>(2005);
        ASSERT_TRUE(caption);
        EXPECT_FALSE(caption->isHighlighted());
        QTest::mouseClick(caption, Qt::LeftButton, {}, caption->rect().center());
        EXPECT_EQ(controller.labels, std::vector<int>{2005});
        EXPECT_EQ(caption->isHighlighted(), highlights) << "layout " << number;
        // Black text goes together with the highlight; a caption that is not highlighted has
        // another colour.
        EXPECT_EQ(caption->textColor() == QColor(Qt::black), highlights);
        // On the Thistle this takes the highlight away; on the Zephyr there is none and the call
        // must change nothing.
        caption->setHighlightStatic(false);
        EXPECT_FALSE(caption->isHighlighted());
    }
}

// A hit in the region is told by a flag on the M-key beside the ordinary click. Layouts with no
// region must never set it.
TEST_F(LayoutHost, OnlyLayoutsWithAColourRegionReportHitsInIt)
{
    load(3);
    showWindow();
    auto* m2 = control<ZKMKeysButton>(3002);
    const QRect region = ZKMKeysButton::colorRect();
    // The Marlin's region starts at (35, 5) and is 45 by 15, so its centre is (57, 12). The second
    // click lands at (25, 12), ten pixels left of the region but still on the key.
    QTest::mouseClick(m2, Qt::LeftButton, {}, region.center());
    EXPECT_TRUE(m2->isColorRegionHit());
    QTest::mouseClick(m2, Qt::LeftButton, {}, QPoint(region.left() - 10, region.center().y()));
    // The flag tells of the last click only, so a click beside the region has to clear what the
    // one before it set.
    EXPECT_FALSE(m2->isColorRegionHit());
    // Both clicks reach the controller as plain key clicks, inside the region or not.
    EXPECT_EQ(controller.gameKeys, (std::vector<int>{3002, 3002}));

    // With an empty region no point of the key may count as a hit. A click on every third pixel
    // each way covers the whole key; the assertion stops at the first hit instead of repeating the
    // failure for each further point.
    for (int number : {0, 1}) {
        load(number);
        auto* m1 = control<ZKMKeysButton>(3001);
        EXPECT_TRUE(ZKMKeysButton::colorRect().isEmpty());
        for (int y = 0; y < m1->height(); y += 3) {
            for (int x = 0; x < m1->width(); x += 3) {
                QTest::mouseClick(m1, Qt::LeftButton, {}, QPoint(x, y));
                ASSERT_FALSE(m1->isColorRegionHit()) << "layout " << number << " at " << x << "," << y;
            }
        }
    }
}

// The picture depends on the checked state and on the pointer together. The file names can
// mislead: a checked key at rest shows the pushed picture, and the checked picture appears only
// under the pointer.
TEST_F(LayoutHost, MKeysShowTheirShiftStateAndHover)
{
    load(4);
    showWindow();
    auto* m3 = control<ZKMKeysButton>(3003);
    m3->setChecked(true);
    EXPECT_EQ(m3->shownImageName(), "onyx_M3_pushed.png");
    QTest::mouseMove(m3, m3->rect().center());
    EXPECT_EQ(m3->shownImageName(), "onyx_M3_checked.png");
    m3->setChecked(false);
    QTest::mouseMove(m3, m3->rect().center());
    // An unchecked M-key keeps its normal picture under the pointer, unlike a P-key, which changes
    // to its hover picture.
    EXPECT_EQ(m3->shownImageName(), "onyx_M3_normal.png");
}

// The Cobalt's colours have red and blue only, so (0.2, 0.8, 0.6) is shown as (0.2, 0, 0.6) with
// full alpha.
TEST(CobaltLayout, ShowsAStoredColourWithoutGreen)
{
    const std::unique_ptr<ZKUIController> cobalt = ZKUIController::forLayout(5);
    const QColor shown = cobalt->GetDeviceColor(QColor::fromRgbF(0.2f, 0.8f, 0.6f));
    // QColor keeps 16 bits a channel. 0.2 and 0.6 are whole steps of it, 13107 and 39321 of 65535,
    // so they come back close enough for a float comparison.
    EXPECT_FLOAT_EQ(shown.redF(), 0.2f);
    EXPECT_FLOAT_EQ(shown.greenF(), 0.0f);
    EXPECT_FLOAT_EQ(shown.blueF(), 0.6f);
    EXPECT_FLOAT_EQ(shown.alphaF(), 1.0f);
    const QColor green = QColor::fromRgbF(0.2f, 0.8f, 0.6f);
    EXPECT_EQ(ZKUIController::forLayout(3)->GetDeviceColor(green), green) << "other layouts keep the colour";
    // An invalid colour has to stay invalid and not turn into black when its green is removed.
    EXPECT_FALSE(cobalt->GetDeviceColor(QColor()).isValid());
    // Layouts are numbered 0 to 5; any number past them gives no controller.
    EXPECT_FALSE(ZKUIController::forLayout(6));
}

// Puts bad layout files where the program looks for them and expects a controller that still
// works, with a picture that has no controls.
TEST(KeyLayoutFile, AMissingOrMalformedLayoutGivesAnEmptyPictureAndAWarning)
{
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    // Whether the variable was set is kept apart from its value, so that an unset one can be unset
    // again at the end instead of being left empty.
    const bool wasSet = qEnvironmentVariableIsSet("SUITE_DATA_DIR");
    const QByteArray before = qgetenv("SUITE_DATA_DIR");
    qputenv("SUITE_DATA_DIR", data.path().toUtf8());
    const QString folder = data.path() + "/HalvexZentrik/Layouts";
    ASSERT_TRUE(QDir().mkpath(folder));
    // In order: a size with one number instead of two; a key from x = 70 that is 20 wide and so
    // ends at 90 in a picture 80 wide; a tag, 7, outside the ranges controls use; a list at the
    // top where a dictionary belongs; and text that is no property list.
    const char* const kBad[] = {
        "<plist><dict><key>size</key><array><integer>800</integer></array></dict></plist>",
        "<plist><dict><key>size</key><array><integer>80</integer><integer>50</integer></array>"
        "<key>controls</key><dict><key>1001</key><array><integer>70</integer><integer>0</integer>"
        "<integer>20</integer><integer>20</integer></array></dict></dict></plist>",
        "<plist><dict><key>size</key><array><integer>80</integer><integer>50</integer></array>"
        "<key>controls</key><dict><key>7</key><array><integer>0</integer><integer>0</integer>"
        "<integer>20</integer><integer>20</integer></array></dict></dict></plist>",
        "<plist><array/></plist>",
        "not a property list",
    };
    for (const char* contents : kBad) {
        QFile file(folder + "/ZKUILayoutThistle.view.plist");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(contents);
        file.close();
        // Made before the load, so that it catches the warning, and anew for each file, so that a
        // warning from the file before cannot pass for this one's.
        testsupport::LoggedMessages log;
        const std::unique_ptr<ZKUIController> thistle = ZKUIController::forLayout(0);
        EXPECT_FALSE(thistle->loadLayout()) << contents;
        // A failed load still leaves a picture to work with. Callers may go on to
        // loadLayoutForSelectedDevice() without asking whether the load succeeded.
        ASSERT_TRUE(thistle->currentLayout());
        EXPECT_TRUE(thistle->currentLayout()->findChildren<QWidget*>().isEmpty());
        thistle->loadLayoutForSelectedDevice();
        EXPECT_FALSE(log.containing("cannot be used").empty()) << contents;
    }
    // Put back because later tests in the same process find the installed pictures through this
    // variable.
    if (wasSet)
        qputenv("SUITE_DATA_DIR", before);
    else
        qunsetenv("SUITE_DATA_DIR");
}

// The device pictures are kept compressed in bands of rows: drawn whole, in
// pieces that start and end inside bands (the last band is a short one) or
// scaled, they give the pixels of the file drawn as a pixmap.
TEST(DevicePicture, DrawsAsItsFileWholeInPiecesAndScaled)
{
    const QStringList names = QDir(ZKImageFolder()).entryList({QStringLiteral("*_device.png")});
    // Without the count an empty folder would let the loop pass with nothing compared.
    ASSERT_EQ(names.size(), 6);
    // Neither black nor white nor transparent, so pixels left undrawn or blended wrongly differ
    // from the expected image.
    const QColor ground(90, 100, 110);
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QPixmap file = QPixmap::fromImage(platform::readPng(ZKImageFolder() + QLatin1Char('/') + name));
        const ZKCompressedPicture kept = ZKCompressedPictureNamed(name);
        ASSERT_FALSE(kept.isNull());
        ASSERT_EQ(kept.size(), file.size());
        // The numbers suit bands of 16 rows. Rows 5 to 44 touch the bands 0-15, 16-31 and 32-47,
        // and rows 15 and 16 lie on the two sides of a border. The last piece takes the bottom 11
        // rows, where the short band is.
        const QRect pieces[] = {
            QRect(QPoint(), file.size()), // whole
            QRect(13, 5, 100, 40),        // from inside one band into the third
            QRect(700, 15, 60, 2),        // across one band's last row
            QRect(0, file.height() - 11, file.width(), 11),
        };
        for (const QRect& piece : pieces) {
            QImage expected(file.size(), QImage::Format_ARGB32_Premultiplied);
            expected.fill(ground);
            QImage drawn = expected;
            {
                // The inner blocks end each painter before the images are compared.
                QPainter painter(&expected);
                painter.setClipRect(piece);
                painter.drawPixmap(0, 0, file);
            }
            {
                QPainter painter(&drawn);
                painter.setClipRect(piece);
                kept.draw(painter, QPoint(0, 0), piece);
            }
            // Whole images are compared, so drawing outside the piece fails as much as a wrong
            // pixel inside it.
            EXPECT_TRUE(drawn == expected) << piece.x() << "," << piece.y() << " " << piece.width() << "x"
                                           << piece.height();
        }
        QImage expected(file.size() * 2, QImage::Format_ARGB32_Premultiplied);
        expected.fill(ground);
        QImage drawn = expected;
        // Both images get the same painter settings, so only the way of drawing differs. With
        // smoothing on, bands scaled one by one would blend differently along their borders.
        for (QImage* canvas : {&expected, &drawn}) {
            QPainter painter(canvas);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.scale(2, 2);
            if (canvas == &expected)
                painter.drawPixmap(0, 0, file);
            else
                kept.draw(painter, QPoint(0, 0), QRect(QPoint(), file.size()));
        }
        EXPECT_TRUE(drawn == expected) << "scaled";
    }
}

// A file that cannot be opened gives the same empty result as an empty one, so callers check for
// emptiness.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The build stores each device picture's bands beside its file, made from
// that file: read back, they are the file's pixels.
TEST(DevicePicture, StoredBandsAreThoseOfTheirFile)
{
    const QStringList names = QDir(ZKImageFolder()).entryList({QStringLiteral("*_device.png")});
    ASSERT_EQ(names.size(), 6);
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QString path = ZKImageFolder() + QLatin1Char('/') + name;
        const QByteArray source = fileBytes(path);
        const QByteArray stored = fileBytes(path + ZKStoredBandsSuffix());
        ASSERT_FALSE(stored.isEmpty());
        // The picture file's bytes go in with the bands, as the bands are accepted only for the
        // file they were made from.
        const ZKCompressedPicture read = ZKCompressedPicture::fromStoredForm(stored, source);
        ASSERT_FALSE(read.isNull());
        // The right-hand side cuts its bands afresh from the decoded file, so the stored ones are
        // measured against the picture itself.
        EXPECT_TRUE(read.toImage() == ZKCompressedPicture(platform::readPng(path)).toImage());
    }
}

// Bands of another file, or damaged ones, are never taken for the picture.
TEST(DevicePicture, StoredBandsOfAnotherFileOrDamagedAreRefused)
{
    QImage drawn(40, 37, QImage::Format_ARGB32_Premultiplied); // three bands, the last a short one
    // Every pixel differs from its neighbours, so a misplaced row would show. The largest values,
    // 39 * 6 = 234 and 36 * 6 = 216, stay within a byte.
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            drawn.setPixel(x, y, qRgba(x * 6, y * 6, 90, 255));
    const QByteArray source = "the picture file's bytes";
    const ZKCompressedPicture picture(drawn);
    const QByteArray stored = picture.storedForm(source);
    // The untouched form has to read back first; only then do the refusals below come from the
    // changes made to it.
    ASSERT_TRUE(ZKCompressedPicture::fromStoredForm(stored, source).toImage() == picture.toImage());

    // Returns a copy with one byte replaced, leaving the good form as it was for the next case.
    const auto changed = [&](qsizetype at, char byte) {
        QByteArray bytes = stored;
        bytes[at] = byte;
        return bytes;
    };
    // Numbers are big endian: the header's last byte of each is at 8 + 4n + 3.
    const qsizetype firstBand = 8 + 6 * 4;
    // The header is 8 bytes and six numbers of 4, so the bands start at byte 32. Byte 23 ends the
    // height: 60 rows do not fit three bands of 16, which hold 48. Byte 27 ends the rows per band
    // and byte 31 the number of bands. Setting byte 33 to 0x7f makes the first band's length over
    // eight million, far past the data. The second case has a source of equal length, so comparing
    // sizes is not enough to tell files apart.
    const struct
    {
        const char* what;
        QByteArray stored;
        QByteArray source;
    } kCases[] = {
        {"another file", stored, "the picture file's bytes, drawn again"},
        {"the same size, other bytes", stored, "The picture file's bytes"},
        {"no mark", changed(0, 'z'), source},
        {"taller than its bands", changed(8 + 3 * 4 + 3, 60), source},
        {"other rows per band", changed(8 + 4 * 4 + 3, 8), source},
        {"a band too many", changed(8 + 5 * 4 + 3, 4), source},
        {"a band promising more rows", changed(firstBand + 4 + 1, 0x7f), source},
        {"a band longer than the rest", changed(firstBand + 1, 0x7f), source},
        {"cut in its last band", stored.first(stored.size() - 1), source},
        {"cut in its header", stored.first(20), source},
        {"empty", QByteArray(), source},
        {"bytes after the last band", stored + 'x', source},
    };
    for (const auto& testCase : kCases)
        EXPECT_TRUE(ZKCompressedPicture::fromStoredForm(testCase.stored, testCase.source).isNull()) << testCase.what;
}

// A device picture drawn again without its bands (or with bands of the old
// one beside it) shows as the file now is.
TEST(DevicePicture, AFileWithoutItsOwnBandsIsShownAsTheFileIs)
{
    // Read before the variable changes, as ZKImageFolder() follows it: the call after qputenv
    // gives the folder under the temporary one.
    const QString installed = ZKImageFolder();
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    const bool wasSet = qEnvironmentVariableIsSet("SUITE_DATA_DIR");
    const QByteArray before = qgetenv("SUITE_DATA_DIR");
    qputenv("SUITE_DATA_DIR", data.path().toUtf8());
    const QString folder = ZKImageFolder();
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString bands = ZKStoredBandsSuffix();
    // Onyx's file in zephyr's place, with zephyr's bands or none.
    ASSERT_TRUE(QFile::copy(installed + "/onyx_device.png", folder + "/zephyr_device.png"));
    // These bands are sound in themselves but were made from another file than the one now beside
    // them.
    ASSERT_TRUE(QFile::copy(installed + "/zephyr_device.png" + bands, folder + "/zephyr_device.png" + bands));
    ASSERT_TRUE(QFile::copy(installed + "/onyx_device.png", folder + "/cobalt_device.png"));
    // Thistle's file with its own bands.
    ASSERT_TRUE(QFile::copy(installed + "/thistle_device.png", folder + "/thistle_device.png"));
    ASSERT_TRUE(QFile::copy(installed + "/thistle_device.png" + bands, folder + "/thistle_device.png" + bands));
    // The expected pictures are decoded straight from the installed files, without any stored
    // bands.
    const QImage onyx = ZKCompressedPicture(platform::readPng(installed + "/onyx_device.png")).toImage();
    const QImage thistle = ZKCompressedPicture(platform::readPng(installed + "/thistle_device.png")).toImage();
    // The first of the picture tests asks for the same names from the installed folder, so a
    // picture remembered by name alone would fail here.
    EXPECT_TRUE(ZKCompressedPictureNamed("zephyr_device.png").toImage() == onyx);
    EXPECT_TRUE(ZKCompressedPictureNamed("cobalt_device.png").toImage() == onyx);
    EXPECT_TRUE(ZKCompressedPictureNamed("thistle_device.png").toImage() == thistle);
    if (wasSet)
        qputenv("SUITE_DATA_DIR", before);
    else
        qunsetenv("SUITE_DATA_DIR");
}

TEST(RedBlueField, HasRedAtTheLeftBlueAtTheRightAndDarkensDownwards)
{
    const QImage field = ZKRedBlueSelector::colorField(QSize(200, 100));
    // The values fit a product cut down to whole numbers. At x = 199 of 200 red is 255 / 200 =
    // 1.3, so 1, and blue 255 * 199 / 200 = 253.7, so 253. In row 99 of 100 red is 255 / 100 =
    // 2.55, so 2. In the middle both are 255 / 4 = 63.75, so 63.
    const struct
    {
        QPointF at;
        QColor picked;
    } kPicks[] = {
        {{0, 0}, QColor(255, 0, 0)},
        {{199.9, 0}, QColor(1, 0, 253)},
        {{0, 99.5}, QColor(2, 0, 0)},
        {{100, 50}, QColor(63, 0, 63)},
    };
    for (const auto& pick : kPicks) {
        const std::optional<QColor> colour = ZKRedBlueSelector::colorAt(field, pick.at);
        // Asserted before use, as the colour is empty for a point outside the field.
        ASSERT_TRUE(colour) << pick.at.x() << "," << pick.at.y();
        EXPECT_EQ(colour->toRgb(), pick.picked.toRgb()) << pick.at.x() << "," << pick.at.y();
        EXPECT_EQ(colour->alpha(), 255);
    }
    // The right and lower edges are outside: x = 199.9 still picks, 200 does not. A point at -0.5
    // must be refused too, though cutting off its fraction would make it 0.
    for (const QPointF outside : {QPointF(-0.5, 10), QPointF(200, 10), QPointF(10, 100), QPointF(10, -1)})
        EXPECT_FALSE(ZKRedBlueSelector::colorAt(field, outside)) << outside.x() << "," << outside.y();
}

// Drives the Cobalt's own colour window with the mouse and checks that the controller receives
// each pick made on the field, and nothing for the points beside it.
TEST_F(LayoutHost, TheRedBlueWindowSitsOnTheMainWindowAndHandsOnEveryPick)
{
    testsupport::pinWindowRendering();
    window.setGeometry(200, 150, 800, 520);
    showWindow();
    load(5);
    int checks = 0;
    // invokeColorPanel() below returns only when the window is closed, so the checks are queued
    // first and run while it is open.
    QTimer::singleShot(0, [&] {
        ZKCobaltColorController* chooser = nullptr;
        // The window is not handed out by the layout, so it is looked up among the top-level ones.
        for (QWidget* top : QApplication::topLevelWidgets())
            chooser = chooser ? chooser : dynamic_cast<ZKCobaltColorController*>(top);
        ASSERT_TRUE(chooser);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(chooser));
        EXPECT_EQ(chooser->geometry().top(), window.geometry().top());
        EXPECT_EQ(chooser->geometry().center().x(), window.geometry().center().x());
        ZKRedBlueSelector* field = chooser->selector();
        // The same size as in the RedBlueField test, so the colours worked out there hold here.
        EXPECT_EQ(field->size(), QSize(200, 100));

        // Sent as they come, since QTest takes the point (0, 0) for the
        // widget's centre.
        const auto send = [field](QEvent::Type type, QPointF at, Qt::MouseButtons held) {
            // A move is caused by no button, hence NoButton; the buttons still down are given
            // separately, and they decide whether a move picks.
            QMouseEvent event(type, at, field->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                              held, {});
            QApplication::sendEvent(field, &event);
        };
        send(QEvent::MouseButtonPress, {0, 0}, Qt::LeftButton);
        send(QEvent::MouseMove, {199, 0}, Qt::LeftButton);
        send(QEvent::MouseMove, {0, 99}, Qt::LeftButton);
        send(QEvent::MouseMove, {250, 50}, Qt::LeftButton); // off the field: no pick
        send(QEvent::MouseButtonRelease, {250, 50}, Qt::NoButton);
        send(QEvent::MouseMove, {50, 50}, Qt::NoButton); // not held: no pick
        send(QEvent::MouseButtonPress, {-3, 50}, Qt::LeftButton); // outside: no pick
        send(QEvent::MouseButtonRelease, {-3, 50}, Qt::NoButton);
        // The last point on the field was (0, 99). The three attempts after it leave that colour
        // standing.
        EXPECT_EQ(chooser->color().toRgb(), QColor(2, 0, 0).toRgb());

        QString why;
        EXPECT_TRUE(testsupport::matchesWindowGolden(
            chooser->grab().toImage(),
            testsupport::sourceFolder() + QStringLiteral("/profiler/ViewControllers/tests/golden/red-blue-window.png"),
            &why))
            << qPrintable(why);
        // Reached only if no assertion above gave up, so the count also tells that the whole block
        // ran.
        ++checks;
        chooser->close();
    });
    // The Cobalt needs no QColorDialog, so the panel may be null here.
    EXPECT_EQ(layout->invokeColorPanel(&controller, nullptr, Qt::red), 0);
    EXPECT_EQ(checks, 1);
    // Three picks from seven events. The starting red is not reported as a pick of its own.
    ASSERT_EQ(controller.colors.size(), 3u);
    EXPECT_EQ(controller.colors[0].toRgb(), QColor(255, 0, 0).toRgb());
    EXPECT_EQ(controller.colors[1].toRgb(), QColor(1, 0, 253).toRgb());
    EXPECT_EQ(controller.colors[2].toRgb(), QColor(2, 0, 0).toRgb());
}

// The other layouts use the colour dialog passed in. Its checks run from a timer, as the call
// blocks while the dialog is open.
TEST_F(LayoutHost, TheColourPanelStartsAtTheKeysColourAndReportsChoices)
{
    load(3);
    QColorDialog panel;
    QTimer::singleShot(0, [&] {
        EXPECT_EQ(panel.currentColor().toRgb(), QColor(10, 200, 30).toRgb());
        EXPECT_TRUE(panel.testOption(QColorDialog::DontUseNativeDialog));
        panel.setCurrentColor(QColor(200, 20, 40));
        // The dialog is cancelled, yet the colour must have arrived: choices are reported as they
        // are made and not on acceptance.
        panel.reject();
    });
    EXPECT_EQ(layout->invokeColorPanel(&controller, &panel, QColor(10, 200, 30)), 0);
    // Only the last report is compared, since the number of reports is left open.
    ASSERT_FALSE(controller.colors.empty());
    EXPECT_EQ(controller.colors.back().toRgb(), QColor(200, 20, 40).toRgb());
    EXPECT_FALSE(panel.isVisible());
}

// Starts on the tab strip above the picture and steps through with Tab. Captions must not appear
// among the stops.
TEST_F(LayoutHost, TheKeyboardReachesEveryKeyInOrderAndPressesThem)
{
    ZKTabMatrix strip(&window);
    strip.setEnabled(true);
    load(3);
    layout->currentLayout()->move(0, ZKTabMatrix::kHeight);
    showWindow();
    // Without an active window the application has no focus widget, and the loop below would have
    // nothing to send its keys to.
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    strip.setFocus(Qt::TabFocusReason);

    QStringList order;
    // 12 P-keys, 3 M-keys and the profiles-to-go button make 16 steps, so the walk ends on the
    // last control.
    for (int step = 0; step < 12 + 3 + 1; ++step) {
        // Each Tab moves the focus, so the receiver is asked for anew every time.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << QApplication::focusWidget()->accessibleName();
    }
    QStringList expected;
    for (int key = 1; key <= 12; ++key)
        expected << QStringLiteral("P%1").arg(key);
    expected << "M1" << "M2" << "M3" << "Profiles to Go";
    EXPECT_EQ(order, expected);

    control(1004)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(control(1004), Qt::Key_Space);
    QTest::keyClick(control(1004), Qt::Key_Return);
    // Space and Return each count as one click.
    EXPECT_EQ(controller.gameKeys, (std::vector<int>{1004, 1004}));
}

// A key's name comes from its position and its description from the caption with the matching
// number: caption 2003 describes key 1003.
TEST_F(LayoutHost, KeysCarryTheirNamesAndCaptionsForAssistiveTools)
{
    load(0);
    control<ZKPKeysLabel>(2003)->setCaption("Grenade");
    // A widget without an accessible interface gives the text (none), which fails the comparison
    // instead of ending the test run.
    const auto text = [](QWidget* widget, QAccessible::Text kind) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        return accessible ? accessible->text(kind) : QString("(none)");
    };
    EXPECT_EQ(text(control(1003), QAccessible::Name), "P3");
    EXPECT_EQ(text(control(1003), QAccessible::Description), "Grenade");
    for (int m = 1; m <= 3; ++m)
        EXPECT_EQ(text(control(3000 + m), QAccessible::Name), QStringLiteral("M%1").arg(m));

    // A press from an assistive tool is a click.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control(1003));
    ASSERT_TRUE(accessible && accessible->actionInterface());
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // The click may come only once the main loop runs, so it is waited for; the line after checks
    // that it came exactly once.
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return !controller.gameKeys.empty(); }));
    EXPECT_EQ(controller.gameKeys, std::vector<int>{1003});
}
