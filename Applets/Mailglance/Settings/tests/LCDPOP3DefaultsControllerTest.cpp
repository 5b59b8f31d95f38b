/*
 * Runs the settings controller against a real settings file of a test-only bundle and a password
 * store that each test can swap. The fixture deletes the file before each test, and reopen() plays
 * a restart of the program: the file and the store stay, while whatever the controller held in
 * memory goes. A test that swaps the store calls reopen() next, because the controller keeps a
 * reference to the one it was built with. Several tests also search the file and the log for the
 * password in various encodings.
 */
#include "Mailglance/Settings/LCDPOP3DefaultsController.h"

#include "PasswordLeakCheck.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QVariantMap>

#include <memory>
#include <vector>

namespace {

using Security = Pop3Security;

// SetUp deletes this bundle's settings file, so the identifier must not be one whose settings
// matter.
const QString kBundle = QStringLiteral("com.quorvant.MailglanceSettingsTest");
// The letters ä and ö need more than ASCII, and the check mark (U+2713) does not fit in one byte,
// so a conversion that drops the high byte changes the text and fails the comparison.
const QString kPassword = QStringLiteral("pässwörd✓");

// A keyring that is not there: nothing is ever kept.
class NoKeyring final : public MailPasswordStore {
public:
    // With every lookup empty and every save refused, a password the controller still returns can
    // only come from its own memory.
    std::optional<QString> lookUp(const QString&, const QString&) override { return std::nullopt; }
    bool store(const QString&, const QString&, const QString&) override { return false; }
    bool remove(const QString&, const QString&) override { return false; }
};

class MailSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The temporary object only supplies the path. The file must go before reopen() builds the
        // defaults that read it.
        QFile::remove(platform::UserDefaults(kBundle).filePath());
        reopen();
    }

    // A new program run: fresh user defaults read from the file; the keyring
    // stays as it was.
    void reopen()
    {
        // The controller refers to the defaults, so it goes before they are replaced. Its
        // in-memory passwords go with it, as they would when the program quits.
        controller.reset();
        defaults = std::make_unique<platform::UserDefaults>(kBundle);
        controller = std::make_unique<LCDPOP3DefaultsController>(*defaults, *store);
    }

    void setAccount(const QString& server, const QString& user)
    {
        controller->setDefaultPOP3Server(server);
        controller->setDefaultUserName(user);
    }

    // Members are destroyed in reverse order, so the controller goes before the defaults and the
    // store it refers to. Keep it declared last.
    std::unique_ptr<MailPasswordStore> store = std::make_unique<InMemoryPasswordStore>();
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<LCDPOP3DefaultsController> controller;
};

// With no file, the getters return the registered defaults. The port is already "110", but server,
// user name and password are empty, so the settings count as incomplete.
TEST_F(MailSettings, FreshUserHasTheDefaultsAndIncompleteSettings)
{
    EXPECT_EQ(controller->defaultPOP3Server(), QString());
    EXPECT_EQ(controller->defaultPortNumber(), QStringLiteral("110"));
    EXPECT_EQ(controller->defaultUserName(), QString());
    EXPECT_EQ(controller->defaultPassword(), QString());
    EXPECT_EQ(controller->messageCheckInterval(), QStringLiteral("10"));
    EXPECT_EQ(controller->mailAppOption(), 0);
    EXPECT_EQ(controller->mailAppPath(), QString());
    EXPECT_EQ(controller->pop3Security(), Security::StartTls);
    EXPECT_FALSE(controller->isPOP3SettingsComplete());
    EXPECT_FALSE(QFile::exists(defaults->filePath())) << "reading the defaults writes nothing";
}

