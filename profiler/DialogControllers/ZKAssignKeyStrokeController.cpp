/*
 * Runs the popover that captures one keystroke. loadView() opens the balloon, starts the macro
 * recorder and installs a sink for keys typed too early. Each key press recorded comes back
 * through notificationDidOccur(), which adds it to mKeyStroke and rewrites the field, whose text
 * in turn enables OK and Clear. While mShown is set, the balloon's activation events stop and
 * restart the capture. OK, Cancel and a device disconnect all pass through endSession() before the
 * base class finishes the dialog.
 */
#include "DialogControllers/ZKAssignKeyStrokeController.h"

#include "DialogControllers/ZKAttachedWindow.h"
#include "DialogControllers/ZKDialogView.h"
#include "DialogControllers/ZKFieldEditor.h"
#include "Model/Interface/IQVD_Event.h"
#include "Model/Interface/NotificationIds.h"
#include "Model/Shared/ZKNotificationDispatcher.h"
#include "ProfileMgr/CMacroRecorder.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

namespace {

// Does nothing when there is no dispatcher, so callers need no check of their own.
void observe(ZKCocoaNotifListener* listener, std::uint32_t id)
{
    if (ZKNotificationDispatcher::HasInstance())
        ZKNotificationDispatcher::GetInstance()->AddObserverForNotification(listener, id);
}

void stopObserving(ZKCocoaNotifListener* listener, std::uint32_t id)
{
    if (ZKNotificationDispatcher::HasInstance())
        ZKNotificationDispatcher::GetInstance()->UnregisterForNotification(listener, id);
}

// Eats the key presses on their way to the application's other windows
// until none came for a quarter second: keys typed before the popover
// opened, which must reach no control. Keys for the balloon go on to the
// capture.
class KeyDownSink : public QObject
{
public:
    // The owner is the QObject parent and destroys the sink if the quiet time has not ended by
    // then.
    KeyDownSink(QWidget* balloon, QObject* owner) : QObject(owner), mBalloon(balloon)
    {
        mQuiet.setSingleShot(true);
        // The timer is a member, so deleting the sink directly here would destroy the timer while
        // it is still emitting its signal.
        QObject::connect(&mQuiet, &QTimer::timeout, this, [this] { deleteLater(); });
        mQuiet.start(kQuietMs);
        QCoreApplication::instance()->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
            return false;
        if (forBalloon(watched))
            return false;
        // Each eaten press starts the wait again: one that comes 200 ms after the start moves the
        // end to 450 ms. The ShortcutOverride that goes ahead of a press is eaten without
        // restarting it.
        if (event->type() == QEvent::KeyPress)
            mQuiet.start(kQuietMs);
        return true;
    }

private:
    bool forBalloon(QObject* receiver) const
    {
        if (!mBalloon)
            return false;
        // Qt delivers a key to the native QWindow first and then to a widget, so both kinds of
        // receiver must be recognised. Eating the event at the window would keep it from the
        // balloon's widgets.
        if (auto* widget = qobject_cast<QWidget*>(receiver))
            return widget->window() == mBalloon;
        if (auto* window = qobject_cast<QWindow*>(receiver))
            return window == mBalloon->windowHandle();
        return false;
    }

    static constexpr int kQuietMs = 250;
    QTimer mQuiet;
    QPointer<QWidget> mBalloon;
};

} // namespace

