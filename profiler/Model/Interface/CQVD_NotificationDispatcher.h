#pragma once

#include "Model/Interface/QVD_Singleton.h"

#include <QByteArray>

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

class IQVD_Object;

// One posted notification: its id and the dispatcher's own copy of the data.
struct QVD_POST_NOTIFICATION
{
    std::uint32_t id = 0;
    QByteArray data; // empty: posted without data
};

// The profiler's notification bus. Sends run every observer of an id on the
// sender's thread, in registration order, under one re-entrant lock held for
// the whole send (observers may send, post, register and unregister from
// their callbacks). Posts copy their data and are delivered later on the main
// thread, in posting order, with a NULL sender.
class CQVD_NotificationDispatcher : public QVD_Singleton<CQVD_NotificationDispatcher>
{
public:
    CQVD_NotificationDispatcher();
    ~CQVD_NotificationDispatcher() override;

    std::uint32_t Initialize() override { return 0; }

    void Lock();
    void Unlock();

    void RegisterForNotification(std::uint32_t id, IQVD_Object* observer);
    void UnregisterForNotification(std::uint32_t id, IQVD_Object* observer);
    void Unregister(IQVD_Object* observer);
    void SendNotification(std::uint32_t id, IQVD_Object* sender, void* context);

    void PostNotification(std::uint32_t id, const void* data, std::uint32_t size);
    bool GetPostNotification(QVD_POST_NOTIFICATION& record);
    void ProcessPostNotifications();
    // While a posted notification is delivered: the size of its data (the
    // context); 0 otherwise. Main thread.
    std::uint32_t GetDeliveredPostSize() const { return m_nDeliveredPostSize; }

private:
    void removeWhere(std::uint32_t id, IQVD_Object* observer, bool everyId);
    void compactAfterSend();

    std::recursive_mutex m_RegistryLock;
    // Observers per id in registration order. A slot emptied during a send
    // stays until the outermost send ends, so that running sends keep their
    // place; observers added during a send are appended and still called.
    std::map<std::uint32_t, std::vector<IQVD_Object*>> m_Registry;
    int m_nSendDepth = 0;

    std::mutex m_PostLock;
    std::deque<QVD_POST_NOTIFICATION> m_PostQueue;
    std::uint32_t m_nDeliveredPostSize = 0;
};
