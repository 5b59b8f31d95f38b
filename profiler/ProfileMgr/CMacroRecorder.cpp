#include "ProfileMgr/CMacroRecorder.h"

#include "EDM/DeviceEvents.h"
#include "Model/Interface/IQVD_EventFactory.h"
#include "Model/Interface/ModelResults.h"
#include "Model/Interface/NotificationIds.h"
#include "Utilities/KeyCodes.h"
#include "Utilities/TickCount.h"

#include "platform/Assert.h"
#include "platform/input/KeyEventSource.h"

#include <QGuiApplication>

namespace {

// Gaps shorter than this are typing, not pauses; a day or more is no pause
// a macro should replay.
constexpr std::uint32_t kShortestPause = 21;
constexpr std::uint32_t kLongestPause = 86'400'000;

// The modifier keys and their flags; the order is that in which a change of
// flags is matched to a key.
struct ModifierFlag
{
    std::uint64_t flag;
    std::int32_t keyCode;
};
constexpr ModifierFlag kModifierFlags[] = {
    {CMacroRecorder::kFlagCapsLock, kCapsLockKeyCode},
    {CMacroRecorder::kFlagFn, 63},
    {0x0001, 59}, // left Control
    {0x0002, 56}, // left Shift
    {0x0004, 60}, // right Shift
    {0x0008, 55}, // left Command
    {0x0010, 54}, // right Command
    {0x0020, 58}, // left Option
    {0x0040, 61}, // right Option
    {0x2000, 62}, // right Control
};

} // namespace

CMacroRecorder::CMacroRecorder() = default;

CMacroRecorder::~CMacroRecorder()
{
    UnregisterForAllNotifications();
    StopSource();
    m_Events.RemoveAll();
}

void CMacroRecorder::SetGrabWindow(QWindow* window)
{
    m_pGrabWindow = window;
}

std::uint64_t CMacroRecorder::ModifierFlagForKeyCode(std::int32_t keyCode)
{
    for (const ModifierFlag& modifier : kModifierFlags)
        if (modifier.keyCode == keyCode)
            return modifier.flag;
    return 0;
}

platform::input::KeyEventSource* CMacroRecorder::SourceFor(bool exclusive)
{
    if (!exclusive) {
        if (!m_pListenSource)
            m_pListenSource = platform::input::openListenOnlyKeySource();
        return m_pListenSource.get();
    }
    QWindow* window = m_pGrabWindow ? m_pGrabWindow.data() : QGuiApplication::focusWindow();
    if (!window)
        return nullptr;
    if (!m_pGrabSource || m_pGrabSourceWindow != window) {
        m_pGrabSource = platform::input::openExclusiveKeySource(window);
        m_pGrabSourceWindow = window;
    }
    return m_pGrabSource.get();
}

std::uint64_t CMacroRecorder::CurrentModifierFlags(const platform::input::KeyEventSource& source) const
{
    std::uint64_t flags = 0;
    for (const ModifierFlag& modifier : kModifierFlags)
        if (modifier.keyCode != kCapsLockKeyCode && source.isKeyDown(modifier.keyCode))
            flags |= modifier.flag;
    if (source.capsLockIsOn().value_or(false))
        flags |= kFlagCapsLock;
    return flags;
}

std::uint32_t CMacroRecorder::StartRecording(bool exclusive)
{
    StopSource();
    platform::input::KeyEventSource* source = SourceFor(exclusive);
    if (!source)
        return QVD_E_FAIL;
    source->setHandler([this](const platform::input::KeyEvent& event) { OnKeyEvent(event); });
    if (!source->start())
        return QVD_E_FAIL;
    m_pActiveSource = source;

    UnregisterForAllNotifications();
    RegisterForNotification(NOTIFY_DEVICE_DISCONNECT);
    RegisterForNotification(NOTIFY_KEYBOARD_DOWN);
    RegisterForNotification(NOTIFY_KEYBOARD_UP);

    m_bFirstEvent = true;
    m_dwLastTime = TickCount();
    m_bTimeOffsetSet = false;
    m_Events.RemoveAll();
    m_bRecording = true;
    m_bExclusive = exclusive;
    m_qwModifierFlags = CurrentModifierFlags(*source);
    return QVD_OK;
}

void CMacroRecorder::StopSource()
{
    if (m_pActiveSource)
        m_pActiveSource->stop();
    m_pActiveSource = nullptr;
}

std::uint32_t CMacroRecorder::StopRecording()
{
    m_bRecording = false;
    UnregisterForAllNotifications();
    if (m_pActiveSource)
        m_qwModifierFlags = CurrentModifierFlags(*m_pActiveSource);
    StopSource();
    return QVD_OK;
}

std::uint32_t CMacroRecorder::AbortRecording()
{
    return CMacroRecorder::StopRecording();
}