TEST_F(MailSettings, EveryKeyIsSavedAtOnceAndReadByTheNextRun)
{
    // The account comes before the password, because the password is filed under the server and
    // user name stored at that moment.
    setAccount(QStringLiteral("pop.example.org"), QStringLiteral("ann"));
    controller->setDefaultPort(QStringLiteral("995"));
    controller->setMessageCheckInterval(QStringLiteral("3"));
    controller->setMailAppOption(1);
    controller->setMailAppPath(QStringLiteral("/usr/bin/mailer"));
    controller->setPOP3Security(Security::Tls);
    controller->setDefaultPassword(kPassword);
    reopen();

    EXPECT_EQ(controller->defaultPOP3Server(), QStringLiteral("pop.example.org"));
    EXPECT_EQ(controller->defaultPortNumber(), QStringLiteral("995"));
    EXPECT_EQ(controller->defaultUserName(), QStringLiteral("ann"));
    EXPECT_EQ(controller->messageCheckInterval(), QStringLiteral("3"));
    EXPECT_EQ(controller->mailAppOption(), 1);
    EXPECT_EQ(controller->mailAppPath(), QStringLiteral("/usr/bin/mailer"));
    EXPECT_EQ(controller->pop3Security(), Security::Tls);
    EXPECT_EQ(controller->defaultPassword(), kPassword);
    EXPECT_TRUE(controller->isPOP3SettingsComplete());

    // Looks at the raw values behind the getters: a port saved as the number 995 could still read
    // back as the text "995", so only this shows the stored type.
    const QVariantMap stored = defaults->userValues();
    EXPECT_EQ(stored.value(QStringLiteral("POP3Port")), QVariant(QStringLiteral("995"))) << "the port is kept as typed";
    EXPECT_EQ(stored.value(QStringLiteral("POP3Security")), QVariant(QStringLiteral("TLS")));
    EXPECT_FALSE(stored.contains(QStringLiteral("Password")));
}

TEST_F(MailSettings, PasswordLivesOnlyInTheStoreUnderItsAccount)
{
    const LoggedMessages log;
    setAccount(QStringLiteral("pop.example.org"), QStringLiteral("ann"));
    controller->setDefaultPassword(kPassword);

    // Asks the store itself, since the controller could also answer from memory.
    EXPECT_EQ(store->lookUp(QStringLiteral("pop.example.org"), QStringLiteral("ann")), kPassword)
        << "exactly as typed, characters above 255 included";
    EXPECT_FALSE(controller->passwordKeptUntilQuit());
    EXPECT_FALSE(holdsPassword(fileBytes(defaults->filePath()), kPassword));
    EXPECT_FALSE(holdsPassword(log.all().toUtf8(), kPassword));

    // Another account has a password of its own.
    controller->setDefaultUserName(QStringLiteral("bob"));
    // The password is looked up under the current account, so bob has none. Going back to ann
    // finds hers again, which shows that changing the user name deletes nothing.
    EXPECT_EQ(controller->defaultPassword(), QString());
    EXPECT_FALSE(controller->isPOP3SettingsComplete());
    controller->setDefaultUserName(QStringLiteral("ann"));
    EXPECT_EQ(controller->defaultPassword(), kPassword);

    // An empty password removes the stored one.
    controller->setDefaultPassword(QString());
    // Expects no entry at all, which differs from an entry holding an empty password.
    EXPECT_EQ(store->lookUp(QStringLiteral("pop.example.org"), QStringLiteral("ann")), std::nullopt);
    EXPECT_FALSE(controller->isPOP3SettingsComplete());
}

TEST_F(MailSettings, SavingAPasswordRemovesAnOldScrambledOne)
{
    // FF FE marks little-endian UTF-16, then 41 00 is "A" and 42 00 is "B". The value is written
    // before any server or user name is stored, so the next start finds an old password without an
    // account.
    defaults->setValue(QStringLiteral("Password"), QByteArray::fromHex("fffe41004200"));
    defaults->synchronize();
    reopen();
    setAccount(QStringLiteral("pop.example.org"), QStringLiteral("ann"));
    controller->setDefaultPassword(kPassword);
    reopen();
    EXPECT_FALSE(defaults->hasUserValue(QStringLiteral("Password")));
    EXPECT_EQ(controller->defaultPassword(), kPassword);
}

