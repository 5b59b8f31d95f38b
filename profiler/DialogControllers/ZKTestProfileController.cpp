/*
 * Runs a log window that tries out a profile: three event sources end in one time-ordered table.
 * Gaining the focus forces the profile through volatile settings and puts a logging poster before
 * the playback's, along with an exclusive key source; losing the focus or closing undoes both.
 * Typed keys arrive from the key source, P-keys as dispatcher notifications, and macro output
 * through the poster, which may run on another thread and queues its rows to the main one. Rows
 * live in two parallel vectors, the data and the tick count that orders it, and the table widget
 * mirrors them index by index.
 */
#include "DialogControllers/ZKTestProfileController.h"

#include "DialogControllers/ZKDialogController.h"
#include "DialogControllers/ZKDialogView.h"
#include "DialogControllers/ZKEventText.h"
#include "EDM/DeviceEvents.h"
#include "EDM/IQVD_DeviceMgr.h"
#include "Model/Interface/IQVD_GameKey.h"
#include "Model/Interface/IQVD_KeyboardModel.h"
#include "Model/Interface/IQVD_Macro.h"
#include "Model/Interface/IQVD_Profile.h"
#include "Model/Interface/NotificationIds.h"
#include "Model/Shared/ZKNotificationDispatcher.h"
#include "ProfileMgr/IQVD_ProfileMgr.h"
#include "ProfileMgr/Playback/PlaybackServices.h"
#include "Utilities/KeyCodes.h"
#include "Utilities/TickCount.h"
#include "ViewControllers/ZKAppHelpers.h"
#include "ViewControllers/ZKImages.h"

#include "platform/UserDefaults.h"
#include "platform/input/KeyEventSource.h"

#include <QDateTime>
#include <QEvent>
#include <QGridLayout>
#include <QHeaderView>
#include <QMutex>
#include <QPushButton>
#include <QTableWidget>
#include <QWindow>
#include <QtDebug>

#include <array>

namespace {

// Both keys are written and removed together by forceProfile, and just in the volatile layer; the
// window size below goes through setValue instead.
const QString kEnableKey = QStringLiteral("PersistentProfileEnable");
const QString kProfileKey = QStringLiteral("PersistentProfile");
// The window's size as the user left it: [width, height].
const QString kWindowSizeKey = QStringLiteral("TestProfileWindowSize");
// The log shows at least this many rows.
constexpr int kLogRowsShown = 20;

constexpr int kCapsLockKey = 57;
// This flag and the next lie above the low 16 bits, so they cannot disturb the comparison of the
// low half with kModifierFlags in keycodeForFlagChange.
constexpr std::uint32_t kAlphaShiftFlag = 0x10000;
constexpr std::uint32_t kSecondaryFunctionFlag = 0x800000;

// The modifier keys and the flag bit each one holds while down.
struct ModifierFlag
{
    // A single bit within the low 16. keycodeForFlagChange compares the whole low half with it, so
    // an entry with two bits or a higher bit would break the lookup.
    std::uint32_t flag;
    int keyCode;
};
constexpr std::array<ModifierFlag, 8> kModifierFlags{{
    {0x1, 59},    // left Control
    {0x2, 56},    // left Shift
    {0x4, 60},    // right Shift
    {0x8, 55},    // left Command
    {0x10, 54},   // right Command
    {0x20, 58},   // left Option
    {0x40, 61},   // right Option
    {0x2000, 62}, // right Control
}};

// The table's columns by identifier: the picture, the text, the time.
constexpr std::array<const char*, 3> kColumnIds{"I", "E", "T"};

QString testWindowText(const char* key, const char* english)
{
    return ZKDialogController::localized(key, english);
}

// Null while no dispatcher exists. Callers have to test the result; they then skip registering or
// sending.
ZKNotificationDispatcher* testWindowBridge()
{
    return ZKNotificationDispatcher::HasInstance() ? ZKNotificationDispatcher::GetInstance() : nullptr;
}

// The accessible text for the picture column, whose cells carry no visible text. Whatever is not
// one of the two key pictures counts as the mouse.
QString pictureName(const QString& image)
{
    if (image == QLatin1String("key_down.png"))
        return testWindowText("Test_Row_Key_Down", "Key down");
    if (image == QLatin1String("key_up.png"))
        return testWindowText("Test_Row_Key_Up", "Key up");
    return testWindowText("Test_Row_Mouse", "Mouse");
}

} // namespace

