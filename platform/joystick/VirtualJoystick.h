#pragma once

// The gameboard's stick can act as a joystick for games. Linux has no
// separate joystick driver for it: the stick becomes a virtual joystick made
// through uinput. Where /dev/uinput cannot be opened (no module, no rights)
// a null sink takes its place, so callers never need to ask which one runs.
//
// One backend serves the whole process (a shared library, so that the
// profiler and the gameboard plug-in it loads meet in the same object): the
// profiler switches the joystick on and off, the plug-in watches it come and
// go as it would watch a device, and feeds it the stick's reports.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::joystick {

// Results are 0 for success, otherwise a positive errno value of the call
// that failed.
using Result = std::uint32_t;

// The joystick's report: byte 0 X, byte 1 Y (each 0 to 255, centre 127),
// bytes 2 and 3 zero, byte 4 the button (0 or 1), bytes 5 to 7 zero.
using JoystickReport = std::array<std::uint8_t, 8>;
constexpr std::uint8_t kReportCentre = 127;

// Bytes of the kernel input events that move the virtual joystick to a
// report: the horizontal axis, the vertical axis, the trigger button, then a
// report sync. Timestamps are zero: the kernel stamps what uinput receives.
std::vector<std::uint8_t> encodeJoystickReport(const JoystickReport& report);

// What stands behind the joystick: the uinput node, nothing at all, or in
// tests a recorder. The backend serialises every call.
class JoystickSink
{
public:
    virtual ~JoystickSink() = default;
    // "uinput", "null" or the recorder's name.
    virtual const char* name() const = 0;
    // Whether a joystick can really appear to games through this sink.
    virtual bool isAvailable() const = 0;
    // The session with the driver: opening and closing the node.
    virtual Result open() = 0;
    virtual void close() = 0;
    // The joystick appears or goes.
    virtual Result create() = 0;
    virtual Result destroy() = 0;
    virtual Result write(const JoystickReport& report) = 0;
};

// Answers every request with success and does nothing.
std::unique_ptr<JoystickSink> makeNullSink();
// Works on the uinput device node at devicePath.
std::unique_ptr<JoystickSink> makeUinputSink(std::string devicePath);

class JoystickBackend;

// Hears the joystick come and go, as a plug-in hears a device arrive and
// leave. Calls come one at a time, on the thread that switches the
// joystick; once JoystickRemoved returns the watcher must feed no more.
class JoystickWatcher
{
public:
    virtual ~JoystickWatcher() = default;
    virtual void JoystickArrived(JoystickBackend& backend) = 0;
    virtual void JoystickRemoved() = 0;
};

// One joystick driver: what the profiler asks of it mirrors the four
// user-client selectors of a kernel driver (open, close, enable, disable).
class JoystickBackend
{
public:
    explicit JoystickBackend(std::unique_ptr<JoystickSink> sink);
    ~JoystickBackend();
    JoystickBackend(const JoystickBackend&) = delete;
    JoystickBackend& operator=(const JoystickBackend&) = delete;

    const char* name() const;
    bool isAvailable() const;
    Result openUserClient();
    // Ends the session. An enabled joystick stays in place until disabled.
    Result closeUserClient();
    // The joystick appears; the watchers hear of it once it is there.
    Result enableJoystick();
    // The watchers hear of it first, then the joystick goes.
    Result disableJoystick();
    bool isEnabled() const;
    // Moves an enabled joystick; does nothing otherwise.
    Result feedJoystick(const JoystickReport& report);

    // A watcher added while the joystick is enabled hears of it at once.
    // Removing waits for a call to the watcher already under way.
    void addWatcher(JoystickWatcher* watcher);
    void removeWatcher(JoystickWatcher* watcher);

    // Puts another sink behind the backend (tests put a recorder there);
    // a joystick still enabled is disabled first.
    void replaceSink(std::unique_ptr<JoystickSink> sink);

private:
    // Held across the watchers' calls, so that enable, disable and the
    // watcher list change one at a time. Taken before m_stateMutex.
    std::mutex m_switchMutex;
    std::vector<JoystickWatcher*> m_watchers;
    // Guards the sink and the enabled mark; the innermost lock of all.
    mutable std::mutex m_stateMutex;
    std::unique_ptr<JoystickSink> m_sink;
    bool m_enabled = false;
};

std::unique_ptr<JoystickBackend> makeNullBackend();
std::unique_ptr<JoystickBackend> makeUinputBackend(std::string devicePath);

// The uinput backend when devicePath can be opened for writing, otherwise
// the null backend. Chosen when called, not when built.
std::unique_ptr<JoystickBackend> chooseBackend(const std::string& devicePath = "/dev/uinput");

// The one backend of the process, chosen on first use. It is never
// destroyed, so that plug-ins unloaded at exit may still let go of it.
JoystickBackend& sharedBackend();

} // namespace platform::joystick
