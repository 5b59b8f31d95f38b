/*
 * Builds a whole applet inside the test process and drives it through button records and the main
 * loop. FreshSettings has to exist before a MailglanceApp, because the settings path and the main
 * string table are process-wide state that it replaces. The app's constructor then wires mailbox,
 * server, password store and controller together, start() wakes the controller, and the press and
 * settle calls run the main loop until the button queue is empty. The free functions at the end
 * read widgets back for the checks.
 */
#include "MailglanceTesting.h"

#include "MainLoop.h"
#include "TestHome.h"

#include "platform/StringTable.h"

#include <QCoreApplication>
#include <QFile>

namespace mailglancetest {

QList<ScriptedMailbox::Mail> numberedMails(int count)
{
    QList<ScriptedMailbox::Mail> mails;
    for (int n = 1; n <= count; ++n)
        mails << ScriptedMailbox::Mail{"uid-" + QByteArray::number(n), "Mail " + QByteArray::number(n)};
    return mails;
}

FreshSettings::FreshSettings() : m_folder(testsupport::homeFolder() + QStringLiteral("/settings-XXXXXX"))
{
    // Kept before the variable is overwritten, so that the destructor can put it back for the next
    // test.
    m_previous = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_folder.path()));
    platform::StringTable table;
    QFile strings(testsupport::sourceFolder() + QStringLiteral("/Applets/Mailglance/resources/Localizable.strings"));
    // The checks short-circuit: an invalid folder leaves the strings file unopened, and an empty
    // result from addText() counts as success. The table is installed even when this is false, so
    // a test has to check ready(), as FreshMailglance::SetUp() does.
    m_ready = m_folder.isValid() && strings.open(QIODevice::ReadOnly) && table.addText(strings.readAll()).isEmpty();
    platform::StringTable::setMainTable(table);
}

FreshSettings::~FreshSettings()
{
    qputenv("XDG_CONFIG_HOME", m_previous);
}

namespace {

class RefusingStore final : public MailPasswordStore {
public:
    std::optional<QString> lookUp(const QString&, const QString&) override { return std::nullopt; }
    bool store(const QString&, const QString&, const QString&) override { return false; }
    bool remove(const QString&, const QString&) override { return true; }
};

// A keyring service without a keyring: keeping a password asks the user to
// create one first, and keeps nothing when the user cancels.
class AskingStore final : public MailPasswordStore {
public:
    // Holds a reference, so a test can assign another keyringPrompt after the app is built and the
    // new one is called.
    explicit AskingStore(std::function<bool()>& prompt) : m_prompt(prompt) {}
    std::optional<QString> lookUp(const QString& server, const QString& user) override
    {
        return m_kept.lookUp(server, user);
    }
    bool store(const QString& server, const QString& user, const QString& password) override
    {
        // The prompt is called only until a keyring exists. A refusal leaves m_created false, so
        // the next store() asks again.
        if (!m_created && !m_prompt())
            return false;
        m_created = true;
        return m_kept.store(server, user, password);
    }
    bool remove(const QString& server, const QString& user) override { return m_kept.remove(server, user); }
    bool asksToCreateKeyring() override { return !m_created; }

private:
    std::function<bool()>& m_prompt;
    InMemoryPasswordStore m_kept;
    bool m_created = false;
};

} // namespace

// Refusal wins when both keyring flags are set. The controller comes last because it takes
// references to the password store and clock and a pointer to the client.
MailglanceApp::MailglanceApp(const Setup& setup)
    : server(std::make_unique<ScriptedPop3Server>(ScriptedPop3Server::Answer{"+OK ready\r\n"}, mailbox.script())),
      clock(QDateTime(QDate(2026, 12, 15), QTime(9, 0)))
{
    if (setup.keyringRefuses)
        passwords = std::make_unique<RefusingStore>();
    else if (setup.keyringAsksToCreate)
        passwords = std::make_unique<AskingStore>(keyringPrompt);
    else
        passwords = std::make_unique<InMemoryPasswordStore>();
    mailbox.setMails(numberedMails(setup.mails));
    client.SetTimeout(10'000);
    controller = std::make_unique<LCDPOP3AppController>(defaults, *passwords, clock,
                                                        LCDPOP3AppController::Options{false, &client});
    LCDPOP3DefaultsController& settings = controller->defaultsController();
    settings.setDefaultPOP3Server(kHost);
    settings.setDefaultPort(QString::number(server->port()));
    settings.setDefaultUserName(kUser);
    settings.setPOP3Security(Pop3Security::None);
    settings.setMessageCheckInterval(setup.interval);
    // Incomplete settings lack just the password; server, port and user are stored either way.
    if (setup.complete)
        settings.setDefaultPassword(kPassword);
}

// Implicit destruction would take the controller first, since it is declared last; the explicit
// resets turn that order round.
MailglanceApp::~MailglanceApp()
{
    // A stalled exchange ends with the server's connections.
    server.reset();
    controller.reset();
}

void MailglanceApp::start()
{
    controller->awakeFromNib();
    if (controller->defaultsController().isPOP3SettingsComplete()) {
        EXPECT_TRUE(settle());
    }
}

bool MailglanceApp::settle()
{
    return testsupport::runMainLoopUntil(
        [&] {
            // An idle connection isn't enough: a button record still in the queue may yet be
            // handled.
            return !controller->connectionManager().isFetching() && machine().ButtonQueue()->IsQueueEmpty();
        },
        30'000);
}

void MailglanceApp::pressSequence(const std::vector<uint32_t>& masks)
{
    // One LCD is chosen for the whole sequence: {0x1, 0x100} sends both records to the colour one.
    int32_t target = device(kFakeLcdMono);
    for (const uint32_t mask : masks) {
        if (mask >= 0x100)
            target = device(kFakeLcdColor);
    }
    for (const uint32_t mask : masks)
        lcd.Press(target, mask);
    // The closing zero lets go of the last button; an empty list sends just this, to the mono LCD.
    lcd.Press(target, 0);
    // Every record is handled once the queue is empty.
    testsupport::runMainLoopUntil([&] { return machine().ButtonQueue()->IsQueueEmpty(); }, 20000);
    // Gives events posted while the records were handled a turn before the test looks at the
    // result.
    QCoreApplication::processEvents();
}

void MailglanceApp::press(uint32_t mask)
{
    pressSequence({mask});
}

int MailglanceApp::logins() const
{
    int count = 0;
    for (const QByteArray& command : server->commands())
        count += command.startsWith("USER ");
    return count;
}

QString textOf(EzWidgetHandle handle)
{
    return LCDPOP3BaseScreen::textOf(handle);
}

bool shown(EzWidgetHandle handle)
{
    return LCDPOP3BaseScreen::isVisible(handle);
}

int xOf(EzWidgetHandle handle)
{
    const CLCDBase* widget = LCDPOP3BaseScreen::control(handle);
    // -1 stands for a handle without a widget.
    return widget ? static_cast<int>(widget->GetOrigin().x()) : -1;
}

} // namespace mailglancetest
