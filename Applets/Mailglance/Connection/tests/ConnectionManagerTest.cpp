/*
 * Drives the connection manager against a scripted POP3 server and checks both what the manager
 * reported and which commands the server received. A mailbox answers the commands; a handler given
 * to answerFirst sees each one before it and either answers or returns nullopt to leave it to the
 * mailbox. That is how the tests make refusals, a broken connection and a delay. The commands of
 * all sessions in a test pile up in one list, so a test that looks at a single fetch notes the
 * list's size first and reads on from there.
 */
#include "ConnectionTesting.h"
#include "PasswordLeakCheck.h"
#include "ScriptedMailbox.h"

#include <gtest/gtest.h>

#include <QTcpServer>

#include <future>
#include <vector>

namespace {

const QString kHost = QStringLiteral("127.0.0.1");
const QString kUser = QStringLiteral("ann");
const QString kPassword = QStringLiteral("secret");

// Id, subject and place in the box share one number, counted from 1: the second mail is uid-2, has
// the subject "Mail 2" and is asked for with TOP 2.
QList<ScriptedMailbox::Mail> numberedMails(int count)
{
    QList<ScriptedMailbox::Mail> mails;
    for (int n = 1; n <= count; ++n)
        mails << ScriptedMailbox::Mail{"uid-" + QByteArray::number(n), "Mail " + QByteArray::number(n)};
    return mails;
}

// Commands the server received, each login's lines from USER on, PASS
// lines without the password.
QStringList sessions(const QList<QByteArray>& commands)
{
    QStringList lines;
    for (const QByteArray& command : commands)
        lines << QString::fromLatin1(command.startsWith("PASS ") ? QByteArray("PASS") : command);
    return lines;
}

// Adds each match as 0 or 1. The prefix is plain text, so "TOP 1" would count "TOP 10 0" as well.
int countOf(const QStringList& lines, const QString& prefix)
{
    int count = 0;
    for (const QString& line : lines)
        count += line.startsWith(prefix);
    return count;
}

class ConnectionManager : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without a port there is no server to talk to; a fatal failure here keeps the test body
        // from running.
        ASSERT_NE(server.port(), 0);
        mail.setAccount(kHost, server.port(), kUser, kPassword, Pop3Security::None);
    }

    void TearDown() override { EXPECT_FALSE(mail.transcript.calledOffTheMainThread); }

    // The order of these members matters: the server is built from the mailbox's script, so the
    // mailbox comes first. Destruction runs backwards, so the manager goes while the server and
    // mailbox still exist.
    ScriptedMailbox mailbox;
    ScriptedPop3Server server{{"+OK ready\r\n"}, mailbox.script()};
    ManagerUnderTest mail{10'000};
};

TEST_F(ConnectionManager, FetchListsTheMailsAndReportsItsSteps)
{
    mailbox.setMails(numberedMails(3));
    ASSERT_TRUE(mail.fetch());
    EXPECT_EQ(mail.transcript.lines,
              (QStringList{"connecting IDS_CONNECTING_TO_SERVER_INFO", "started 7", "progress 1/3", "progress 2/3",
                           "progress 3/3", "fetched 7"}));
    EXPECT_EQ(mail.listedUIDLs(), (QStringList{"uid-1", "uid-2", "uid-3"}));
    EXPECT_EQ(mail.manager->messageManager().messageAtIndex(1)->subject(), QStringLiteral("Mail 2"));
    EXPECT_EQ(mail.manager->unreadCount(), 3);
    // One session does it all: login, the count and both lists, then a TOP for each header. The 0
    // asks for no lines of the body.
    EXPECT_EQ(sessions(server.commands()),
              (QStringList{"USER ann", "PASS", "STAT", "UIDL", "LIST", "TOP 1 0", "TOP 2 0", "TOP 3 0", "QUIT"}));
}

