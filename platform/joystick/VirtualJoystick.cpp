/*
 * Turns eight-byte stick reports into kernel input events and writes them to a joystick created
 * through uinput, or drops them when the null sink stands in. JoystickBackend wraps one sink:
 * openUserClient opens the node, enableJoystick creates the device and then tells the watchers,
 * feedJoystick writes reports, and disableJoystick tells the watchers before destroying the
 * device. The uinput sink needs its node open before it can create. m_switchMutex orders switching
 * and watcher calls, m_stateMutex covers the sink and m_enabled, and they are taken in that order.
 */
#include "platform/joystick/VirtualJoystick.h"

#include <linux/input.h>
#include <linux/uinput.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform::joystick {

namespace {

constexpr int kAxisMin = 0;
constexpr int kAxisMax = 255;
constexpr char kDeviceName[] = "Quorvant virtual joystick";

void appendEvent(std::vector<std::uint8_t>& out, std::uint16_t type, std::uint16_t code, std::int32_t value)
{
    input_event event{};
    event.type = type;
    event.code = code;
    event.value = value;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&event);
    out.insert(out.end(), bytes, bytes + sizeof event);
}

class NullSink final : public JoystickSink
{
public:
    const char* name() const override { return "null"; }
    // False makes JoystickInterface::Switch return before it opens or prints anything.
    bool isAvailable() const override { return false; }
    Result open() override { return 0; }
    void close() override {}
    Result create() override { return 0; }
    Result destroy() override { return 0; }
    Result write(const JoystickReport&) override { return 0; }
};

class UinputSink final : public JoystickSink
{
public:
    explicit UinputSink(std::string path) : m_path(std::move(path)) {}
    ~UinputSink() override
    {
        // The destroy request needs the descriptor, so it comes before the close.
        if (m_created)
            ::ioctl(m_fd, UI_DEV_DESTROY);
        if (m_fd >= 0)
            ::close(m_fd);
    }

    const char* name() const override { return "uinput"; }
    bool isAvailable() const override { return true; }

    Result open() override
    {
        // An enabled joystick keeps its node open between sessions, so a later open reuses that
        // descriptor.
        if (m_fd >= 0)
            return 0;
        m_fd = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return m_fd < 0 ? static_cast<Result>(errno) : 0;
    }

    void close() override
    {
        // Closing the node would remove the joystick under the game's feet;
        // it goes with destroy instead.
        if (m_fd >= 0 && !m_created) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

    Result create() override
    {
        if (m_created)
            return 0;
        if (m_fd < 0)
            return EBADF;
        // uinput takes the device's description only before UI_DEV_CREATE. On failure m_created
        // stays false, so close() still releases the node.
        if (Result r = setUp())
            return r;
        if (::ioctl(m_fd, UI_DEV_CREATE) < 0)
            return static_cast<Result>(errno);
        m_created = true;
        return 0;
    }

    Result destroy() override
    {
        if (!m_created)
            return 0;
        // The node is closed whatever the request returns, and errno is saved before close can
        // change it. The next create needs a new open first, or it returns EBADF.
        Result r = ::ioctl(m_fd, UI_DEV_DESTROY) < 0 ? static_cast<Result>(errno) : 0;
        m_created = false;
        ::close(m_fd);
        m_fd = -1;
        return r;
    }

    Result write(const JoystickReport& report) override
    {
        if (!m_created)
            return 0;
        const std::vector<std::uint8_t> bytes = encodeJoystickReport(report);
        std::size_t done = 0;
        // A short write resumes where it stopped: if 48 of 96 bytes were taken, the next call
        // starts at byte 48. An interrupted call is repeated; any other error drops the rest of
        // the report.
        while (done < bytes.size()) {
            ssize_t n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return static_cast<Result>(errno);
            }
            done += static_cast<std::size_t>(n);
        }
        return 0;
    }

private:
    Result ioctlResult(unsigned long request, unsigned long value)
    {
        return ::ioctl(m_fd, request, value) < 0 ? static_cast<Result>(errno) : 0;
    }

    Result setUp()
    {
        // Joystick handlers want an absolute X axis and a joystick button
        // before they call a device a joystick.
        if (Result r = ioctlResult(UI_SET_EVBIT, EV_KEY))
            return r;
        if (Result r = ioctlResult(UI_SET_KEYBIT, BTN_TRIGGER))
            return r;
        if (Result r = ioctlResult(UI_SET_EVBIT, EV_ABS))
            return r;
        for (std::uint16_t axis : {std::uint16_t(ABS_X), std::uint16_t(ABS_Y)}) {
            uinput_abs_setup abs{};
            abs.code = axis;
            abs.absinfo.minimum = kAxisMin;
            abs.absinfo.maximum = kAxisMax;
            // The axes start centred, before the first report arrives.
            abs.absinfo.value = kReportCentre;
            if (::ioctl(m_fd, UI_ABS_SETUP, &abs) < 0)
                return static_cast<Result>(errno);
        }
        uinput_setup setup{};
        setup.id.bustype = BUS_VIRTUAL;
        setup.id.vendor = 0x0001;
        setup.id.product = 0x0001;
        setup.id.version = 1;
        // The zeroed struct and the one byte held back keep the name terminated.
        std::strncpy(setup.name, kDeviceName, sizeof setup.name - 1);
        if (::ioctl(m_fd, UI_DEV_SETUP, &setup) < 0)
            return static_cast<Result>(errno);
        return 0;
    }

    std::string m_path;
    int m_fd = -1;
    bool m_created = false;
};

} // namespace

