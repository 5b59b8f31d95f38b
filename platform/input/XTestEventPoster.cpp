/*
 * Posts input through the XTest extension and types text on whatever layout is in use. A character
 * that the layout gives with or without Shift is typed on its own key; others are put on spare
 * keycodes, borrowed for the time and emptied again later by a background thread. One lock guards
 * the display and the poster's state and is let go during waits, while a second, taken before it,
 * keeps pieces of typing from mixing. finishTyping has to follow the typing, since it asks for the
 * keycodes to be given back.
 */
#include "platform/input/XTestEventPoster.h"

#include "platform/input/DesktopInputState.h"
#include "platform/input/KeyMap.h"
#include "platform/input/XConnectionGuard.h"

#include <QDebug>
#include <QScopeGuard>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstring>

namespace platform::input {
namespace {

// X has no wheel events of this kind: a wheel step is a click of button 4 or 5.
constexpr unsigned kWheelUpButton = 4;
constexpr unsigned kWheelDownButton = 5;
constexpr int kShiftKeyCode = 56;

// X carries root coordinates in 16 signed bits: a place beyond them would
// wrap around to the far side of the screen instead of stopping at its edge.
int toXCoordinate(int value)
{
    // For example 40000 becomes 32767, where cutting it to 16 bits would give -25536.
    return std::clamp(value, -32768, 32767);
}

} // namespace

std::unique_ptr<XTestEventPoster> XTestEventPoster::open(const char* displayName)
{
    Display* display = XOpenDisplay(displayName);
    if (!display) {
        qInfo("XTest input: no X display");
        return nullptr;
    }
    int event = 0, error = 0, major = 0, minor = 0;
    int opcode = 0, xkbMajor = XkbMajorVersion, xkbMinor = XkbMinorVersion;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)
        || !XkbQueryExtension(display, &opcode, &event, &error, &xkbMajor, &xkbMinor)) {
        qWarning("XTest input: the X server lacks the XTest or XKB extension");
        XCloseDisplay(display);
        return nullptr;
    }
    // From here on the poster owns the display, and its destructor closes it; the failures above
    // have to close it themselves.
    std::unique_ptr<XTestEventPoster> poster(new XTestEventPoster(display));
    // Declared after the poster, so on an early return the lock is released first and the
    // destructor can take it again.
    std::unique_lock lock(poster->m_mutex);
    if (!poster->readKeyboardLayout()) {
        qWarning("XTest input: cannot read the keyboard layout");
        return nullptr;
    }
    // Spare keycodes are those without any symbol that no key of ours uses.
    // Keycodes at the top of the range are the least likely to belong to a
    // real key, so they are borrowed first.
    const XkbDescPtr keyboard = poster->m_keyboard;
    for (int keycode = keyboard->max_key_code; keycode >= keyboard->min_key_code; --keycode) {
        const auto used = std::find(poster->m_keycodeByKeyCode.begin(), poster->m_keycodeByKeyCode.end(),
                                    static_cast<std::uint8_t>(keycode));
        // A key of ours may have no symbol on this layout and still be in use, so the empty symbol
        // list alone does not make a keycode spare.
        if (XkbKeyNumSyms(keyboard, keycode) == 0 && used == poster->m_keycodeByKeyCode.end())
            poster->m_borrowed.push_back({static_cast<std::uint8_t>(keycode), 0, {}});
    }
    // One keycode is asked for only to learn how many symbols the mapping has per keycode. If that
    // stays 0, borrowKeycodeFor refuses to borrow.
    int symbolsPerKeycode = 0;
    if (KeySym* symbols = XGetKeyboardMapping(display, static_cast<KeyCode>(keyboard->min_key_code), 1,
                                              &symbolsPerKeycode))
        XFree(symbols);
    poster->m_symbolsPerKeycode = symbolsPerKeycode;
    lock.unlock();
    // Started last, when the list of spare keycodes is complete. The thread uses a plain pointer
    // to the poster, which is sound because the destructor joins it before anything is freed.
    poster->m_restorer = std::jthread([raw = poster.get()](std::stop_token stop) { raw->restorerLoop(stop); });
    return poster;
}

XTestEventPoster::XTestEventPoster(Display* display)
    : m_display(display)
{
    guardConnection(m_display, &XTestEventPoster::connectionLost, this);
}

