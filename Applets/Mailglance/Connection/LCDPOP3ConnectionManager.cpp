/*
 * Carries out mail fetches, deletions and connection tests by splitting each job between the main
 * thread and a worker. The main thread copies the settings and, for a fetch, the UIDLs of both
 * lists, then queues the job with onWorker; an Exchange built on the worker runs the protocol
 * steps and posts list changes and observer calls back with onMain. Posted calls run in the order
 * they were sent, so the screens follow the order of the protocol steps. m_fetching stays set from
 * startFetch until a posted endFetch, so each way out of runFetch must post one unless the manager
 * is stopping.
 */
#include "Mailglance/Connection/LCDPOP3ConnectionManager.h"

#include "Mailglance/MessageHeaderDecoder.h"
#include "Mailglance/Settings/LCDPOP3DefaultsController.h"
#include "platform/StringTable.h"

#include <QSet>

#include <algorithm>

namespace {

QString localized(const char* key)
{
    return platform::localizedString(QString::fromLatin1(key), QString());
}

// A connection that failed over TLS says so: an untrusted certificate or a
// server without STLS is no network fault the user could wait out.
const char* connectFailureText(Pop3Failure failure)
{
    switch (failure) {
    case Pop3Failure::Tls: return "IDS_TLS_FAILED_INFO";
    case Pop3Failure::NoStls: return "IDS_NO_STLS_INFO";
    default: return "IDS_COULD_NOT_CONNECT_INFO";
    }
}

} // namespace

// What a fetch takes from the main thread when it starts.
struct LCDPOP3ConnectionManager::FetchRequest {
    // A copy of the settings, so the worker does not read the defaults controller while the main
    // thread may be changing it.
    Account account;
    // UIDLs of the mails deleted on the LCD, in list order.
    QList<QString> waitingForDeletion;
    // UIDLs of the mails in the list.
    QSet<QString> listed;
};

// One exchange with the server, run on the worker thread. It reaches the
// observer and the mail list only through the main thread.
class LCDPOP3ConnectionManager::Exchange {
public:
    // Runs on the worker, because the Exchange is created inside the queued function. The security
    // mode is set here, before any connect, since the one client is shared by exchanges that may
    // use different accounts.
    Exchange(LCDPOP3ConnectionManager& manager, const Account& account)
        : m_manager(manager), m_client(manager.m_client), m_account(account)
    {
        m_client.SetSecurity(account.security);
    }

    void runFetch(const FetchRequest& request);
    void runTest();

private:
    int deleteMarkedEmails(const QList<QString>& waiting);
    int connectToPOP3();
    int getNewEmails(int count, const QList<QString>& serverIds, QSet<QString> listed);
    void endConnection();

    // The text is looked up on the worker before posting, so the posted call carries a finished
    // string.
    void showConnecting(const char* key)
    {
        tellObserver([text = localized(key)](LCDPOP3ConnectionObserver& observer) {
            observer.setMessageForConnectingInfoScreen(text);
        });
    }
    void showError(const char* key)
    {
        tellObserver([text = localized(key)](LCDPOP3ConnectionObserver& observer) {
            observer.setMessageForErrorDisplayScreen(text);
        });
    }
    template <typename Call>
    void tellObserver(Call call)
    {
        // The posted call holds the manager and not this: the Exchange is a temporary that may be
        // gone by the time the main thread runs the call. The observer pointer is likewise read on
        // the main thread, at the moment of the call.
        LCDPOP3ConnectionManager& manager = m_manager;
        manager.onMain([&manager, call] {
            if (manager.m_appController)
                call(*manager.m_appController);
        });
    }
    // A failed start of a fetch ends the fetch.
    void failStart(int result)
    {
        // The observer hears the result while m_fetching is still set. If it asks for another
        // fetch from inside that call, the request is queued, and endFetch starts it right
        // afterwards.
        LCDPOP3ConnectionManager& manager = m_manager;
        manager.onMain([&manager, result] {
            if (manager.m_appController)
                manager.m_appController->connectAndGetDataFinished(result);
            manager.endFetch();
        });
    }

    LCDPOP3ConnectionManager& m_manager;
    CPop3Connection& m_client;
    const Account m_account;
};

// Does nothing once the link is down, so it can follow any failed step. The result of Disconnect
// is ignored because its callers have marked no mail for deletion in the session they close.
void LCDPOP3ConnectionManager::Exchange::endConnection()
{
    if (m_client.IsConnected())
        m_client.Disconnect();
}

