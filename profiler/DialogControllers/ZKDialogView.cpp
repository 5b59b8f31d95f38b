/*
 * Gives dialogs their keyboard and close behaviour: Return and Escape become clicks on registered
 * buttons, and an optional handler decides whether the window may close.
 */
#include "DialogControllers/ZKDialogView.h"

#include "DialogControllers/ZKDialogController.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPushButton>

ZKDialogView::ZKDialogView(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags) {}

ZKDialogView::Buttons ZKDialogView::makeStandardButtons(const char* okKey, const char* okEnglish)
{
    Buttons buttons{new QPushButton(QStringLiteral("?")),
                    new QPushButton(ZKDialogController::localized("Cancel", "Cancel")),
                    new QPushButton(ZKDialogController::localized(okKey, okEnglish))};
    buttons.help->setFixedWidth(28);
    buttons.help->setAccessibleName(ZKDialogController::localized("Help", "Help"));
    buttons.cancel->setAccessibleName(buttons.cancel->text());
    buttons.ok->setAccessibleName(buttons.ok->text());
    setDefaultButton(buttons.ok);
    setCancelButton(buttons.cancel);
    return buttons;
}

void ZKDialogView::keyPressEvent(QKeyEvent* event)
{
    QPushButton* press = nullptr;
    // Enter on the numeric keypad carries KeypadModifier and still counts; with another modifier,
    // such as Shift+Return, the key goes to QWidget.
    if (event->modifiers() & ~Qt::KeypadModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // A focused push button takes Return only if it lies inside this view; otherwise the
        // default button does.
        press = qobject_cast<QPushButton*>(QApplication::focusWidget());
        if (!press || !isAncestorOf(press))
            press = mDefault;
        break;
    case Qt::Key_Escape:
        press = mCancel;
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    // The key is accepted even when no button could be pressed, so it does not travel on to a
    // parent widget.
    if (press && press->isEnabled())
        press->click();
    event->accept();
}

void ZKDialogView::closeEvent(QCloseEvent* event)
{
    // The handler's answer alone settles the event; the base class is not asked.
    if (mShouldClose) {
        if (mShouldClose())
            event->accept();
        else
            event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}
