#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QSocketNotifier;

// Writes to a peer that has gone must fail with an error instead of ending
// the process: SIGPIPE is ignored for the whole process. Idempotent.
void InstallSignalHandlers();

// Posting and observing notifications by name between the suite's programs.
class IDistributedNotifications {
public:
    virtual ~IDistributedNotifications() = default;
    virtual void PostNotification(const QString& name) = 0;
    virtual void AddObserver(const QString& name, std::function<void()> observer) = 0;
};

// Vistrel's way out: SIGINT (and SIGTERM, which the session sends at
// logout) is turned into the notification
// "AppShouldTerminate", posted from the event loop of the thread that made
// this object (never from the signal handler), and that notification, from
// SIGINT or from another program, is answered by calling `quit` once. A
// signal calls `quit` itself, whether or not its notice comes back.
// One object per process.
class QVTerminationHandling : public QObject {
public:
    static inline const QString kAppShouldTerminate = QStringLiteral("AppShouldTerminate");

    QVTerminationHandling(IDistributedNotifications& notifications, std::function<void()> quit);
    ~QVTerminationHandling() override;

private:
    void signalArrived();

    IDistributedNotifications& m_notifications;
    std::function<void()> m_quit;
    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_posted = false;
    bool m_quitting = false;
};
