/*
 * Draws a button from one of three pictures with its title centred on top. The mouse handlers
 * choose the look and show() stores it and asks for a repaint, which paintEvent() then carries
 * out.
 */
#include "CustomizedBtn.h"

#include <QMouseEvent>
#include <QPainter>

CustomizedBtn::CustomizedBtn(int tag, const QString& title, const Pictures& pictures, QWidget* parent)
    : QWidget(parent), mTag(tag), mTitle(title), mPictures(pictures)
{
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
}

QSize CustomizedBtn::sizeHint() const
{
    // Without a normal picture the button still gets a usable 120 by 36 area.
    return mPictures.normal.isNull() ? QSize(120, 36) : mPictures.normal.deviceIndependentSize().toSize();
}

// Within this class the name hides QWidget::show(); it changes the picture, not the visibility.
void CustomizedBtn::show(Look look)
{
    mLook = look;
    update();
}

void CustomizedBtn::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QPixmap& picture = mLook == Look::Pressed ? mPictures.pressed
        : mLook == Look::Over                      ? mPictures.over
                                                   : mPictures.normal;
    painter.drawPixmap(rect(), picture);
    painter.setPen(Qt::white);
    painter.drawText(rect(), Qt::AlignCenter, mTitle);
}

void CustomizedBtn::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    show(Look::Pressed);
    if (mAction)
        mAction(this);
}

void CustomizedBtn::mouseMoveEvent(QMouseEvent* event)
{
    // Qt keeps sending moves to the pressed widget, even from outside its area, hence the test
    // against rect().
    if (event->buttons() & Qt::LeftButton)
        show(rect().contains(event->position().toPoint()) ? Look::Pressed : Look::Over);
}

void CustomizedBtn::mouseReleaseEvent(QMouseEvent*)
{
    show(Look::Normal);
}

void CustomizedBtn::enterEvent(QEnterEvent*)
{
    show(Look::Over);
}

void CustomizedBtn::leaveEvent(QEvent*)
{
    show(Look::Normal);
}
