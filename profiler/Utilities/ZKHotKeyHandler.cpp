/*
 * Watches the keyboard for one stored keystroke and tells the delegate when it is held. Key events
 * arrive in onKeyEvent, which starts or stops the repeat timer and then tests the keystroke in
 * switchIfHeld; the timer's repeatFired runs the same test again.
 */
#include "Utilities/ZKHotKeyHandler.h"

#include "Utilities/KeyCodes.h"

#include "platform/UserDefaults.h"
#include "platform/input/KeyEventSource.h"

#include <limits>

namespace {

std::uint32_t byteSwapped(std::uint32_t value)
{
    // Reverses the four bytes: the stored 16786944 (0x01002600) becomes 0x00260001, key code 0x26
    // with modifier bits 0x0001.
    return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}

} // namespace

ZKHotKeyHandler::ZKHotKeyHandler(platform::UserDefaults& settings) : mSettings(settings)
{
    mRepeatTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&mRepeatTimer, &QTimer::timeout, [this] { repeatFired(); });
}

ZKHotKeyHandler::ZKHotKeyHandler(platform::UserDefaults& settings, ZKHotKeyHandlerDelegate* delegate)
    : ZKHotKeyHandler(settings)
{
    mDelegate = delegate;
}

ZKHotKeyHandler::~ZKHotKeyHandler() = default;

std::optional<std::int32_t> ZKHotKeyHandler::keystrokeFromSetting(const QVariant& stored)
{
    // A damaged setting must not become a keystroke: "0" would be the A key
    // without modifiers, and every A would switch profiles.
    bool isInteger = false;
    const qlonglong value = stored.toString().trimmed().toLongLong(&isInteger);
    // The range takes in both the signed and the unsigned spelling of 32 bits. The value -1 has
    // all bits set, so that it stays -1 when its bytes are reversed.
    if (!isInteger || value < std::numeric_limits<std::int32_t>::min()
        || value > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(byteSwapped(static_cast<std::uint32_t>(value)));
}

bool ZKHotKeyHandler::isWatching() const
{
    return mEventTap && mEventTap->isRunning();
}

void ZKHotKeyHandler::startSendingHotKeyEvents()
{
    const std::int32_t keystroke = keystrokeFromSetting(mSettings.value(kProfileCyclingCmdKey)).value_or(-1);
    if (keystroke < 0) {
        stopSendingHotKeyEvents();
        mProfileCyclingCmd = -1;
        return;
    }
    if (keystroke == mProfileCyclingCmd)
        return;
    mProfileCyclingCmd = keystroke;
    if (!mEventTap) {
        mEventTap = platform::input::openListenOnlyKeySource();
        if (!mEventTap)
            return;
        // Set once for the life of the source: the handler reads the keystroke afresh at each
        // event, so a changed setting needs no new one.
        mEventTap->setHandler([this](const platform::input::KeyEvent& event) { onKeyEvent(event); });
    }
    if (!mEventTap->isRunning())
        mEventTap->start();
}

void ZKHotKeyHandler::stopSendingHotKeyEvents()
{
    mRepeatTimer.stop();
    if (mEventTap)
        mEventTap->stop();
}

bool ZKHotKeyHandler::keystrokeKeyHeld() const
{
    // The sign is tested first, since -1 would otherwise yield key code 0xFFFF.
    return mProfileCyclingCmd >= 0 && mEventTap && mEventTap->isKeyDown((mProfileCyclingCmd >> 16) & 0xFFFF);
}

void ZKHotKeyHandler::switchIfHeld()
{
    const std::int32_t keystroke = profileCyclingCommand();
    if (keystroke == -1 || !keystrokeKeyHeld())
        return;
    for (int n = 0; n < GetModifierCount(); ++n) {
        const MODIFIER_KEY& modifier = GetModiferInfoByNo(n);
        // Only modifiers that the keystroke asks for are tested; others may be held as well.
        if ((keystroke & 0xFFFF & modifier.bModifierBit) && !mEventTap->isKeyDown(modifier.wKeyCode))
            return;
    }
    if (mDelegate)
        mDelegate->activateNextProfile(this);
}

void ZKHotKeyHandler::onKeyEvent(const platform::input::KeyEvent& event)
{
    const bool modifier = IsKeyAModifier(static_cast<std::uint16_t>(event.keyCode));
    if (!modifier) {
        // Like the server, only the last key pressed repeats.
        const bool hotKey = event.keyCode == ((mProfileCyclingCmd >> 16) & 0xFFFF);
        const auto rate = event.down && hotKey ? mEventTap->autoRepeatRate(event.keyCode) : std::nullopt;
        if (rate) {
            // A zero interval would make the timer fire on every pass of the event loop.
            mRepeatInterval = std::max(rate->interval, std::chrono::milliseconds(1));
            mRepeatTimer.start(rate->delay);
        } else if (event.down || hotKey) {
            // Any other key going down ends the repeat, as does releasing the hot key; releasing
            // another key leaves it running.
            mRepeatTimer.stop();
        }
        if (!event.down)
            return;
    }
    switchIfHeld();
}

void ZKHotKeyHandler::repeatFired()
{
    if (!keystrokeKeyHeld()) {
        mRepeatTimer.stop();
        return;
    }
    // Replaces the initial delay by the shorter-lived repeat interval. The timer runs on while
    // only a modifier is up, so pressing that modifier again resumes the switching.
    mRepeatTimer.start(mRepeatInterval);
    switchIfHeld();
}
