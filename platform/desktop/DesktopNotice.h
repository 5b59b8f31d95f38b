#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace platform {

// Posts short notices to the desktop's notification server
// (org.freedesktop.Notifications). Each notice replaces the one posted
// before it, so a quick series shows as one notice that keeps changing.
// Calls never block: the server's answer, or its absence, arrives later on
// the thread that owns the object, and a notice no server takes is handed
// to the caller's fallback (a window of its own, say).
class DesktopNotice : public QObject {
    Q_OBJECT
public:
    // How long the server has to answer before the notice counts as not
    // shown.
    static constexpr int kAnswerTimeoutMs = 3000;

    DesktopNotice(QString applicationName, QDBusConnection bus, QObject* parent = nullptr);

    // Shows `summary` with the picture at `iconPath` (a file path, may be
    // empty) for `timeoutMs`. `notShown` runs when no server took it.
    // A notice posted while the previous one is still on its way waits for
    // that one's number, so that it replaces it; only the latest waiting
    // notice is kept.
    void show(const QString& summary, const QString& iconPath, int timeoutMs, std::function<void()> notShown)
    {
        show(summary, QString(), iconPath, timeoutMs, std::move(notShown));
    }
    // The same with a body text below the summary.
    void show(const QString& summary, const QString& body, const QString& iconPath, int timeoutMs,
              std::function<void()> notShown);

    // Takes the notice shown last off the screen (one still on its way as
    // soon as the server numbers it) and drops one waiting to be sent.
    void withdraw();

    // The server's number of the last notice it took; 0 before any.
    uint32_t lastNoticeId() const { return m_lastId; }

private:
    struct Request {
        QString summary;
        QString body;
        QString iconPath;
        int timeoutMs = 0;
        std::function<void()> notShown;
    };
    void send(Request request);
    void close(uint32_t id);

    QString m_applicationName;
    QDBusConnection m_bus;
    uint32_t m_lastId = 0;
    bool m_inFlight = false;
    std::optional<Request> m_waiting;
    bool m_withdrawWhenNumbered = false;
};

} // namespace platform
