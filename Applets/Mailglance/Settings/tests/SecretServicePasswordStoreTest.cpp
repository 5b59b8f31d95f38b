/*
 * Checks the password store, and the settings controller on top of it, against a real session bus.
 * A global test environment starts the private bus before the first test, and kWithKeyring then
 * selects which results the same tests expect: passwords kept exactly, or refused without harm to
 * the running program. The second test also searches the files under the home folder and the
 * logged messages for the password.
 */
#include "Mailglance/Settings/LCDPOP3DefaultsController.h"
#include "Mailglance/Settings/SecretServicePasswordStore.h"

#include "PasswordLeakCheck.h"
#include "PrivateKeyring.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>

#include <memory>

// The same tests run in two programs: one whose private bus has a real
// keyring, and one whose bus has none.
#ifndef MAILGLANCE_TEST_WITH_KEYRING
#error "MAILGLANCE_TEST_WITH_KEYRING must be 0 or 1"
#endif

#if MAILGLANCE_TEST_WITH_KEYRING
// TEST expands the macro before it makes a name of it, so the results of the two programs carry
// different suite names.
#define KEYRING_SUITE SecretServiceWithKeyring
#else
#define KEYRING_SUITE SecretServiceWithoutKeyring
#endif

namespace {

// A constant tested with a plain if, not #if, so both branches are compiled in both programs.
constexpr bool kWithKeyring = MAILGLANCE_TEST_WITH_KEYRING;
const QString kApplication = QStringLiteral("com.quorvant.MailglanceKeyringTest");
// The letters lie outside ASCII and the check mark outside Latin-1 too, so a conversion that
// narrows the text would break the exact comparison.
const QString kPassword = QStringLiteral("pässwörd✓");

// Holds the bus and keyring from before the first test until after the last. A fatal failure in
// SetUp makes googletest skip the tests, so none runs against a bus that did not start.
class KeyringEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        keyring = std::make_unique<PrivateKeyring>(kWithKeyring ? PrivateKeyring::With::kKeyring
                                                                : PrivateKeyring::With::kNoKeyring);
        ASSERT_EQ(keyring->failure(), QString());
    }
    void TearDown() override { keyring.reset(); }

    std::unique_ptr<PrivateKeyring> keyring;
};

// The initializer registers the environment before main runs. Googletest takes ownership of the
// object, hence the bare new.
[[maybe_unused]] auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new KeyringEnvironment);

// Every file under the test's home: settings, caches, the keyring's own.
QByteArray everythingOnDisk()
{
    // Hidden is needed because the iterator otherwise passes over dot files and does not enter dot
    // folders such as .config.
    QByteArray all;
    QDirIterator files(QDir::homePath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext())
        all += fileBytes(files.next());
    return all;
}

TEST(KEYRING_SUITE, KeepsEachAccountsPasswordExactly)
{
    SecretServicePasswordStore store(kApplication);
    // Without a keyring service nothing asks; an unlocked keyring has one.
    EXPECT_FALSE(store.asksToCreateKeyring());
    if (!kWithKeyring) {
        // With nobody to answer, store must report the failure and lookUp must return no value
        // rather than an empty password.
        EXPECT_FALSE(store.store(QStringLiteral("pop.example.org"), QStringLiteral("ann"), kPassword));
        EXPECT_EQ(store.lookUp(QStringLiteral("pop.example.org"), QStringLiteral("ann")), std::nullopt);
        return;
    }
    ASSERT_TRUE(store.store(QStringLiteral("pop.example.org"), QStringLiteral("ann"), kPassword));
    // Each of the next two entries differs from the first in one part, the user or the server, so
    // a lookup that ignored either part would return the wrong password.
    ASSERT_TRUE(store.store(QStringLiteral("pop.example.org"), QStringLiteral("bob"), QStringLiteral("b")));
    ASSERT_TRUE(store.store(QStringLiteral("pop.example.net"), QStringLiteral("ann"), QStringLiteral("n")));
    EXPECT_EQ(store.lookUp(QStringLiteral("pop.example.org"), QStringLiteral("ann")), kPassword);
    EXPECT_EQ(store.lookUp(QStringLiteral("pop.example.org"), QStringLiteral("bob")), QStringLiteral("b"));
    EXPECT_EQ(store.lookUp(QStringLiteral("pop.example.net"), QStringLiteral("ann")), QStringLiteral("n"));
    EXPECT_EQ(store.lookUp(QStringLiteral("pop.example.org"), QStringLiteral("carl")), std::nullopt);
    EXPECT_EQ(SecretServicePasswordStore(QStringLiteral("another.program"))
                  .lookUp(QStringLiteral("pop.example.org"), QStringLiteral("ann")),
              std::nullopt)
        << "the application attribute keeps programs apart";

    // Saving again replaces; removing forgets only that account.
    ASSERT_TRUE(store.store(QStringLiteral("pop.example.org"), QStringLiteral("ann"), QStringLiteral("new")));
    EXPECT_EQ(store.lookUp(QStringLiteral("pop.example.org"), QStringLiteral("ann")), QStringLiteral("new"));
    EXPECT_TRUE(store.remove(QStringLiteral("pop.example.org"), QStringLiteral("ann")));
    EXPECT_TRUE(store.remove(QStringLiteral("pop.example.org"), QStringLiteral("ann"))) << "nothing left is fine";
    EXPECT_EQ(store.lookUp(QStringLiteral("pop.example.org"), QStringLiteral("ann")), std::nullopt);
    EXPECT_EQ(store.lookUp(QStringLiteral("pop.example.org"), QStringLiteral("bob")), QStringLiteral("b"));
}

TEST(KEYRING_SUITE, SettingsKeepThePasswordInTheKeyringOnly)
{
    const LoggedMessages log;
    SecretServicePasswordStore store(kApplication);
    auto defaults = std::make_unique<platform::UserDefaults>(kApplication);
    auto controller = std::make_unique<LCDPOP3DefaultsController>(*defaults, store);
    controller->setDefaultPOP3Server(QStringLiteral("pop.example.org"));
    controller->setDefaultUserName(QStringLiteral("dora"));
    controller->setDefaultPassword(kPassword);
    EXPECT_EQ(controller->defaultPassword(), kPassword);
    // Within the same run the password comes back in both programs; without a keyring the
    // controller has to say that it lasts just until quitting.
    EXPECT_EQ(controller->passwordKeptUntilQuit(), !kWithKeyring);

    // The next run finds it only where a keyring kept it.
    controller.reset();
    // The old controller was built on *defaults, so it is gone before that object is replaced.
    defaults = std::make_unique<platform::UserDefaults>(kApplication);
    controller = std::make_unique<LCDPOP3DefaultsController>(*defaults, store);
    EXPECT_EQ(controller->defaultPassword(), kWithKeyring ? kPassword : QString());
    // Server and user name were set in both programs, so the password alone decides whether the
    // settings are complete.
    EXPECT_EQ(controller->isPOP3SettingsComplete(), kWithKeyring);

    EXPECT_FALSE(holdsPassword(everythingOnDisk(), kPassword)) << "no file under the home holds it in clear";
    EXPECT_FALSE(holdsPassword(log.all().toUtf8(), kPassword));
}

} // namespace