XTestEventPoster::~XTestEventPoster()
{
    // The thread has to end before the lock is taken below: it needs the same lock to leave its
    // wait. No thread exists if open() failed early.
    if (m_restorer.joinable()) {
        m_restorer.request_stop();
        m_restorer.join();
    }
    {
        std::unique_lock lock(m_mutex);
        // Clients may still be reading the last borrowed characters.
        auto lastUse = std::chrono::steady_clock::time_point{};
        // Keycodes already given back have no keysym and call for no wait, so a poster that
        // borrowed nothing closes without delay.
        for (const auto& borrowed : m_borrowed)
            if (borrowed.keysym != 0)
                lastUse = std::max(lastUse, borrowed.lastUse);
        if (lastUse != std::chrono::steady_clock::time_point{}) {
            lock.unlock();
            std::this_thread::sleep_until(lastUse + kSettleTime);
            lock.lock();
        }
        restoreBorrowedKeycodes();
        if (m_keyboard)
            XkbFreeKeyboard(m_keyboard, 0, True);
    }
    // The loss handler may still run during the close and writes to this object, so the close
    // belongs here, while the members still exist.
    closeGuardedConnection(m_display);
}

void XTestEventPoster::connectionLost(Display*, void* self)
{
    // Called with the poster's lock held, from inside the call that found the
    // connection gone; Xlib then leaves the display dead instead of exiting.
    static_cast<XTestEventPoster*>(self)->m_connectionLost = true;
    qWarning("XTest input: the connection to the X server is lost");
}

bool XTestEventPoster::usable() const
{
    return !m_connectionLost;
}

// Called with the lock held. The stale mark is cleared only on success, so after a failure the
// next typing tries again. The names are needed as well as the map, because the key code table is
// built from them.
bool XTestEventPoster::readKeyboardLayout()
{
    if (m_keyboard)
        XkbFreeKeyboard(m_keyboard, 0, True);
    m_keyboard = XkbGetMap(m_display, XkbAllClientInfoMask, XkbUseCoreKbd);
    if (!m_keyboard || XkbGetNames(m_display, XkbKeyNamesMask | XkbKeyAliasesMask, m_keyboard) != Success
        || !m_keyboard->names || !m_keyboard->names->keys)
        return false;

    m_keycodeByKeyCode = XKeycodeTable(*m_keyboard).xKeycodes();
    m_layoutStale = false;
    return true;
}

QString XTestEventPoster::backendName() const
{
    return QStringLiteral("xtest");
}

// Takes the lock itself, so callers must not hold it yet. 0 means that the key code has no
// keycode, and postKey refuses it.
std::uint8_t XTestEventPoster::xKeycodeForKeyCode(int keyCode) const
{
    std::lock_guard lock(m_mutex);
    if (keyCode < 0 || keyCode >= static_cast<int>(m_keycodeByKeyCode.size()))
        return 0;
    return m_keycodeByKeyCode[static_cast<std::size_t>(keyCode)];
}

std::vector<std::uint8_t> XTestEventPoster::spareKeycodes() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::uint8_t> keycodes;
    for (const auto& borrowed : m_borrowed)
        keycodes.push_back(borrowed.keycode);
    return keycodes;
}

bool XTestEventPoster::flush()
{
    // XTest requests wait in Xlib's buffer until they are flushed. A lost connection may show only
    // here, hence the check after it.
    XFlush(m_display);
    return usable();
}

bool XTestEventPoster::postKey(std::uint8_t keycode, bool down)
{
    if (keycode == 0 || !usable())
        return false;
    XTestFakeKeyEvent(m_display, keycode, down ? True : False, CurrentTime);
    return flush();
}

bool XTestEventPoster::postButton(unsigned button, bool down)
{
    if (button == 0 || !usable())
        return false;
    XTestFakeButtonEvent(m_display, button, down ? True : False, CurrentTime);
    return flush();
}

bool XTestEventPoster::keyDown(int keyCode)
{
    // Looked up before the lock is taken, as the lookup locks the same mutex.
    const auto keycode = xKeycodeForKeyCode(keyCode);
    std::lock_guard lock(m_mutex);
    return postKey(keycode, true);
}

bool XTestEventPoster::keyUp(int keyCode)
{
    const auto keycode = xKeycodeForKeyCode(keyCode);
    std::lock_guard lock(m_mutex);
    return postKey(keycode, false);
}

bool XTestEventPoster::buttonDown(MouseButton button)
{
    std::lock_guard lock(m_mutex);
    return postButton(xButtonNumber(button), true);
}

bool XTestEventPoster::buttonUp(MouseButton button)
{
    std::lock_guard lock(m_mutex);
    return postButton(xButtonNumber(button), false);
}

