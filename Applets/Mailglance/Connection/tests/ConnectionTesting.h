/*
 * Gives the connection tests a manager that is ready to use and a record of what it reported. A
 * test sets the account and calls fetch, which starts the work and runs the main loop until a
 * closing line is in the transcript; then it compares the lines. The reports arrive through the
 * main loop, so a test that blocks without running it sees none of them. Lines add up over several
 * fetches until the test clears them.
 */
#pragma once

#include "Mailglance/Connection/LCDPOP3ConnectionManager.h"
#include "Mailglance/Settings/LCDPOP3DefaultsController.h"
#include "Mailglance/Settings/MailPasswordStore.h"
#include "platform/StringTable.h"
#include "platform/UserDefaults.h"

#include "MainLoop.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <QThread>

#include <memory>

// What the connection manager told the application controller, in order, as
// readable lines ("started 7", "progress 151/250", "error IDS_...").
class ObserverTranscript final : public LCDPOP3ConnectionObserver {
public:
    void setTestStage(int stage) override { note(QStringLiteral("stage %1").arg(stage)); }
    void setMessageForConnectingInfoScreen(const QString& text) override { note(QStringLiteral("connecting ") + text); }
    void setMessageForErrorDisplayScreen(const QString& text) override { note(QStringLiteral("error ") + text); }
    void updateProgressBarInDownloadScreenWithNumMailsFetched(int fetched, int maxCount) override
    {
        note(QStringLiteral("progress %1/%2").arg(fetched).arg(maxCount));
    }
    void showScreenBasedOnMailFetchResult(int result) override { note(QStringLiteral("fetched %1").arg(result)); }
    void connectAndGetDataFinished(int result) override { note(QStringLiteral("started %1").arg(result)); }
    void testConnectionFinished(int result, Pop3Failure failure) override
    {
        note(QStringLiteral("test %1").arg(result));
        // Result 1 stands for several failures, so the kind is kept beside the line.
        lastTestFailure = failure;
    }

    // The lines that start with prefix.
    QStringList starting(const QString& prefix) const
    {
        QStringList found;
        for (const QString& line : lines) {
            if (line.startsWith(prefix))
                found << line;
        }
        return found;
    }
    // The lines without the progress reports.
    QStringList withoutProgress() const
    {
        QStringList kept;
        for (const QString& line : lines) {
            if (!line.startsWith(QLatin1String("progress ")))
                kept << line;
        }
        return kept;
    }
    // Runs the main loop until count lines start with prefix.
    bool waitFor(const QString& prefix, int count = 1, int limitMs = 60'000)
    {
        // Counts all lines held so far: a line from an earlier round ends the wait at once unless
        // the transcript was cleared.
        return testsupport::runMainLoopUntil([&] { return starting(prefix).size() >= count; }, limitMs);
    }

    QStringList lines;
    Pop3Failure lastTestFailure = Pop3Failure::None;
    // Set once and never reset, so a single wrong call marks the whole test.
    bool calledOffTheMainThread = false;

private:
    void note(const QString& line)
    {
        // The main thread is the one the application object lives in, so that object has to exist
        // before the first report.
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            calledOffTheMainThread = true;
        lines << line;
    }
};

// The manager with settings in a fresh user-defaults domain, a password
// store in memory, texts that read as their keys, and its own client.
class ManagerUnderTest {
public:
    explicit ManagerUnderTest(int replyTimeoutMs)
    {
        platform::StringTable texts;
        // Each key is its own text, so the transcript shows which text was chosen, not its
        // wording. A text that a new test is to recognise has to be added here too.
        texts.addText("IDS_CONNECTING_TO_SERVER_INFO = IDS_CONNECTING_TO_SERVER_INFO\n"
                      "IDS_DELETING_MESSAGES_FROMSERVER_INFO = IDS_DELETING_MESSAGES_FROMSERVER_INFO\n"
                      "IDS_COULD_NOT_CONNECT_INFO = IDS_COULD_NOT_CONNECT_INFO\n"
                      "IDS_TLS_FAILED_INFO = IDS_TLS_FAILED_INFO\n"
                      "IDS_NO_STLS_INFO = IDS_NO_STLS_INFO\n"
                      "IDS_FAILED_TO_AUTHENTICATE_INFO = IDS_FAILED_TO_AUTHENTICATE_INFO\n"
                      "IDS_ERROR_MAILBOX_IN_USE = IDS_ERROR_MAILBOX_IN_USE\n"
                      "IDS_FAILED_TO_DO_POP3_STATS = IDS_FAILED_TO_DO_POP3_STATS\n"
                      "IDS_FAILED_TO_GET_EMAIL_LIST = IDS_FAILED_TO_GET_EMAIL_LIST\n");
        platform::StringTable::setMainTable(texts);
        QFile::remove(defaults.filePath());
        client.SetTimeout(static_cast<quint32>(replyTimeoutMs));
        manager = std::make_unique<LCDPOP3ConnectionManager>(client);
        manager->setAppController(&transcript);
        manager->setDefaultsController(&settings);
    }

    void setAccount(const QString& server, int port, const QString& user, const QString& password,
                    Pop3Security security)
    {
        settings.setDefaultPOP3Server(server);
        settings.setDefaultPort(QString::number(port));
        settings.setDefaultUserName(user);
        settings.setDefaultPassword(password);
        settings.setPOP3Security(security);
    }

    // Starts a fetch and runs the main loop until it has ended; true when it
    // ended.
    bool fetch()
    {
        // Ends are counted before the start, so fetches that ended earlier and are still in the
        // transcript do not satisfy the wait. A fetch that failed has ended too and gives true.
        const int ended = endedFetches();
        manager->connectAndGetData();
        return testsupport::runMainLoopUntil([&] { return endedFetches() > ended; }, 120'000);
    }

    // A fetch ends with a failed start or with the header fetch's result.
    int endedFetches() const
    {
        int ended = static_cast<int>(transcript.starting(QStringLiteral("fetched ")).size());
        for (const QString& line : transcript.starting(QStringLiteral("started ")))
            ended += line != QLatin1String("started 7");
        return ended;
    }

    QStringList listedUIDLs() const
    {
        QStringList ids;
        // Goes by the order of the list, which can differ from the server's, since newly fetched
        // mails are appended.
        for (const POP3Message& mail : manager->messageManager().messages())
            ids << mail.UIDL();
        return ids;
    }

    // The order of these members matters: settings is built from defaults and passwords, and the
    // manager uses client, settings and transcript. Declared last, it is destroyed first, while
    // they still exist.
    platform::UserDefaults defaults{QStringLiteral("com.quorvant.MailglanceConnectionTest")};
    InMemoryPasswordStore passwords;
    LCDPOP3DefaultsController settings{defaults, passwords};
    ObserverTranscript transcript;
    CPop3Connection client;
    std::unique_ptr<LCDPOP3ConnectionManager> manager;
};
