/*
 * Runs the connection manager against a real Dovecot server to check fetching, deleting, the
 * connection test and TLS failures end to end. The server is started once for the suite with three
 * boxes of 250, 0 and 5 mails, while the manager is new in each test. A deletion in one test can
 * therefore show in another, which is why the mails of each account are counted in one test only.
 * Where the server's own view matters, a second client logs in beside the manager.
 */
#include "ConnectionTesting.h"
#include "DovecotServer.h"

#include <gtest/gtest.h>

namespace {

const QString kHost = QStringLiteral("localhost");
// Dovecot forks a process per login and indexes a maildir on its first one,
// which on a busy machine can take longer than the usual idle time-out.
constexpr int kReplyTimeoutMs = 30'000;

// A subject longer than the list keeps, encoded so that cutting it before
// decoding would break its last word.
const QString kLongSubject = QString(140, QChar(u'é'));

// Only ann's box reaches mail 250, its newest, which gets an encoded sender and subject. Each é
// takes two bytes in UTF-8, so the 140 characters become 280 bytes and 376 base64 characters in
// one encoded word.
QByteArray mailOf(const QString& user, int n)
{
    if (n == 250) {
        return "From: =?utf-8?Q?Jos=C3=A9_Mu=C3=B1oz?= <jose@example.org>\n"
               "Subject: =?utf-8?B?" + kLongSubject.toUtf8().toBase64() + "?=\n"
               "\n"
               "Body.\n";
    }
    return DovecotServer::defaultMail(user, n);
}

class ConnectionDovecot : public DovecotTestSuite {
protected:
    static void SetUpTestSuite()
    {
        // The numbers are the mails each box starts with.
        startServer({{QStringLiteral("ann"), QStringLiteral("ann-secret"), 250},
                     {QStringLiteral("bob"), QStringLiteral("bob-secret"), 0},
                     {QStringLiteral("dan"), QStringLiteral("dan-secret"), 5}},
                    &mailOf);
    }

    void TearDown() override
    {
        // Checked after every test, so a report made straight from a worker thread fails whichever
        // test caused it.
        EXPECT_FALSE(mail.transcript.calledOffTheMainThread);
        DovecotTestSuite::TearDown();
    }

    void useAccount(const QString& user, const QString& password)
    {
        // StartTls goes with the plain port: the connection opens unencrypted and is then raised
        // to TLS by STLS.
        mail.setAccount(kHost, s_server->plainPort(), user, password, Pop3Security::StartTls);
    }

    // The count another client sees on the server.
    static int countOnServer(const QString& user, const QString& password)
    {
        CPop3Connection client;
        client.SetTimeout(kReplyTimeoutMs);
        int count = -1;
        qint64 size = 0;
        // Any failed step gives -1, which no real count can equal, so a failed login cannot pass
        // for an empty box.
        if (!client.ConnectToServer(kHost, s_server->plainPort()) || !client.Authenticate(user, password)
            || !client.Statistics(count, size))
            return -1;
        client.Disconnect();
        return count;
    }

