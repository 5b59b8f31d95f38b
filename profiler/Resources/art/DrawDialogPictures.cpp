// Draws the small pictures of the profiler's dialogs into the folder named
// on the command line: the event list's key, mouse and delay marks and the
// recording indicator.

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <functional>

namespace {

constexpr int kSize = 16;

bool draw(const QDir& folder, const QString& name, const std::function<void(QPainter&)>& paint)
{
    QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    paint(painter);
    painter.end();
    // "Record.gif" is a still picture: PNG data, which readers recognise by
    // its content.
    if (!image.save(folder.filePath(name), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(folder.filePath(name)));
        return false;
    }
    return true;
}

// A key cap with an arrow: down into the key, or up out of it.
void keyCap(QPainter& p, bool down)
{
    p.setPen(QPen(QColor(60, 60, 60), 1));
    p.setBrush(QColor(235, 235, 235));
    p.drawRoundedRect(QRectF(1.5, 5.5, 13, 9), 2, 2);
    QPainterPath arrow;
    if (down) {
        arrow.moveTo(5, 1);
        arrow.lineTo(11, 1);
        arrow.lineTo(8, 5);
    } else {
        arrow.moveTo(5, 5);
        arrow.lineTo(11, 5);
        arrow.lineTo(8, 1);
    }
    arrow.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(down ? QColor(200, 40, 40) : QColor(40, 140, 40));
    p.drawPath(arrow);
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    bool ok = draw(folder, "key_down.png", [](QPainter& p) { keyCap(p, true); });
    ok &= draw(folder, "key_up.png", [](QPainter& p) { keyCap(p, false); });
    ok &= draw(folder, "Mouse.png", [](QPainter& p) {
        p.setPen(QPen(QColor(60, 60, 60), 1));
        p.setBrush(QColor(235, 235, 235));
        p.drawRoundedRect(QRectF(3.5, 1.5, 9, 13), 4.5, 4.5);
        p.drawLine(QPointF(8, 1.5), QPointF(8, 6.5));
        p.drawLine(QPointF(3.5, 6.5), QPointF(12.5, 6.5));
    });
    ok &= draw(folder, "Timer.png", [](QPainter& p) {
        p.setPen(QPen(QColor(60, 60, 60), 1));
        p.setBrush(QColor(250, 250, 250));
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.setPen(QPen(QColor(30, 30, 30), 1.5));
        p.drawLine(QPointF(8, 8), QPointF(8, 4));
        p.drawLine(QPointF(8, 8), QPointF(11, 9.5));
    });
    ok &= draw(folder, "Record.gif", [](QPainter& p) {
        p.setPen(QPen(QColor(120, 0, 0), 1));
        p.setBrush(QColor(230, 20, 20));
        p.drawEllipse(QRectF(2.5, 2.5, 11, 11));
    });
    ok &= draw(folder, "Record Off.png", [](QPainter& p) {
        p.setPen(QPen(QColor(90, 90, 90), 1));
        p.setBrush(QColor(170, 170, 170));
        p.drawEllipse(QRectF(2.5, 2.5, 11, 11));
    });
    return ok ? 0 : 1;
}
