/*
 * Posts input by writing encoded event records to a file descriptor, normally that of a virtual
 * device it creates on the uinput node. Key, button, wheel, motion and typing calls encode their
 * request and pass it to one write method, which sends the records under a lock. What the device
 * cannot do or know is answered at once with false or nullopt.
 */
#include "platform/input/UinputEventPoster.h"

#include "platform/input/UinputEncoding.h"

#include <QDebug>

#include <linux/uinput.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform::input {
namespace {

constexpr char kDeviceName[] = "Quorvant virtual input";

// The event types, keys and axes have to be declared before UI_DEV_CREATE, which fixes what the
// device can send. The first refusal ends the setup with errno still telling the reason, which the
// caller logs.
bool createDevice(int descriptor)
{
    const auto capabilities = uinput::deviceCapabilities();
    for (const auto type : capabilities.eventTypes)
        if (ioctl(descriptor, UI_SET_EVBIT, static_cast<int>(type)) < 0)
            return false;
    for (const auto key : capabilities.keys)
        if (ioctl(descriptor, UI_SET_KEYBIT, static_cast<int>(key)) < 0)
            return false;
    for (const auto axis : capabilities.relativeAxes)
        if (ioctl(descriptor, UI_SET_RELBIT, static_cast<int>(axis)) < 0)
            return false;
    uinput_setup setup{};
    setup.id.bustype = BUS_VIRTUAL;
    setup.id.vendor = 0;
    setup.id.product = 0;
    setup.id.version = 1;
    // The structure starts zeroed and the last byte is never written, so the name stays terminated
    // even if it has to be cut.
    std::strncpy(setup.name, kDeviceName, sizeof(setup.name) - 1);
    return ioctl(descriptor, UI_DEV_SETUP, &setup) >= 0 && ioctl(descriptor, UI_DEV_CREATE) >= 0;
}

} // namespace

std::unique_ptr<UinputEventPoster> UinputEventPoster::open(const char* path)
{
    const char* node = path ? path : "/dev/uinput";
    // With O_NONBLOCK a write that would have to wait fails instead of holding up the caller;
    // write() then reports a failure.
    const int descriptor = ::open(node, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        qInfo("uinput input: cannot open %s: %s", node, std::strerror(errno));
        return nullptr;
    }
    if (!createDevice(descriptor)) {
        // Logged before the close, which could overwrite errno.
        qWarning("uinput input: %s refused the virtual device: %s", node, std::strerror(errno));
        ::close(descriptor);
        return nullptr;
    }
    return std::unique_ptr<UinputEventPoster>(new UinputEventPoster(descriptor, true));
}

std::unique_ptr<UinputEventPoster> UinputEventPoster::writingTo(int descriptor)
{
    if (descriptor < 0)
        return nullptr;
    return std::unique_ptr<UinputEventPoster>(new UinputEventPoster(descriptor, false));
}

UinputEventPoster::UinputEventPoster(int descriptor, bool ownsDevice)
    : m_descriptor(descriptor)
    , m_ownsDevice(ownsDevice)
{
}

UinputEventPoster::~UinputEventPoster()
{
    // A descriptor handed to writingTo has no device made here, so it is only closed.
    if (m_ownsDevice)
        ioctl(m_descriptor, UI_DEV_DESTROY);
    ::close(m_descriptor);
}

// True only when every record went out. An empty list is a failure: it is how the encoder says
// that it has no such key, button or character.
bool UinputEventPoster::write(const std::vector<input_event>& events)
{
    if (events.empty())
        return false;
    // Held for the whole list, so that records of two threads do not mix within a report or
    // between a Shift press and its release.
    std::lock_guard lock(m_mutex);
    const auto* bytes = reinterpret_cast<const char*>(events.data());
    std::size_t left = events.size() * sizeof(input_event);
    // A write may take only part of the bytes, so the loop goes on from where it stopped; one
    // interrupted by a signal is simply repeated.
    while (left > 0) {
        const auto written = ::write(m_descriptor, bytes, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            qWarning("uinput input: cannot write events: %s", std::strerror(errno));
            return false;
        }
        bytes += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

QString UinputEventPoster::backendName() const
{
    return QStringLiteral("uinput");
}

bool UinputEventPoster::keyDown(int keyCode)
{
    return write(uinput::keyEvents(keyCode, true));
}

bool UinputEventPoster::keyUp(int keyCode)
{
    return write(uinput::keyEvents(keyCode, false));
}

bool UinputEventPoster::buttonDown(MouseButton button)
{
    return write(uinput::buttonEvents(button, true));
}

bool UinputEventPoster::buttonUp(MouseButton button)
{
    return write(uinput::buttonEvents(button, false));
}

bool UinputEventPoster::scrollWheel(int steps)
{
    // No steps means nothing to do, which is success; without this test the empty list would make
    // write() fail. movePointerBy does the same for a zero offset.
    return steps == 0 || write(uinput::wheelEvents(steps));
}

bool UinputEventPoster::movePointerTo(QPoint)
{
    // The device announces relative axes only, so it has no means of naming a position.
    return false;
}

bool UinputEventPoster::movePointerBy(QPoint offset)
{
    return offset.isNull() || write(uinput::relativeMotionEvents(offset.x(), offset.y()));
}

std::optional<QPoint> UinputEventPoster::pointerPosition()
{
    return std::nullopt;
}

bool UinputEventPoster::typeCharacter(char32_t character)
{
    return write(uinput::characterEvents(character));
}

std::optional<bool> UinputEventPoster::capsLockIsOn()
{
    return std::nullopt;
}

void UinputEventPoster::finishTyping()
{
}

} // namespace platform::input