// Stands in front of the playback's poster while the window is key: keys,
// buttons and wheel steps become rows on the main thread and reach no
// program; typed text is swallowed (the text block's row shows it); pointer
// moves and questions go on to the poster it stands in front of.
class ZKTestProfileController::LoggingPoster final : public platform::input::EventPoster
{
public:
    using Log = std::function<void(ZKTestProfileController&)>;

    LoggingPoster(ZKTestProfileController* owner, std::shared_ptr<EventPoster> next)
        : mOwner(owner), mNext(std::move(next))
    {
    }

    // From now on nothing is logged nor passed on (the poster may outlive the
    // window in a play thread's hands).
    void detach()
    {
        // Takes the same mutex as log(), so once this returns no further row can be queued for the
        // owner. Rows queued earlier still arrive as long as the owner exists.
        QMutexLocker lock(&mMutex);
        mOwner = nullptr;
        mNext.reset();
    }

    QString backendName() const override { return QStringLiteral("test-window"); }
    bool keyDown(int keyCode) override { return log([keyCode](auto& owner) { owner.keyboardDown(keyCode); }); }
    bool keyUp(int keyCode) override { return log([keyCode](auto& owner) { owner.keyboardUp(keyCode); }); }
    bool buttonDown(platform::input::MouseButton button) override { return logButton(button, true); }
    bool buttonUp(platform::input::MouseButton button) override { return logButton(button, false); }
    bool scrollWheel(int steps) override
    {
        // Rows read a delta below 0 as up, the poster's positive steps.
        const int delta = steps > 0 ? -1 : 1;
        // One row for each step: 3 steps give three rows with delta -1, -2 steps give two rows
        // with delta 1, and 0 steps give none.
        for (int step = 0; step < std::abs(steps); ++step)
            log([delta](auto& owner) { owner.insertMouseEvent(22, 0, delta); });
        return true;
    }
    bool movePointerTo(QPoint position) override
    {
        // Works on its own reference, so a detach() on another thread can't destroy the next
        // poster during the call. Once detached there is no next poster and the move is answered
        // with false.
        const auto next = nextPoster();
        return next && next->movePointerTo(position);
    }
    bool movePointerBy(QPoint offset) override
    {
        const auto next = nextPoster();
        return next && next->movePointerBy(offset);
    }
    std::optional<QPoint> pointerPosition() override
    {
        const auto next = nextPoster();
        return next ? next->pointerPosition() : std::nullopt;
    }
    bool typeCharacter(char32_t) override { return true; }
    bool typeText(std::u32string_view) override { return true; }
    std::optional<bool> capsLockIsOn() override
    {
        const auto next = nextPoster();
        return next ? next->capsLockIsOn() : std::nullopt;
    }
    void finishTyping() override {}

private:
    std::shared_ptr<EventPoster> nextPoster()
    {
        // The lock covers just the copying of the pointer. The forwarded call runs outside it, so
        // a slow poster doesn't hold up log() or detach().
        QMutexLocker lock(&mMutex);
        return mNext;
    }

    // Queued for the main thread in posting order, with the moment of the
    // posting, so that a P-key's row goes before its macro's.
    bool log(Log entry)
    {
        // Held until the row is queued: two threads posting at once enter the queue in the order
        // in which they took their tick counts, and the owner can't be detached between the test
        // and the call.
        QMutexLocker lock(&mMutex);
        // A detached poster still reports success, so a macro that is still playing sees its keys
        // as posted although no row is made.
        if (!mOwner)
            return true;
        const std::uint32_t order = TickCount();
        ZKTestProfileController* owner = mOwner;
        // The owner is also the context object, so Qt runs the call on the owner's thread and
        // discards it if the owner is destroyed first. That is what makes the captured raw pointer
        // usable.
        QMetaObject::invokeMethod(
            owner,
            [owner, order, entry = std::move(entry)] {
                // The posting time travels through mPendingOrder because the row methods take no
                // time argument. The old value is put back afterwards, so a key typed later is
                // ordered by its own tick count.
                const std::uint32_t before = owner->mPendingOrder;
                owner->mPendingOrder = order;
                entry(*owner);
                owner->mPendingOrder = before;
            },
            Qt::QueuedConnection);
        return true;
    }

