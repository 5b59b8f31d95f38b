#pragma once

#include "DialogControllers/ZKDialogController.h"
#include "Model/Interface/ZKCocoaNotifListener.h"
#include "ViewControllers/ZKKeyStroke.h"

#include <QPointer>

#include <cstdint>
#include <memory>

class CMacroRecorder;
class QPushButton;
class ZKDialogView;
class ZKFieldEditor;

// The popover that captures one key with its modifiers for a P-key. Typed
// keys never reach its field: while the balloon is shown, the macro recorder
// holds the keyboard grab and each key it records is added to the key
// stroke the field shows. A device removed while the popover is shown
// cancels it.
class ZKAssignKeyStrokeController : public ZKDialogController, public ZKCocoaNotifListener
{
public:
    ZKAssignKeyStrokeController();
    ~ZKAssignKeyStrokeController() override;

    QWidget* view() const override;
    void loadView(QWidget* view, QWidget* parentWindow, QPoint point) override;
    void performOK() override;
    void performCancel() override;

    // The captured key; -1 when none was.
    std::int16_t scanCode() const { return mKeyStroke.scanCode(); }
    std::uint16_t modifierBitmask() const { return mKeyStroke.modifierBitmask(); }

    void clearInputField();
    void enableButtons(bool enable);
    void unselectStringAndScrollToEnd();
    // Whether the recorder is capturing (false when the keyboard could not
    // be grabbed).
    bool isCapturing() const;

    void notificationDidOccur(std::uint32_t id, IQVD_Object* sender, void* context) override;

    ZKFieldEditor* inputField() const { return mInputField; }
    QPushButton* okButton() const { return mOKButton; }
    QPushButton* clearButton() const { return mClearButton; }
    QPushButton* cancelButton() const { return mCancelButton; }
    QPushButton* helpButton() const { return mHelpButton; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void controlTextDidChange();
    void startCapture();
    void stopCapture();
    void endSession();
    void discardPendingKeyDowns();

    ZKDialogView* mAssignKStrokeView;
    ZKFieldEditor* mInputField;
    QPushButton* mOKButton;
    QPushButton* mClearButton;
    QPushButton* mCancelButton;
    QPushButton* mHelpButton;
    std::unique_ptr<CMacroRecorder> mMacroRecorder;
    ZKKeyStroke mKeyStroke;
    bool mShown = false;
    QPointer<QObject> mKeyDownSink;
};