// Each step is a full click: 3 steps press and release button 4 three times, and -2 steps do so
// twice with button 5. With 0 steps nothing is posted and the result tells only whether the
// connection is alive.
bool XTestEventPoster::scrollWheel(int steps)
{
    std::lock_guard lock(m_mutex);
    const unsigned button = steps > 0 ? kWheelUpButton : kWheelDownButton;
    for (int step = 0; step < std::abs(steps); ++step) {
        if (!postButton(button, true) || !postButton(button, false))
            return false;
    }
    return usable();
}

bool XTestEventPoster::movePointerTo(QPoint position)
{
    std::lock_guard lock(m_mutex);
    if (!usable())
        return false;
    // Screen -1 means the screen the pointer is on.
    XTestFakeMotionEvent(m_display, -1, toXCoordinate(position.x()), toXCoordinate(position.y()), CurrentTime);
    return flush();
}

bool XTestEventPoster::movePointerBy(QPoint offset)
{
    std::lock_guard lock(m_mutex);
    if (!usable())
        return false;
    XTestFakeRelativeMotionEvent(m_display, offset.x(), offset.y(), CurrentTime);
    return flush();
}

std::optional<QPoint> XTestEventPoster::pointerPosition()
{
    std::lock_guard lock(m_mutex);
    if (!usable())
        return std::nullopt;
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
    unsigned mask = 0;
    // The connection can be lost inside the query itself, leaving the coordinates meaningless, so
    // it is checked again before they are used.
    if (!XQueryPointer(m_display, DefaultRootWindow(m_display), &root, &child, &rootX, &rootY, &windowX,
                       &windowY, &mask)
        || !usable())
        return std::nullopt;
    return QPoint(rootX, rootY);
}

std::optional<bool> XTestEventPoster::capsLockIsOn()
{
    std::lock_guard lock(m_mutex);
    if (!usable())
        return std::nullopt;
    XkbStateRec state{};
    if (XkbGetState(m_display, XkbUseCoreKbd, &state) != Success || !usable())
        return std::nullopt;
    return (state.mods & LockMask) != 0;
}

bool XTestEventPoster::typeCharacter(char32_t character)
{
    return typeText(std::u32string_view(&character, 1));
}

// Finds the key by trying: each keycode from the lowest up is translated in the given group, first
// without and then with Shift, and the first match wins. Other modifiers are not tried, so a
// character that needs AltGr is not found and typeText borrows a keycode for it.
std::optional<XTestEventPoster::Stroke> XTestEventPoster::layoutStroke(std::uint32_t keysym, unsigned lockedMods,
                                                                       unsigned group) const
{
    for (int keycode = m_keyboard->min_key_code; keycode <= m_keyboard->max_key_code; ++keycode) {
        // The layout as read may be older than what a spare keycode holds now.
        if (isSpare(static_cast<std::uint8_t>(keycode)))
            continue;
        for (const bool shift : {false, true}) {
            if (shift && m_keycodeByKeyCode[kShiftKeyCode] == 0)
                continue;
            unsigned consumed = 0;
            KeySym produced = NoSymbol;
            // Locked modifiers take part because they act on the posted key as well: with Caps
            // Lock on, a letter key can give its capital without Shift.
            const unsigned mods = lockedMods | (shift ? static_cast<unsigned>(ShiftMask) : 0u);
            if (XkbTranslateKeyCode(m_keyboard, static_cast<KeyCode>(keycode), XkbBuildCoreState(mods, group),
                                    &consumed, &produced)
                && produced == keysym)
                return Stroke{static_cast<std::uint8_t>(keycode), shift};
        }
    }
    return std::nullopt;
}

// A keycode that holds nothing has keysym 0, so asking for 0 would find an empty one. The pointer
// stays good because the list does not change once open() has filled it.
XTestEventPoster::BorrowedKeycode* XTestEventPoster::borrowedFor(std::uint32_t keysym)
{
    const auto found = std::find_if(m_borrowed.begin(), m_borrowed.end(),
                                    [&](const BorrowedKeycode& borrowed) { return borrowed.keysym == keysym; });
    return found == m_borrowed.end() ? nullptr : &*found;
}