ZKAssignKeyStrokeController::ZKAssignKeyStrokeController()
    : mAssignKStrokeView(new ZKDialogView), mMacroRecorder(std::make_unique<CMacroRecorder>())
{
    mAssignKStrokeView->setFixedSize(300, 96);
    auto* layout = new QGridLayout(mAssignKStrokeView);
    layout->setContentsMargins(10, 8, 10, 8);
    auto* label = new QLabel(localized("Assign_KeyStroke_Label", "Press the keystroke:"));
    mInputField = new ZKFieldEditor;
    mInputField->setCapturesAllKeys(true);
    // Read-only stops typing from editing the text; setText() still works, and that is how
    // captured keys appear.
    mInputField->setReadOnly(true);
    mInputField->setFocusPolicy(Qt::StrongFocus);
    label->setBuddy(mInputField);
    mClearButton = new QPushButton(localized("Clear", "Clear"));
    const ZKDialogView::Buttons buttons = mAssignKStrokeView->makeStandardButtons();
    mHelpButton = buttons.help;
    mCancelButton = buttons.cancel;
    mOKButton = buttons.ok;
    // The label, the field and the Clear button were made without a parent. Adding them to the
    // layout makes the view their parent, so deleting the view deletes them too.
    layout->addWidget(label, 0, 0, 1, 4);
    layout->addWidget(mInputField, 1, 0, 1, 3);
    layout->addWidget(mClearButton, 1, 3);
    layout->addWidget(mHelpButton, 2, 0);
    layout->addWidget(mCancelButton, 2, 2);
    layout->addWidget(mOKButton, 2, 3);

    mInputField->setAccessibleName(localized("Assign_KeyStroke_Field", "Keystroke"));
    mClearButton->setAccessibleName(mClearButton->text());
    // Tab walks the buttons; in the field every key is data.
    QWidget::setTabOrder(mInputField, mClearButton);
    QWidget::setTabOrder(mClearButton, mHelpButton);
    QWidget::setTabOrder(mHelpButton, mCancelButton);
    QWidget::setTabOrder(mCancelButton, mOKButton);

    QObject::connect(mClearButton, &QPushButton::clicked, this, [this] { clearInputField(); });
    QObject::connect(mOKButton, &QPushButton::clicked, this, [this] { performOK(); });
    QObject::connect(mCancelButton, &QPushButton::clicked, this, [this] { performCancel(); });
    QObject::connect(mHelpButton, &QPushButton::clicked, this, [] { help(QStringLiteral("ASSIGN_KEYSTROKE")); });
    // Leaves OK and Clear disabled until a key is captured.
    clearInputField();
}

ZKAssignKeyStrokeController::~ZKAssignKeyStrokeController()
{
    if (ZKNotificationDispatcher::HasInstance())
        ZKNotificationDispatcher::GetInstance()->RemoveObserver(this);
    // Still set when the controller is destroyed with the popover open, without OK or Cancel; the
    // filter is then still installed.
    if (mShown)
        attachedWindow()->removeEventFilter(this);
    mMacroRecorder->StopRecording();
    // Give the recorder's events back before the factories go.
    mMacroRecorder.reset();
    delete mAssignKStrokeView;
}

QWidget* ZKAssignKeyStrokeController::view() const
{
    return mAssignKStrokeView;
}

bool ZKAssignKeyStrokeController::isCapturing() const
{
    return mMacroRecorder->IsRecording();
}

void ZKAssignKeyStrokeController::loadView(QWidget* view, QWidget* parentWindow, QPoint point)
{
    clearInputField();
    // Must come before the lines below, which use the attached window and its native handle.
    ZKDialogController::loadView(view, parentWindow, point);
    ZKAttachedWindow* balloon = attachedWindow();
    mShown = true;
    balloon->installEventFilter(this);
    observe(this, NOTIFY_DEVICE_DISCONNECT);
    mInputField->setFocus();
    // Called directly, since the balloon may have become active before the filter was installed. A
    // later WindowActivate finds the capture running and does not start it twice.
    startCapture();
    // After the capture's own filter, so that this one sees keys first.
    discardPendingKeyDowns();
}

void ZKAssignKeyStrokeController::startCapture()
{
    // Registered before the recording starts, so that the first key is not missed, and taken back
    // if the start fails.
    observe(this, NOTIFY_RECORDER_EVENT_ADDED);
    mMacroRecorder->SetGrabWindow(attachedWindow()->windowHandle());
    if (mMacroRecorder->StartRecording(true) != 0) {
        stopObserving(this, NOTIFY_RECORDER_EVENT_ADDED);
        // A placeholder shows only while the field is empty. A failed start leaves isCapturing()
        // false, so the balloon's next activation tries again.
        mInputField->setPlaceholderText(localized("Assign_KeyStroke_No_Capture", "Keys cannot be captured: another program holds the keyboard"));
    } else {
        mInputField->setPlaceholderText(QString());
    }
}

