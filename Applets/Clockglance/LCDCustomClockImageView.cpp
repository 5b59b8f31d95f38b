/*
 * Sends the face's index to the controller as soon as the mouse goes down, then lets QToolButton
 * handle the press.
 */
#include "LCDCustomClockImageView.h"

#include "ClockglanceController.h"

LCDCustomClockImageView::LCDCustomClockImageView(ClockglanceController& controller, int tag, QWidget* parent)
    : QToolButton(parent), m_controller(controller), m_tag(tag)
{
}

void LCDCustomClockImageView::mousePressEvent(QMouseEvent* event)
{
    m_controller.setAndDisplayClickedImage(m_tag);
    QToolButton::mousePressEvent(event);
}