void CMacroRecorder::OnKeyEvent(const platform::input::KeyEvent& event)
{
    // Held keys repeat; a key is recorded once, when it goes down.
    if (!m_bRecording || event.autoRepeat)
        return;
    std::int32_t keyCode = event.keyCode;
    bool down = event.down;
    if (const std::uint64_t flag = ModifierFlagForKeyCode(keyCode)) {
        // Modifiers are recorded by the change of their flags: Caps Lock
        // turns its lock on or off when it goes down and changes nothing when
        // it comes up.
        std::uint64_t flags = m_qwModifierFlags;
        if (flag == kFlagCapsLock) {
            // The lock read as the recording began counts a press already
            // that was made then but reached this program only after; the
            // press's own event tells how the lock stood before it.
            if (event.down) {
                m_qwModifierFlags = event.capsLockWasOn ? m_qwModifierFlags | flag : m_qwModifierFlags & ~flag;
                flags = m_qwModifierFlags ^ flag;
            }
        } else {
            // A key's own event shows how it stood before: the flags read as
            // the recording began count a key already that was pressed then
            // but reached this program only after.
            m_qwModifierFlags = event.down ? m_qwModifierFlags & ~flag : m_qwModifierFlags | flag;
            flags = event.down ? m_qwModifierFlags | flag : m_qwModifierFlags & ~flag;
        }
        std::int8_t direction = -1;
        keyCode = GetKeycodeFromFlag(flags, direction);
        if (direction < 0)
            return;
        down = direction == 1;
    }
    if (!m_bTimeOffsetSet) {
        m_dwTimeOffset = TickCount() - event.time;
        m_bTimeOffsetSet = true;
    }
    const std::uint32_t id = down ? NOTIFY_KEYBOARD_DOWN : NOTIFY_KEYBOARD_UP;
    QVD_EVENT record{};
    record.type = id;
    record.device = 0;
    record.time = event.time + m_dwTimeOffset;
    record.data = static_cast<std::uint32_t>(keyCode);
    SendNotification(id, &record);
}

std::int32_t CMacroRecorder::GetKeycodeFromFlag(std::uint64_t newFlags, std::int8_t& direction)
{
    const std::uint64_t changed = m_qwModifierFlags ^ newFlags;
    m_qwModifierFlags = newFlags;
    for (const ModifierFlag& modifier : kModifierFlags) {
        // Caps Lock and fn are matched by their bit, the others only when
        // their bit alone changed among the low sixteen.
        const bool matches = modifier.flag > 0xFFFF ? (changed & modifier.flag) != 0
                                                    : (changed & 0xFFFF) == modifier.flag;
        if (matches) {
            direction = (newFlags & modifier.flag) ? 1 : 0;
            return modifier.keyCode;
        }
    }
    direction = -1;
    return kCapsLockKeyCode;
}

void CMacroRecorder::OnNotification(std::uint32_t id, IQVD_Object* sender, void* context)
{
    switch (id) {
    case NOTIFY_KEYBOARD_DOWN:
    case NOTIFY_KEYBOARD_UP: {
        const auto* pEvent = static_cast<const QVD_EVENT*>(context);
        QVD_ASSERT(NULL != pEvent);
        AddEvent(id == NOTIFY_KEYBOARD_DOWN ? IQVD_Event::ET_KEYDOWN : IQVD_Event::ET_KEYUP,
                 static_cast<std::int32_t>(pEvent->data & 0xFFFF), pEvent->time);
        break;
    }
    case NOTIFY_DEVICE_DISCONNECT:
        break;
    default:
        QVD_UNHANDLED_SWITCH();
        break;
    }
}

void CMacroRecorder::AppendEvent(IQVD_Event* event)
{
    m_Events.AddObject(event);
    SendNotification(NOTIFY_RECORDER_EVENT_ADDED, event);
}

void CMacroRecorder::AddEvent(IQVD_Event::EVENT_TYPE type, std::int32_t keyCode, std::uint32_t time)
{
    if (!IsRecording())
        return;
    if (static_cast<std::uint32_t>(m_Events.GetCount()) >= MAX_EVENTS) {
        SendNotification(NOTIFY_RECORDER_EVENT_ADDED, nullptr);
        OnMacroRecorderEvent(nullptr);
        return;
    }
    IQVD_EventFactory* factory = IQVD_EventFactory::GetInstance();
    if (m_bRecordPauses) {
        const std::uint32_t gap = time - m_dwLastTime;
        if (!m_bFirstEvent && gap >= kShortestPause && gap < kLongestPause) {
            factory->BeginConstruction();
            factory->SetEventType(IQVD_Event::ET_DELAY);
            factory->SetDelay(gap);
            if (IQVD_Event* delay = factory->GetProduct())
                AppendEvent(delay);
        }
        m_bFirstEvent = false;
    }
    factory->BeginConstruction();
    factory->SetEventType(type);
    factory->SetScanCode(keyCode);
    IQVD_Event* key = factory->GetProduct();
    if (!key)
        return;
    AppendEvent(key);
    m_dwLastTime = time;
    OnMacroRecorderEvent(key);
}