std::vector<std::uint8_t> encodeJoystickReport(const JoystickReport& report)
{
    std::vector<std::uint8_t> out;
    // A report of {64, 128, 0, 0, 1} gives X 64, Y 128 and the trigger down; any nonzero byte 4
    // counts as pressed. The closing sync makes readers take the three events as one state.
    appendEvent(out, EV_ABS, ABS_X, report[0]);
    appendEvent(out, EV_ABS, ABS_Y, report[1]);
    appendEvent(out, EV_KEY, BTN_TRIGGER, report[4] ? 1 : 0);
    appendEvent(out, EV_SYN, SYN_REPORT, 0);
    return out;
}

std::unique_ptr<JoystickSink> makeNullSink()
{
    return std::make_unique<NullSink>();
}

std::unique_ptr<JoystickSink> makeUinputSink(std::string devicePath)
{
    return std::make_unique<UinputSink>(std::move(devicePath));
}

JoystickBackend::JoystickBackend(std::unique_ptr<JoystickSink> sink) : m_sink(std::move(sink)) {}

JoystickBackend::~JoystickBackend() = default;

const char* JoystickBackend::name() const
{
    std::lock_guard lock(m_stateMutex);
    return m_sink->name();
}

bool JoystickBackend::isAvailable() const
{
    std::lock_guard lock(m_stateMutex);
    return m_sink->isAvailable();
}

Result JoystickBackend::openUserClient()
{
    std::lock_guard lock(m_stateMutex);
    return m_sink->open();
}

Result JoystickBackend::closeUserClient()
{
    std::lock_guard lock(m_stateMutex);
    m_sink->close();
    return 0;
}

Result JoystickBackend::enableJoystick()
{
    std::lock_guard switching(m_switchMutex);
    {
        std::lock_guard lock(m_stateMutex);
        if (m_enabled)
            return 0;
        // A failed create leaves m_enabled false and the watchers untold, so a later call tries
        // again.
        if (Result r = m_sink->create())
            return r;
        m_enabled = true;
    }
    // m_stateMutex is free by now, so a watcher may feed from inside JoystickArrived. Switching
    // the joystick or changing the watcher list from there would lock m_switchMutex twice on one
    // thread.
    for (JoystickWatcher* watcher : m_watchers)
        watcher->JoystickArrived(*this);
    return 0;
}

Result JoystickBackend::disableJoystick()
{
    std::lock_guard switching(m_switchMutex);
    {
        std::lock_guard lock(m_stateMutex);
        if (!m_enabled)
            return 0;
    }
    // m_enabled is still true here, so a last report fed from JoystickRemoved reaches the sink.
    for (JoystickWatcher* watcher : m_watchers)
        watcher->JoystickRemoved();
    std::lock_guard lock(m_stateMutex);
    // Cleared even if destroy fails, since the watchers have already been told.
    m_enabled = false;
    return m_sink->destroy();
}

bool JoystickBackend::isEnabled() const
{
    std::lock_guard lock(m_stateMutex);
    return m_enabled;
}

Result JoystickBackend::feedJoystick(const JoystickReport& report)
{
    std::lock_guard lock(m_stateMutex);
    return m_enabled ? m_sink->write(report) : 0;
}

void JoystickBackend::addWatcher(JoystickWatcher* watcher)
{
    std::lock_guard switching(m_switchMutex);
    // Null and repeated watchers are ignored, so one watcher hears each change once.
    if (!watcher || std::find(m_watchers.begin(), m_watchers.end(), watcher) != m_watchers.end())
        return;
    m_watchers.push_back(watcher);
    bool enabled = false;
    {
        // The held m_switchMutex keeps the joystick from being switched between this look and the
        // call below.
        std::lock_guard lock(m_stateMutex);
        enabled = m_enabled;
    }
    if (enabled)
        watcher->JoystickArrived(*this);
}

void JoystickBackend::removeWatcher(JoystickWatcher* watcher)
{
    std::lock_guard switching(m_switchMutex);
    // The list holds bare pointers, so a watcher must be removed before it is destroyed. An
    // unknown pointer changes nothing.
    m_watchers.erase(std::remove(m_watchers.begin(), m_watchers.end(), watcher), m_watchers.end());
}

void JoystickBackend::replaceSink(std::unique_ptr<JoystickSink> sink)
{
    if (!sink)
        return;
    // disableJoystick takes both mutexes itself and neither is recursive, so it must run before
    // they are locked here.
    disableJoystick();
    std::lock_guard switching(m_switchMutex);
    std::lock_guard lock(m_stateMutex);
    m_sink->close();
    m_sink = std::move(sink);
}

std::unique_ptr<JoystickBackend> makeNullBackend()
{
    return std::make_unique<JoystickBackend>(makeNullSink());
}

std::unique_ptr<JoystickBackend> makeUinputBackend(std::string devicePath)
{
    return std::make_unique<JoystickBackend>(makeUinputSink(std::move(devicePath)));
}

std::unique_ptr<JoystickBackend> chooseBackend(const std::string& devicePath)
{
    // This only tests the permission; the node is opened later by openUserClient, which can still
    // fail with its own errno.
    if (::access(devicePath.c_str(), W_OK) == 0)
        return makeUinputBackend(devicePath);
    return makeNullBackend();
}

JoystickBackend& sharedBackend()
{
    // A local static is initialised once, even when several threads arrive together.
    static JoystickBackend* backend = chooseBackend().release();
    return *backend;
}

} // namespace platform::joystick