TEST_F(ConnectionManager, LCDDeletionsCountAtOnceAndReachTheServerBeforeTheNextFetch)
{
    mailbox.setMails(numberedMails(5));
    ASSERT_TRUE(mail.fetch());
    ASSERT_EQ(mail.manager->unreadCount(), 5);
    MessageManager& list = mail.manager->messageManager();
    for (const char* id : {"uid-2", "uid-3", "uid-5"})
        list.deleteMessageWithUIDL(QString::fromLatin1(id));
    EXPECT_EQ(mail.manager->unreadCount(), 2) << "down three before the server is reached";

    // Where the second fetch begins in the list of all commands.
    const qsizetype firstSession = server.commands().size();
    ASSERT_TRUE(mail.fetch());
    const QStringList next = sessions(server.commands().mid(firstSession));
    // The first five commands log in and read the lists, which turn the ids back into this
    // session's mail numbers; the three deletions follow.
    EXPECT_EQ(next.mid(0, 8), (QStringList{"USER ann", "PASS", "STAT", "UIDL", "LIST", "DELE 2", "DELE 3", "DELE 5"}));
    // value() gives an empty string when there are fewer lines, so a short session fails the
    // comparison instead of reading past the end.
    EXPECT_EQ(next.value(8), QStringLiteral("QUIT")) << "the deletions end with QUIT, before the fetch logs in again";
    EXPECT_EQ(countOf(next, "TOP"), 0) << "no header is fetched twice";
    // Both headers were read by the first fetch, so the mails stay listed without another TOP.
    EXPECT_EQ(mail.listedUIDLs(), (QStringList{"uid-1", "uid-4"}));
    EXPECT_EQ(list.deletedCount(), 0);
    EXPECT_EQ(mail.manager->unreadCount(), 2);
    EXPECT_EQ(mailbox.mails().size(), 2);
    EXPECT_TRUE(mail.transcript.lines.contains("connecting IDS_DELETING_MESSAGES_FROMSERVER_INFO"));
}

TEST_F(ConnectionManager, DeletionsAreKeptWhenTheServerDoesNotConfirmThem)
{
    mailbox.setMails(numberedMails(3));
    ASSERT_TRUE(mail.fetch());
    mail.manager->messageManager().deleteMessageWithUIDL(QStringLiteral("uid-2"));
    // The connection breaks at QUIT: the server keeps the mail, so must we.
    mailbox.answerFirst([](const QByteArray& command) -> std::optional<ScriptedPop3Server::Answer> {
        // An empty answer followed by Close drops the connection, so the manager never sees the
        // +OK that would confirm the deletion.
        if (command == "QUIT")
            return ScriptedPop3Server::Answer{"", 0, ScriptedPop3Server::Answer::Then::Close};
        return std::nullopt;
    });
    ASSERT_TRUE(mail.fetch());
    // The first three lines belong to the first fetch. The failed deletion ends the second one
    // with result 1, before the connecting text of the header fetch.
    EXPECT_EQ(mail.transcript.withoutProgress().mid(3),
              (QStringList{"connecting IDS_DELETING_MESSAGES_FROMSERVER_INFO", "error IDS_COULD_NOT_CONNECT_INFO",
                           "started 1"}));
    // The deletion stays waiting, and the unread count still leaves the mail out: 3 - 1 = 2.
    EXPECT_EQ(mail.manager->messageManager().deletedCount(), 1);
    EXPECT_EQ(mail.manager->unreadCount(), 2);
}

TEST_F(ConnectionManager, OnlyTheExactUIDLIsDeleted)
{
    mailbox.setMails({{"abc", "one"}, {"x", "two"}});
    ASSERT_TRUE(mail.fetch());
    mail.manager->messageManager().deleteMessageWithUIDL(QStringLiteral("abc"));
    // The mail with id abc is replaced by one with id ABC in the same place. Matching by number,
    // or without regard to case, would delete the wrong mail.
    mailbox.setMails({{"ABC", "other"}, {"x", "two"}});
    const qsizetype before = server.commands().size();
    ASSERT_TRUE(mail.fetch());
    const QStringList next = sessions(server.commands().mid(before));
    EXPECT_EQ(countOf(next, "DELE"), 0) << "a mail whose id differs in case is another mail";
    EXPECT_EQ(mailbox.mails().size(), 2);
    // x was already listed and stays in front; ABC is appended, although it is mail 1 on the
    // server.
    EXPECT_EQ(mail.listedUIDLs(), (QStringList{"x", "ABC"})) << "it is fetched as new; the list drops exactly what left";
}

