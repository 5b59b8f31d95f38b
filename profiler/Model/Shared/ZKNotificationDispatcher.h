#pragma once

#include "Model/Interface/IQVD_Object.h"
#include "Model/Interface/QVD_Singleton.h"
#include "Model/Interface/ZKCocoaNotifListener.h"

#include <cstdint>
#include <map>
#include <vector>

// Bridges the notification bus to window-side observers: it observes each id
// that some listener asked for and forwards it to that id's listeners in the
// order they were added. Main thread only. Listeners do not belong to the
// bridge: each removes itself before it goes away.
class ZKNotificationDispatcher : public IQVD_Object, public QVD_Singleton<ZKNotificationDispatcher>
{
public:
    ZKNotificationDispatcher() = default;
    ~ZKNotificationDispatcher() override = default;

    std::uint32_t Initialize() override { return 0; }

    // Adds the listener after the id's others, unless it is there already.
    void AddObserverForNotification(ZKCocoaNotifListener* observer, std::uint32_t id);
    // Removes the listener from the id. The bridge itself stays registered
    // with the bus for the id.
    void UnregisterForNotification(ZKCocoaNotifListener* observer, std::uint32_t id);
    using IQVD_Object::UnregisterForNotification;
    // Removes the listener from every id (for a window that goes away).
    void RemoveObserver(ZKCocoaNotifListener* observer);

    // Calls the listeners that the id had when it arrived, in the order they
    // were added; one removed meanwhile is no longer called.
    void OnNotification(std::uint32_t id, IQVD_Object* sender, void* context) override;

private:
    bool IsObserving(std::uint32_t id, ZKCocoaNotifListener* observer) const;

    std::map<std::uint32_t, std::vector<ZKCocoaNotifListener*>> m_Observers;
};