    ManagerUnderTest mail{kReplyTimeoutMs};
};

TEST_F(ConnectionDovecot, NewestHundredFetchedThenThreeLCDDeletionsLeave247)
{
    useAccount(QStringLiteral("ann"), QStringLiteral("ann-secret"));
    ASSERT_TRUE(mail.fetch());
    // 7 is the result of success, given once for the start and once for the header fetch that
    // follows it.
    EXPECT_EQ(mail.transcript.withoutProgress(),
              (QStringList{"connecting IDS_CONNECTING_TO_SERVER_INFO", "started 7", "fetched 7"}));
    QStringList expectedProgress;
    // The newest hundred of 250 begin at 250 - 100 + 1 = 151. Progress names the mail's number in
    // the box, not how many headers have come in, so it starts at 151 and not at 1.
    for (int n = 151; n <= 250; ++n)
        expectedProgress << QStringLiteral("progress %1/250").arg(n);
    EXPECT_EQ(mail.transcript.starting("progress "), expectedProgress);

    MessageManager& list = mail.manager->messageManager();
    ASSERT_EQ(list.msgCount(), 100);
    // The unread count covers the whole box, not just the hundred listed.
    EXPECT_EQ(mail.manager->unreadCount(), 250);
    EXPECT_EQ(list.messageAtIndex(0)->subject(), QStringLiteral("Mail 151"));
    EXPECT_EQ(list.messageAtIndex(0)->from(), QStringLiteral("Sender 151 <sender151@example.org>"));
    const POP3Message* newest = list.messageAtIndex(99);
    EXPECT_EQ(newest->from(), QStringLiteral("José Muñoz <jose@example.org>"));
    EXPECT_EQ(newest->subject(), kLongSubject.left(LCDPOP3ConnectionManager::kMaxHeaderCharacters))
        << "decoded, then cut";

    // The ids are copied before anything is deleted, so the indexes still mean the list as
    // fetched: 0, 50 and 99 are mails 151, 201 and 250, that is the first, one from the middle and
    // the last.
    const QStringList deleted = {list.messageAtIndex(0)->UIDL(), list.messageAtIndex(50)->UIDL(),
                                 list.messageAtIndex(99)->UIDL()};
    for (const QString& uidl : deleted)
        list.deleteMessageWithUIDL(uidl);
    EXPECT_EQ(mail.manager->unreadCount(), 247) << "down three at once";

    mail.transcript.lines.clear();
    ASSERT_TRUE(mail.fetch());
    // The waiting deletions go to the server first, with a connecting text of their own. Only the
    // fetch after them reports a start.
    EXPECT_EQ(mail.transcript.withoutProgress(),
              (QStringList{"connecting IDS_DELETING_MESSAGES_FROMSERVER_INFO", "connecting IDS_CONNECTING_TO_SERVER_INFO",
                           "started 7", "fetched 7"}));
    // With 247 mails left, the newest hundred begin at 247 - 100 + 1 = 148.
    EXPECT_EQ(mail.transcript.starting("progress ").first(), QStringLiteral("progress 148/247"));
    EXPECT_EQ(countOnServer(QStringLiteral("ann"), QStringLiteral("ann-secret")), 247);
    EXPECT_EQ(mail.manager->unreadCount(), 247);
    EXPECT_EQ(list.deletedCount(), 0);
    EXPECT_EQ(list.msgCount(), 100);
    for (const QString& uidl : deleted)
        EXPECT_FALSE(mail.listedUIDLs().contains(uidl)) << qPrintable(uidl);
    // The 97 mails that stayed keep indexes 0 to 96, so mails 148 to 150 follow at 97 to 99
    // although they are older.
    EXPECT_EQ(list.messageAtIndex(97)->subject(), QStringLiteral("Mail 148"))
        << "the three older mails now among the newest hundred are appended";
}

TEST_F(ConnectionDovecot, MailGoneFromTheServerLeavesTheList)
{
    useAccount(QStringLiteral("dan"), QStringLiteral("dan-secret"));
    ASSERT_TRUE(mail.fetch());
    ASSERT_EQ(mail.listedUIDLs().size(), 5);
    // Index 1 of the list is mail 2 on the server, the one the other client deletes below.
    const QString gone = mail.listedUIDLs().at(1);

    CPop3Connection other;
    other.SetTimeout(kReplyTimeoutMs);
    ASSERT_TRUE(other.Connect(kHost, QStringLiteral("dan"), QStringLiteral("dan-secret"), s_server->plainPort()));
    ASSERT_TRUE(other.Delete(2));
    // POP3 removes marked mails only when the session ends with QUIT, so without this step the
    // mail would still be there.
    ASSERT_TRUE(other.Disconnect());

    ASSERT_TRUE(mail.fetch());
    EXPECT_EQ(mail.listedUIDLs().size(), 4);
    EXPECT_FALSE(mail.listedUIDLs().contains(gone));
    EXPECT_EQ(mail.manager->unreadCount(), 4);
}

TEST_F(ConnectionDovecot, EmptyBoxGivesAnEmptyListAndWrongPasswordGives3)
{
    useAccount(QStringLiteral("bob"), QStringLiteral("bob-secret"));
    ASSERT_TRUE(mail.fetch());
    // The whole transcript is compared here: with no mail to fetch there is no progress line
    // either.
    EXPECT_EQ(mail.transcript.lines, (QStringList{"connecting IDS_CONNECTING_TO_SERVER_INFO", "started 7", "fetched 7"}));
    EXPECT_EQ(mail.manager->messageManager().msgCount(), 0);
    EXPECT_EQ(mail.manager->unreadCount(), 0);

    mail.transcript.lines.clear();
    mail.settings.setDefaultPassword(QStringLiteral("not-bobs"));
    ASSERT_TRUE(mail.fetch());
    // 3 is the refused login. No "fetched" line follows, as the header fetch never starts.
    EXPECT_EQ(mail.transcript.lines, (QStringList{"connecting IDS_CONNECTING_TO_SERVER_INFO",
                                                  "error IDS_FAILED_TO_AUTHENTICATE_INFO", "started 3"}));
}

TEST_F(ConnectionDovecot, ConnectionTestPassesItsStagesOverStlsAndTls)
{
    struct Case {
        const char* security;
        quint16 port;
        const char* password;
        QStringList transcript;
    };
    // The stages stop where the test fails: a wrong password still reaches stage 1, but stage 2
    // comes only after a login that worked.
    const std::vector<Case> cases = {
        {"STARTTLS", s_server->plainPort(), "ann-secret", {"stage 0", "stage 1", "stage 2", "test 7"}},
        {"TLS", s_server->tlsPort(), "ann-secret", {"stage 0", "stage 1", "stage 2", "test 7"}},
        {"TLS", s_server->tlsPort(), "wrong", {"stage 0", "stage 1", "test 3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.security) + " " + c.password);
        mail.transcript.lines.clear();
        // The values to test come from this map, so no account is set beforehand.
        mail.manager->testConnection({{"ServerName", kHost},
                                      {"PortNumber", QString::number(c.port)},
                                      {"UserName", "ann"},
                                      {"UserPassword", QString::fromLatin1(c.password)},
                                      {"POP3Security", QString::fromLatin1(c.security)}});
        ASSERT_TRUE(mail.transcript.waitFor("test ", 1, 120'000));
        EXPECT_EQ(mail.transcript.lines, c.transcript);
    }
}

TEST_F(ConnectionDovecot, AnUntrustedCertificateIsToldApartFromAConnectionThatFailed)
{
    // The server still accepts connections; only the trust in its certificate is gone, so the
    // failure comes from TLS alone.
    s_server->trustCa(false);
    useAccount(QStringLiteral("dan"), QStringLiteral("dan-secret"));
    ASSERT_TRUE(mail.fetch());
    // The result is 1, as for a connection that failed, so the error text is what tells the two
    // apart.
    EXPECT_EQ(mail.transcript.lines, (QStringList{"connecting IDS_CONNECTING_TO_SERVER_INFO",
                                                  "error IDS_TLS_FAILED_INFO", "started 1"}));

    mail.transcript.lines.clear();
    mail.manager->testConnection({{"ServerName", kHost},
                                  {"PortNumber", QString::number(s_server->tlsPort())},
                                  {"UserName", "dan"},
                                  {"UserPassword", "dan-secret"},
                                  {"POP3Security", "TLS"}});
    ASSERT_TRUE(mail.transcript.waitFor("test ", 1, 120'000));
    EXPECT_EQ(mail.transcript.lines, (QStringList{"stage 0", "test 1"}));
    // The connection test shows no text, so the kind of failure comes beside the result.
    EXPECT_EQ(mail.transcript.lastTestFailure, Pop3Failure::Tls);
}

} // namespace