    bool logButton(platform::input::MouseButton button, bool down)
    {
        using platform::input::MouseButton;
        switch (button) {
        case MouseButton::Left:
            return log([down](auto& owner) { owner.insertMouseEvent(down ? 1 : 2, 0, 0); });
        case MouseButton::Right:
            return log([down](auto& owner) { owner.insertMouseEvent(down ? 3 : 4, 1, 0); });
        case MouseButton::Middle:
            return log([down](auto& owner) { owner.insertMouseEvent(down ? 25 : 26, 3, 0); });
        case MouseButton::Back:
        case MouseButton::Forward:
            return log([down](auto& owner) { owner.insertMouseEvent(down ? 25 : 26, 0, 0); });
        }
        return true;
    }

    QMutex mMutex;
    ZKTestProfileController* mOwner;
    std::shared_ptr<EventPoster> mNext;
};

ZKTestProfileController::ZKTestProfileController(platform::UserDefaults& settings, MainWindowState mainWindow)
    : mSettings(settings), mMainWindow(std::move(mainWindow))
{
    buildWindow();
    observe(true);
}

ZKTestProfileController::~ZKTestProfileController()
{
    // Read while the window still exists. The steps after it do nothing where ok() has already
    // done them, and the event filter goes last, before the members are destroyed, so that the
    // window's own destruction can't call back into this object.
    mSettings.setValue(kWindowSizeKey, QVariantList{mWindow->width(), mWindow->height()});
    observe(false);
    removeEventTapping();
    forceProfile(false);
    mWindow->removeEventFilter(this);
}

void ZKTestProfileController::buildWindow()
{
    mWindow = std::make_unique<ZKDialogView>(nullptr, Qt::Window);
    mWindow->setWindowTitle(testWindowText("Test_Profile_Title", "Test Profile"));
    mWindow->installEventFilter(this);
    // Closing by the title bar takes the same path as the OK button, so the tap and the forced
    // profile are undone there too.
    mWindow->setCloseHandler([this] {
        ok();
        return true;
    });

    mEventList = new QTableWidget(0, static_cast<int>(kColumnIds.size()));
    for (int column = 0; column < static_cast<int>(kColumnIds.size()); ++column) {
        auto* header = new QTableWidgetItem;
        // fillRow decides what a cell shows by this identifier and not by the column's position,
        // so each header item needs one before the first row is filled.
        header->setData(Qt::UserRole, QString::fromLatin1(kColumnIds[static_cast<std::size_t>(column)]));
        mEventList->setHorizontalHeaderItem(column, header);
    }
    mEventList->horizontalHeaderItem(0)->setText(QString());
    mEventList->horizontalHeaderItem(1)->setText(testWindowText("Test_Column_Event", "Event"));
    mEventList->horizontalHeaderItem(2)->setText(testWindowText("Test_Column_Time", "Time"));
    mEventList->verticalHeader()->hide();
    mEventList->setSelectionMode(QAbstractItemView::NoSelection);
    mEventList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    mEventList->setShowGrid(false);
    mEventList->setColumnWidth(0, 24);
    mEventList->setColumnWidth(2, 110);
    mEventList->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    mEventList->setAccessibleName(testWindowText("Test_Event_List", "Logged events"));

    mClearButton = new QPushButton(testWindowText("Test_Clear", "Clear"));
    mClearButton->setAccessibleName(testWindowText("Test_Clear_Name", "Clear the log"));
    const ZKDialogView::Buttons buttons = mWindow->makeStandardButtons();
    mHelpButton = buttons.help;
    mOKButton = buttons.ok;
    // No cancelling: closing the window and Escape are OK.
    delete buttons.cancel;
    mWindow->setCancelButton(mOKButton);

    auto* layout = new QGridLayout(mWindow.get());
    layout->addWidget(mEventList, 0, 0, 1, 4);
    layout->addWidget(mHelpButton, 1, 0);
    layout->addWidget(mClearButton, 1, 1);
    layout->setColumnStretch(2, 1);
    layout->addWidget(mOKButton, 1, 3);
    QWidget::setTabOrder(mEventList, mClearButton);
    QWidget::setTabOrder(mClearButton, mHelpButton);
    QWidget::setTabOrder(mHelpButton, mOKButton);

    QObject::connect(mClearButton, &QPushButton::clicked, this, [this] { clear(); });
    QObject::connect(mHelpButton, &QPushButton::clicked, this, [this] { help(); });
    QObject::connect(mOKButton, &QPushButton::clicked, this, [this] { ok(); });

    // The log shows its rows whatever the size; the window opens at the size
    // the user last gave it.
    mEventList->setMinimumHeight(mEventList->horizontalHeader()->sizeHint().height()
                                 + kLogRowsShown * mEventList->verticalHeader()->defaultSectionSize()
                                 + 2 * mEventList->frameWidth());
    // A kept size counts only as a list of exactly two entries. It is enlarged to the minimum size
    // hint, so that entries that aren't numbers, which read as 0, still give a usable window.
    QSize size(420, mWindow->sizeHint().height());
    if (const QVariantList kept = mSettings.value(kWindowSizeKey).toList(); kept.size() == 2)
        size = QSize(kept[0].toInt(), kept[1].toInt()).expandedTo(mWindow->minimumSizeHint());
    mWindow->resize(size);
}

