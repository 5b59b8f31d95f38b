#pragma once

#include "Server/QVClientInformation.h"

// An applet session as the configuration store sees it: the holder of one
// applet's record. Events 80/0x600, 0x607 and 0x608 carry the session as a
// pointer to this interface (converted to it before it becomes the event's
// void*), and 96/0x711 hands the same pointer back as its value.
class IAppletSessionRecord {
public:
    // A copy of the session's applet record, taken under the session's lock.
    virtual QVClientInformation GetCopyOfClientInformation() const = 0;

protected:
    ~IAppletSessionRecord() = default;
};
