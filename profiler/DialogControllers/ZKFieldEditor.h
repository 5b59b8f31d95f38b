#pragma once

#include <QKeySequence>
#include <QLineEdit>

// Told when a ZKFieldEditor gains and loses the keyboard focus.
class ZKFieldEditorObserver
{
public:
    virtual ~ZKFieldEditorObserver() = default;
    virtual void profileCyclingTextFieldActivated() {}
    virtual void profileCyclingTextFieldDeactivated() {}
};

// A text field for captured keys: no context menu, no drops, and copy, cut,
// paste, delete and select-all refused. The keystroke popover's field and
// the hot-key field of the preferences show what a recorder captured; in
// capture mode every key pressed in it (Return, Escape and Tab included) is
// taken as data and does nothing there.
class ZKFieldEditor : public QLineEdit
{
public:
    explicit ZKFieldEditor(ZKFieldEditorObserver* observer = nullptr, QWidget* parent = nullptr);

    // Whether an editing command may run in this field: never copy, cut,
    // paste, delete or select-all.
    static bool validateMenuItem(QKeySequence::StandardKey action);

    void setCapturesAllKeys(bool captures) { mCapturesAllKeys = captures; }
    bool capturesAllKeys() const { return mCapturesAllKeys; }

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool refusesKey(QKeyEvent* event) const;

    ZKFieldEditorObserver* mObserver;
    bool mCapturesAllKeys = false;
};
