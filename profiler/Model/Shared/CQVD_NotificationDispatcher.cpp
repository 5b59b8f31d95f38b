/*
 * Delivers notifications to registered objects in two ways: a sent one runs the observers at once
 * on the calling thread, a posted one is copied into a queue and sent later from a main-thread
 * task. The registry keeps plain observer pointers for each id in order of registration, so an
 * observer has to unregister before it is destroyed. Its lock stays held while observers run, and
 * a depth count tells nested sends from the outermost one.
 */
#include "Model/Interface/CQVD_NotificationDispatcher.h"

#include "Model/Interface/IQVD_Object.h"

#include "platform/MainThreadExecutor.h"

#include <algorithm>

// Built by the static initialisers, before any model object, so that every
// model object can reach the bus.
CQVD_NotificationDispatcher gNotificationDispatcher;

CQVD_NotificationDispatcher::CQVD_NotificationDispatcher() = default;
CQVD_NotificationDispatcher::~CQVD_NotificationDispatcher() = default;

// Lets a caller hold the registry still over several calls. Each Lock needs its Unlock, or sends
// from other threads wait for good.
void CQVD_NotificationDispatcher::Lock()
{
    m_RegistryLock.lock();
}

void CQVD_NotificationDispatcher::Unlock()
{
    m_RegistryLock.unlock();
}

void CQVD_NotificationDispatcher::RegisterForNotification(std::uint32_t id, IQVD_Object* observer)
{
    std::lock_guard lock(m_RegistryLock);
    auto& observers = m_Registry[id];
    // A repeated registration is ignored, so an observer is called once for each notification.
    if (std::find(observers.begin(), observers.end(), observer) == observers.end())
        observers.push_back(observer);
}

void CQVD_NotificationDispatcher::UnregisterForNotification(std::uint32_t id, IQVD_Object* observer)
{
    removeWhere(id, observer, false);
}

void CQVD_NotificationDispatcher::Unregister(IQVD_Object* observer)
{
    // The 0 is not used as an id here, because the last argument selects every entry.
    removeWhere(0, observer, true);
}

void CQVD_NotificationDispatcher::removeWhere(std::uint32_t id, IQVD_Object* observer, bool everyId)
{
    if (!observer)
        return;
    std::lock_guard lock(m_RegistryLock);
    // Erasing during a send would shift the slots under its index: with A, B, C and A removing
    // itself at index 0, B would move to 0 and be skipped. A null keeps the places until the send
    // is over.
    const auto removeFrom = [&](std::vector<IQVD_Object*>& observers) {
        if (m_nSendDepth > 0)
            std::replace(observers.begin(), observers.end(), observer, static_cast<IQVD_Object*>(nullptr));
        else
            std::erase(observers, observer);
    };
    if (everyId) {
        for (auto& entry : m_Registry)
            removeFrom(entry.second);
    } else if (auto found = m_Registry.find(id); found != m_Registry.end()) {
        removeFrom(found->second);
    }
}

void CQVD_NotificationDispatcher::SendNotification(std::uint32_t id, IQVD_Object* sender, void* context)
{
    std::lock_guard lock(m_RegistryLock);
    const auto found = m_Registry.find(id);
    if (found == m_Registry.end())
        return;
    ++m_nSendDepth;
    // Walk by index: the vector may grow while observers run. Map nodes are
    // stable, so the reference stays valid.
    std::vector<IQVD_Object*>& observers = found->second;
    for (std::size_t i = 0; i < observers.size(); ++i) {
        if (IQVD_Object* observer = observers[i])
            observer->OnNotification(id, sender, context);
    }
    // Only the outermost send compacts; a nested one would take slots and map nodes from under the
    // loop still running above it.
    if (--m_nSendDepth == 0)
        compactAfterSend();
}

void CQVD_NotificationDispatcher::compactAfterSend()
{
    for (auto entry = m_Registry.begin(); entry != m_Registry.end();) {
        std::erase(entry->second, nullptr);
        entry = entry->second.empty() ? m_Registry.erase(entry) : std::next(entry);
    }
}

void CQVD_NotificationDispatcher::PostNotification(std::uint32_t id, const void* data, std::uint32_t size)
{
    QVD_POST_NOTIFICATION record;
    record.id = id;
    // The bytes are copied, so the caller's buffer may go as soon as this returns.
    if (data && size > 0)
        record.data = QByteArray(static_cast<const char*>(data), size);
    {
        std::lock_guard lock(m_PostLock);
        m_PostQueue.push_back(std::move(record));
    }
    platform::MainThreadExecutor::post([] {
        // The task may run after the dispatcher is gone, so it asks again first.
        if (HasInstance())
            GetInstance()->ProcessPostNotifications();
    });
}

bool CQVD_NotificationDispatcher::GetPostNotification(QVD_POST_NOTIFICATION& record)
{
    std::lock_guard lock(m_PostLock);
    if (m_PostQueue.empty())
        return false;
    record = std::move(m_PostQueue.front());
    m_PostQueue.pop_front();
    return true;
}

void CQVD_NotificationDispatcher::ProcessPostNotifications()
{
    QVD_POST_NOTIFICATION record;
    // One task drains the whole queue, so later tasks may find it empty. The queue lock is free
    // during delivery, which lets observers post more.
    while (GetPostNotification(record)) {
        void* context = record.data.isEmpty() ? nullptr : record.data.data();
        // An observer may process posts itself; restoring the size keeps it right for the outer
        // delivery.
        const std::uint32_t outer = m_nDeliveredPostSize;
        m_nDeliveredPostSize = static_cast<std::uint32_t>(record.data.size());
        SendNotification(record.id, nullptr, context);
        m_nDeliveredPostSize = outer;
    }
}
