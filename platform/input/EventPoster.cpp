/*
 * Types text one character at a time and picks the way input events are posted. SUITE_EVENT_POSTER
 * set to xtest or uinput allows that one alone, with no fallback to the other.
 */
#include "platform/input/EventPoster.h"

#include "platform/input/UinputEventPoster.h"
#include "platform/input/XTestEventPoster.h"

#include <QByteArray>
#include <QDebug>

namespace platform::input {

bool EventPoster::typeText(std::u32string_view text)
{
    bool allTyped = true;
    for (const char32_t character : text)
        allTyped = typeCharacter(character) && allTyped;
    return allTyped;
}

std::unique_ptr<EventPoster> openEventPoster()
{
    const QByteArray wanted = qgetenv("SUITE_EVENT_POSTER");
    if (!wanted.isEmpty() && wanted != "xtest" && wanted != "uinput")
        qWarning("SUITE_EVENT_POSTER=%s is neither xtest nor uinput; trying both", wanted.constData());
    // XTest first: it types any character by borrowing keycodes, which a
    // uinput device cannot.
    if (wanted != "uinput") {
        if (auto poster = XTestEventPoster::open())
            return poster;
    }
    if (wanted != "xtest") {
        if (auto poster = UinputEventPoster::open())
            return poster;
    }
    qWarning("no way to post input events: neither an X display with XTest nor /dev/uinput is usable");
    return nullptr;
}

} // namespace platform::input
