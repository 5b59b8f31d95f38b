#pragma once

#include <QColor>
#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class CLCDAnimatedBitmap;
class CLCDGfxBase;
class CLCDScrollingText;
class CLCDText;

// Pictures and widget set-up shared by the on-LCD menu's pages and sheets.

// A picture of the menu by its name, from Vistrel's installed data folder
// (the file of that name, or of that name with ".png"); a null image when
// there is none.
QImage MenuPicture(const QString& name);

// An applet's icon from a file the applet named. Only a regular file of at
// most kMaxListIconBytes is read (a FIFO or a device node there must not
// block the caller), and only as an image; anything else gives a null image.
constexpr qint64 kMaxListIconBytes = 1024 * 1024;
QImage LoadListIcon(const QString& path);

// The teal of the colour menu's titles.
inline QColor MenuTitleColor()
{
    return QColor::fromRgbF(118 / 255.0f, 160 / 255.0f, 168 / 255.0f, 1.0f);
}

// A strip of square frames: the named picture in the widget at (x, y), one
// frame of `side` pixels, animated at the layouts' 322 ms per frame.
void SetupMenuPicture(CLCDAnimatedBitmap& widget, const QImage& picture, int x, int y, int side);

// A one-line text scrolled sideways at 8 pixels a second.
void SetupMenuScrollingText(CLCDScrollingText& widget, int x, int y, int width, int height);

// The colour pages' texts: 12 pt, optionally in the titles' teal.
void SetupColorMenuText(CLCDText& widget, bool teal);

// Creates the graphics target of an LCD kind.
void CreateMenuPageTarget(bool color, std::unique_ptr<CLCDGfxBase>& gfx);
