#pragma once

#include <QWidget>

namespace testsupport {

// The widget Tab moves to from `from`: the next one in the focus chain that
// takes focus by Tab and is shown.
inline QWidget* nextTabStop(QWidget* from)
{
    QWidget* next = from->nextInFocusChain();
    while (next != from && !((next->focusPolicy() & Qt::TabFocus) && next->isVisibleTo(next->window())))
        next = next->nextInFocusChain();
    return next;
}

} // namespace testsupport
