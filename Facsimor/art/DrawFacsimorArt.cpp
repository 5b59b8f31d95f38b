// Draws the emulator windows' device pictures from their layouts:
//   facsimor_art <folder>
// writes "facsimor_black.png" and "facsimor_color .png" into the folder.

#include "EmulatorLayout.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <cstdio>

namespace {

// Paints from back to front, the body, the bezel, then the buttons, since each covers what lies
// under it. Returns false when the file can't be written.
bool draw(const facsimor::EmulatorLayout& layout, const QString& folder)
{
    QImage picture(layout.pictureSize, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels; clearing them also leaves the corners outside the
    // rounded body transparent.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);

    const QColor body = layout.isColor ? QColor(58, 66, 84) : QColor(28, 28, 30);
    QLinearGradient shade(0, 0, 0, layout.pictureSize.height());
    shade.setColorAt(0, body.lighter(135));
    shade.setColorAt(1, body.darker(130));
    painter.setPen(QPen(body.darker(200), 2));
    painter.setBrush(shade);
    // The inset of 1 is half the pen's width, so the outline isn't cut off at the picture's edge.
    painter.drawRoundedRect(QRectF(1, 1, layout.pictureSize.width() - 2, layout.pictureSize.height() - 2), 22, 22);

    // The LCD's bezel.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(8, 8, 10));
    painter.drawRoundedRect(QRectF(layout.lcd.adjusted(-8, -8, 8, 8)), 6, 6);

    for (const facsimor::ButtonPlace& button : layout.buttons) {
        const bool close = button.tag == facsimor::kCloseButtonTag;
        QLinearGradient face(button.rect.topLeft(), button.rect.bottomLeft());
        const QColor colour = close ? QColor(170, 50, 50)
            : button.tag == facsimor::kReservedButtonTag ? QColor(70, 110, 170)
                                                         : QColor(96, 100, 110);
        face.setColorAt(0, colour.lighter(130));
        face.setColorAt(1, colour.darker(120));
        painter.setPen(QPen(colour.darker(180), 1));
        painter.setBrush(face);
        // The half-pixel inset keeps the outline, 1 wide, within the button: one spanning x 10 to
        // 30 gets its path at 10.5 to 29.5.
        if (close)
            painter.drawEllipse(QRectF(button.rect).adjusted(0.5, 0.5, -0.5, -0.5));
        else
            painter.drawRoundedRect(QRectF(button.rect).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }
    // Painting has to end before the image is read for saving.
    painter.end();
    return picture.save(folder + QLatin1Char('/') + layout.pictureFile, "PNG");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: facsimor_art <folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // If the monochrome picture fails, the colour one isn't tried; if only the colour one fails,
    // the monochrome file stays in the folder.
    const bool drawn = draw(facsimor::MonochromeLayout(), folder) && draw(facsimor::ColorLayout(), folder);
    return drawn ? 0 : 1;
}
