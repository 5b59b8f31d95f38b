/*
 * Sets up and runs a private dovecot for tests. start() goes from the folder to the ports, then
 * the certificates, mailboxes and configuration, and last the process, which is polled until both
 * ports accept connections. The later steps build on the earlier ones: file names come from the
 * folder, and the configuration needs the ports, the certificates and the passwd file. Most
 * failures leave a reason in m_error, often with the output of the program concerned. Run as root,
 * the mail files are handed to another user.
 */
#include "DovecotServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace {

const char* const kDovecot = "/usr/sbin/dovecot";

// A port no socket holds now, on 127.0.0.1 (and ::1 when asked), other
// than `taken`. Dovecot binds it only a moment later, so it is chosen below
// the range the kernel hands out to bind(0) and to outgoing connections: a
// port of that range could be given meanwhile to any other test's socket.
quint16 freePort(bool ipv6, quint16 taken)
{
    // Stands in when the range cannot be read. The file holds two numbers parted by a tab;
    // simplified() turns that into a space, so "32768 60999" gives 32768.
    int kernelFirst = 32768;
    if (QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range")); range.open(QIODevice::ReadOnly))
        kernelFirst = QByteArray(range.readLine()).simplified().split(' ').value(0).toInt();
    constexpr int kLowest = 10000;
    // With fewer than 1000 ports below the kernel's range, for example when it starts at 10500,
    // random picks would collide too often, so the kernel chooses. A line that is no number gives
    // 0 and ends up here too.
    if (kernelFirst < kLowest + 1000) {
        QTcpServer probe;
        return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
    }
    for (int attempt = 0; attempt < 500; ++attempt) {
        // bounded() leaves out its upper limit: with a range starting at 32768 it yields 0 to
        // 22767, so the port lies between 10000 and 32767, just below the range.
        const auto port = static_cast<quint16>(kLowest + QRandomGenerator::global()->bounded(kernelFirst - kLowest));
        if (port == taken)
            continue;
        // Listening proves that the port is free. Both probes close at the end of the attempt,
        // which releases the port for dovecot.
        QTcpServer probe;
        QTcpServer probe6;
        if (probe.listen(QHostAddress::LocalHost, port) && (!ipv6 || probe6.listen(QHostAddress::LocalHostIPv6, port)))
            return port;
    }
    // 0 means that no port was found; start() checks for it.
    return 0;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Who the mail processes run as: the test's own user, or "nobody" for root.
struct MailUser {
    uid_t uid;
    gid_t gid;
    QByteArray name;
};

MailUser mailUser()
{
    // Without root no process can change its user, so the test's own ids are used. The name stays
    // empty when the user has no passwd entry.
    if (geteuid() != 0) {
        const passwd* entry = getpwuid(geteuid());
        return {geteuid(), getegid(), entry ? QByteArray(entry->pw_name) : QByteArray()};
    }
    // 65534 is the customary id of nobody on Linux, used when the system has no such entry.
    const passwd* nobody = getpwnam("nobody");
    return nobody ? MailUser{nobody->pw_uid, nobody->pw_gid, "nobody"} : MailUser{65534, 65534, "nobody"};
}

bool giveTo(const QString& path, const MailUser& user)
{
    // Changing the owner takes root; for another user the files already belong to the right one,
    // so there is nothing to do.
    return geteuid() != 0 || chown(QFile::encodeName(path).constData(), user.uid, user.gid) == 0;
}

} // namespace

// An empty mailMaker is replaced here, so makeMailboxes can call m_mailMaker without a check;
// calling an empty std::function would throw.
DovecotServer::DovecotServer(QList<Mailbox> mailboxes, MailMaker mailMaker)
    : m_mailboxes(std::move(mailboxes))
    , m_mailMaker(mailMaker ? std::move(mailMaker) : MailMaker(&DovecotServer::defaultMail))
{
}

// The terminate signal lets dovecot's master process end its own children, so kill comes only
// after 10 s. This happens in the body, before m_folder is destroyed and takes the files the
// server uses with it.
DovecotServer::~DovecotServer()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(10'000)) {
            m_process.kill();
            m_process.waitForFinished(5'000);
        }
    }
}