int LCDPOP3ConnectionManager::Exchange::connectToPOP3()
{
    if (!m_client.ConnectToServer(m_account.server, m_account.port)) {
        showError(connectFailureText(m_client.LastFailure()));
        return kConnectionFailed;
    }
    if (m_client.Authenticate(m_account.user, m_account.password))
        return kSuccess;
    // A locked mailbox is told apart from a refused login, so the user is not sent to correct a
    // password that may be right.
    if (m_client.LastReplyIsMailboxInUse()) {
        showError("IDS_ERROR_MAILBOX_IN_USE");
        return kMailboxInUse;
    }
    showError("IDS_FAILED_TO_AUTHENTICATE_INFO");
    return kAuthenticationFailed;
}

// Uses a session of its own, which has to end with QUIT before the fetch logs in again. With
// nothing waiting it returns success without connecting at all.
int LCDPOP3ConnectionManager::Exchange::deleteMarkedEmails(const QList<QString>& waiting)
{
    if (waiting.isEmpty())
        return kSuccess;
    showConnecting("IDS_DELETING_MESSAGES_FROMSERVER_INFO");
    const int login = connectToPOP3();
    if (login != kSuccess)
        return login;
    int count = 0;
    qint64 size = 0;
    m_client.Statistics(count, size);
    if (!m_client.UIDL()) {
        endConnection();
        showError("IDS_FAILED_TO_GET_EMAIL_LIST");
        return kUIDLFailed;
    }
    // Replaces the count from Statistics, so the search range below rests on the UIDL listing and
    // a failed STAT does no harm here.
    count = m_client.NumberOfMails();
    int deleted = 0;
    // Limits the search to the newest numbers: with 200 mails it covers 51 to 200, with 40 mails
    // the lower end is raised to 1.
    const int lowest = std::max(1, count - kDeletionSearchCount + 1);
    for (const QString& uidl : waiting) {
        int number = 0;
        if (m_client.FindMessageByUIDL(uidl, lowest, count, &number) && m_client.Delete(number))
            ++deleted;
        // Once the link is lost no further deletion can succeed. The check after the loop then
        // reports a failed connection and leaves the waiting list as it was.
        if (!m_client.IsConnected())
            break;
    }
    // The server deletes the marked mails only once it has answered QUIT;
    // until then the mails keep waiting for the next fetch.
    if (!m_client.IsConnected() || !m_client.Disconnect()) {
        showError("IDS_COULD_NOT_CONNECT_INFO");
        return kConnectionFailed;
    }
    // Both changes go in one call because unreadCount() subtracts the waiting mails from
    // m_unreadCount. With 12 mails and 2 waiting, both deleted, the count becomes 10 just as the
    // waiting list empties, so the 2 are not subtracted twice. The whole batch is erased,
    // including UIDLs not found in the range; mails deleted on the LCD since the fetch began are
    // not in it and stay.
    LCDPOP3ConnectionManager& manager = m_manager;
    manager.onMain([&manager, waiting, remaining = count - deleted] {
        manager.m_messageManager.eraseDeletedWithUIDLs(waiting);
        manager.m_unreadCount = remaining;
    });
    return kSuccess;
}

// Reports in two stages: connectAndGetDataFinished once the login, count and id list are settled,
// then showScreenBasedOnMailFetchResult after the headers. A failure in the first stage goes
// through failStart, which also ends the fetch, so the second report does not follow.
void LCDPOP3ConnectionManager::Exchange::runFetch(const FetchRequest& request)
{
    int result = deleteMarkedEmails(request.waitingForDeletion);
    if (result != kSuccess)
        return failStart(result);
    showConnecting("IDS_CONNECTING_TO_SERVER_INFO");
    result = connectToPOP3();
    if (result != kSuccess)
        return failStart(result);

    int count = 0;
    qint64 size = 0;
    if (!m_client.Statistics(count, size)) {
        showError("IDS_FAILED_TO_DO_POP3_STATS");
        endConnection();
        return failStart(kStatFailed);
    }
    LCDPOP3ConnectionManager& manager = m_manager;
    manager.onMain([&manager, count] { manager.m_unreadCount = count; });
    if (!m_client.UIDL()) {
        showError("IDS_FAILED_TO_GET_EMAIL_LIST");
        endConnection();
        return failStart(kUIDLFailed);
    }

    // The ids of the newest numbers, an empty one where the server gave none.
    QList<QString> serverIds;
    // With 250 mails this asks for numbers 151 to 250, with 30 for 1 to 30. A failed id still
    // takes a place in the list, because getNewEmails works out the message number from the
    // position.
    for (int number = std::max(1, count - QV_MAX_NUMBER_EMAILS + 1); number <= count; ++number) {
        QString id;
        serverIds.append(m_client.GetMessageID(number, &id) ? id : QString());
    }
    // The success reported here ends the start and not the fetch: m_fetching stays set while the
    // headers are read.
    manager.onMain([&manager, serverIds] {
        manager.removeLocalIfNotOnServer(serverIds);
        if (manager.m_appController)
            manager.m_appController->connectAndGetDataFinished(kSuccess);
    });

    result = getNewEmails(count, serverIds, request.listed);
    endConnection();
    // The destructor is waiting for this thread and the manager is about to go, so no result is
    // posted.
    if (m_manager.m_stopping)
        return;
    manager.onMain([&manager, result] {
        if (manager.m_appController)
            manager.m_appController->showScreenBasedOnMailFetchResult(result);
        manager.endFetch();
    });
}

