// Mailglance as a user meets it: the real Vistrel with emulated LCDs in
// Facsimor's windows on the test's X server starts it from its applets'
// folder; its mailbox is a real dovecot on loopback, its password in a
// gnome-keyring of the test's own, and the emulated buttons are clicked.
#include "DovecotServer.h"
#include "EmulatingVistrel.h"
#include "MainLoop.h"
#include "PrivateKeyring.h"

#include "Mailglance/Settings/LCDPOP3DefaultsController.h"
#include "Mailglance/Settings/SecretServicePasswordStore.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QImage>

namespace {

const QString kIdentifier = QStringLiteral("com.quorvant.Mailglance");
const QString kHost = QStringLiteral("127.0.0.1");
const QString kUser = QStringLiteral("ann");
const QString kPassword = QStringLiteral("ann-secret");

// The mails another client counts on the server; -1 while it cannot log in
// (the applet may hold the mailbox for a moment).
int countOnServer(quint16 port)
{
    CPop3Connection client;
    client.SetSecurity(Pop3Security::None);
    client.SetTimeout(30'000);
    int count = -1;
    qint64 size = 0;
    if (!client.ConnectToServer(kHost, port) || !client.Authenticate(kUser, kPassword) || !client.Statistics(count, size))
        return -1;
    client.Disconnect();
    return count;
}

TEST(MailglanceEndToEnd, StartedByVistrelReadsAndDeletesAMailFromTheEmulatedButtons)
{
    if (!DovecotServer::available())
        GTEST_SKIP() << "dovecot or openssl is not installed";
    testsupport::EmulatingVistrel vistrel;
    if (!vistrel.screen.Usable())
        GTEST_SKIP() << "needs Xvfb";
    // The session bus of the test, with the keyring on it.
    PrivateKeyring keyring(PrivateKeyring::With::kKeyring);
    ASSERT_TRUE(keyring.failure().isEmpty()) << qPrintable(keyring.failure());
    DovecotServer dovecot({{kUser, kPassword, 3}});
    ASSERT_TRUE(dovecot.start()) << qPrintable(dovecot.error());
    // Dovecot indexes the mailbox at its first login, which on a busy
    // machine can outlast the applet's idle time-out: that login is the test's.
    ASSERT_EQ(countOnServer(dovecot.plainPort()), 3) << qPrintable(dovecot.log());
    ASSERT_NO_FATAL_FAILURE(vistrel.MakeHome(testsupport::SessionBus::kTestsOwn));
    ASSERT_NO_FATAL_FAILURE(vistrel.AddApplet(QStringLiteral("Mailglance")));
    // The settings as the settings window stores them: the account in the
    // plist, the password in the keyring.
    ASSERT_NO_FATAL_FAILURE(vistrel.InConfigHome([&] {
        platform::UserDefaults defaults(kIdentifier);
        SecretServicePasswordStore passwords(kIdentifier);
        LCDPOP3DefaultsController settings(defaults, passwords);
        settings.setDefaultPOP3Server(kHost);
        settings.setDefaultPort(QString::number(dovecot.plainPort()));
        settings.setDefaultUserName(kUser);
        settings.setPOP3Security(Pop3Security::None);
        settings.setDefaultPassword(kPassword);
        EXPECT_FALSE(settings.passwordKeptUntilQuit()) << "the keyring keeps it";
        ASSERT_TRUE(defaults.synchronize());
    }));

    ASSERT_NO_FATAL_FAILURE(vistrel.Start());
    const facsimor::EmulatorLayout& colour = facsimor::ColorLayout();
    facsimortest::EmulatorScreen& screen = vistrel.screen;

    // Where the highlight stands tells the screen: its bright left edge at
    // x along the colour LCD's icon row.
    const QRect lcd = vistrel.Lcd(colour);
    const auto highlightAt = [&](int x) {
        return testsupport::runMainLoopUntil(
            [&] {
                const QColor edge = screen.Grab(QRect(lcd.left() + x, lcd.top() + 212, 1, 1)).pixelColor(0, 0);
                return edge.green() > 200 && edge.blue() > 180 && edge.red() > 100;
            },
            60'000);
    };
    const auto click = [&](int tag) { vistrel.Click(colour, tag); };
    constexpr int kLeft = 1, kRight = 2, kOk = 3;

    // The server information: the highlight on sync.
    ASSERT_TRUE(highlightAt(140)) << "page 7 after the first fetch";
    click(kRight);
    ASSERT_TRUE(highlightAt(230));
    click(kOk); // the mails: the first of three
    ASSERT_TRUE(highlightAt(20));
    // The mail's number, "1/3" and later "1/2".
    const QRect number(lcd.left(), lcd.top() + 175, 320, 20);
    const QImage firstOfThree = screen.Grab(number);
    click(kRight);
    ASSERT_TRUE(highlightAt(95));
    click(kOk); // delete? It opens on "no".
    ASSERT_TRUE(highlightAt(179));
    click(kLeft);
    ASSERT_TRUE(highlightAt(89));
    click(kOk); // yes: back to the mails, two left
    ASSERT_TRUE(highlightAt(95));
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return screen.Grab(number) != firstOfThree; }, 30'000));
    // 8 seconds later the server information, the highlight on next.
    ASSERT_TRUE(highlightAt(230));
    click(kLeft);
    ASSERT_TRUE(highlightAt(140));
    click(kOk); // sync: the deletion reaches the server
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return countOnServer(dovecot.plainPort()) == 2; }, 60'000));

    vistrel.Stop();
}

} // namespace
