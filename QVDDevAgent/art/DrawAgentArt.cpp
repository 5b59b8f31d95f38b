// Draws the device agent's pictures into the folder given: the balloon's
// picture (the product family's mark and the close spot, over a clear
// background) and the welcome window's button in its three looks.
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

QImage canvas(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Sized as the balloon, drawn over its whole panel.
QImage balloonPicture()
{
    QImage image = canvas(300, 110);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The close spot at the top left: an oval with a cross.
    const QRectF close(3, 5, 18, 15);
    painter.setPen(QPen(QColor(230, 230, 230), 1.2));
    painter.setBrush(QColor(90, 90, 90));
    painter.drawEllipse(close);
    painter.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(9, 9), QPointF(15, 16));
    painter.drawLine(QPointF(15, 9), QPointF(9, 16));
    // The family's mark: a ring with a lit arc.
    const QRectF ring(26, 25, 60, 60);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(200, 205, 215), 9));
    painter.drawEllipse(ring);
    painter.setPen(QPen(QColor(80, 190, 255), 9, Qt::SolidLine, Qt::RoundCap));
    painter.drawArc(ring, 30 * 16, 120 * 16);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(80, 190, 255));
    painter.drawEllipse(QRectF(50, 49, 12, 12));
    return image;
}

QImage button(const QColor& top, const QColor& bottom)
{
    QImage image = canvas(120, 36);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, 0, 36);
    fill.setColorAt(0, top);
    fill.setColorAt(1, bottom);
    painter.setPen(QPen(bottom.darker(140), 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(0.5, 0.5, 119, 35), 8, 8);
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const std::pair<const char*, QImage> pictures[] = {
        {"Orvella.png", balloonPicture()},
        {"button_large_normal.png", button(QColor(60, 120, 200), QColor(30, 70, 140))},
        {"button_large_over.png", button(QColor(90, 160, 235), QColor(45, 100, 180))},
        {"button_large_pressed.png", button(QColor(25, 60, 120), QColor(40, 90, 160))},
    };
    for (const auto& [name, image] : pictures)
        if (!image.save(folder + QLatin1Char('/') + QLatin1String(name))) {
            std::fprintf(stderr, "cannot write %s\n", name);
            return 1;
        }
    return 0;
}
