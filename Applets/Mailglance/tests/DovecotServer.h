#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <memory>

// A real POP3 server for tests: dovecot on loopback, started from a
// configuration made for the test in a folder of its own, with a CA and a
// server certificate made by openssl, users in a passwd file and maildirs
// filled with generated mails. It listens for plain POP3 (with STLS) and
// POP3 under TLS on free ports of 127.0.0.1 (and ::1 where the machine has
// IPv6), and is stopped when the object goes. Started by root, it runs the
// mail processes as "nobody", since dovecot refuses to serve mail as root.
class DovecotServer {
public:
    struct Mailbox {
        QString user;
        QString password;
        int mails = 0;
    };
    // The text of mail n (1 = oldest), with "\n" line ends as a maildir
    // holds them; the default makes "From", "To", "Subject", "Date" and a
    // small body.
    using MailMaker = std::function<QByteArray(const QString& user, int n)>;

    explicit DovecotServer(QList<Mailbox> mailboxes, MailMaker mailMaker = {});
    ~DovecotServer();
    DovecotServer(const DovecotServer&) = delete;
    DovecotServer& operator=(const DovecotServer&) = delete;

    // Whether this machine has the programs (dovecot, openssl); tests skip
    // when not.
    static bool available();
    static QByteArray defaultMail(const QString& user, int n);

    // Makes the files and starts the server; false with error() when any
    // step failed.
    bool start();
    QString error() const { return m_error; }

    quint16 plainPort() const { return m_plainPort; }
    quint16 tlsPort() const { return m_tlsPort; }
    bool hasIPv6() const { return m_ipv6; }
    // The CA that signed the server's certificate (PEM); the certificate
    // names localhost and ::1, so that 127.0.0.1 stands for a wrong name.
    QString caCertificatePath() const;
    // Adds the test CA to the default TLS configuration, or takes it out.
    void trustCa(bool trusted) const;
    // The server's log, for failure messages.
    QString log() const;

private:
    bool makeCertificates();
    bool makeMailboxes();
    bool writeConfiguration();
    bool run(const QString& program, const QStringList& arguments);
    bool waitUntilListening();
    QString path(const QString& name) const;

    QList<Mailbox> m_mailboxes;
    MailMaker m_mailMaker;
    std::unique_ptr<QTemporaryDir> m_folder;
    QProcess m_process;
    QString m_error;
    quint16 m_plainPort = 0;
    quint16 m_tlsPort = 0;
    bool m_ipv6 = false;
};

// The fixture of a test suite against one server shared by its tests:
// making the certificates and mails takes a moment. The suite's
// SetUpTestSuite calls startServer with its mailboxes; tests skip where the
// machine has no dovecot, and a failing test shows the server's log.
class DovecotTestSuite : public testing::Test {
protected:
    static void startServer(QList<DovecotServer::Mailbox> mailboxes, DovecotServer::MailMaker mailMaker)
    {
        if (!DovecotServer::available())
            return;
        s_server = std::make_unique<DovecotServer>(std::move(mailboxes), std::move(mailMaker));
        s_started = s_server->start();
    }

    static void TearDownTestSuite()
    {
        s_server.reset();
        s_started = false;
    }

    void SetUp() override
    {
        if (!DovecotServer::available())
            GTEST_SKIP() << "dovecot or openssl is not installed";
        ASSERT_TRUE(s_started) << qPrintable(s_server->error());
        s_server->trustCa(true);
    }

    void TearDown() override
    {
        if (HasFailure() && s_server)
            std::cerr << qPrintable(s_server->log().right(4000)) << '\n';
    }

    static inline std::unique_ptr<DovecotServer> s_server;
    static inline bool s_started = false;
};
