/*
 * Checks a popup's layout and its rounded background by comparing them with numbers worked out
 * independently. The layout tests measure the same labels with a text widget of their own, add the
 * fixed margins and picture sizes, and expect the popup's parts at exactly those places. Where
 * pixels matter, the widget is rendered on a page and single pixels are read back from the
 * returned record. No test asks for a layout: setting the type, texts or pictures must already
 * have updated the sizes read afterwards.
 */
#include "LCDCollection.h"
#include "LCDGfx.h"
#include "LCDPopup.h"
#include "RenderHelpers.h"

#include <gtest/gtest.h>

using namespace lcdtest;

namespace {

QImage square(int side, QColor colour)
{
    QImage picture(side, side, QImage::Format_ARGB32);
    picture.fill(colour);
    return picture;
}

// A label's size as the popup measures it: Verdana 12 at weight 500,
// wrapped within the whole screen width.
QSize measuredLabel(const QString& text)
{
    CLCDText label;
    label.SetFontFaceName(QStringLiteral("Verdana"));
    label.SetFontPointSize(12);
    label.SetFontWeight(500);
    label.SetWordWrap(true);
    label.SetSize(320, 240);
    label.SetText(text);
    label.CalculateExtent(false);
    // The casts drop any fraction, so the sums built on this size stay in whole pixels.
    return QSize(static_cast<int>(label.GetVExtent().width()), static_cast<int>(label.GetVExtent().height()));
}

// Rounds to the nearest whole pixel, so a fractional origin compares equal to its rounded
// neighbour.
QPoint at(const CLCDBase& widget)
{
    return widget.GetOrigin().toPoint();
}

} // namespace