// Expects both locks held and may release `lock` for a while. The new mapping is only sent here;
// the caller waits for it to take effect before it presses the key.
bool XTestEventPoster::borrowKeycodeFor(std::uint32_t keysym, const std::vector<std::uint32_t>& keep,
                                        std::unique_lock<PriorityInheritingMutex>& lock)
{
    // An empty keycode if there is one, else the one used longest ago that
    // the text being typed does not need.
    BorrowedKeycode* slot = nullptr;
    for (auto& borrowed : m_borrowed) {
        if (std::find(keep.begin(), keep.end(), borrowed.keysym) != keep.end() && borrowed.keysym != 0)
            continue;
        // With keycodes last used at times 5 and 2 and a third one empty, the third is taken;
        // without it, the one used at 2.
        if (!slot || borrowed.keysym == 0 || (slot->keysym != 0 && borrowed.lastUse < slot->lastUse))
            slot = &borrowed;
        if (slot->keysym == 0)
            break;
    }
    if (!slot || !usable() || m_symbolsPerKeycode <= 0)
        return false;
    if (slot->keysym != 0) {
        // Clients may still be reading the keycode's last press. No other
        // typing can take the keycode meanwhile (the typing lock is held),
        // and keys posted from other threads need not wait.
        const auto settled = slot->lastUse + kSettleTime;
        // The slot remains valid through the wait: the list keeps its size, and the restorer stays
        // away while m_typing is set.
        lock.unlock();
        std::this_thread::sleep_until(settled);
        lock.lock();
        if (!usable())
            return false;
    }
    // The same symbol at every level and group: neither Shift nor a layout
    // switch changes what the key types.
    std::vector<KeySym> symbols(static_cast<std::size_t>(m_symbolsPerKeycode), keysym);
    XChangeKeyboardMapping(m_display, slot->keycode, m_symbolsPerKeycode, symbols.data(), 1);
    slot->keysym = keysym;
    slot->lastUse = std::chrono::steady_clock::now();
    return true;
}

bool XTestEventPoster::pressStroke(const Stroke& stroke)
{
    const auto shift = m_keycodeByKeyCode[kShiftKeyCode];
    if (stroke.shift && !postKey(shift, true))
        return false;
    const bool typed = postKey(stroke.keycode, true) && postKey(stroke.keycode, false);
    // The release comes first in the expression, so Shift goes up even when the key could not be
    // posted; otherwise it would stay down for the user.
    return (!stroke.shift || postKey(shift, false)) && typed;
}

bool XTestEventPoster::typeText(std::u32string_view text)
{
    // Always taken before m_mutex and kept to the end, also through the waits below that release
    // m_mutex, so two texts cannot interleave.
    std::lock_guard typing(m_typingMutex);
    std::unique_lock lock(m_mutex);
    if (!usable())
        return false;
    // Calls off a restoration still pending, so this text can reuse what is borrowed, and m_typing
    // keeps the restorer out whenever a wait releases the lock.
    m_restoreWanted = false;
    m_typing = true;
    // Runs before `lock` lets go, holding it again if a wait had released it.
    const auto endTyping = qScopeGuard([&] {
        if (!lock.owns_lock())
            lock.lock();
        m_typing = false;
        m_restoreWake.notify_all();
    });
    if (m_layoutStale && !readKeyboardLayout())
        return false;
    XkbStateRec state{};
    // Read once for the whole text: both passes below must use the same locks and group, or a
    // character planned for its own key might not be found there when it is typed.
    if (XkbGetState(m_display, XkbUseCoreKbd, &state) != Success || !usable())
        return false;

    bool allTyped = true;
    std::size_t position = 0;
    while (position < text.size()) {
        // Map the keysyms of as many coming characters as there are spare
        // keycodes, all before the first press: Xlib clients fetch a changed
        // mapping lazily and can lose a change that arrives while they fetch
        // the one before.
        std::vector<std::uint32_t> keep; // borrowed keysyms that this part types
        std::vector<std::uint32_t> needed; // those of them not yet borrowed
        std::size_t end = position;
        for (; end < text.size(); ++end) {
            const auto keysym = keysymForCharacter(text[end]);
            if (!keysym || std::find(keep.begin(), keep.end(), *keysym) != keep.end())
                continue;
            // A character already borrowed is kept too, though it needs no new mapping: otherwise
            // borrowing for a later character of this part could take its keycode away.
            const bool borrowed = borrowedFor(*keysym) != nullptr;
            if (!borrowed && layoutStroke(*keysym, state.locked_mods, state.group))
                continue;
            // Each kept keysym needs its own keycode, so the part ends when they run out. With two
            // spare keycodes and three different characters to borrow for, the first part types
            // two and the next part reuses a keycode for the third. Repeated characters count
            // once.
            if (keep.size() == m_borrowed.size())
                break;
            keep.push_back(*keysym);
            if (!borrowed)
                needed.push_back(*keysym);
        }
        bool mappingChanged = false;
        for (const auto keysym : needed) {
            if (!borrowKeycodeFor(keysym, keep, lock))
                return false;
            mappingChanged = true;
        }
        if (mappingChanged) {
            // The sync makes sure the server has handled the new mappings before the waiting time
            // starts. The lock is released meanwhile so that other threads can post keys.
            XSync(m_display, False);
            lock.unlock();
            std::this_thread::sleep_for(kMappingChangeTime);
            lock.lock();
            if (!usable())
                return false;
        }
        // Happens only when there are no spare keycodes at all. Moving on by one keeps the loop
        // from standing still, and the character is reported as not typed below.
        if (end == position)
            end = position + 1; // a character that cannot be typed at all
        for (; position < end; ++position) {
            const auto keysym = keysymForCharacter(text[position]);
            if (!keysym) {
                allTyped = false;
                continue;
            }
            // Borrowed keycodes come first and need no Shift, as they hold the same symbol at
            // every level. The time of use is noted before the press, so the settling time covers
            // it.
            if (auto* borrowed = borrowedFor(*keysym)) {
                borrowed->lastUse = std::chrono::steady_clock::now();
                allTyped = pressStroke({borrowed->keycode, false}) && allTyped;
            } else if (const auto stroke = layoutStroke(*keysym, state.locked_mods, state.group)) {
                // The stroke stands before allTyped, so that one character that failed does not
                // stop the ones after it from being typed.
                allTyped = pressStroke(*stroke) && allTyped;
            } else {
                allTyped = false;
            }
            if (!usable())
                return false;
        }
    }
    return allTyped;
}