// Takes listed by value and uses it as the worker's own picture of the list, since the real list
// belongs to the main thread. Mails added below are entered in both.
int LCDPOP3ConnectionManager::Exchange::getNewEmails(int count, const QList<QString>& serverIds,
                                                      QSet<QString> listed)
{
    LCDPOP3ConnectionManager& manager = m_manager;
    if (count <= 0) {
        manager.onMain([&manager] { manager.m_messageManager.eraseAllMsg(); });
        return kSuccess;
    }
    // The list keeps the mails still on the server.
    const QSet<QString> onServer(serverIds.cbegin(), serverIds.cend());
    // Mirrors on the copy what removeLocalIfNotOnServer does to the real list, so mails that are
    // gone no longer count towards the limit.
    listed.intersect(onServer);

    int result = kSuccess;
    // Ties positions to message numbers: with count 250 and 100 ids, first is 151, so number 151
    // reads serverIds[0] and 250 reads serverIds[99].
    const int first = count - static_cast<int>(serverIds.size()) + 1;
    for (int number = first; number <= count && !manager.m_stopping; ++number) {
        const QString& id = serverIds[number - first];
        tellObserver([number, count](LCDPOP3ConnectionObserver& observer) {
            observer.updateProgressBarInDownloadScreenWithNumMailsFetched(number, count);
        });
        // Without an id a mail could not be matched at the next fetch, so it is passed over. The
        // progress call comes before this test, so skipped mails move the bar too.
        if (id.isEmpty() || listed.contains(id) || listed.size() >= QV_MAX_NUMBER_EMAILS)
            continue;
        CPop3Message header;
        if (!m_client.GetMessageHeader(number, header)) {
            qWarning("Failed to get message header");
            // One failed header makes the final result 0 even when later ones succeed. The loop
            // goes on to the next mail while the link holds.
            result = kNoMailList;
            if (!m_client.IsConnected())
                break;
            continue;
        }
        POP3Message mail;
        mail.setFrom(CMessageHeaderDecoder::DecodeForDisplay(header.GetHeaderItem(QStringLiteral("From")),
                                                             kMaxHeaderCharacters));
        mail.setSubject(CMessageHeaderDecoder::DecodeForDisplay(header.GetHeaderItem(QStringLiteral("Subject")),
                                                                kMaxHeaderCharacters));
        mail.setUIDL(id);
        // Makes an id that the server repeats under a later number count as listed, so its header
        // is not fetched twice.
        listed.insert(id);
        manager.onMain([&manager, mail] { manager.m_messageManager.addMessage(mail); });
    }
    return result;
}

void LCDPOP3ConnectionManager::Exchange::runTest()
{
    tellObserver([](LCDPOP3ConnectionObserver& observer) { observer.setTestStage(0); });
    // LastFailure is read here on the worker, when the call is built, because the client may not
    // be touched from the main thread where the observer runs.
    const auto finish = [this](int result) {
        tellObserver([result, failure = m_client.LastFailure()](LCDPOP3ConnectionObserver& observer) {
            observer.testConnectionFinished(result, failure);
        });
    };
    if (!m_client.ConnectToServer(m_account.server, m_account.port))
        return finish(kConnectionFailed);
    tellObserver([](LCDPOP3ConnectionObserver& observer) { observer.setTestStage(1); });
    if (!m_client.Authenticate(m_account.user, m_account.password))
        return finish(kAuthenticationFailed);
    endConnection();
    tellObserver([](LCDPOP3ConnectionObserver& observer) { observer.setTestStage(2); });
    finish(kSuccess);
}

LCDPOP3ConnectionManager::LCDPOP3ConnectionManager(CPop3Connection& client)
    : m_client(client), m_workerContext(std::make_unique<QObject>())
{
    m_worker.setObjectName(QStringLiteral("Mailglance POP3"));
    // Functions queued to an object run in the thread it lives in, so moving this empty object
    // makes it the worker's mailbox.
    m_workerContext->moveToThread(&m_worker);
    m_worker.start();
}