TEST_F(ConnectionManager, MailsGoneFromTheServerLeaveTheListAndAnEmptyBoxEmptiesIt)
{
    mailbox.setMails(numberedMails(4));
    ASSERT_TRUE(mail.fetch());
    QList<ScriptedMailbox::Mail> fewer = numberedMails(4);
    // Taking out uid-2 moves uid-3 to number 2 and uid-4 to number 3, so the list has to follow
    // ids, not numbers.
    fewer.removeAt(1);
    mailbox.setMails(fewer);
    ASSERT_TRUE(mail.fetch());
    EXPECT_EQ(mail.listedUIDLs(), (QStringList{"uid-1", "uid-3", "uid-4"}));
    // All four come from the first fetch; the second finds the remaining headers already in the
    // list.
    EXPECT_EQ(countOf(sessions(server.commands()), "TOP"), 4) << "each header is fetched once";

    mailbox.setMails({});
    ASSERT_TRUE(mail.fetch());
    EXPECT_TRUE(mail.listedUIDLs().isEmpty());
    EXPECT_EQ(mail.manager->unreadCount(), 0);
    // The last three lines are those of the third fetch: an empty box is a success, not an error.
    EXPECT_EQ(mail.transcript.withoutProgress().mid(mail.transcript.withoutProgress().size() - 3),
              (QStringList{"connecting IDS_CONNECTING_TO_SERVER_INFO", "started 7", "fetched 7"}));
}

TEST_F(ConnectionManager, OnlyTheNewest100AreListed)
{
    mailbox.setMails(numberedMails(130));
    ASSERT_TRUE(mail.fetch());
    EXPECT_EQ(mail.manager->messageManager().msgCount(), 100);
    // 130 - 100 + 1 = 31, so mails 31 to 130 are listed and the first 30 are left out, though the
    // unread count includes them.
    EXPECT_EQ(mail.listedUIDLs().first(), QStringLiteral("uid-31"));
    EXPECT_EQ(mail.transcript.starting("progress ").first(), QStringLiteral("progress 31/130"));
    EXPECT_EQ(mail.transcript.starting("progress ").last(), QStringLiteral("progress 130/130"));
    EXPECT_EQ(mail.manager->unreadCount(), 130);
}

TEST_F(ConnectionManager, AFailedHeaderLogsAndGivesZeroWithoutASecondTry)
{
    mailbox.setMails(numberedMails(3));
    mailbox.answerFirst([](const QByteArray& command) -> std::optional<ScriptedPop3Server::Answer> {
        // The whole command is compared, so mails 1 and 3 get their headers from the mailbox as
        // usual.
        if (command == "TOP 2 0")
            return ScriptedPop3Server::Answer{"-ERR cannot read it\r\n"};
        return std::nullopt;
    });
    ASSERT_TRUE(mail.fetch());
    // The start went well, so the failure shows only in the result of the header fetch. The
    // headers that did arrive are kept.
    EXPECT_EQ(mail.transcript.starting("fetched "), QStringList{"fetched 0"});
    EXPECT_EQ(mail.listedUIDLs(), (QStringList{"uid-1", "uid-3"}));
    EXPECT_EQ(countOf(sessions(server.commands()), "TOP 2 0"), 1);
}

TEST_F(ConnectionManager, FailuresAtTheStartGiveTheirResults)
{
    // The first command that starts with `command` gets `reply`.
    struct Case {
        QByteArray command;
        QByteArray reply;
        QString error;
        int result;
    };
    // Both ways of saying that the box is in use give 2, the plain words and the [IN-USE] code.
    // The word "mailbox" alone is not enough and counts as a refused login, 3.
    const std::vector<Case> cases = {
        {"PASS ", "-ERR mailbox in use\r\n", "error IDS_ERROR_MAILBOX_IN_USE", 2},
        {"PASS ", "-ERR [IN-USE] locked by another session\r\n", "error IDS_ERROR_MAILBOX_IN_USE", 2},
        {"PASS ", "-ERR [AUTH] wrong password\r\n", "error IDS_FAILED_TO_AUTHENTICATE_INFO", 3},
        {"PASS ", "-ERR mailbox\r\n", "error IDS_FAILED_TO_AUTHENTICATE_INFO", 3},
        {"STAT", "-ERR not now\r\n", "error IDS_FAILED_TO_DO_POP3_STATS", 4},
        {"UIDL", "-ERR not now\r\n", "error IDS_FAILED_TO_GET_EMAIL_LIST", 5},
    };
    mailbox.setMails(numberedMails(2));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.toStdString());
        mail.transcript.lines.clear();
        const qsizetype before = server.commands().size();
        // The handler holds c by reference, so the fetch has to end within this round. It takes
        // the place of the handler from the round before.
        mailbox.answerFirst([&](const QByteArray& command) -> std::optional<ScriptedPop3Server::Answer> {
            if (command.startsWith(c.command))
                return ScriptedPop3Server::Answer{c.reply};
            return std::nullopt;
        });
        ASSERT_TRUE(mail.fetch());
        // Each failure shows one error text and ends with its result; there is no "fetched" line,
        // as no header is asked for.
        EXPECT_EQ(mail.transcript.lines,
                  (QStringList{"connecting IDS_CONNECTING_TO_SERVER_INFO", c.error, QStringLiteral("started %1").arg(c.result)}));
        EXPECT_EQ(sessions(server.commands()).mid(before).last(), QStringLiteral("QUIT")) << "the session ends with QUIT";
        EXPECT_EQ(mail.manager->messageManager().msgCount(), 0);
    }
}

