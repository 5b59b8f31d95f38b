#pragma once

// The gameboard's stick can act as a joystick for games. Linux has no
// separate joystick driver for it: the stick becomes a virtual joystick made
// through uinput. Where /dev/uinput cannot be opened (no module, no rights)
// a null backend takes its place, so callers never need to ask which one runs.

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <string>

namespace platform::joystick {

// Results are 0 for success, otherwise a positive errno value of the call
// that failed.
using Result = std::uint32_t;

// The stick's 32-bit report word: byte 0 vertical, byte 1 horizontal (each
// 0 to 255, centre 128), byte 2 = 1 for a valid position, byte 3 = 0.
constexpr std::uint32_t kStickCentreWord = 0x00018080;

// Bytes of the kernel input events that move the virtual stick to the
// position of a report word: the vertical axis, the horizontal axis, then a
// report sync. Timestamps are zero: the kernel stamps what uinput receives.
// Words without byte 2 = 1 carry no position and give no bytes.
QByteArray encodeStickWord(std::uint32_t word);

// One joystick driver: what the profiler asks of it mirrors the four
// user-client selectors of a kernel driver (open, close, enable, disable).
class JoystickBackend
{
public:
    virtual ~JoystickBackend() = default;
    // "uinput" or "null".
    virtual const char* name() const = 0;
    // Whether a joystick can really appear to games through this backend.
    virtual bool isAvailable() const = 0;
    virtual Result openUserClient() = 0;
    // Ends the session. An enabled joystick stays in place until disabled.
    virtual Result closeUserClient() = 0;
    virtual Result enableJoystick() = 0;
    virtual Result disableJoystick() = 0;
    virtual bool isEnabled() const = 0;
    // Moves the stick of an enabled joystick; does nothing otherwise.
    virtual Result postStickWord(std::uint32_t word) = 0;
};

// Answers every request with success and does nothing.
std::unique_ptr<JoystickBackend> makeNullBackend();
// Works on the uinput device node at devicePath.
std::unique_ptr<JoystickBackend> makeUinputBackend(std::string devicePath);

// The uinput backend when devicePath can be opened for writing, otherwise
// the null backend. Chosen when called, not when built.
std::unique_ptr<JoystickBackend> chooseBackend(const std::string& devicePath = "/dev/uinput");

// The one backend of the process, chosen on first use. The virtual joystick
// outlives the short-lived interface objects that switch it on and off.
JoystickBackend& sharedBackend();

} // namespace platform::joystick
