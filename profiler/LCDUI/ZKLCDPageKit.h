#pragma once

#include "LCDBitmap.h"
#include "LCDCollection.h"
#include "LCDText.h"

#include <QColor>
#include <QString>

#include <cstdint>

// Small helpers the profiler's LCD pages lay their widgets out with.
namespace zklcd {

inline const QColor kWhite = QColor::fromRgbF(1, 1, 1, 1);
inline const QColor kBlack = QColor::fromRgbF(0, 0, 0, 1);
// The title of every colour page.
inline constexpr std::uint32_t kColourTitle = 4670;

struct TextStyle {
    QString face = QStringLiteral("Verdana");
    int points = 9;
    int weight = 0; // 0 keeps the widget's weight
    int alignment = CLCDText::kAlignLeft;
    bool wordWrap = false;
    QColor color = kWhite;
    int backgroundMode = 0; // 0 keeps the widget's mode
};

// Origin, size and style of a text; its text when given.
void place(CLCDText& text, int x, int y, int width, int height, const TextStyle& style,
           const QString& content = QString());
// A picture widget at its picture's own size.
void placePicture(CLCDBitmap& bitmap, int x, int y, const QString& pictureName);
// An icon of a picture drawn at the size given.
void placeIcon(CLCDIcon& icon, int x, int y, int width, int height, const QImage& picture, int drawWidth = 16,
               int drawHeight = 16);

// The frame every colour page of the profiler shares: the teal background
// and header, a title with its shadow, the header icon and a separator
// line. AddBehind adds background, header, title shadow and title (drawn
// under the page's own widgets), AddInFront the header icon and separator.
class TealFrame
{
public:
    void Initialize(const QString& title, int titleWeight, int separatorY, bool squareHeaderIcon = false);
    void AddBehind(CLCDCollection& page);
    void AddInFront(CLCDCollection& page);

    CLCDText title;
    CLCDText titleShadow;
    CLCDBitmap background;
    CLCDBitmap header;
    CLCDBitmap headerIcon;
    CLCDBitmap separator;
};

} // namespace zklcd
