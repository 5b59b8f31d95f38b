#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <map>

class QDBusMessage;

// One notification between the programs of a desktop session: its name, who
// sent it (a free text, usually the posting program's name) and a map of
// further values.
struct DistributedNotification {
    QString name;
    QString sender;
    QVariantMap userInfo;
};

// Posts and observes notifications by name across the programs of the
// session. Each notification is one D-Bus signal on the session bus
// (interface kInterface, member kSignal, arguments name, sender and a{sv}
// user info), so every program that observes the name receives it, the
// poster included, at once and in the order it was posted.
//
// Observers run on the thread that owns the center (the one that made it,
// unless moved), never inside postNotification. The bus only forwards the
// names someone observes here (one match rule per observed name).
class DistributedNotificationCenter : public QObject {
    Q_OBJECT

public:
    static inline const QString kInterface = QStringLiteral("com.quorvant.DistributedNotifications");
    static inline const QString kPath = QStringLiteral("/com/quorvant/DistributedNotifications");
    static inline const QString kSignal = QStringLiteral("Notification");

    using Observer = std::function<void(const DistributedNotification&)>;
    using ObserverToken = std::uint64_t;

    // Works on the given connection (the session bus by default). Without a
    // connected bus nothing is delivered and posting fails.
    explicit DistributedNotificationCenter(const QDBusConnection& connection = QDBusConnection::sessionBus(),
                                           QObject* parent = nullptr);
    ~DistributedNotificationCenter() override;

    bool isConnected() const;

    // False when the bus is not reachable or refused the signal (for
    // instance a user-info value that D-Bus cannot carry).
    bool postNotification(const QString& name, const QString& sender = {},
                          const QVariantMap& userInfo = {}) const;

    // Calls `observer` for every notification of that name posted after this
    // returns (the bus has the name's rule in force by then). The
    // token removes it again; 0 means the bus could not be asked for the name
    // or did not confirm it.
    ObserverToken addObserver(const QString& name, Observer observer);
    void removeObserver(ObserverToken token);

private slots:
    void notificationArrived(const QDBusMessage& message);

private:
    bool watchName(const QString& name);
    void unwatchName(const QString& name);
    bool waitUntilTheBusMatches();

    // As long as the bus library lets any call wait by default.
    static constexpr int kMatchWaitMilliseconds = 25'000;

    struct Entry {
        QString name;
        Observer observer;
    };

    QDBusConnection m_connection;
    std::map<ObserverToken, Entry> m_observers;
    std::map<QString, int> m_watchedNames; // observer count per name
    ObserverToken m_nextToken = 1;
};