QWidget* ZKTestProfileController::window() const
{
    return mWindow.get();
}

int ZKTestProfileController::runModal()
{
    // Tells ok() that there is a session to stop. ok() clears the flag before stopping, so a
    // second ok() during the same session doesn't stop it twice.
    mInSession = true;
    const int code = StartModalSessionForWindow(mWindow.get());
    mInSession = false;
    return code;
}

void ZKTestProfileController::observe(bool on)
{
    // With no dispatcher nothing is registered and mObserving stays as it was, so a later call can
    // still succeed. The second test keeps the window from being registered twice, which would log
    // each P-key twice.
    ZKNotificationDispatcher* bridge = testWindowBridge();
    if (!bridge || mObserving == on)
        return;
    mObserving = on;
    if (on) {
        bridge->AddObserverForNotification(this, NOTIFY_GAMEKEY_UP);
        bridge->AddObserverForNotification(this, NOTIFY_GAMEKEY_DOWN);
    } else {
        bridge->RemoveObserver(this);
    }
}

void ZKTestProfileController::setCurrentProfile(IQVD_Profile* profile)
{
    // Just a pointer, not owned: the profile has to live as long as it is set here. A profile that
    // is already forced doesn't change by this; the new one is forced when the window next becomes
    // key.
    mSelectedProfile = profile;
}

void ZKTestProfileController::setProfile(IQVD_Profile* profile)
{
    // Checked in debug builds only; in a release build the new profile simply replaces the old
    // one.
    Q_ASSERT(!mSelectedProfile);
    setCurrentProfile(profile);
}

QStringList ZKTestProfileController::eventTexts() const
{
    QStringList texts;
    for (const QVariantMap& row : mEventSequence)
        texts << row.value(QString::fromLatin1(EVENT_STRING)).toString();
    return texts;
}

QString ZKTestProfileController::timeText(const QVariantMap& row)
{
    // Milliseconds are padded to three digits: 7 ms after 9:05:03 reads 09:05:03:007.
    return row.value(QString::fromLatin1(EVENT_TIME)).toDateTime().toString(QStringLiteral("HH:mm:ss:zzz"));
}

// --- actions ---

void ZKTestProfileController::clear()
{
    // Both vectors must be emptied together, since addRow finds a place in mEventOrder and uses it
    // as an index into mEventSequence.
    mEventSequence.clear();
    mEventOrder.clear();
    reloadData();
}

void ZKTestProfileController::help()
{
    ZKDialogController::help(QStringLiteral("TEST_PROFILE"));
}

void ZKTestProfileController::ok()
{
    // The tap and the profile are undone before the window is hidden. The loss of focus that
    // hiding brings then finds mTapping and mForced false and does nothing more.
    removeEventTapping();
    forceProfile(false);
    observe(false);
    mWindow->hide();
    if (mInSession) {
        mInSession = false;
        StopModalSession(1);
    }
}

// --- focus ---

