/*
 * Spins the main loop while scanning the top-level widgets for a visible QMessageBox.
 */
#include "ShownWindows.h"

#include "MainLoop.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>

namespace testsupport {

QMessageBox* waitForShownMessageBox(int limitMs)
{
    // A QPointer turns null if the box is deleted meanwhile, so no dangling pointer is returned.
    QPointer<QMessageBox> message;
    runMainLoopUntil(
        [&] {
            for (QWidget* window : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible())
                    message = box;
            return !message.isNull();
        },
        limitMs);
    return message.data();
}

} // namespace testsupport
