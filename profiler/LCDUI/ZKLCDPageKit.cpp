/*
 * Sets up the widgets of the LCD pages and builds the shared teal frame out of them. Each helper
 * initializes its widget first and then applies position, size and looks. A page adds its own
 * widgets between AddBehind and AddInFront, since the order of adding decides what covers what.
 * The frame hands the page pointers to its own members, so it must stay alive and in place while
 * the page uses them.
 */
#include "LCDUI/ZKLCDPageKit.h"

#include "LCDUI/ZKLCDResources.h"

namespace zklcd {

void place(CLCDText& text, int x, int y, int width, int height, const TextStyle& style, const QString& content)
{
    text.Initialize();
    text.SetOrigin(x, y);
    text.SetSize(width, height);
    if (!style.face.isEmpty())
        text.SetFontFaceName(style.face);
    text.SetFontPointSize(style.points);
    if (style.weight)
        text.SetFontWeight(style.weight);
    text.SetAlignment(style.alignment);
    text.SetWordWrap(style.wordWrap);
    text.SetFontColor(style.color);
    if (style.backgroundMode)
        text.SetBackgroundMode(style.backgroundMode);
    // A null string, the default, leaves the widget's text alone; an empty but non-null one is set
    // and blanks it.
    if (!content.isNull())
        text.SetText(content);
}

void placePicture(CLCDBitmap& bitmap, int x, int y, const QString& pictureName)
{
    const QImage picture = ZKLCDPicture(pictureName);
    bitmap.Initialize();
    bitmap.SetOrigin(x, y);
    bitmap.SetBitmap(picture);
    // An unknown picture name gives a null image, and so a widget of 0 by 0.
    bitmap.SetSize(picture.width(), picture.height());
}

void placeIcon(CLCDIcon& icon, int x, int y, int width, int height, const QImage& picture, int drawWidth,
               int drawHeight)
{
    icon.Initialize();
    icon.SetOrigin(x, y);
    icon.SetSize(width, height);
    icon.SetIcon(picture, drawWidth, drawHeight);
}

void TealFrame::Initialize(const QString& titleText, int titleWeight, int separatorY, bool squareHeaderIcon)
{
    TextStyle style{.points = 12, .weight = titleWeight, .backgroundMode = CLCDBase::kTransparent};
    style.color = kBlack;
    // The black copy sits one pixel right of and below the white title, at (33, 6) against (32,
    // 5).
    place(titleShadow, 33, 6, 282, 21, style, titleText);
    style.color = kWhite;
    place(title, 32, 5, 282, 21, style, titleText);
    placePicture(background, 0, 0, QStringLiteral("bkgnd_teal.png"));
    placePicture(header, 0, 0, QStringLiteral("header_teal.png"));
    placePicture(headerIcon, 3, 3, QStringLiteral("header_icon.png"));
    headerIcon.SetAlpha(true);
    // Must follow placePicture, which sets the picture's own height: a 24 by 30 picture would end
    // up 24 by 24.
    if (squareHeaderIcon)
        headerIcon.SetSize(headerIcon.GetWidth(), headerIcon.GetWidth());
    placePicture(separator, 18, separatorY, QStringLiteral("separator.png"));
}

void TealFrame::AddBehind(CLCDCollection& page)
{
    page.AddObject(&background);
    page.AddObject(&header);
    page.AddObject(&titleShadow);
    page.AddObject(&title);
}

void TealFrame::AddInFront(CLCDCollection& page)
{
    page.AddObject(&headerIcon);
    page.AddObject(&separator);
}

} // namespace zklcd
