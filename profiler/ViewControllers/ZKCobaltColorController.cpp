/*
 * Draws a red-to-blue field once as an image, then uses that same image both for painting and for
 * looking up the colour under the pointer. A press or left-button drag passes the looked-up pixel
 * through the delegate to the dialog, which remembers it and forwards it to the main window.
 * Closing the dialog ends the modal loop.
 */
#include "ViewControllers/ZKCobaltColorController.h"

#include "ViewControllers/ZKAppHelpers.h"
#include "ViewControllers/ZKMainWindowController.h"

#include <QCloseEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

#include <algorithm>
#include <cmath>

ZKRedBlueSelector::ZKRedBlueSelector(const QRect& frame, QWidget* parent)
    : QWidget(parent), nsBitmapImageRepObj(colorField(frame.size())), nsFrameRect(frame)
{
    setGeometry(frame);
    setCursor(Qt::CrossCursor);
}

// Red and blue trade off along a row while the row's factor dims both. In a 200 by 100 field, x =
// 100 gives 127 and 127 at the top, and 63 and 63 at y = 50.
QImage ZKRedBlueSelector::colorField(const QSize& size)
{
    QImage field(size, QImage::Format_RGB888);
    const double width = size.width();
    const double height = size.height();
    for (int y = 0; y < size.height(); ++y) {
        const double factor = 1.0 - y / height;
        for (int x = 0; x < size.width(); ++x) {
            const double red = 255.0 * (1.0 - x / width);
            const int r = static_cast<int>(red);
            const int b = static_cast<int>(255.0 - red);
            field.setPixel(x, y, qRgb(static_cast<int>(r * factor), 0, static_cast<int>(b * factor)));
        }
    }
    return field;
}

std::optional<QColor> ZKRedBlueSelector::colorAt(const QImage& field, const QPointF& point)
{
    // Written as a negated test so that NaN coordinates are refused too; a null image has no width
    // and yields no colour.
    if (!(point.x() >= 0 && point.y() >= 0 && point.x() < field.width() && point.y() < field.height()))
        return std::nullopt;
    const int column = static_cast<int>(std::floor(point.x()));
    const int row = std::min(static_cast<int>(std::floor(point.y())), field.height() - 1);
    const QRgb pixel = field.pixel(column, row);
    return QColor::fromRgbF(qRed(pixel) / 255.0f, 0.0f, qBlue(pixel) / 255.0f, 1.0f);
}

void ZKRedBlueSelector::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.save();
    painter.drawImage(event->rect(), nsBitmapImageRepObj, event->rect());
    painter.restore();
}

void ZKRedBlueSelector::mousePressEvent(QMouseEvent* event)
{
    handleMouseEvent(event);
}

void ZKRedBlueSelector::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() & Qt::LeftButton)
        handleMouseEvent(event);
}

void ZKRedBlueSelector::handleMouseEvent(QMouseEvent* event)
{
    // A drag can leave the field while the button is held; no colour comes back then, and the last
    // pick stands.
    const std::optional<QColor> picked = colorAt(nsBitmapImageRepObj, event->position());
    if (picked && mDelegate)
        mDelegate->colorSelected(*picked);
}

ZKCobaltColorController::ZKCobaltColorController()
    : mRedBlueSelector(new ZKRedBlueSelector(QRect(QPoint(20, 20), kFieldSize), this)),
      bOKButton(new QPushButton(QStringLiteral("OK"), this))
{
    setWindowFlag(Qt::Dialog);
    setWindowTitle(QStringLiteral("Backlight Colour"));
    // Comes before the button's placement, which reads width().
    setFixedSize(kFieldSize.width() + 40, kFieldSize.height() + 76);
    bOKButton->setGeometry(width() - 20 - 88, kFieldSize.height() + 34, 88, 28);
    bOKButton->setDefault(true);
    connect(bOKButton, &QPushButton::clicked, this, &QWidget::close);
    mRedBlueSelector->setDelegate(this);
}

void ZKCobaltColorController::colorSelected(const QColor& color)
{
    // Kept even without a main window, so color() still answers.
    mLastColor = color;
    if (mMainWindow)
        mMainWindow->changeColor(color);
}

void ZKCobaltColorController::closeEvent(QCloseEvent* event)
{
    event->accept();
    // The OK button also arrives here through close(). The code is 0 either way, since picks were
    // already forwarded.
    StopModalSession(0);
}