// An older version's settings file holds the password (scrambled into UTF-16
// data after a byte-order mark, or in clear): the first start moves it into
// the keyring, or memory without one, and leaves none on disk.
TEST_F(MailSettings, AnOlderVersionsPasswordLeavesTheSettingsFile)
{
    // Builds the old data format: a byte-order mark, then two bytes for each UTF-16 unit. The
    // check mark U+2713 becomes 13 27 in little-endian order and 27 13 in big-endian.
    const auto utf16 = [](const QString& text, bool little) {
        QByteArray bytes = little ? QByteArray("\xff\xfe") : QByteArray("\xfe\xff");
        for (const QChar c : text) {
            const char low = static_cast<char>(c.unicode() & 0xff), high = static_cast<char>(c.unicode() >> 8);
            bytes.append(little ? low : high).append(little ? high : low);
        }
        return bytes;
    };
    const struct {
        const char* name;
        QVariant stored;
        bool keyring;
    } rows[] = {
        {"UTF-16 data, little-endian, into the keyring", utf16(kPassword, true), true},
        {"UTF-16 data, big-endian, into the keyring", utf16(kPassword, false), true},
        {"clear text, into the keyring", kPassword, true},
        {"UTF-16 data, no keyring", utf16(kPassword, true), false},
        {"clear text, no keyring", kPassword, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one fixture, so each begins by clearing the file and taking a new store,
        // as a separate test would.
        QFile::remove(platform::UserDefaults(kBundle).filePath());
        // The first branch names the base pointer type because unique_ptrs to two different
        // derived classes have no common type for the conditional.
        store = row.keyring ? std::unique_ptr<MailPasswordStore>(std::make_unique<InMemoryPasswordStore>())
                            : std::make_unique<NoKeyring>();
        reopen();
        // The account is stored first, so that the next start knows whose password it moves. The
        // running controller has already done its start-up work and leaves the value added below
        // alone.
        setAccount(QStringLiteral("pop.example.org"), QStringLiteral("ann"));
        defaults->setValue(QStringLiteral("Password"), row.stored);
        ASSERT_TRUE(defaults->synchronize());
        // A clear-text password must be visible in the file now, or its absence later would prove
        // nothing. Data rows are let through, because the mark in front would shift any Base64
        // text away from the forms searched for.
        ASSERT_TRUE(holdsPassword(fileBytes(defaults->filePath()), kPassword) || row.stored.userType() != QMetaType::QString);

        const LoggedMessages log;
        // This is the start that moves the password: the controller's constructor finds the old
        // value in the freshly read file.
        reopen();
        EXPECT_EQ(controller->defaultPassword(), kPassword);
        EXPECT_EQ(controller->passwordKeptUntilQuit(), !row.keyring);
        if (row.keyring) {
            EXPECT_EQ(store->lookUp(QStringLiteral("pop.example.org"), QStringLiteral("ann")), kPassword);
        }
        EXPECT_FALSE(defaults->hasUserValue(QStringLiteral("Password")));
        // Reads the bytes on disk, as the check above sees only the loaded defaults. The key is
        // searched for as well, which also covers the data rows, where the password might not show
        // in a searchable form.
        const QByteArray file = fileBytes(defaults->filePath());
        EXPECT_FALSE(holdsPassword(file, kPassword));
        EXPECT_FALSE(file.contains("<key>Password</key>"));
        EXPECT_TRUE(log.all().contains(QStringLiteral("an older version kept in the settings file")));
        EXPECT_FALSE(holdsPassword(log.all().toUtf8(), kPassword));
        EXPECT_EQ(controller->defaultPOP3Server(), QStringLiteral("pop.example.org")) << "the rest stays";
    }
}

// Calls the static decoder directly, without a file or a store. Both byte orders give "AB", data
// without a mark is read as UTF-8, and a mark with nothing after it gives an empty text. The byte
// C3 opens a two-byte UTF-8 sequence that never ends, so it is rejected, and a number is neither
// data nor text.
TEST(MailSettingsLegacy, OldPasswordValuesAreRead)
{
    EXPECT_EQ(LCDPOP3DefaultsController::legacyPassword(QByteArray::fromHex("fffe41004200")), "AB");
    EXPECT_EQ(LCDPOP3DefaultsController::legacyPassword(QByteArray::fromHex("feff00410042")), "AB");
    EXPECT_EQ(LCDPOP3DefaultsController::legacyPassword(QByteArray("plain")), "plain");
    EXPECT_EQ(LCDPOP3DefaultsController::legacyPassword(QByteArray::fromHex("fffe")), QString());
    EXPECT_EQ(LCDPOP3DefaultsController::legacyPassword(QByteArray::fromHex("c3")), QString()) << "no UTF-8";
    EXPECT_EQ(LCDPOP3DefaultsController::legacyPassword(QVariant(5)), QString());
}

TEST_F(MailSettings, WithoutAKeyringThePasswordIsKeptUntilQuitAndTheUserTold)
{
    store = std::make_unique<NoKeyring>();
    reopen();
    const LoggedMessages log;
    setAccount(QStringLiteral("pop.example.org"), QStringLiteral("ann"));
    controller->setDefaultPassword(kPassword);

    // The store refused the password, so the getter and the completeness check have to fall back
    // on the copy in memory.
    EXPECT_EQ(controller->defaultPassword(), kPassword);
    EXPECT_TRUE(controller->passwordKeptUntilQuit());
    EXPECT_TRUE(controller->isPOP3SettingsComplete());
    EXPECT_TRUE(log.all().contains(QStringLiteral("kept only until Mailglance quits")));
    EXPECT_FALSE(holdsPassword(log.all().toUtf8(), kPassword));
    EXPECT_FALSE(holdsPassword(fileBytes(defaults->filePath()), kPassword));

    // The restart destroys the controller and its memory copy, while server, user name and port
    // remain in the file; the settings are incomplete for want of the password alone.
    reopen();
    EXPECT_EQ(controller->defaultPassword(), QString()) << "the next run has no password";
    EXPECT_FALSE(controller->passwordKeptUntilQuit());
    EXPECT_FALSE(controller->isPOP3SettingsComplete());
}

TEST_F(MailSettings, AKeyringThatReturnsTakesOverFromMemory)
{
    // First the keyring refuses (locked, the user said no), then it accepts.
    class RefusesOnce final : public MailPasswordStore {
    public:
        std::optional<QString> lookUp(const QString& s, const QString& u) override { return kept.lookUp(s, u); }
        bool store(const QString& s, const QString& u, const QString& p) override
        {
            // exchange returns the old flag and clears it: the first save sees true and is
            // refused, the second sees false and reaches the inner store.
            return std::exchange(refuse, false) ? false : kept.store(s, u, p);
        }
        bool remove(const QString& s, const QString& u) override { return kept.remove(s, u); }
        bool refuse = true;
        InMemoryPasswordStore kept;
    };
    store = std::make_unique<RefusesOnce>();
    reopen();
    setAccount(QStringLiteral("pop.example.org"), QStringLiteral("ann"));
    controller->setDefaultPassword(QStringLiteral("first"));
    ASSERT_TRUE(controller->passwordKeptUntilQuit());
    controller->setDefaultPassword(QStringLiteral("second"));
    // The successful save must also end the memory copy; if "first" stayed there, the controller
    // could go on reporting or returning it.
    EXPECT_FALSE(controller->passwordKeptUntilQuit());
    EXPECT_EQ(controller->defaultPassword(), QStringLiteral("second"));
}

TEST_F(MailSettings, CompleteOnlyWithServerPortUserAndPassword)
{
    struct Case {
        const char* server;
        const char* port;
        const char* user;
        const char* password;
        bool complete;
    };
    // The first row is complete and each later row blanks one field, so a false result points at
    // that field.
    const std::vector<Case> cases = {
        {"pop.example.org", "110", "ann", "secret", true},
        {"", "110", "ann", "secret", false},
        {"pop.example.org", "", "ann", "secret", false},
        {"pop.example.org", "110", "", "secret", false},
        {"pop.example.org", "110", "ann", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.server) + "|" + c.port + "|" + c.user + "|" + c.password);
        // Every row sets all four fields, because values carry over from the row before. The last
        // row uses the first row's account again, so its empty password has to remove the "secret"
        // saved there.
        setAccount(QString::fromUtf8(c.server), QString::fromUtf8(c.user));
        controller->setDefaultPort(QString::fromUtf8(c.port));
        controller->setDefaultPassword(QString::fromUtf8(c.password));
        EXPECT_EQ(controller->isPOP3SettingsComplete(), c.complete);
    }
}

// Case does not matter, so "none" reads as None, but the whole word must match: "Nonee" falls back
// to STARTTLS, as do an empty text and the number 2.
TEST_F(MailSettings, SecurityReadsItsThreeNamesAndAnythingElseAsStartTls)
{
    struct Case {
        QVariant stored;
        Security security;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("STARTTLS"), Security::StartTls},
        {QStringLiteral("TLS"), Security::Tls},
        {QStringLiteral("None"), Security::None},
        {QStringLiteral("none"), Security::None},
        {QStringLiteral("Nonee"), Security::StartTls},
        {QStringLiteral("plain"), Security::StartTls},
        {QStringLiteral(""), Security::StartTls},
        {2, Security::StartTls},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        // Writes past the controller's setter, which takes only enum values. No reopen() is
        // needed, so the getter must read the defaults at each call.
        defaults->setValue(QStringLiteral("POP3Security"), c.stored);
        EXPECT_EQ(controller->pop3Security(), c.security);
    }
}

} // namespace
