/*
 * A line edit that filters its input before QLineEdit sees it. Key events pass through event
 * first, where capture mode swallows them, and then through keyPressEvent, which drops the refused
 * editing commands. Focus changes are reported to the observer before the base class handles them.
 */
#include "DialogControllers/ZKFieldEditor.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>

namespace {

constexpr QKeySequence::StandardKey kRefused[] = {QKeySequence::Copy, QKeySequence::Cut, QKeySequence::Paste,
                                                  QKeySequence::Delete, QKeySequence::SelectAll};

} // namespace

// The observer is neither owned nor tracked, so it must outlive the field or at least its focus
// events.
ZKFieldEditor::ZKFieldEditor(ZKFieldEditorObserver* observer, QWidget* parent) : QLineEdit(parent), mObserver(observer)
{
    setContextMenuPolicy(Qt::NoContextMenu);
    setAcceptDrops(false);
    setDragEnabled(false);
}

bool ZKFieldEditor::validateMenuItem(QKeySequence::StandardKey action)
{
    for (QKeySequence::StandardKey refused : kRefused)
        if (action == refused)
            return false;
    return true;
}

bool ZKFieldEditor::refusesKey(QKeyEvent* event) const
{
    // Matching by standard key covers each of the platform's bindings for a command. Backspace is
    // not among the refused ones and still edits.
    for (QKeySequence::StandardKey refused : kRefused)
        if (event->matches(refused))
            return true;
    return false;
}

bool ZKFieldEditor::event(QEvent* event)
{
    // Captured keys go nowhere: no shortcut, no focus change, no default
    // button.
    if (event->type() == QEvent::ShortcutOverride && mCapturesAllKeys) {
        // Accepting ShortcutOverride makes Qt deliver the key to this field as a key press instead
        // of firing a shortcut.
        event->accept();
        return true;
    }
    if (event->type() == QEvent::KeyPress && mCapturesAllKeys) {
        // Taken here and not in keyPressEvent, because QWidget::event would already have used Tab
        // to move the focus.
        event->accept();
        return true;
    }
    // Without this a refused key such as Copy could still run as a shortcut elsewhere in the
    // window; keyPressEvent then drops it.
    if (event->type() == QEvent::ShortcutOverride && refusesKey(static_cast<QKeyEvent*>(event))) {
        event->accept();
        return true;
    }
    return QLineEdit::event(event);
}

void ZKFieldEditor::keyPressEvent(QKeyEvent* event)
{
    if (refusesKey(event)) {
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void ZKFieldEditor::contextMenuEvent(QContextMenuEvent* event)
{
    event->accept();
}

void ZKFieldEditor::dragEnterEvent(QDragEnterEvent* event)
{
    event->ignore();
}

void ZKFieldEditor::dragMoveEvent(QDragMoveEvent* event)
{
    event->ignore();
}

void ZKFieldEditor::dropEvent(QDropEvent* event)
{
    event->ignore();
}

void ZKFieldEditor::focusInEvent(QFocusEvent* event)
{
    if (mObserver)
        mObserver->profileCyclingTextFieldActivated();
    QLineEdit::focusInEvent(event);
}

void ZKFieldEditor::focusOutEvent(QFocusEvent* event)
{
    if (mObserver)
        mObserver->profileCyclingTextFieldDeactivated();
    QLineEdit::focusOutEvent(event);
}