LCDPOP3ConnectionManager::~LCDPOP3ConnectionManager()
{
    // The order matters: the flag lets a running header loop stop early, quit ends the event loop
    // once the current work returns, and wait blocks until the thread has finished. The context
    // object belongs to that thread and may be deleted from here only after that.
    m_stopping = true;
    m_worker.quit();
    m_worker.wait();
    m_workerContext.reset();
}

void LCDPOP3ConnectionManager::onWorker(std::function<void()> work)
{
    QMetaObject::invokeMethod(m_workerContext.get(), std::move(work), Qt::QueuedConnection);
}

void LCDPOP3ConnectionManager::onMain(std::function<void()> work)
{
    // Queued even when called on the main thread, so the work runs later from the event loop and
    // not inside the caller.
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

// Without a defaults controller the account keeps its defaults: empty server and port 0. Port text
// that is no number also gives 0, while " 110 " gives 110.
LCDPOP3ConnectionManager::Account LCDPOP3ConnectionManager::storedAccount() const
{
    Account account;
    if (!m_defaultsController)
        return account;
    account.server = m_defaultsController->defaultPOP3Server();
    account.port = m_defaultsController->defaultPortNumber().trimmed().toInt();
    account.user = m_defaultsController->defaultUserName();
    account.password = m_defaultsController->defaultPassword();
    account.security = m_defaultsController->pop3Security();
    return account;
}

void LCDPOP3ConnectionManager::testConnection(const QVariantMap& settings)
{
    Account account;
    account.server = settings.value(QStringLiteral("ServerName")).toString();
    account.port = settings.value(QStringLiteral("PortNumber")).toString().trimmed().toInt();
    account.user = settings.value(QStringLiteral("UserName")).toString();
    account.password = settings.value(QStringLiteral("UserPassword")).toString();
    const QString security = QString::fromLatin1(LCDPOP3DefaultsController::kPOP3SecurityKey);
    // The mode comes from the settings passed in, else from the stored one, else it stays at the
    // StartTls default of Account.
    if (settings.contains(security))
        account.security = pop3SecurityFromSetting(settings.value(security).toString());
    else if (m_defaultsController)
        account.security = m_defaultsController->pop3Security();
    // Leaves m_fetching alone, so a test asked for during a fetch waits its turn on the worker and
    // does not delay or queue a fetch.
    onWorker([this, account] { Exchange(*this, account).runTest(); });
}

bool LCDPOP3ConnectionManager::connectAndGetData()
{
    // A flag and not a counter: three calls during one fetch lead to a single further fetch.
    if (m_fetching) {
        m_fetchQueued = true;
        return false;
    }
    startFetch();
    return true;
}

void LCDPOP3ConnectionManager::startFetch()
{
    m_fetching = true;
    FetchRequest request;
    request.account = storedAccount();
    const std::pair account(request.account.server, request.account.user);
    // The first fetch has nothing to compare with and so keeps the lists. A changed port, password
    // or security mode does not count as another account.
    if (m_lastAccount && account != *m_lastAccount)
        m_accountChanged = true;
    m_lastAccount = account;
    // Must come before the UIDLs are collected below, or ids from the old account would be sent
    // for deletion to the new server.
    if (m_accountChanged) {
        resetAccount();
        m_accountChanged = false;
    }
    for (const POP3Message& mail : m_messageManager.messagesDeleted())
        request.waitingForDeletion.append(mail.UIDL());
    for (const POP3Message& mail : m_messageManager.messages())
        request.listed.insert(mail.UIDL());
    onWorker([this, request] { Exchange(*this, request.account).runFetch(request); });
}

void LCDPOP3ConnectionManager::endFetch()
{
    m_fetching = false;
    // The flag is cleared before the new fetch starts, so it does not repeat endlessly. startFetch
    // reads settings and lists afresh, so the queued fetch sees changes made in the meantime.
    if (std::exchange(m_fetchQueued, false))
        startFetch();
}

void LCDPOP3ConnectionManager::removeLocalIfNotOnServer(const QList<QString>& serverIds)
{
    // Runs from the end because erasing shifts the later mails down; going forward would skip the
    // one after each erased mail. serverIds holds just the newest numbers, so a mail pushed out of
    // that range leaves the list though the server still has it.
    for (int index = m_messageManager.msgCount() - 1; index >= 0; --index) {
        const QString& uidl = m_messageManager.messageAtIndex(index)->UIDL();
        if (uidl.isEmpty() || !serverIds.contains(uidl))
            m_messageManager.eraseMsg(index);
    }
}

// Leaves m_unreadCount as it was until the next STAT reply replaces it.
bool LCDPOP3ConnectionManager::resetAccount()
{
    m_messageManager.eraseAllMsg();
    m_messageManager.eraseAllDeletedMsg();
    return true;
}