TEST_F(ConnectionManager, UnsendableLogInsFailLikeARefusalWithNothingSent)
{
    struct Case {
        QString user;
        QString password;
    };
    // What cannot be sent: characters outside ASCII, a line break that would make DELE 1 a command
    // of its own, in the password or in the user name, a password of 100 characters, and a NUL.
    // The last one passes its length of 10, as the text would otherwise end at "nul".
    const std::vector<Case> cases = {
        {kUser, QStringLiteral("pässwörd✓")},
        {kUser, QStringLiteral("x\r\nDELE 1")},
        {QStringLiteral("ann\nDELE 1"), kPassword},
        {kUser, QString(100, QChar(u'p'))},
        {kUser, QString::fromLatin1("nul\0inside", 10)},
    };
    mailbox.setMails(numberedMails(2));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user.toStdString() + " " + c.password.toStdString());
        // Collects the log of this round, so it has to stand before the fetch; the password must
        // not turn up in it.
        const LoggedMessages log;
        mail.transcript.lines.clear();
        mail.settings.setDefaultUserName(c.user);
        mail.settings.setDefaultPassword(c.password);
        const qsizetype before = server.commands().size();
        ASSERT_TRUE(mail.fetch());
        EXPECT_EQ(mail.transcript.lines, (QStringList{"connecting IDS_CONNECTING_TO_SERVER_INFO",
                                                      "error IDS_FAILED_TO_AUTHENTICATE_INFO", "started 3"}));
        EXPECT_EQ(server.commands().size(), before) << "not a line sent";
        EXPECT_FALSE(holdsPassword(log.all().toUtf8(), c.password));
    }
}

TEST_F(ConnectionManager, TheWorkerNeverTouchesTheListAndFetchesAskedMeanwhileAreCoalesced)
{
    mailbox.setMails(numberedMails(3));
    // The two promises hold the server at a known point: "reached" tells the test that TOP 2 0 has
    // come in, "release" lets the answer go out. The handler runs off the main thread, or the wait
    // below would never end.
    std::promise<void> reached;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The handler is copied into a std::function, which a plain future would not allow, so it gets
    // a shared one by value.
    mailbox.answerFirst([&, released](const QByteArray& command) -> std::optional<ScriptedPop3Server::Answer> {
        if (command == "TOP 2 0") {
            reached.set_value();
            released.wait();
        }
        return std::nullopt;
    });

    ASSERT_TRUE(mail.manager->connectAndGetData()) << "returns at once, the server still answering";
    // The worker has read mail 1 and waits for mail 2; the main thread has
    // run no events, so the list is as it was.
    reached.get_future().wait();
    EXPECT_EQ(mail.manager->messageManager().msgCount(), 0);
    EXPECT_TRUE(mail.manager->isFetching());
    // Asking during a fetch gives false, but is remembered: both calls together lead to one more
    // fetch after the running one.
    EXPECT_FALSE(mail.manager->connectAndGetData());
    EXPECT_FALSE(mail.manager->connectAndGetData());
    // Taken away before the release, so that a later TOP 2 0 could not set the promise again,
    // which would throw.
    mailbox.answerFirst(nullptr);
    release.set_value();

    ASSERT_TRUE(mail.transcript.waitFor("fetched ", 2));
    // Another turn of the loop lets events queued behind the last report run before isFetching is
    // read.
    testsupport::runMainLoopOnce();
    EXPECT_FALSE(mail.manager->isFetching());
    EXPECT_EQ(mail.transcript.starting("fetched "), (QStringList{"fetched 7", "fetched 7"})) << "two fetches, not three";
    // Two logins but three TOPs: the second fetch finds each header already listed.
    EXPECT_EQ(countOf(sessions(server.commands()), "USER"), 2);
    EXPECT_EQ(countOf(sessions(server.commands()), "TOP"), 3);
    EXPECT_EQ(mail.listedUIDLs(), (QStringList{"uid-1", "uid-2", "uid-3"}));
}

