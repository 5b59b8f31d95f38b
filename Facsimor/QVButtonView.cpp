/*
 * Draws a caption over what the parent painted and turns left-button presses and releases into
 * paired trackButton signals, with m_pressed deciding both the shading and which events count.
 */
#include "QVButtonView.h"

#include <QMouseEvent>
#include <QPainter>

QVButtonView::QVButtonView(int tag, const QString& caption, QWidget* parent)
    : QWidget(parent), m_tag(tag), m_caption(caption)
{
    setCursor(Qt::PointingHandCursor);
}

void QVButtonView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_pressed) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 110));
        painter.drawRoundedRect(rect(), 6, 6);
    }
    painter.setPen(QColor(230, 230, 235));
    QFont font = painter.font();
    // Half the height, but at least 10 pixels: a height of 30 gives 15, one of 16 gives 10.
    font.setPixelSize(qMax(10, height() / 2));
    painter.setFont(font);
    painter.drawText(rect(), Qt::AlignCenter, m_caption);
}

void QVButtonView::mousePressEvent(QMouseEvent* event)
{
    // The second press of a double click also arrives here, through QWidget's default
    // mouseDoubleClickEvent.
    if (event->button() != Qt::LeftButton || m_pressed)
        return;
    m_pressed = true;
    update();
    emit trackButton(m_tag, true);
}

void QVButtonView::mouseMoveEvent(QMouseEvent* event)
{
    // Moves while the button is held are the button's: the window must not
    // take them for a drag of its picture.
    event->accept();
}

void QVButtonView::mouseReleaseEvent(QMouseEvent* event)
{
    // A release with no recorded press is dropped, so false is sent only after a true.
    if (event->button() != Qt::LeftButton || !m_pressed)
        return;
    m_pressed = false;
    update();
    emit trackButton(m_tag, false);
}
