/*
 * Draws the balloon's panel and picture and turns left-button presses and moves into hiding or
 * dragging the whole window, with the offset stored by a press serving the moves that follow.
 */
#include "RoundedView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

RoundedView::RoundedView(const QPixmap& picture, QWidget* parent) : QWidget(parent), mPicture(picture)
{
    // Keeps the area outside the rounded corners clear instead of filled with a background.
    setAttribute(Qt::WA_TranslucentBackground);
}

bool RoundedView::isInCloseOval(const QPointF& point)
{
    QPainterPath oval;
    oval.addEllipse(kCloseOval);
    return oval.contains(point);
}

void RoundedView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath panel;
    panel.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    painter.fillPath(panel, QColor(0, 0, 0, 128));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setOpacity(1.0);
    painter.drawPixmap(rect(), mPicture);
}

void RoundedView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    if (isInCloseOval(event->position()))
        window()->hide();
    const QPointF offset = event->globalPosition() - QPointF(window()->pos());
    mXCoordinate = static_cast<float>(offset.x());
    mYCoordinate = static_cast<float>(offset.y());
}

void RoundedView::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    // With the window at (100, 100), a press at (150, 160) stores (50, 60); a pointer at (113,
    // 139) then puts the window at (63, 79).
    const QPointF origin = event->globalPosition() - QPointF(mXCoordinate, mYCoordinate);
    window()->move(origin.toPoint());
}