bool ZKTestProfileController::eventFilter(QObject* watched, QEvent* event)
{
    // Only watches: the event goes on to the window, which still handles its own activation.
    if (watched == mWindow.get()) {
        if (event->type() == QEvent::WindowActivate)
            windowDidBecomeKey();
        else if (event->type() == QEvent::WindowDeactivate)
            windowDidResignKey();
    }
    return QObject::eventFilter(watched, event);
}

void ZKTestProfileController::windowDidBecomeKey()
{
    // An activation that arrives while the window is hidden must not force the profile or take the
    // keyboard, as no later loss of focus would be sure to undo it.
    if (!mWindow->isVisible())
        return;
    forceProfile(true);
    installEventTapping();
}

void ZKTestProfileController::windowDidResignKey()
{
    forceProfile(false);
    removeEventTapping();
}

void ZKTestProfileController::forceProfile(bool on)
{
    if (on) {
        // Without a profile nothing is forced and mForced stays unchanged, yet the window still
        // taps and logs.
        if (!mSelectedProfile)
            return;
        IQVD_String sid;
        mSelectedProfile->GetSID(sid);
        mSettings.setVolatileValue(kEnableKey, true);
        mSettings.setVolatileValue(kProfileKey, sid.c_str());
    } else {
        // Removing is tied to an earlier forcing, so that closing a window that never had the
        // focus sends no needless notifications.
        if (!mForced)
            return;
        mSettings.removeVolatileValue(kEnableKey);
        mSettings.removeVolatileValue(kProfileKey);
    }
    mForced = on;
    // Sent after the settings have changed, in both directions, so that a listener that reads them
    // finds the new state. Leaving the window thus brings back the user's own choice in the same
    // way as entering it replaced that choice.
    if (ZKNotificationDispatcher* bridge = testWindowBridge()) {
        bridge->SendNotification(NOTIFY_PREFERENCES_CHANGED, nullptr);
        bridge->SendNotification(NOTIFY_ACTIVATE_FOR_APPLICATION, nullptr);
    }
}

// --- the tap ---

void ZKTestProfileController::installEventTapping()
{
    // Without this test a second call would take the logging poster itself for the one to pass on
    // to, and removeEventTapping could no longer put the real one back.
    if (mTapping)
        return;
    mTapping = true;
    mPassedPoster = PlaybackServices::DesktopPoster();
    mEventTap = std::make_shared<LoggingPoster>(this, mPassedPoster);
    PlaybackServices::SetPoster(mEventTap);

    // The source needs the native window, which exists only once the window has been created on
    // the platform. It is opened once and kept; later changes of focus merely start and stop it.
    if (!mSource && mWindow->windowHandle())
        mSource = platform::input::openExclusiveKeySource(mWindow->windowHandle());
    if (mSource) {
        mSource->setHandler(
            [this](const platform::input::KeyEvent& key) { typedKey(key); });
        // The flags are read anew at each start, since modifiers may have changed while another
        // window had the keyboard. With Caps Lock on and left Shift held they begin as 0x10000 |
        // 0x2 = 0x10002. If the source doesn't start, the logging poster stays in place all the
        // same.
        if (mSource->start()) {
            std::uint64_t flags = mSource->capsLockIsOn().value_or(false) ? kAlphaShiftFlag : 0;
            for (const ModifierFlag& modifier : kModifierFlags)
                if (mSource->isKeyDown(modifier.keyCode))
                    flags |= modifier.flag;
            mOldFlags = flags;
        }
    }
}

void ZKTestProfileController::removeEventTapping()
{
    if (!mTapping)
        return;
    mTapping = false;
    if (mSource)
        mSource->stop();
    // Only when still in front: another poster set meanwhile stays.
    if (PlaybackServices::DesktopPoster() == mEventTap)
        PlaybackServices::SetPoster(mPassedPoster);
    // Detached last: a play thread may still hold the poster, and what it posts up to here is
    // logged, while later keys and buttons are dropped. The two references are then released, so
    // the next tap begins with a fresh poster.
    mEventTap->detach();
    mEventTap.reset();
    mPassedPoster.reset();
}