bool DovecotServer::available()
{
    return QFile::exists(QString::fromLatin1(kDovecot)) && !QStandardPaths::findExecutable("openssl").isEmpty();
}

// The last two lines test dot-stuffing: POP3 puts one more dot before a line that starts with one,
// so "." travels as ".." and "..two dots" as "...two dots". A client that does not undo this, or
// stops at the first dot, returns a different body.
QByteArray DovecotServer::defaultMail(const QString& user, int n)
{
    const QByteArray number = QByteArray::number(n);
    return "Return-Path: <sender" + number + "@example.org>\n"
           "From: Sender " + number + " <sender" + number + "@example.org>\n"
           "To: " + user.toUtf8() + "@example.org\n"
           "Subject: Mail " + number + "\n"
           "Date: Mon, 14 Dec 2026 12:00:00 +0000\n"
           "Message-ID: <" + number + "@example.org>\n"
           "\n"
           "Body of mail " + number + ".\n"
           ".\n"
           "..two dots\n";
}

QString DovecotServer::path(const QString& name) const
{
    // The folder is made in start(), so neither this nor the methods that use it, such as log()
    // and trustCa(), may be called before that.
    return m_folder->filePath(name);
}

QString DovecotServer::caCertificatePath() const
{
    return path(QStringLiteral("ca.pem"));
}

// Changes the default TLS configuration of the whole process, which sockets made afterwards pick
// up. Taking the certificate out before adding it keeps the list free of duplicates when tests
// call this repeatedly, and makes the call with false a plain removal.
void DovecotServer::trustCa(bool trusted) const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> authorities = configuration.caCertificates();
    const QList<QSslCertificate> ours = QSslCertificate::fromPath(caCertificatePath());
    for (const QSslCertificate& certificate : ours) {
        authorities.removeAll(certificate);
        if (trusted)
            authorities.append(certificate);
    }
    configuration.setCaCertificates(authorities);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

