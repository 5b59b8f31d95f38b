#pragma once

#include "Mailglance/Connection/MessageManager.h"
#include "Mailglance/Pop3Connection.h"

#include <QObject>
#include <QString>
#include <QThread>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class LCDPOP3DefaultsController;

// What the connection manager tells the application controller. Every call
// comes on the main thread.
class LCDPOP3ConnectionObserver {
public:
    virtual ~LCDPOP3ConnectionObserver() = default;

    // Connection test: 0 connecting, 1 authenticating, 2 succeeded.
    virtual void setTestStage(int stage) = 0;
    virtual void setMessageForConnectingInfoScreen(const QString& text) = 0;
    virtual void setMessageForErrorDisplayScreen(const QString& text) = 0;
    // Message number n of count is being looked at.
    virtual void updateProgressBarInDownloadScreenWithNumMailsFetched(int fetched, int maxCount) = 0;
    // The end of the header fetch that followed a start with 7: 7, or 0 when
    // a header could not be fetched.
    virtual void showScreenBasedOnMailFetchResult(int result) = 0;
    // How the start of a fetch went: 7 when the header fetch runs on (its end
    // comes through showScreenBasedOnMailFetchResult), else 1 to 5.
    virtual void connectAndGetDataFinished(int result) = 0;
    // The result of a connection test: 1, 3 or 7, and why the client
    // failed (Pop3Failure::Tls: the certificate was not trusted or the
    // handshake failed; NoStls: the server would not start TLS).
    virtual void testConnectionFinished(int result, Pop3Failure failure) = 0;
};

// Runs every exchange with the POP3 server: deletes on the server the mails
// deleted on the LCD, logs in, counts the mails, drops local mails gone from
// the server and fetches the headers of new mails among the newest 100.
//
// All network work runs on one worker thread of the manager, one exchange
// at a time in the order asked, so the main thread never waits on the
// server; the client is used on that thread only. The mail list is changed
// only on the main thread, from what the worker hands over. A fetch asked
// for while one is under way is folded into one more fetch after it.
class LCDPOP3ConnectionManager : public QObject {
public:
    // Results of the fetch steps (6 is not used).
    enum Result : int {
        kNoMailList = 0,
        kConnectionFailed = 1,
        kMailboxInUse = 2,
        kAuthenticationFailed = 3,
        kStatFailed = 4,
        kUIDLFailed = 5,
        kSuccess = 7,
    };
    // Newest message numbers whose mails are listed, and those searched for
    // mails to delete.
    static constexpr int QV_MAX_NUMBER_EMAILS = 100;
    static constexpr int kDeletionSearchCount = 150;
    // Sender and subject are cut to this many characters after decoding.
    static constexpr int kMaxHeaderCharacters = 128;

    // The client is used on the worker thread only and must outlive the
    // manager; the program passes g_pop3Connection.
    explicit LCDPOP3ConnectionManager(CPop3Connection& client = g_pop3Connection);
    // Waits for the exchange under way; a header fetch stops after the mail
    // it is reading.
    ~LCDPOP3ConnectionManager() override;

    void setAppController(LCDPOP3ConnectionObserver* observer) { m_appController = observer; }
    void setDefaultsController(LCDPOP3DefaultsController* defaults) { m_defaultsController = defaults; }

    MessageManager& messageManager() { return m_messageManager; }
    const MessageManager& messageManager() const { return m_messageManager; }
    // The count of the last STAT reply (-1 before any) less the mails waiting
    // for deletion.
    int unreadCount() const { return m_unreadCount - m_messageManager.deletedCount(); }

    // Tries the unsaved settings "ServerName", "PortNumber", "UserName",
    // "UserPassword" (and "POP3Security", else the stored one): stages and
    // result come through the observer.
    void testConnection(const QVariantMap& settings);
    // Starts a fetch with the stored settings and returns at once; true when
    // it started, false when one is under way and this one will follow it.
    bool connectAndGetData();
    // Whether a fetch is under way (started and not yet ended).
    bool isFetching() const { return m_fetching; }

    // Empties both lists before the next fetch. Set by the manager itself
    // when the stored server or user name differs from the last fetch's.
    void setAccountChanged() { m_accountChanged = true; }
    bool resetAccount();

private:
    struct Account {
        QString server;
        int port = 0;
        QString user;
        QString password;
        Pop3Security security = Pop3Security::StartTls;
    };
    struct FetchRequest;
    class Exchange;

    Account storedAccount() const;
    void startFetch();
    void endFetch();
    // Runs work on the worker thread.
    void onWorker(std::function<void()> work);
    // Runs work on the main thread, unless the manager is gone by then.
    void onMain(std::function<void()> work);

    void removeLocalIfNotOnServer(const QList<QString>& serverIds);

    CPop3Connection& m_client;
    LCDPOP3ConnectionObserver* m_appController = nullptr;
    LCDPOP3DefaultsController* m_defaultsController = nullptr;
    MessageManager m_messageManager;
    int m_unreadCount = -1;
    bool m_accountChanged = false;
    // Server and user name of the last fetch.
    std::optional<std::pair<QString, QString>> m_lastAccount;
    bool m_fetching = false;
    bool m_fetchQueued = false;

    std::atomic<bool> m_stopping{false};
    QThread m_worker;
    std::unique_ptr<QObject> m_workerContext;
};