void ZKTestProfileController::typedKey(const platform::input::KeyEvent& key)
{
    // A held key gives one row when pressed and one when released, none for the repeats between.
    if (key.autoRepeat)
        return;
    const int keyCode = key.keyCode;
    bool down = key.down;
    // Modifier keys are told by the change of the flags they hold; Caps
    // Lock's flag is its lock, which each press switches.
    std::uint32_t flag = flagOfModifierKey(keyCode);
    // Only the press counts, and it shows the lock's new state: with the lock off before, the row
    // says key down; the next press finds it on and says key up. The release gives no row.
    if (keyCode == kCapsLockKey) {
        if (!down)
            return;
        flag = kAlphaShiftFlag;
        down = !key.capsLockWasOn;
    }
    if (flag) {
        // A key's own event shows how it stood before: the flags read as the
        // tap began count a key already that was pressed then but reached
        // this program only after (Caps Lock's lock switched by it).
        mOldFlags = down ? (mOldFlags & ~std::uint64_t(flag)) : (mOldFlags | flag);
        // The old flags were just set to the opposite state of this key, so exactly its bit
        // differs. For left Shift (56) pressed with 0x2 already in mOldFlags: cleared to 0,
        // compared with 0x2, giving 56 down. Without that step nothing would differ and the answer
        // would be 57 released.
        const FlagChange change = getKeycodeFromFlag(down ? (mOldFlags | flag) : (mOldFlags & ~std::uint64_t(flag)));
        change.down ? keyboardDown(change.keyCode) : keyboardUp(change.keyCode);
        return;
    }
    down ? keyboardDown(keyCode) : keyboardUp(keyCode);
}

std::uint32_t ZKTestProfileController::flagOfModifierKey(int keyCode)
{
    for (const ModifierFlag& modifier : kModifierFlags)
        if (modifier.keyCode == keyCode)
            return modifier.flag;
    if (keyCode == kCapsLockKey)
        return kAlphaShiftFlag;
    if (keyCode == 63)
        return kSecondaryFunctionFlag;
    return 0;
}

ZKTestProfileController::FlagChange ZKTestProfileController::keycodeForFlagChange(std::uint32_t oldFlags,
                                                                                  std::uint32_t newFlags)
{
    // Tested in a fixed order, so a change of Caps Lock hides others made at the same time: from
    // 0x2 to 0x10000 gives 57 down, and the released Shift is not told. From 0x2 to 0x22 only 0x20
    // differs, giving 58 down. Two low bits at once, such as 0x3, match no entry and end in the
    // last line.
    const std::uint32_t changed = oldFlags ^ newFlags;
    if (changed & kAlphaShiftFlag)
        return {kCapsLockKey, (newFlags & kAlphaShiftFlag) != 0};
    if (changed & kSecondaryFunctionFlag)
        return {63, (newFlags & kSecondaryFunctionFlag) != 0};
    for (const ModifierFlag& modifier : kModifierFlags)
        if ((changed & 0xFFFF) == modifier.flag)
            return {modifier.keyCode, (newFlags & modifier.flag) != 0};
    return {kCapsLockKey, false};
}

ZKTestProfileController::FlagChange ZKTestProfileController::getKeycodeFromFlag(std::uint64_t flags)
{
    // Compares the low 32 bits only, though all 64 are kept. Each call replaces the remembered
    // flags, so calling it twice with the same value gives 57 released the second time.
    const FlagChange change =
        keycodeForFlagChange(static_cast<std::uint32_t>(mOldFlags), static_cast<std::uint32_t>(flags));
    mOldFlags = flags;
    return change;
}

// --- rows ---

void ZKTestProfileController::notificationDidOccur(std::uint32_t id, IQVD_Object*, void* context)
{
    if (id != NOTIFY_GAMEKEY_UP && id != NOTIFY_GAMEKEY_DOWN)
        return;
    // The context is read as a QVD_EVENT without a check of its type, so a sender of these two
    // notifications has to pass one. A null context is logged as a warning and makes no row.
    const auto* event = static_cast<const QVD_EVENT*>(context);
    if (!event) {
        qWarning("Test window: a game key notification without its event");
        return;
    }
    const ASSIGNMENT_FAMILY family =
        IQVD_DeviceMgr::HasInstance() ? IQVD_DeviceMgr::GetInstance()->GetAssignmentFamily(event->device) : QVDAF_NULL;
    const auto code = static_cast<GAMEKEY_CODE>(event->data);
    if (id == NOTIFY_GAMEKEY_UP)
        gameKeyUp(code, event->time, family);
    else
        gameKeyDown(code, event->time, family);
    scrollToLastRow();
}

