#pragma once

#include <cstdint>

class IQVD_Object;

// A window-side observer of the notification bus, reached through
// ZKNotificationDispatcher on the main thread. The sender is NULL for posted
// notifications; the context is valid only during the call.
class ZKCocoaNotifListener
{
public:
    virtual ~ZKCocoaNotifListener() = default;
    virtual void notificationDidOccur(std::uint32_t id, IQVD_Object* sender, void* context) = 0;
};
