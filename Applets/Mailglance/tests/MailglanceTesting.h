#pragma once

// Mailglance in-process for tests: the fake LCDs, a hand-moved clock, its
// settings in a fresh folder of the test's home with the password in
// memory, and a scripted POP3 mailbox on loopback that the real connection
// manager fetches from.
#include "LCDPOP3AppController.h"
#include "LCDPOP3Screens.h"
#include "LCDPOP3SettingsWindow.h"
#include "LCDPOP3StateMachine.h"
#include "ScriptedMailbox.h"

#include "FakeLcd.h"

#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <vector>

namespace mailglancetest {

inline const QString kBundle = QStringLiteral("com.quorvant.Mailglance");
inline const QString kHost = QStringLiteral("127.0.0.1");
inline const QString kUser = QStringLiteral("ann");
inline const QString kPassword = QStringLiteral("secret");

// Mails "uid-1" … with subjects "Mail 1" ….
QList<ScriptedMailbox::Mail> numberedMails(int count);

// Points the settings at a fresh folder and sets Mailglance's own texts
// while it lives.
class FreshSettings {
public:
    FreshSettings();
    ~FreshSettings();
    FreshSettings(const FreshSettings&) = delete;
    FreshSettings& operator=(const FreshSettings&) = delete;
    bool ready() const { return m_ready; }

private:
    QTemporaryDir m_folder;
    QByteArray m_previous;
    bool m_ready = false;
};

class FreshMailglance : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_settings.ready()); }

private:
    FreshSettings m_settings;
};

struct MailglanceApp {
    struct Setup {
        int mails = 3;
        // Server, port, user and password stored before the start.
        bool complete = true;
        QString interval = QStringLiteral("5");
        // The keyring refuses every password, as a locked one the user would
        // not open does.
        bool keyringRefuses = false;
        // The keyring asks the user to create a keyring for a new password;
        // `keyringPrompt` answers for the user (true: one is made).
        bool keyringAsksToCreate = false;
    };
    // Runs when the stand-in keyring asks; true keeps the password.
    std::function<bool()> keyringPrompt = [] { return true; };

    MailglanceApp() : MailglanceApp(Setup()) {}
    explicit MailglanceApp(const Setup& setup);
    ~MailglanceApp();

    // Starts the applet and, with complete settings, waits for the first
    // fetch to end.
    void start();
    // Runs the main loop until no fetch is under way.
    bool settle();
    // A soft button pressed and let go, on the LCD its mask belongs to.
    void press(uint32_t mask);
    // The records as given, then nothing pressed; waits until handled.
    void pressSequence(const std::vector<uint32_t>& masks);
    int32_t device(int32_t type) const { return lcd.device(lcd.connection(0).handle, type); }

    LCDPOP3StateMachine& machine() const { return *controller->stateMachine(); }
    LCDPOP3BaseScreen* current() const { return machine().currentState(); }
    int page() const { return current() ? current()->pageNumber() : 0; }
    MessageManager& mails() const { return controller->connectionManager().messageManager(); }
    LCDPOP3SettingsWindow& window() const { return *controller->window(); }
    // USER commands the server saw: one per login.
    int logins() const;

    ScriptedMailbox mailbox;
    std::unique_ptr<ScriptedPop3Server> server;
    FakeLcd lcd;
    applet::ManualAppletClock clock;
    platform::UserDefaults defaults{kBundle};
    std::unique_ptr<MailPasswordStore> passwords;
    CPop3Connection client;
    std::unique_ptr<LCDPOP3AppController> controller;
};

// The text of a text or ticker widget, its visibility and its x.
QString textOf(EzWidgetHandle handle);
bool shown(EzWidgetHandle handle);
int xOf(EzWidgetHandle handle);

} // namespace mailglancetest
