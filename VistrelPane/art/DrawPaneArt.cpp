// Draws the settings program's pictures into the folder given: the device
// picture of the device list, the running and stopped marks of the applet
// list, and the about picture.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

QImage canvas(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// A keyboard seen from above with its LCD lit.
QImage device(int size)
{
    QImage image = canvas(size);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const double unit = size / 32.0;
    painter.scale(unit, unit);
    painter.setPen(QPen(QColor(30, 30, 30), 1));
    painter.setBrush(QColor(70, 72, 78));
    painter.drawRoundedRect(QRectF(1.5, 8.5, 29, 17), 2.5, 2.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(120, 200, 255));
    painter.drawRect(QRectF(10, 10.5, 12, 5));
    painter.setBrush(QColor(180, 182, 188));
    for (int row = 0; row < 2; ++row)
        for (int key = 0; key < 7; ++key)
            painter.drawRect(QRectF(3.5 + key * 3.6, 17.5 + row * 3.5, 2.6, 2.4));
    return image;
}

QImage mark(const QColor& colour)
{
    QImage image = canvas(12);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour.darker(150), 1));
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(1.5, 1.5, 9, 9));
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
    const bool written = device(32).save(folder + "/icon_device-1.png") && mark(QColor(60, 190, 70)).save(folder + "/green.png")
        && mark(QColor(215, 60, 50)).save(folder + "/red.png") && device(64).save(folder + "/about.png");
    return written ? 0 : 1;
}