void ZKAssignKeyStrokeController::stopCapture()
{
    // Stops observing first, so nothing reported while the recorder stops can change the
    // keystroke. endSession() calls this even when the capture has already stopped.
    stopObserving(this, NOTIFY_RECORDER_EVENT_ADDED);
    mMacroRecorder->StopRecording();
}

void ZKAssignKeyStrokeController::discardPendingKeyDowns()
{
    // The QPointer is null once the sink has deleted itself, and deleting null does nothing. An
    // earlier sink goes at once, so no two run together.
    delete mKeyDownSink.data();
    mKeyDownSink = new KeyDownSink(attachedWindow(), this);
}

void ZKAssignKeyStrokeController::clearInputField()
{
    // The stroke is cleared along with the text because scanCode() and modifierBitmask() read the
    // stroke, not the field.
    mKeyStroke.clearCodes();
    mInputField->clear();
    enableButtons(false);
}

void ZKAssignKeyStrokeController::enableButtons(bool enable)
{
    mOKButton->setEnabled(enable);
    mClearButton->setEnabled(enable);
}

void ZKAssignKeyStrokeController::controlTextDidChange()
{
    // Goes by the text shown, so a stroke that formats to an empty string leaves OK disabled.
    enableButtons(!mInputField->text().isEmpty());
}

void ZKAssignKeyStrokeController::unselectStringAndScrollToEnd()
{
    mInputField->deselect();
    mInputField->end(false);
}

void ZKAssignKeyStrokeController::notificationDidOccur(std::uint32_t id, IQVD_Object* sender, void* context)
{
    if (id == NOTIFY_DEVICE_DISCONNECT) {
        // The sender is not looked at: a disconnect of any device cancels the popover.
        if (mShown)
            performCancel();
        return;
    }
    // Comparing the sender keeps out events from other recorders, and the context must not be null
    // because it is cast and read below.
    if (id != NOTIFY_RECORDER_EVENT_ADDED || sender != mMacroRecorder.get() || !context)
        return;
    const auto* event = static_cast<IQVD_Event*>(context);
    if (event->GetEventType() != IQVD_Event::ET_KEYDOWN)
        return;
    // Key presses add up in one stroke, and the field's text is rebuilt from the whole stroke each
    // time. Other events, such as key releases, were dropped above.
    mKeyStroke.addScanCode(static_cast<std::int16_t>(event->GetScanCode()));
    mInputField->setText(mKeyStroke.formatString());
    controlTextDidChange();
    unselectStringAndScrollToEnd();
}

bool ZKAssignKeyStrokeController::eventFilter(QObject* watched, QEvent* event)
{
    if (mShown && watched == attachedWindow()) {
        // The balloon losing the keyboard gives the keys back; regaining it
        // captures again.
        if (event->type() == QEvent::WindowDeactivate && isCapturing())
            stopCapture();
        else if (event->type() == QEvent::WindowActivate && !isCapturing())
            startCapture();
    }
    // The filter only watches; the balloon still receives its activation events.
    return false;
}

void ZKAssignKeyStrokeController::endSession()
{
    // Removing the sink now lets the other windows have their keys again without waiting for the
    // quiet time to end.
    delete mKeyDownSink.data();
    // Cleared before the base class finishes the dialog, so that neither a late activation event
    // nor a disconnect can act on a session that has ended.
    mShown = false;
    attachedWindow()->removeEventFilter(this);
    stopObserving(this, NOTIFY_DEVICE_DISCONNECT);
    stopCapture();
}

void ZKAssignKeyStrokeController::performOK()
{
    // The keyboard is given back before the base class goes on. The stroke is not cleared, so
    // scanCode() and modifierBitmask() can still be read afterwards.
    endSession();
    ZKDialogController::performOK();
}

void ZKAssignKeyStrokeController::performCancel()
{
    endSession();
    ZKDialogController::performCancel();
}