QString ZKTestProfileController::gameKeyName(GAMEKEY_CODE keyCode, ASSIGNMENT_FAMILY family) const
{
    // An empty name when the profile manager, the family's keyboard model or the key is lacking.
    // The row is still added, just without text.
    if (!IQVD_ProfileMgr::HasInstance())
        return {};
    IQVD_KeyboardModel* model = IQVD_ProfileMgr::GetInstance()->GetKeyboardModel(family);
    IQVD_GameKey* key = model ? model->GetGameKeyByCode(keyCode) : nullptr;
    IQVD_String name;
    if (key)
        key->GetName(name);
    return name.c_str();
}

void ZKTestProfileController::gameKeyUp(GAMEKEY_CODE keyCode, std::uint32_t time, ASSIGNMENT_FAMILY family)
{
    addRow(gameKeyName(keyCode, family), "key_up.png", time, RowPlace::BeforeTies);
}

void ZKTestProfileController::gameKeyDown(GAMEKEY_CODE keyCode, std::uint32_t time, ASSIGNMENT_FAMILY family)
{
    // The key is named by the family of the device that sent it, whereas the macro below is looked
    // up under the family the main window shows; the two may differ.
    const std::size_t keyRow = addRow(gameKeyName(keyCode, family), "key_down.png", time, RowPlace::BeforeTies);
    // The fallback applies when the function is not set. If it is set and answers null, no macro
    // is looked up and only the key's row appears.
    IQVD_Profile* profile = mMainWindow.selectedProfile ? mMainWindow.selectedProfile() : mSelectedProfile;
    const GAMEKEY_SHIFTSTATE shift =
        mMainWindow.selectedShiftState ? mMainWindow.selectedShiftState() : GAMEKEYSHIFTSTATE_M1;
    const ASSIGNMENT_FAMILY shown = mMainWindow.selectedAssignment ? mMainWindow.selectedAssignment() : family;
    IQVD_KeyboardModel* model =
        IQVD_ProfileMgr::HasInstance() ? IQVD_ProfileMgr::GetInstance()->GetKeyboardModel(shown) : nullptr;
    IQVD_GameKey* key = model ? model->GetGameKeyByCode(keyCode) : nullptr;
    IQVD_Macro* macro = profile && key ? profile->GetMacroOnGameKey(key, shift, shown) : nullptr;
    auto* block = macro && macro->GetMacroFamily() == QVDM_TEXTBLOCK ? QVD_DynamicCast<IQVD_MacroTextBlock>(macro)
                                                                      : nullptr;
    if (block) {
        // Right after its key.
        QVariantMap row = mEventSequence[keyRow];
        // The row is a copy of the key's, so both show the same picture and time and only the text
        // differs. It has to be a copy, since inserting can move the vector's contents. With the
        // key's own tick count it stays ahead of macro rows posted in the same millisecond.
        row.insert(QString::fromLatin1(EVENT_STRING), block->GetText().c_str());
        insertRow(keyRow + 1, std::move(row), time);
    }
}

QString ZKTestProfileController::keyName(int keyCode) const
{
    // Zeroed throughout because fromUtf16 gets no length and reads up to the first zero; a name is
    // thus at most 31 units long.
    std::array<char16_t, 32> buffer{};
    // The last unit stays zero.
    ScanCode2TextName(keyCode, buffer.data(), static_cast<int>(buffer.size()) - 1);
    return ZKCapitalisedWords(QString::fromUtf16(buffer.data()));
}

void ZKTestProfileController::keyboardDown(int keyCode)
{
    // During a hand-over from the logging poster the row is placed by its posting time; a key
    // typed into the window finds 0 here and takes the present tick count.
    addRow(keyName(keyCode), "key_down.png", mPendingOrder ? mPendingOrder : TickCount());
    scrollToLastRow();
}

void ZKTestProfileController::keyboardUp(int keyCode)
{
    addRow(keyName(keyCode), "key_up.png", mPendingOrder ? mPendingOrder : TickCount());
    scrollToLastRow();
}