// Empty when the log cannot be opened, for example because dovecot ended before it wrote one.
QString DovecotServer::log() const
{
    QFile file(path(QStringLiteral("dovecot.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Runs one program to its end inside the test folder, which is why the openssl calls can use bare
// file names. A failed start, more than 60 s, a crash and an exit code other than 0 count alike as
// failure; m_error then holds the command line and the merged output.
bool DovecotServer::run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(m_folder->path());
    process.start(program, arguments);
    if (!process.waitForFinished(60'000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_error = program + ' ' + arguments.join(' ') + ": " + QString::fromUtf8(process.readAll());
        return false;
    }
    return true;
}

// Three openssl calls build on one another: a self-signed CA, then the server's key and signing
// request, then the certificate the CA signs from that request. The chain of && stops at the first
// failure, with the reason left by run(). The keys have no passphrase (-nodes), since nobody is
// there to type one, and the certificates last two days.
bool DovecotServer::makeCertificates()
{
    const QString openssl = QStringLiteral("openssl");
    const QStringList ecKey{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    // The extensions come from a file because openssl x509 -req does not copy them from the
    // request by default. "IP:::1" is the prefix "IP:" followed by the address ::1.
    if (!writeFile(path(QStringLiteral("server.ext")),
                   "subjectAltName=DNS:localhost,IP:::1\n"
                   "basicConstraints=CA:FALSE\n"
                   "keyUsage=digitalSignature,keyEncipherment\n"
                   "extendedKeyUsage=serverAuth\n"))
        return false;
    return run(openssl, QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ecKey
                            + QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                                          QStringLiteral("ca.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                                          QStringLiteral("-subj"), QStringLiteral("/CN=Mail test CA"),
                                          QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                                          QStringLiteral("-addext"),
                                          QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")})
           && run(openssl, QStringList{QStringLiteral("req")} + ecKey
                               + QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"),
                                             QStringLiteral("-out"), QStringLiteral("server.csr"),
                                             QStringLiteral("-subj"), QStringLiteral("/CN=localhost")})
           && run(openssl, {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                            QStringLiteral("server.csr"), QStringLiteral("-CA"), QStringLiteral("ca.pem"),
                            QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
                            QStringLiteral("-out"), QStringLiteral("server.pem"), QStringLiteral("-days"),
                            QStringLiteral("2"), QStringLiteral("-extfile"), QStringLiteral("server.ext")});
}

// Makes a home with a maildir for each mailbox, fills it with mails from m_mailMaker and collects
// the users into one passwd file. Whatever the mail processes must write to is given to the user
// they run as.
bool DovecotServer::makeMailboxes()
{
    const MailUser owner = mailUser();
    QByteArray passwd;
    for (const Mailbox& mailbox : m_mailboxes) {
        const QString home = path(QStringLiteral("home/") + mailbox.user);
        // mkpath would make the parents by itself, but as root they would stay root's. Going level
        // by level, with "" for the home itself, hands over each folder.
        for (const char* sub : {"", "/Maildir", "/Maildir/new", "/Maildir/cur", "/Maildir/tmp"}) {
            if (!QDir().mkpath(home + QLatin1StringView(sub)) || !giveTo(home + QLatin1StringView(sub), owner)) {
                m_error = QStringLiteral("cannot make ") + home + QLatin1StringView(sub);
                return false;
            }
        }
        // Dovecot numbers new mails by the time at the start of their names.
        for (int n = 1; n <= mailbox.mails; ++n) {
            // Mail 3 becomes 1000000003.M3P1.test:2,S, so mail 1 has the earliest time and is the
            // oldest. The flag S after ":2," marks a mail as seen, and such mails belong in cur,
            // not new.
            const QString file = QStringLiteral("%1/Maildir/cur/%2.M%3P1.test:2,S")
                                     .arg(home)
                                     .arg(1'000'000'000 + n)
                                     .arg(n);
            if (!writeFile(file, m_mailMaker(mailbox.user, n)) || !giveTo(file, owner)) {
                m_error = QStringLiteral("cannot write ") + file;
                return false;
            }
        }
        // The fields are user, password, uid, gid, an empty comment, home and an empty shell, as
        // in ann:{PLAIN}pw:1000:1000::/folder/home/ann::. A colon in a user name or password would
        // shift them, so test mailboxes must do without.
        passwd += mailbox.user.toUtf8() + ":{PLAIN}" + mailbox.password.toUtf8() + ':' + QByteArray::number(owner.uid)
                  + ':' + QByteArray::number(owner.gid) + "::" + QFile::encodeName(home) + "::\n";
    }
    return writeFile(path(QStringLiteral("passwd")), passwd);
}

bool DovecotServer::writeConfiguration()
{
    const MailUser owner = mailUser();
    const QByteArray folder = QFile::encodeName(m_folder->path());
    const bool root = geteuid() == 0;
    // Root can use the separate accounts that a dovecot installation brings along. Another user
    // cannot switch accounts, so dovecot's internal roles then all fall to that user.
    const QByteArray loginUser = root ? QByteArray("dovenull") : owner.name;
    const QByteArray internalUser = root ? QByteArray("dovecot") : owner.name;
    const group* ownGroup = getgrgid(getegid());
    // Falls back to the name "dovecot" also when the test's own group has no entry.
    const QByteArray internalGroup = root || !ownGroup ? QByteArray("dovecot") : QByteArray(ownGroup->gr_name);
    const QByteArray listen = m_ipv6 ? "127.0.0.1, ::1" : "127.0.0.1";
    // A "<" before a path makes dovecot read the value from that file. Passwords are accepted
    // without TLS, since tests also log in on the plain port. The empty chroot lines are needed
    // because changing the root folder takes root. The passwd file serves both passdb and userdb,
    // and its home field is what "~" in mail_location stands for. first_valid_uid is lowered so
    // that a user with a small id may receive mail.
    const QByteArray configuration =
        "protocols = pop3\n"
        "listen = " + listen + "\n"
        "base_dir = " + folder + "/run\n"
        "state_dir = " + folder + "/state\n"
        "log_path = " + folder + "/dovecot.log\n"
        "default_login_user = " + loginUser + "\n"
        "default_internal_user = " + internalUser + "\n"
        "default_internal_group = " + internalGroup + "\n"
        "first_valid_uid = 1\n"
        "ssl = yes\n"
        "ssl_cert = <" + folder + "/server.pem\n"
        "ssl_key = <" + folder + "/server.key\n"
        "disable_plaintext_auth = no\n"
        "auth_mechanisms = plain\n"
        "auth_failure_delay = 0\n"
        "pop3_lock_session = yes\n"
        "mail_max_lock_timeout = 1s\n"
        "mail_location = maildir:~/Maildir\n"
        "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " + folder + "/passwd\n}\n"
        "userdb {\n  driver = passwd-file\n  args = username_format=%u " + folder + "/passwd\n}\n"
        "service pop3-login {\n"
        "  chroot =\n"
        "  inet_listener pop3 {\n    port = " + QByteArray::number(m_plainPort) + "\n  }\n"
        "  inet_listener pop3s {\n    port = " + QByteArray::number(m_tlsPort) + "\n    ssl = yes\n  }\n"
        "}\n"
        // No auth penalty: a failed login (a test of a wrong password) would
        // hold back every later login from this address by seconds. The wait
        // for a POP3 session lock (10 s) is fixed in dovecot.
        "service anvil {\n  chroot =\n  unix_listener anvil-auth-penalty {\n    mode = 0\n  }\n}\n"
        "service stats {\n  unix_listener stats-reader {\n    user =\n  }\n  unix_listener stats-writer {\n    user =\n  }\n}\n";
    return writeFile(path(QStringLiteral("dovecot.conf")), configuration);
}

// Tries both ports until they accept a connection, for about 30 s. A started process is not
// enough, because dovecot binds its ports some time later and a test that connects at once would
// be refused.
bool DovecotServer::waitUntilListening()
{
    const QDeadlineTimer deadline(30'000);
    while (!deadline.hasExpired()) {
        if (m_process.state() == QProcess::NotRunning) {
            // Both sources are needed: errors in the configuration come out on the process's own
            // output, later ones go to the log file.
            m_error = QStringLiteral("dovecot ended: ") + QString::fromUtf8(m_process.readAll()) + log();
            return false;
        }
        // Counted anew in each round: if just the plain port answers, open is 1 and both are tried
        // again.
        int open = 0;
        for (const quint16 port : {m_plainPort, m_tlsPort}) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            open += probe.waitForConnected(1'000) ? 1 : 0;
        }
        if (open == 2)
            return true;
        // Serves as the pause between rounds, and returns early when dovecot ends, which the check
        // at the top of the loop then reports.
        m_process.waitForFinished(100);
    }
    m_error = QStringLiteral("dovecot does not listen: ") + log();
    return false;
}

bool DovecotServer::start()
{
    if (!available()) {
        m_error = QStringLiteral("dovecot or openssl is not installed");
        return false;
    }
    // Not below the test's home: the mail processes of another user must reach it.
    m_folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/pop3-dovecot-XXXXXX"));
    // QTemporaryDir lets just the owner in. The added execute bits give mode 0711: other users can
    // pass through to the mailboxes but cannot list the folder.
    if (!m_folder->isValid()
        || !QFile::setPermissions(m_folder->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                        | QFileDevice::ExeOwner | QFileDevice::ExeGroup
                                                        | QFileDevice::ExeOther)) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    // Being able to listen on ::1 shows that the machine has IPv6. This must be known before the
    // ports are chosen, as they then have to be free on both addresses.
    QTcpServer ipv6Probe;
    m_ipv6 = ipv6Probe.listen(QHostAddress::LocalHostIPv6, 0);
    ipv6Probe.close();
    m_plainPort = freePort(m_ipv6, 0);
    // The probe on the first port is closed by now, so the port would look free again; passing it
    // as taken keeps the two apart.
    m_tlsPort = freePort(m_ipv6, m_plainPort);
    if (m_plainPort == 0 || m_tlsPort == 0) {
        m_error = QStringLiteral("no free port on loopback");
        return false;
    }
    // Comes after the choice of ports, since the configuration contains them and the listen
    // addresses.
    if (!makeCertificates() || !makeMailboxes() || !writeConfiguration())
        return false;
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // -F keeps dovecot in the foreground. Otherwise it would detach, and m_process could neither
    // notice its end nor stop it.
    m_process.start(QString::fromLatin1(kDovecot), {QStringLiteral("-F"), QStringLiteral("-c"), path(QStringLiteral("dovecot.conf"))});
    if (!m_process.waitForStarted(10'000)) {
        m_error = QStringLiteral("dovecot does not start: ") + m_process.errorString();
        return false;
    }
    return waitUntilListening();
}