// Expects the lock held and the settling time over. The entries are cleared even when the
// connection is lost, since there is then nothing left to give back.
void XTestEventPoster::restoreBorrowedKeycodes()
{
    bool changed = false;
    for (auto& borrowed : m_borrowed) {
        if (borrowed.keysym == 0)
            continue;
        if (usable()) {
            KeySym empty = NoSymbol;
            XChangeKeyboardMapping(m_display, borrowed.keycode, 1, &empty, 1);
        }
        borrowed.keysym = 0;
        changed = true;
    }
    if (changed && usable())
        XSync(m_display, False);
    m_layoutStale = true;
}

// Does not wait for the settling time itself: it wakes the restorer, which empties the keycodes
// when they are due.
void XTestEventPoster::finishTyping()
{
    std::lock_guard lock(m_mutex);
    if (usable())
        XSync(m_display, False);
    // The user may switch layouts between two pieces of typing.
    m_layoutStale = true;
    const bool anyBorrowed
        = std::any_of(m_borrowed.begin(), m_borrowed.end(), [](const auto& b) { return b.keysym != 0; });
    if (anyBorrowed) {
        m_restoreWanted = true;
        m_restoreWake.notify_all();
    }
}

void XTestEventPoster::restorerLoop(std::stop_token stop)
{
    std::unique_lock lock(m_mutex);
    while (!stop.stop_requested()) {
        // Returns false when a stop is asked for while there is nothing to restore. Keycodes still
        // borrowed when the loop ends are emptied by the destructor after the join.
        if (!m_restoreWake.wait(lock, stop, [&] { return m_restoreWanted && !m_typing; }))
            break;
        auto lastUse = std::chrono::steady_clock::time_point{};
        for (const auto& borrowed : m_borrowed)
            lastUse = std::max(lastUse, borrowed.lastUse);
        // Counted from the latest use of any spare keycode, so they are all given back together
        // and the clients see one run of mapping changes.
        const auto due = lastUse + kSettleTime;
        if (std::chrono::steady_clock::now() < due) {
            // Typing that starts again meanwhile keeps the borrowed keycodes.
            m_restoreWake.wait_until(lock, stop, due, [&] { return !m_restoreWanted || m_typing; });
            // Starts over whichever way the wait ended, so that the wish to restore, the typing
            // flag and the due time are all tested again under the lock.
            continue;
        }
        restoreBorrowedKeycodes();
        m_restoreWanted = false;
    }
}

bool XTestEventPoster::isSpare(std::uint8_t keycode) const
{
    return std::any_of(m_borrowed.begin(), m_borrowed.end(),
                       [&](const BorrowedKeycode& borrowed) { return borrowed.keycode == keycode; });
}

} // namespace platform::input
