// The settings window's connection test against a real dovecot.
#include "DovecotServer.h"
#include "MailglanceTesting.h"
#include "MainLoop.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

using namespace mailglancetest;

// Each text the label showed when it was painted.
class PaintedTexts final : public QObject {
public:
    explicit PaintedTexts(QLabel* label) : m_label(label) { label->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_label && event->type() == QEvent::Paint
            && (texts.isEmpty() || texts.last() != m_label->text()))
            texts << m_label->text();
        return false;
    }
    QStringList texts;

private:
    QLabel* m_label;
};

class MailglanceDovecot : public DovecotTestSuite {
protected:
    static void SetUpTestSuite() { startServer({{QStringLiteral("dan"), QStringLiteral("dan-secret"), 1}}, {}); }

    FreshSettings m_settings;
};

TEST_F(MailglanceDovecot, ConnectionTestShowsItsStagesAndResultAndStoresNothing)
{
    ASSERT_TRUE(m_settings.ready());
    MailglanceApp app({.mails = 0, .complete = false});
    app.client.SetTimeout(30'000);
    app.start();
    app.controller->showConfigurationWindow();
    LCDPOP3SettingsWindow& window = app.window();
    window.portField()->setText(QString::number(s_server->plainPort()));
    window.userField()->setText(QStringLiteral("dan"));
    window.securityChoice()->setCurrentIndex(window.securityChoice()->findData(QStringLiteral("None")));
    struct Case {
        const char* password;
        const char* status;
        const char* description;
        Qt::CheckState state;
        const char* button;
    };
    for (const Case& c : {Case{"wrong", "IDS_STATUS_FAILED", "IDS_DESC_FAILED_AUTH", Qt::PartiallyChecked,
                               "IDS_CONNECTION_FAIL"},
                          Case{"dan-secret", "IDS_STATUS_SUCCESS", "", Qt::Checked, "IDS_CONNECTION_OK"}}) {
        SCOPED_TRACE(c.password);
        window.passwordField()->setText(QString::fromLatin1(c.password));
        PaintedTexts painted(window.testStatus());
        window.testConnection();
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return window.testOkButton()->isEnabled(); }, 120'000));
        EXPECT_EQ(window.testStatus()->text(), MailglanceText(c.status));
        EXPECT_EQ(window.testDescription()->text(), MailglanceText(c.description));
        EXPECT_EQ(window.connectionStatus()->checkState(), c.state);
        EXPECT_EQ(window.connectionStatus()->text(), MailglanceText(c.button));
        EXPECT_TRUE(painted.texts.contains(MailglanceText("IDS_STATUS_CONNECTING")));
        EXPECT_TRUE(painted.texts.contains(MailglanceText("IDS_STATUS_AUTHENTICATING")));
        window.onTestConnectionPanelOKButton();
    }
    const LCDPOP3DefaultsController& settings = app.controller->defaultsController();
    EXPECT_FALSE(settings.isPOP3SettingsComplete());
    EXPECT_EQ(settings.defaultUserName(), kUser);
    EXPECT_EQ(settings.defaultPortNumber(), QString::number(app.server->port()));
    EXPECT_EQ(settings.pop3Security(), Pop3Security::None);
}

TEST_F(MailglanceDovecot, IncompleteSettingsOpenNoConnection)
{
    ASSERT_TRUE(m_settings.ready());
    MailglanceApp app({.mails = 0, .complete = false});
    // Dovecot's first login indexes the mailbox, which on a busy machine
    // takes longer than the usual idle time-out.
    app.client.SetTimeout(30'000);
    LCDPOP3DefaultsController& settings = app.controller->defaultsController();
    settings.setDefaultPort(QString::number(s_server->plainPort()));
    settings.setDefaultUserName(QStringLiteral("dan"));
    // Each connection to the POP3 port logs a line of its login process.
    const auto connections = [] { return s_server->log().count(QLatin1String("pop3-login")); };
    // The server's probes of its two ports as it started are logged a moment
    // later; counting starts once they are in and the log is quiet.
    QString seen;
    QElapsedTimer quiet;
    quiet.start();
    ASSERT_TRUE(testsupport::runMainLoopUntil(
        [&] {
            const QString now = s_server->log();
            if (now != seen) {
                seen = now;
                quiet.restart();
            }
            return connections() >= 2 && quiet.elapsed() > 500;
        },
        30'000));
    const qsizetype before = connections();
    app.start();
    EXPECT_EQ(app.page(), 1);
    // Long enough for any timer to have fetched.
    app.clock.advance(10 * 60'000);
    testsupport::runMainLoopUntil([] { return false; }, 500);
    EXPECT_EQ(app.page(), 1);
    EXPECT_EQ(connections(), before) << "dovecot saw a connection";

    // Complete, the same settings reach dovecot, which logs the session.
    settings.setDefaultPassword(QStringLiteral("dan-secret"));
    app.controller->settingsSaved();
    ASSERT_TRUE(app.settle());
    EXPECT_EQ(app.page(), 7);
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return connections() > before; }, 10'000));
}

} // namespace