TEST_F(ConnectionManager, ConnectionTestReportsItsStages)
{
    // Listening and closing again yields a port on which nothing answers, so that connecting to it
    // fails.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 closedPort = closed.serverPort();
    closed.close();

    struct Case {
        QString port;
        QString password;
        QStringList transcript;
    };
    // A port that is not a number fails like a closed one: stage 0 is reported, then result 1.
    const std::vector<Case> cases = {
        {QString::number(server.port()), kPassword, {"stage 0", "stage 1", "stage 2", "test 7"}},
        {QString::number(server.port()), QStringLiteral("wrong"), {"stage 0", "stage 1", "test 3"}},
        {QString::number(closedPort), kPassword, {"stage 0", "test 1"}},
        {QStringLiteral("pop3"), kPassword, {"stage 0", "test 1"}},
    };
    mailbox.setMails(numberedMails(1));
    // Refuses every password but the right one, for the second case.
    mailbox.answerFirst([](const QByteArray& command) -> std::optional<ScriptedPop3Server::Answer> {
        if (command.startsWith("PASS ") && command != "PASS secret")
            return ScriptedPop3Server::Answer{"-ERR [AUTH] no\r\n"};
        return std::nullopt;
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port.toStdString() + " " + c.password.toStdString());
        mail.transcript.lines.clear();
        mail.manager->testConnection({{"ServerName", kHost},
                                      {"PortNumber", c.port},
                                      {"UserName", kUser},
                                      {"UserPassword", c.password},
                                      {"POP3Security", "None"}});
        ASSERT_TRUE(mail.transcript.waitFor("test "));
        EXPECT_EQ(mail.transcript.lines, c.transcript);
    }
    EXPECT_EQ(mail.manager->messageManager().msgCount(), 0) << "a test fetches nothing";
}

TEST_F(ConnectionManager, AnotherAccountStartsWithEmptyLists)
{
    mailbox.setMails(numberedMails(2));
    ASSERT_TRUE(mail.fetch());
    // Leaves a deletion waiting that has not reached the server yet.
    mail.manager->messageManager().deleteMessageWithUIDL(QStringLiteral("uid-1"));
    // The user name alone makes it another account; server and port stay the same. Bob is served
    // the same mails with the same ids, so a deletion carried over would find uid-1 and remove it.
    mail.settings.setDefaultUserName(QStringLiteral("bob"));
    mail.settings.setDefaultPassword(kPassword);
    const qsizetype before = server.commands().size();
    ASSERT_TRUE(mail.fetch());
    EXPECT_EQ(countOf(sessions(server.commands()).mid(before), "DELE"), 0) << "ann's deletion never reaches bob's box";
    EXPECT_EQ(mail.listedUIDLs(), (QStringList{"uid-1", "uid-2"}));
    EXPECT_EQ(mail.manager->messageManager().deletedCount(), 0);
}

} // namespace

namespace {

TEST_F(ConnectionManager, ARefusedStlsIsToldApartFromAConnectionThatFailed)
{
    mailbox.setMails(numberedMails(1));
    mailbox.answerFirst([](const QByteArray& command) -> std::optional<ScriptedPop3Server::Answer> {
        if (command == "STLS")
            return ScriptedPop3Server::Answer{"-ERR not offered\r\n"};
        return std::nullopt;
    });
    // Only the security changes; the rest of the account stays as SetUp left it.
    mail.settings.setPOP3Security(Pop3Security::StartTls);
    ASSERT_TRUE(mail.fetch());
    // The result is 1, as when no connection is made; the text names the refused STLS.
    EXPECT_EQ(mail.transcript.withoutProgress(),
              (QStringList{"connecting IDS_CONNECTING_TO_SERVER_INFO", "error IDS_NO_STLS_INFO", "started 1"}));

    mail.manager->testConnection({{"ServerName", kHost},
                                  {"PortNumber", QString::number(server.port())},
                                  {"UserName", kUser},
                                  {"UserPassword", kPassword},
                                  {"POP3Security", "STARTTLS"}});
    ASSERT_TRUE(mail.transcript.waitFor("test "));
    // The transcript was not cleared after the fetch, so only the lines of the connection test are
    // picked out.
    EXPECT_EQ(mail.transcript.starting("test "), QStringList{"test 1"});
    EXPECT_EQ(mail.transcript.lastTestFailure, Pop3Failure::NoStls);
    // Covers the fetch and the connection test: neither goes on to send the password unencrypted
    // once STLS is refused.
    EXPECT_FALSE(sessions(server.commands()).contains(QStringLiteral("PASS")));
}

} // namespace
