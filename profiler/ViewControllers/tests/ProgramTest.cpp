// The real program, HalvexZentrik, as a user's session runs it: under the
// test's private X server, on a private session bus, with the test's
// temporary home and the simulated keyboard plug-in, which the test drives
// over its control socket.

#include "AppControllerFixture.h"

#include "Model/Interface/NotificationIds.h"
#include "ProfileMgr/CProfileMgr.h"
#include "Utilities/ProfilerIdentity.h"

#include "platform/FileTrust.h"
#include "platform/Places.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>

#include <csignal>
#include <cstdlib>

#include <xcb/xcb.h>

using testsupport::XEventRecorder;
using Kind = XEventRecorder::Kind;
using namespace std::chrono_literals;

namespace {

class Program : public AppControllerTest
{
protected:
    void SetUp() override
    {
        AppControllerTest::SetUp();
        // A session bus of the test's own.
        m_bus.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
        ASSERT_TRUE(m_bus.waitForStarted());
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return m_bus.canReadLine(); }));
        m_busAddress = QString::fromUtf8(m_bus.readLine()).trimmed();
        m_controlBase = platform::Places::temporaryItemsFolder() + QStringLiteral("/plug-in-control");
        m_xcb = xcb_connect(m_server->displayName().constData(), nullptr);
        ASSERT_EQ(xcb_connection_has_error(m_xcb), 0);
    }

    void TearDown() override
    {
        for (QProcess* program : {&m_first, &m_second})
            if (program->state() != QProcess::NotRunning) {
                program->kill();
                program->waitForFinished();
            }
        m_control.reset();
        m_bus.kill();
        m_bus.waitForFinished();
        if (m_xcb)
            xcb_disconnect(m_xcb);
        AppControllerTest::TearDown();
    }

    // The desktop profile on disk: P1 types A, P2 holds A down for a minute.
    void WriteProfile()
    {
        Start(false);
        IQVD_Profile* desktop = Active();
        ASSERT_NE(desktop, nullptr);
        Assign(desktop, KeyMacro(kA), 1);
        Assign(desktop, KeyMacro(kA, 60'000), 2);
        m_controller->SendNotification(NOTIFY_PROFILE_CHANGED, desktop);
        Stop();
    }

    void Launch(QProcess& program, bool inTheBackground = false)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // As Vistrel starts the program for its profile selector.
        if (inTheBackground)
            environment.insert(platform::kStartedInBackgroundVariable, QStringLiteral("1"));
        else
            environment.remove(platform::kStartedInBackgroundVariable);
        environment.insert("DBUS_SESSION_BUS_ADDRESS", m_busAddress);
        environment.insert("SUITE_PLUGIN_DIR", QString::fromStdString(m_plugIns.Path()));
        environment.insert("EDM_TEST_CONTROL_SOCKET", m_controlBase);
        environment.remove("QT_QPA_PLATFORM");
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::SeparateChannels);
        program.start(QStringLiteral(SUITE_PROFILER_PROGRAM), {});
        ASSERT_TRUE(program.waitForStarted());
    }

    // One command line to the keyboard plug-in inside the program.
    QString Control(const QString& command)
    {
        if (!m_control) {
            m_control = std::make_unique<QLocalSocket>();
            const QString path = m_controlBase + QStringLiteral(".40");
            EXPECT_TRUE(testsupport::runMainLoopUntil([&] {
                m_control->connectToServer(path);
                return m_control->waitForConnected(100);
            }, 30'000));
        }
        m_control->write((command + "\n").toUtf8());
        m_control->flush();
        if (!testsupport::runMainLoopUntil([&] { return m_control->canReadLine() || m_control->waitForReadyRead(50); },
                                           30'000))
            return QString();
        return QString::fromUtf8(m_control->readLine()).trimmed();
    }

    bool Exits(QProcess& program)
    {
        return testsupport::runMainLoopUntil([&] { return program.state() == QProcess::NotRunning; }, 30'000);
    }

    // The window that has the keyboard focus of the test's X server.
    xcb_window_t Focused()
    {
        xcb_get_input_focus_reply_t* reply =
            xcb_get_input_focus_reply(m_xcb, xcb_get_input_focus(m_xcb), nullptr);
        const xcb_window_t focus = reply ? reply->focus : xcb_window_t{XCB_WINDOW_NONE};
        std::free(reply);
        return focus;
    }

    // Waits for another window to take the focus (the profiler's main window
    // as it shows), then gives it back to the test's window, as a user
    // clicks the window they work in.
    bool RegainFocus(xcb_window_t window)
    {
        if (!testsupport::runMainLoopUntil([&] { return Focused() != window; }, 30'000))
            return false;
        xcb_set_input_focus(m_xcb, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
        xcb_flush(m_xcb);
        return testsupport::runMainLoopUntil([&] { return Focused() == window; }, 30'000);
    }

    static QByteArray Digest(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256)
                                              : QByteArray();
    }

    QProcess m_bus;
    xcb_connection_t* m_xcb = nullptr;
    QString m_busAddress;
    QString m_controlBase;
    std::unique_ptr<QLocalSocket> m_control;
    QProcess m_first;
    QProcess m_second;
    QByteArray m_firstOutput;
};

} // namespace

TEST_F(Program, P1TypesItsMacroAndSigtermEndsCleanly)
{
    WriteProfile();
    const QString profileFile = platform::Places::applicationSupportFolder() + QStringLiteral("/Profiles/") +
                                QString::fromLatin1(CProfileMgr::kDesktopProfileGUID) + QStringLiteral(".qvp");
    const QByteArray before = Digest(profileFile);
    ASSERT_FALSE(before.isEmpty());
    const xcb_window_t testWindow = Focused();
    Launch(m_first);

    // A keyboard that keeps no profiles in its flash, so no flash read holds
    // its keys back.
    const QString device = Control(QStringLiteral("attach %1 %2").arg(kVendorID).arg(kProductIDHeron));
    ASSERT_NE(device.toUInt(), 0u) << device.toStdString();
    // The main window comes to the front as the program starts; the user
    // then brings the test's window forward.
    ASSERT_TRUE(RegainFocus(testWindow));
    // The program has taken the device once it asked for its buttons.
    ASSERT_TRUE(testsupport::runMainLoopUntil(
        [&] { return Control(QStringLiteral("state %1").arg(device)).endsWith("registered 1"); }, 30'000));
    ASSERT_EQ(Control(QStringLiteral("button %1 2 0 1").arg(device)), "0");
    ASSERT_EQ(Control(QStringLiteral("button %1 2 0 0").arg(device)), "0");
    ASSERT_TRUE(m_window->waitForCount(2, {Kind::KeyDown, Kind::KeyUp}, 30s)) << KeyTranscript().join(", ").toStdString();
    EXPECT_EQ(m_window->typedText(), QStringLiteral("a"));

    // P2 holds A down; SIGTERM ends the program, which lets it go first.
    m_window->clear();
    ASSERT_EQ(Control(QStringLiteral("button %1 2 1 1").arg(device)), "0");
    ASSERT_TRUE(m_window->waitForCount(1, {Kind::KeyDown}, 30s));
    ::kill(static_cast<pid_t>(m_first.processId()), SIGTERM);
    ASSERT_TRUE(Exits(m_first));
    EXPECT_EQ(m_first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_first.exitCode(), 0) << m_first.readAllStandardError().toStdString();
    EXPECT_TRUE(m_window->waitForCount(1, {Kind::KeyUp}, 30s)) << "a key was left held";
    EXPECT_EQ(KeyTranscript(), (QStringList{"press 38", "release 38"}));
    EXPECT_EQ(Digest(profileFile), before) << "the profile file changed";
}

TEST_F(Program, ASecondStartEndsAtOnceAndBringsTheFirstForward)
{
    Launch(m_first);
    // The first copy is up once its plug-in answers.
    ASSERT_FALSE(Control(QStringLiteral("counters")).isEmpty());
    // Started in the background, the second copy ends and leaves the first
    // where it is; started by the user, it brings the first forward. The
    // first copy hears a second's call before that second copy ends.
    for (const bool inTheBackground : {true, false}) {
        SCOPED_TRACE(inTheBackground ? "in the background" : "by the user");
        Launch(m_second, inTheBackground);
        ASSERT_TRUE(Exits(m_second));
        EXPECT_EQ(m_second.exitCode(), 0);
    }
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] {
        m_firstOutput += m_first.readAllStandardError();
        return m_firstOutput.contains("another copy was started");
    }, 30'000)) << m_firstOutput.toStdString();
    EXPECT_EQ(m_first.state(), QProcess::Running);
    ::kill(static_cast<pid_t>(m_first.processId()), SIGINT);
    ASSERT_TRUE(Exits(m_first));
    EXPECT_EQ(m_first.exitCode(), 0);
    m_firstOutput += m_first.readAllStandardError();
    EXPECT_EQ(m_firstOutput.count("another copy was started"), 1) << m_firstOutput.toStdString();
}
