#pragma once

// What the tests of the macro recorders and the hot key share: the program's
// private X server, which Qt uses as well (so that a widget can hold the
// keyboard grab), keys typed on it, and a log of the bus notifications.

#include "Model/Interface/IQVD_Event.h"
#include "Model/Interface/IQVD_Object.h"

#include <QString>
#include <QStringList>

#include <initializer_list>
#include <ostream>

// Readable failures for the lists of steps and notifications.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace recordertest {

// The X keycodes of a few keys on the private server (evdev numbering).
inline constexpr unsigned kXA = 38, kXS = 39, kXF5 = 71, kXLeftShift = 50, kXRightShift = 62, kXLeftControl = 37,
                          kXCapsLock = 66, kXEscape = 9;

// The private X server's display name; empty when none could be started.
QByteArray displayName();

// "down 0", "up 56", "delay 500": one event of a recorded sequence.
QString describe(const IQVD_Event* event);

// Writes down the notifications of the given ids: "6 down 0", "6 -" (no
// event), "3:2" (a game key code as context), "3" (none).
class BusLog : public IQVD_Object
{
public:
    explicit BusLog(std::initializer_list<std::uint32_t> ids);
    ~BusLog() override;
    void OnNotification(std::uint32_t id, IQVD_Object* sender, void* context) override;

    QStringList entries;
};

} // namespace recordertest