TEST(Popup, MenuOfTwoRowsIsCentredWithTwelvePixelsAround)
{
    CLCDPopup popup;
    EXPECT_EQ(popup.Initialize(0), 0);
    EXPECT_EQ(popup.GetMaxPopupWidth(), 160);
    popup.SetPopupType(CLCDPopup::PB_TWO_ROWS);
    popup.SetText(QStringLiteral(""), QStringLiteral("Configure"), QStringLiteral("Cancel"));
    popup.SetBitmaps(square(16, Qt::green), square(16, Qt::red));

    const QSize ok = measuredLabel(QStringLiteral("Configure"));
    const QSize cancel = measuredLabel(QStringLiteral("Cancel"));
    // With labels 50 and 40 wide and 15 high this is 102 by 68 at (109, 86).
    const int width = std::max(ok.width(), cancel.width()) + 16 + 36;
    // A row is as high as the taller of its picture and its label, so a 15 high label still gives
    // a 16 high row: 12 + 16 + 12 + 16 + 12 = 68. In the width, 36 is the margin left of the
    // picture, the gap before the label and the margin on the right, 12 each.
    const int height = 12 + std::max(16, ok.height()) + 12 + std::max(16, cancel.height()) + 12;
    // Integer division drops the half pixel of an odd remainder: a width of 103 would give x = 217
    // / 2 = 108.
    const int x = (320 - width) / 2, y = (240 - height) / 2;
    EXPECT_EQ(popup.GetWidth(), width);
    EXPECT_EQ(popup.GetHeight(), height);
    EXPECT_EQ(at(popup), QPoint(x, y));
    EXPECT_EQ(at(popup.Background()), QPoint(x, y));
    EXPECT_EQ(popup.Background().GetSize(), QSizeF(width, height));
    EXPECT_EQ(at(popup.OKBitmap()), QPoint(x + 12, y + 12));
    EXPECT_EQ(at(popup.OKText()), QPoint(x + 40, y + 12));
    // The second row begins at 12 + 16 + 12 = 40, which assumes a first label no higher than its
    // 16 pixel picture.
    EXPECT_EQ(at(popup.CancelBitmap()), QPoint(x + 12, y + 40));
    EXPECT_EQ(at(popup.CancelText()), QPoint(x + 40, y + 40));
    EXPECT_EQ(popup.OKText().GetSize(), QSizeF(ok));
    EXPECT_EQ(popup.MessageText().GetSize(), QSizeF(0, 0));
    // A message of no size sits on the popup's corner without the margin, and adds no band to the
    // height.
    EXPECT_EQ(at(popup.MessageText()), QPoint(x, y));
    for (const CLCDBase* part : {static_cast<const CLCDBase*>(&popup.OKText()), static_cast<const CLCDBase*>(&popup.CancelText()),
                                 static_cast<const CLCDBase*>(&popup.OKBitmap()), static_cast<const CLCDBase*>(&popup.CancelBitmap())})
        EXPECT_TRUE(part->IsVisible());

    // Drawn on a page: the box and a picture in their places.
    CLCDGfxColor gfx;
    gfx.Initialize();
    popup.SetColor(QColor(0, 0, 255));
    const std::vector<uint8_t> record = renderOnPage(gfx, popup);
    // Two pixels below the top edge is still inside the 12 pixel margin, so only the box can
    // colour this point. The next two points lie two pixels inside each picture, and the last one
    // just left of the box, where the page stays black.
    EXPECT_EQ(rgba(record, x + width / 2, y + 2), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(rgba(record, x + 14, y + 14), (Rgba{0, 255, 0, 255}));
    EXPECT_EQ(rgba(record, x + 14, y + 42), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(rgba(record, x - 1, y + height / 2), (Rgba{0, 0, 0, 255}));
}

TEST(Popup, NullTextsKeepTheirTextAndStillLayOut)
{
    CLCDPopup popup;
    popup.Initialize(0);
    popup.SetPopupType(CLCDPopup::PB_TWO_ROWS);
    // The pictures go in before the texts here, the reverse of the menu test, and the width must
    // come out laid out either way.
    popup.SetBitmaps(square(16, Qt::green), square(16, Qt::red));
    popup.SetText(QStringLiteral(""), QStringLiteral("OK"), QStringLiteral("No"));
    const int narrow = popup.GetWidth();
    popup.SetText(QString(), QStringLiteral("A much longer label"), QString());
    EXPECT_EQ(popup.OKText().GetText(), QStringLiteral("A much longer label"));
    EXPECT_EQ(popup.CancelText().GetText(), QStringLiteral("No"));
    EXPECT_EQ(popup.MessageText().GetText(), QString());
    // The cancel label kept from before is the shorter one, so the new label alone decides the
    // width; 52 is the picture's 16 plus 36 of margins.
    EXPECT_EQ(popup.GetWidth(), measuredLabel(QStringLiteral("A much longer label")).width() + 52);
    EXPECT_GT(popup.GetWidth(), narrow);
}

TEST(Popup, WideMessageWrapsWithinTheMaximumWidth)
{
    const QString message = QStringLiteral("A message far wider than a popup may grow on the screen");
    CLCDPopup popup;
    popup.Initialize(0);
    popup.SetPopupType(CLCDPopup::PB_MESSAGE);
    popup.SetText(QStringLiteral("Short"), QString(), QString());
    const int oneLine = popup.MessageText().GetHeight();
    popup.SetText(message, QString(), QString());
    EXPECT_LE(popup.MessageText().GetWidth(), 160); // the widest message box
    // The limit of 160 holds for the text, not the box: with 12 on either side the popup itself
    // may reach 184.
    EXPECT_EQ(popup.GetWidth(), popup.MessageText().GetWidth() + 24);
    EXPECT_GE(popup.MessageText().GetHeight(), 2 * oneLine);
    EXPECT_EQ(popup.GetHeight(), popup.MessageText().GetHeight() + 24);
    EXPECT_EQ(at(popup.MessageText()), at(popup) + QPoint(12, 12));

    // A short message again is measured anew, not within the narrow box.
    popup.SetText(QStringLiteral("Short"), QString(), QString());
    EXPECT_EQ(popup.MessageText().GetHeight(), oneLine);
}

TEST(Popup, TypeTwoWithOnlyOnePictureKeepsVisibilitiesAndTheBand)
{
    CLCDPopup popup;
    popup.Initialize(0);
    popup.SetPopupType(CLCDPopup::PB_MESSAGE); // hides both pictures
    popup.SetBitmaps(square(16, Qt::green), QImage());
    // This type needs both pictures. With one of them null it leaves the visibilities as the
    // message type set them, so even the valid picture stays hidden.
    popup.SetPopupType(CLCDPopup::PB_TWO_PICTURES);
    EXPECT_FALSE(popup.OKBitmap().IsVisible());
    EXPECT_FALSE(popup.CancelBitmap().IsVisible());
    EXPECT_EQ(popup.GetHeight(), 12); // H0 of an empty message
    EXPECT_EQ(popup.GetWidth(), 0);

    // One picture is enough for this type, so the same bitmap now shows and adds its 16 pixels and
    // a second margin to the height.
    popup.SetPopupType(CLCDPopup::PB_ONE_PICTURE);
    EXPECT_TRUE(popup.OKBitmap().IsVisible());
    EXPECT_EQ(popup.GetHeight(), 12 + 16 + 12);
}

TEST(PopupBackground, RoundedBoxAppearsOnlyAfterItsSize)
{
    CLCDGfxColor gfx;
    gfx.Initialize();
    CLCDPopupBackground box;
    box.SetColor(QColor(Qt::white));
    box.SetOrigin(20, 20);
    std::vector<uint8_t> record = renderOnPage(gfx, box);
    // White bytes would pass this check too, since opaque black already has 255 in its alpha; the
    // pixel read next, inside the later box, is what shows that nothing was filled.
    EXPECT_TRUE(std::all_of(record.begin() + 4, record.end(), [](uint8_t b) { return b == 0 || b == 255; }));
    EXPECT_EQ(rgba(record, 60, 40), (Rgba{0, 0, 0, 255}));

    box.SetSize(100, 60);
    record = renderOnPage(gfx, box);
    const Rgba white{255, 255, 255, 255}, black{0, 0, 0, 255};
    // Corners of radius 8: just outside the arc stays black, inside is filled.
    for (const QPoint outside : {QPoint(20, 20), QPoint(21, 21), QPoint(119, 20), QPoint(20, 79), QPoint(118, 78)})
        EXPECT_EQ(rgba(record, outside.x(), outside.y()), black) << outside.x() << "," << outside.y();
    // The top left arc is centred on (28, 28). Pixel (23, 23) has its farthest corner about 7.1
    // away, so it is wholly filled, while the nearest corner of (21, 21) is about 8.5 away, so it
    // is untouched. Points closer to the arc could be blended and match neither colour.
    for (const QPoint inside : {QPoint(23, 23), QPoint(116, 23), QPoint(23, 76), QPoint(116, 76), QPoint(70, 20),
                                QPoint(20, 50), QPoint(119, 50), QPoint(70, 79)})
        EXPECT_EQ(rgba(record, inside.x(), inside.y()), white) << inside.x() << "," << inside.y();
    // The box covers columns 20 to 119 and rows 20 to 79, so 120 and 80 are the first ones beyond
    // it.
    EXPECT_EQ(rgba(record, 120, 50), black);
    EXPECT_EQ(rgba(record, 70, 80), black);

    // Alpha levels and the gradient flag are kept but change no pixel.
    box.SetAlphaLevel(10, 20);
    box.SetGradientMode(true);
    EXPECT_EQ(box.GetAlphaStart(), 10);
    EXPECT_EQ(renderOnPage(gfx, box), record);
}