void ZKTestProfileController::insertMouseEvent(int eventType, int buttonNumber, int wheelDelta)
{
    QString text = ZKMouseEventText(static_cast<std::uint32_t>(eventType), buttonNumber, wheelDelta);
    // Reached when ZKMouseEventText has no text for the event. Type 26 is worded as a release and
    // every other type as a press: type 25 with button 3 reads "Button 3 Down" in English.
    if (text.isEmpty())
        text = (eventType == 26 ? testWindowText("Test_Mouse_Other_Up", "Button %1 Up")
                                : testWindowText("Test_Mouse_Other_Down", "Button %1 Down"))
                   .arg(buttonNumber);
    addRow(text, "Mouse.png", mPendingOrder ? mPendingOrder : TickCount());
    scrollToLastRow();
}

std::size_t ZKTestProfileController::addRow(const QString& text, const char* image, std::uint32_t order,
                                            RowPlace place)
{
    QVariantMap row;
    row.insert(QString::fromLatin1(EVENT_STRING), text);
    row.insert(QString::fromLatin1(EVENT_IMAGE), QString::fromLatin1(image));
    row.insert(QString::fromLatin1(EVENT_TIME), QDateTime::currentDateTime());
    // After every row made earlier; a device's key also before the rows of
    // its own millisecond, since what its macro posts comes after it
    // (differences taken modulo 2^32).
    std::size_t at = mEventOrder.size();
    // With stored ticks 100, 105, 105 and a new 105, AfterTies stops at once and gives index 3,
    // while BeforeTies passes both equal rows and gives index 1. The signed difference survives
    // the counter's wrap: a stored 0xFFFFFFFE against a new 5 is -7, so the older row stays ahead.
    const std::int32_t ties = place == RowPlace::BeforeTies ? 0 : 1;
    while (at > 0 && static_cast<std::int32_t>(mEventOrder[at - 1] - order) >= ties)
        --at;
    insertRow(at, std::move(row), order);
    return at;
}

void ZKTestProfileController::insertRow(std::size_t at, QVariantMap row, std::uint32_t order)
{
    // Both vectors and the table grow at the same index, and the data must be in place before
    // fillRow reads it back.
    mEventSequence.insert(mEventSequence.begin() + static_cast<std::ptrdiff_t>(at), std::move(row));
    mEventOrder.insert(mEventOrder.begin() + static_cast<std::ptrdiff_t>(at), order);
    mEventList->insertRow(static_cast<int>(at));
    fillRow(static_cast<int>(at));
}

void ZKTestProfileController::reloadData()
{
    // Setting the count to 0 first deletes the old cells; the rows are then rebuilt from
    // mEventSequence, which leaves an empty table after clear().
    mEventList->setRowCount(0);
    mEventList->setRowCount(static_cast<int>(mEventSequence.size()));
    for (int index = 0; index < static_cast<int>(mEventSequence.size()); ++index)
        fillRow(index);
}

void ZKTestProfileController::fillRow(int index)
{
    const QVariantMap& row = mEventSequence[static_cast<std::size_t>(index)];
    const QString text = row.value(QString::fromLatin1(EVENT_STRING)).toString();
    const QString image = row.value(QString::fromLatin1(EVENT_IMAGE)).toString();
    for (int column = 0; column < mEventList->columnCount(); ++column) {
        const QString id = mEventList->horizontalHeaderItem(column)->data(Qt::UserRole).toString();
        // A new item for each cell; the table takes ownership in setItem and deletes the one that
        // was there, so a row can be filled again without leaking.
        auto* item = new QTableWidgetItem;
        item->setFlags(Qt::ItemIsEnabled);
        if (id == QLatin1String("I")) {
            item->setData(Qt::DecorationRole, ZKImageNamed(image));
            item->setData(Qt::AccessibleTextRole, pictureName(image));
        } else if (id == QLatin1String("T")) {
            item->setText(timeText(row));
        } else {
            item->setText(text);
            item->setToolTip(text);
        }
        mEventList->setItem(index, column, item);
    }
}

void ZKTestProfileController::scrollToLastRow()
{
    // Follows the bottom row even when the new one was placed further up. An empty log has no item
    // to scroll to, hence the test.
    if (mEventList->rowCount() > 0)
        mEventList->scrollToItem(mEventList->item(mEventList->rowCount() - 1, 0));
}
