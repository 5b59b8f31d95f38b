#include "platform/joystick/VirtualJoystick.h"

#include <linux/input.h>
#include <linux/uinput.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform::joystick {

namespace {

constexpr int kAxisMin = 0;
constexpr int kAxisMax = 255;
constexpr char kDeviceName[] = "Quorvant virtual joystick";

void appendEvent(QByteArray& out, std::uint16_t type, std::uint16_t code, std::int32_t value)
{
    input_event event{};
    event.type = type;
    event.code = code;
    event.value = value;
    out.append(reinterpret_cast<const char*>(&event), sizeof event);
}

class NullBackend final : public JoystickBackend
{
public:
    const char* name() const override { return "null"; }
    bool isAvailable() const override { return false; }
    Result openUserClient() override { return 0; }
    Result closeUserClient() override { return 0; }
    Result enableJoystick() override
    {
        m_enabled = true;
        return 0;
    }
    Result disableJoystick() override
    {
        m_enabled = false;
        return 0;
    }
    bool isEnabled() const override { return m_enabled; }
    Result postStickWord(std::uint32_t) override { return 0; }

private:
    bool m_enabled = false;
};

class UinputBackend final : public JoystickBackend
{
public:
    explicit UinputBackend(std::string path) : m_path(std::move(path)) {}
    ~UinputBackend() override
    {
        if (m_created)
            ::ioctl(m_fd, UI_DEV_DESTROY);
        if (m_fd >= 0)
            ::close(m_fd);
    }

    const char* name() const override { return "uinput"; }
    bool isAvailable() const override { return true; }

    Result openUserClient() override
    {
        if (m_fd >= 0)
            return 0;
        m_fd = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return m_fd < 0 ? static_cast<Result>(errno) : 0;
    }

    Result closeUserClient() override
    {
        // Closing the node would remove the joystick under the game's feet;
        // it goes with DisableJoystick instead.
        if (m_fd >= 0 && !m_created) {
            ::close(m_fd);
            m_fd = -1;
        }
        return 0;
    }

    Result enableJoystick() override
    {
        if (m_created)
            return 0;
        if (m_fd < 0)
            return EBADF;
        if (Result r = setUp())
            return r;
        if (::ioctl(m_fd, UI_DEV_CREATE) < 0)
            return static_cast<Result>(errno);
        m_created = true;
        return postStickWord(kStickCentreWord);
    }

    Result disableJoystick() override
    {
        if (!m_created)
            return 0;
        Result r = ::ioctl(m_fd, UI_DEV_DESTROY) < 0 ? static_cast<Result>(errno) : 0;
        m_created = false;
        ::close(m_fd);
        m_fd = -1;
        return r;
    }

    bool isEnabled() const override { return m_created; }

    Result postStickWord(std::uint32_t word) override
    {
        if (!m_created)
            return 0;
        const QByteArray bytes = encodeStickWord(word);
        qsizetype done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(m_fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return static_cast<Result>(errno);
            }
            done += n;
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
            abs.absinfo.value = 128;
            if (::ioctl(m_fd, UI_ABS_SETUP, &abs) < 0)
                return static_cast<Result>(errno);
        }
        uinput_setup setup{};
        setup.id.bustype = BUS_VIRTUAL;
        setup.id.vendor = 0x0001;
        setup.id.product = 0x0001;
        setup.id.version = 1;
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

QByteArray encodeStickWord(std::uint32_t word)
{
    QByteArray out;
    if (((word >> 16) & 0xFF) != 1)
        return out;
    appendEvent(out, EV_ABS, ABS_Y, static_cast<std::int32_t>(word & 0xFF));
    appendEvent(out, EV_ABS, ABS_X, static_cast<std::int32_t>((word >> 8) & 0xFF));
    appendEvent(out, EV_SYN, SYN_REPORT, 0);
    return out;
}

std::unique_ptr<JoystickBackend> makeNullBackend()
{
    return std::make_unique<NullBackend>();
}

std::unique_ptr<JoystickBackend> makeUinputBackend(std::string devicePath)
{
    return std::make_unique<UinputBackend>(std::move(devicePath));
}

std::unique_ptr<JoystickBackend> chooseBackend(const std::string& devicePath)
{
    if (::access(devicePath.c_str(), W_OK) == 0)
        return makeUinputBackend(devicePath);
    return makeNullBackend();
}

JoystickBackend& sharedBackend()
{
    static std::unique_ptr<JoystickBackend> backend = chooseBackend();
    return *backend;
}

} // namespace platform::joystick
