// The real program, HalvexZentrik, as a user's session runs it: under the
// test's private X server, on a private session bus, with the test's
// temporary home and the simulated keyboard plug-in, which the test drives
// over its control socket.

#include "ActiveWindowSetter.h"
#include "AppControllerFixture.h"

#include "Model/Interface/NotificationIds.h"
#include "ViewControllers/ZKMainWindow.h"
#include "ViewControllers/ZKPKeysLabel.h"
#include "ProfileMgr/CProfileMgr.h"
#include "Utilities/ProfilerIdentity.h"

#include "platform/FileTrust.h"
#include "platform/Places.h"
#include "platform/PropertyList.h"
#include "platform/StringTable.h"
#include "platform/UserDefaults.h"

#include "FakeKeyboard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QXmlStreamReader>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include <xcb/xcb.h>

using testsupport::XEventRecorder;
using Kind = XEventRecorder::Kind;
using namespace std::chrono_literals;

// X keycodes of the private server's keyboard.
constexpr unsigned kXTab = 23, kXSpace = 65, kXLeftAlt = 64, kXLeftControl = 37, kXF5 = 71;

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
        m_keyboard.reset();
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

    void Launch(QProcess& program, bool inTheBackground = false, const QStringList& arguments = {})
    {
        LaunchCommand(program, QStringList{QStringLiteral(SUITE_PROFILER_PROGRAM)} + arguments, inTheBackground);
    }

    // Starts a command line (the program and its arguments) in the test's
    // session.
    void LaunchCommand(QProcess& program, const QStringList& command, bool inTheBackground = false)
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
        ASSERT_FALSE(command.isEmpty());
        program.start(command.front(), command.mid(1));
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

    // The shown top-level window of the test's X server with that title;
    // none when there is none.
    xcb_window_t WindowTitled(const QString& title)
    {
        const QByteArray wanted = title.toUtf8();
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_xcb)).data->root;
        const char* const nameAtom = "_NET_WM_NAME";
        auto* atom = xcb_intern_atom_reply(m_xcb, xcb_intern_atom(m_xcb, 0, std::strlen(nameAtom), nameAtom), nullptr);
        const xcb_atom_t name = atom ? atom->atom : xcb_atom_t(XCB_ATOM_WM_NAME);
        std::free(atom);
        xcb_window_t found = XCB_WINDOW_NONE;
        auto* tree = xcb_query_tree_reply(m_xcb, xcb_query_tree(m_xcb, root), nullptr);
        if (!tree)
            return found;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int n = 0; n < xcb_query_tree_children_length(tree) && found == XCB_WINDOW_NONE; ++n) {
            auto* attributes =
                xcb_get_window_attributes_reply(m_xcb, xcb_get_window_attributes(m_xcb, children[n]), nullptr);
            const bool shown = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(attributes);
            if (!shown)
                continue;
            auto* property = xcb_get_property_reply(
                m_xcb, xcb_get_property(m_xcb, 0, children[n], name, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
            if (property
                && QByteArray(static_cast<const char*>(xcb_get_property_value(property)),
                              xcb_get_property_value_length(property))
                       == wanted)
                found = children[n];
            std::free(property);
        }
        std::free(tree);
        return found;
    }

    // Clicks a top-level window this far from its bottom right corner.
    void ClickFromBottomRight(xcb_window_t window, QPoint offset)
    {
        auto* geometry = xcb_get_geometry_reply(m_xcb, xcb_get_geometry(m_xcb, window), nullptr);
        ASSERT_NE(geometry, nullptr);
        const QPoint at(geometry->x + geometry->width - offset.x(), geometry->y + geometry->height - offset.y());
        std::free(geometry);
        ASSERT_TRUE(m_poster->movePointerTo(at));
        ASSERT_TRUE(m_poster->buttonDown(platform::input::MouseButton::Left));
        ASSERT_TRUE(m_poster->buttonUp(platform::input::MouseButton::Left));
        m_poster->finishTyping();
    }

    // The X keycode of the letter that a text of the program marks with
    // '&' (the shipped one, else the program's own); 0 when it marks none.
    static unsigned MnemonicKey(const char* textKey, const char* english)
    {
        const QString text = platform::StringTable::load(QString::fromLatin1(kProfilerProgramName))
                                 .lookup(QString::fromLatin1(textKey), QString::fromUtf8(english));
        const qsizetype mark = text.indexOf(QLatin1Char('&'));
        const QChar letter = mark >= 0 && mark + 1 < text.size() ? text.at(mark + 1).toLower() : QChar();
        // The letters' keys on the server's keyboard, row by row.
        const std::pair<const char*, unsigned> rows[] = {{"qwertyuiop", 24}, {"asdfghjkl", 38}, {"zxcvbnm", 52}};
        for (const auto& [keys, first] : rows)
            if (const char* at = std::strchr(keys, letter.toLatin1()); at && letter.unicode() != 0)
                return first + static_cast<unsigned>(at - keys);
        return 0;
    }

    void Chord(std::initializer_list<unsigned> keys)
    {
        for (unsigned key : keys)
            m_keyboard->press(key);
        for (auto key = std::rbegin(keys); key != std::rend(keys); ++key)
            m_keyboard->release(*key);
    }

    // P1 on the device, and what its macro typed into the test's window
    // (the keys typed for the hot key aside).
    QString TypedByP1(const QString& device)
    {
        m_window->clear();
        if (Control(QStringLiteral("button %1 2 0 1").arg(device)) != "0"
            || Control(QStringLiteral("button %1 2 0 0").arg(device)) != "0")
            return QString();
        const auto macroKey = [](const XEventRecorder::Event& event) {
            return event.detail != kXLeftControl && event.detail != kXF5;
        };
        const auto released = [&](const std::vector<XEventRecorder::Event>& events) {
            return std::any_of(events.begin(), events.end(),
                               [&](const auto& event) { return event.kind == Kind::KeyUp && macroKey(event); });
        };
        if (!m_window->waitUntil(released, 30s))
            return QStringLiteral("nothing");
        QString typed;
        for (const auto& event : m_window->events())
            if (event.kind == Kind::KeyDown && macroKey(event))
                typed += event.text.isEmpty() ? QStringLiteral("<%1>").arg(event.detail) : event.text;
        return typed;
    }

    // Once P1 types the letter of one of the front program's two profiles
    // (the profiler follows the front program on its own time), Control+F5
    // typed where the user works switches to the other one.
    ::testing::AssertionResult HotKeySwitchesProfiles(const QString& device)
    {
        QString before;
        if (!testsupport::runMainLoopUntil([&] {
                before = TypedByP1(device);
                return before == "a" || before == "b";
            }, 30'000))
            return ::testing::AssertionFailure() << "P1 typed " << before.toStdString();
        Chord({kXLeftControl, kXF5});
        const QString other = before == "a" ? "b" : "a";
        QString after;
        if (!testsupport::runMainLoopUntil([&] {
                after = TypedByP1(device);
                return after == other;
            }, 30'000))
            return ::testing::AssertionFailure() << "after the hot key P1 still typed " << after.toStdString();
        return ::testing::AssertionSuccess();
    }

    // Starts the program and gives it a keyboard of the simulated plug-in;
    // answers the device once the program has taken it.
    QString LaunchWithKeyboard(QProcess& program)
    {
        m_control.reset();
        Launch(program);
        const QString device = Control(QStringLiteral("attach %1 %2").arg(kVendorID).arg(kProductIDHeron));
        EXPECT_NE(device.toUInt(), 0u) << device.toStdString();
        EXPECT_TRUE(testsupport::runMainLoopUntil(
            [&] { return Control(QStringLiteral("state %1").arg(device)).endsWith("registered 1"); }, 30'000));
        return device;
    }

    // Whether a top-level window of the process is mapped (shown).
    bool ShowsAWindow(qint64 pid) { return WindowOf(pid) != XCB_WINDOW_NONE; }

    // The shown top-level window of that process; none when there is none.
    xcb_window_t WindowOf(qint64 pid)
    {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_xcb)).data->root;
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(m_xcb, xcb_intern_atom(m_xcb, 0, 11, "_NET_WM_PID"), nullptr);
        const xcb_atom_t pidAtom = atom ? atom->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(atom);
        xcb_window_t shown = XCB_WINDOW_NONE;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(m_xcb, xcb_query_tree(m_xcb, root), nullptr);
        if (!tree)
            return shown;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int n = 0; n < xcb_query_tree_children_length(tree) && shown == XCB_WINDOW_NONE; ++n) {
            xcb_get_property_reply_t* owner = xcb_get_property_reply(
                m_xcb, xcb_get_property(m_xcb, 0, children[n], pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
            const bool ours = owner && xcb_get_property_value_length(owner) == 4
                              && *static_cast<const std::uint32_t*>(xcb_get_property_value(owner)) == pid;
            std::free(owner);
            if (!ours)
                continue;
            xcb_get_window_attributes_reply_t* attributes =
                xcb_get_window_attributes_reply(m_xcb, xcb_get_window_attributes(m_xcb, children[n]), nullptr);
            if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
                shown = children[n];
            std::free(attributes);
        }
        std::free(tree);
        return shown;
    }

    // Whether `upper` lies above `lower` among the root's windows.
    bool Above(xcb_window_t upper, xcb_window_t lower)
    {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_xcb)).data->root;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(m_xcb, xcb_query_tree(m_xcb, root), nullptr);
        if (!tree)
            return false;
        // Children come bottom first.
        const xcb_window_t* children = xcb_query_tree_children(tree);
        int upperAt = -1, lowerAt = -1;
        for (int n = 0; n < xcb_query_tree_children_length(tree); ++n) {
            if (children[n] == upper)
                upperAt = n;
            else if (children[n] == lower)
                lowerAt = n;
        }
        std::free(tree);
        return upperAt >= 0 && lowerAt >= 0 && upperAt > lowerAt;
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
    std::unique_ptr<testsupport::FakeKeyboard> m_keyboard;
};

} // namespace

namespace {

// The command a desktop runs for a desktop entry: the main group's Exec
// value with its escapes undone, split into arguments at spaces outside
// double quotes, field codes (%f, %U, ...) dropped; empty without one.
QStringList DesktopEntryCommand(const QByteArray& entry)
{
    QString exec;
    bool inMainGroup = false;
    for (const QByteArray& raw : entry.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('['))
            inMainGroup = line == "[Desktop Entry]";
        else if (inMainGroup && line.startsWith("Exec") && line.mid(4).trimmed().startsWith('='))
            exec = QString::fromUtf8(line.mid(line.indexOf('=') + 1).trimmed());
    }
    // The escapes of a string value.
    QString value;
    for (qsizetype n = 0; n < exec.size(); ++n) {
        if (exec[n] != u'\\' || n + 1 == exec.size()) {
            value += exec[n];
            continue;
        }
        const QChar next = exec[++n];
        value += next == u's' ? QChar(u' ') : next == u'n' ? QChar(u'\n') : next == u't' ? QChar(u'\t')
               : next == u'r' ? QChar(u'\r') : next;
    }
    QStringList command;
    QString argument;
    bool quoted = false, started = false;
    const auto finish = [&] {
        static const QString fieldCodes = QStringLiteral("fFuUdDnNickvm");
        const bool fieldCode = argument.size() == 2 && argument[0] == u'%' && fieldCodes.contains(argument[1]);
        if (started && !fieldCode)
            command << argument.replace(QStringLiteral("%%"), QStringLiteral("%"));
        argument.clear();
        started = false;
    };
    for (qsizetype n = 0; n < value.size(); ++n) {
        const QChar c = value[n];
        if (quoted && c == u'\\' && n + 1 < value.size()) {
            argument += value[++n];
        } else if (c == u'"') {
            quoted = !quoted;
            started = true;
        } else if (c == u' ' && !quoted) {
            finish();
        } else {
            argument += c;
            started = true;
        }
    }
    finish();
    return command;
}

// Writes the profiler's desktop entry as `cmake --install` does, for the
// programs of this build (whose folders are laid out as an install's), into
// <share>/applications; the entry's path, empty when that failed.
QString InstallDesktopEntry(const QString& share)
{
    const QString kEntryName = QStringLiteral("com.quorvant.HalvexZentrik.desktop");
    QProcess install;
    install.setProcessChannelMode(QProcess::ForwardedChannels);
    install.start(QStringLiteral(SUITE_CMAKE_COMMAND),
                  {QStringLiteral("-DCMAKE_INSTALL_PREFIX=" SUITE_BUILD_FOLDER),
                   QStringLiteral("-DSUITE_ENTRY_TEMPLATE=" SUITE_PROFILER_DESKTOP_ENTRY),
                   QStringLiteral("-DSUITE_ENTRY_STAGED=") + share + QStringLiteral("/staged/") + kEntryName,
                   QStringLiteral("-DSUITE_ENTRY_AUTOSTART=OFF"), QStringLiteral("-DSUITE_ENTRY_BINDIR=bin"),
                   QStringLiteral("-DSUITE_ENTRY_DATADIR=") + share, QStringLiteral("-DSUITE_ENTRY_SYSCONFDIR=etc"),
                   QStringLiteral("-P"), QStringLiteral(SUITE_DESKTOP_ENTRY_SCRIPT)});
    if (!install.waitForFinished(60'000) || install.exitStatus() != QProcess::NormalExit || install.exitCode() != 0)
        return QString();
    return share + QStringLiteral("/applications/") + kEntryName;
}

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
        // The user hears in one line what became of the start; a start in
        // the background says nothing.
        const QByteArray said = m_second.readAllStandardOutput() + m_second.readAllStandardError();
        const QByteArray told("Halvex Zentrik already runs; its window was brought forward.\n");
        EXPECT_EQ(said, inTheBackground ? QByteArray() : told) << said.toStdString();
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

TEST_F(Program, TheSessionBusEndingEndsItAndACopyLeftOverDoesNotKeepTheNextOneOut)
{
    Launch(m_first);
    ASSERT_FALSE(Control(QStringLiteral("counters")).isEmpty());
    // The session ends, and its bus with it.
    m_bus.kill();
    m_bus.waitForFinished();
    QElapsedTimer ending;
    ending.start();
    ASSERT_TRUE(Exits(m_first));
    EXPECT_LT(ending.elapsed(), 15'000);
    m_firstOutput = m_first.readAllStandardError();
    EXPECT_EQ(m_first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_first.exitCode(), 0) << m_firstOutput.toStdString();
    EXPECT_FALSE(m_firstOutput.contains("Sanitizer") || m_firstOutput.contains("runtime error"))
        << m_firstOutput.toStdString();

    // A copy left over from that session, hung, still holds the lock; the
    // next session's start ends it and runs.
    m_bus.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
    ASSERT_TRUE(m_bus.waitForStarted());
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return m_bus.canReadLine(); }));
    m_busAddress = QString::fromUtf8(m_bus.readLine()).trimmed();
    const QString lock = platform::Places::temporaryItemsFolder() + QStringLiteral("/com.quorvant.HalvexZentrik.lock");
    QProcess leftOver;
    leftOver.start(QStringLiteral("python3"),
                   {QStringLiteral("-c"), QStringLiteral("import fcntl, sys, time\n"
                                                         "f = open(sys.argv[1], 'a')\n"
                                                         "fcntl.flock(f, fcntl.LOCK_EX)\n"
                                                         "print('held', flush=True)\n"
                                                         "time.sleep(600)\n"),
                    lock});
    ASSERT_TRUE(leftOver.waitForStarted());
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return leftOver.canReadLine(); }, 30'000));
    m_control.reset();
    Launch(m_second);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return leftOver.state() == QProcess::NotRunning; }, 30'000))
        << "the copy left over still runs";
    EXPECT_EQ(leftOver.exitStatus(), QProcess::CrashExit) << "ended by SIGTERM";
    ASSERT_FALSE(Control(QStringLiteral("counters")).isEmpty()) << "the new copy did not start";
    EXPECT_EQ(m_second.state(), QProcess::Running);
    ::kill(static_cast<pid_t>(m_second.processId()), SIGTERM);
    ASSERT_TRUE(Exits(m_second));
    EXPECT_EQ(m_second.exitCode(), 0);
    EXPECT_TRUE(m_second.readAllStandardError().contains("does not answer; ending it"));
}

TEST_F(Program, TheHotKeySetInThePreferencesCyclesTheFrontProgramsProfilesAlsoAfterARestart)
{
    // Two profiles for the test's own program, which is in front: P1 types
    // A in one and B in the other.
    constexpr int kB = 11;
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    Start(false);
    for (const auto& [name, key] : {std::pair{"Left", kA}, std::pair{"Right", kB}}) {
        IQVD_Profile* profile = AddProfile(QString::fromLatin1(name));
        profile->SetTarget(self);
        Assign(profile, KeyMacro(key), 1);
        m_controller->SendNotification(NOTIFY_PROFILE_CHANGED, profile);
    }
    Stop();
    // Another program is in front as the profiler starts; its window
    // manager's part is played here.
    ActiveWindowSetter front;
    ASSERT_TRUE(front.ok());
    front.activateProcess(std::uint32_t(m_bus.processId()));
    m_keyboard = testsupport::FakeKeyboard::open(m_server->displayName().constData());
    ASSERT_TRUE(m_keyboard);
    const xcb_window_t testWindow = Focused();

    const QString device = LaunchWithKeyboard(m_first);
    const unsigned profileMenu = MnemonicKey("Menu_Profile", "&Profile");
    const unsigned preferencesItem = MnemonicKey("Menu_Preferences", "Pre&ferences…");
    const unsigned profilesTab = MnemonicKey("Preferences_Profiles_Tab", "&Profiles");
    ASSERT_TRUE(profileMenu && preferencesItem && profilesTab);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return Focused() != testWindow; }, 30'000));
    front.activateProcess(std::uint32_t(m_first.processId()));
    Chord({kXLeftAlt, profileMenu});
    Chord({preferencesItem});
    const QString title = platform::StringTable::load(QString::fromLatin1(kProfilerProgramName))
                              .lookup(QStringLiteral("Preferences_Window_Title"), QString());
    xcb_window_t preferences = XCB_WINDOW_NONE;
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] {
        preferences = WindowTitled(title);
        return preferences != XCB_WINDOW_NONE && Focused() == preferences;
    }, 30'000)) << "no preferences window with the focus";
    // The Profiles tab, whose first control takes the focus; Tab passes the
    // default profile's list and the persistent profile's box (its list is
    // off) to the cycling box, Space ticks it, and Tab goes on into the
    // hot-key field, which captures the keys from then on.
    Chord({kXLeftAlt, profilesTab});
    for (int step = 0; step < 3; ++step)
        Chord({kXTab});
    Chord({kXSpace});
    Chord({kXTab});
    Chord({kXLeftControl, kXF5});
    // OK, the last button of the bottom row.
    ClickFromBottomRight(preferences, QPoint(30, 20));
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] {
        return platform::UserDefaults(QString::fromLatin1(kProfilerBundleIdentifier)).integer("ProfileCyclingCmd")
               == 16801792;
    }, 30'000));
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return WindowTitled(title) == XCB_WINDOW_NONE; }, 30'000));

    // Typed where the user works, the hot key switches the program's profiles.
    xcb_set_input_focus(m_xcb, XCB_INPUT_FOCUS_PARENT, testWindow, XCB_CURRENT_TIME);
    xcb_flush(m_xcb);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return Focused() == testWindow; }));
    front.activateProcess(std::uint32_t(::getpid()));
    EXPECT_TRUE(HotKeySwitchesProfiles(device));

    // After a restart the stored hot key works at once.
    ::kill(static_cast<pid_t>(m_first.processId()), SIGTERM);
    ASSERT_TRUE(Exits(m_first));
    EXPECT_EQ(m_first.exitCode(), 0) << m_first.readAllStandardError().toStdString();
    front.activateProcess(std::uint32_t(m_bus.processId()));
    const QString again = LaunchWithKeyboard(m_second);
    ASSERT_TRUE(RegainFocus(testWindow));
    front.activateProcess(std::uint32_t(::getpid()));
    EXPECT_TRUE(HotKeySwitchesProfiles(again));
    ::kill(static_cast<pid_t>(m_second.processId()), SIGTERM);
    ASSERT_TRUE(Exits(m_second));
}

TEST_F(Program, AtLoginItStartsHiddenAndASecondStartShowsIt)
{
    Launch(m_first, false, {QStringLiteral("--login-item")});
    // Once the program has taken a device, its start-up, which shows the
    // window unless started at login, is over.
    const QString device = Control(QStringLiteral("attach %1 %2").arg(kVendorID).arg(kProductIDHeron));
    ASSERT_NE(device.toUInt(), 0u) << device.toStdString();
    ASSERT_TRUE(testsupport::runMainLoopUntil(
        [&] { return Control(QStringLiteral("state %1").arg(device)).endsWith("registered 1"); }, 30'000));
    EXPECT_FALSE(ShowsAWindow(m_first.processId()));

    Launch(m_second);
    ASSERT_TRUE(Exits(m_second));
    EXPECT_EQ(m_second.exitCode(), 0);
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return ShowsAWindow(m_first.processId()); }, 30'000));
    ::kill(static_cast<pid_t>(m_first.processId()), SIGTERM);
    ASSERT_TRUE(Exits(m_first));
    EXPECT_EQ(m_first.exitCode(), 0);
}

TEST_F(Program, AnOrdinaryStartShowsTheWindow)
{
    Launch(m_first);
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return ShowsAWindow(m_first.processId()); }, 30'000));
    ::kill(static_cast<pid_t>(m_first.processId()), SIGTERM);
    ASSERT_TRUE(Exits(m_first));
    EXPECT_EQ(m_first.exitCode(), 0);
}

// The menu's entry, installed as the suite installs it and started as a
// desktop starts it: the program shows its window, in front; started again
// while it runs, it brings that window forward instead of running twice.
TEST_F(Program, TheDesktopEntryStartsTheProgramAndThenRaisesIt)
{
    QTemporaryDir share;
    ASSERT_TRUE(share.isValid());
    const QString entryPath = InstallDesktopEntry(share.path());
    ASSERT_FALSE(entryPath.isEmpty()) << "the entry was not installed";
    QFile entry(entryPath);
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QByteArray entryText = entry.readAll();
    EXPECT_TRUE(entryText.contains("\nType=Application\n"));
    const QStringList command = DesktopEntryCommand(entryText);
    ASSERT_FALSE(command.isEmpty());
    EXPECT_EQ(QFileInfo(command.front()).canonicalFilePath(),
              QFileInfo(QStringLiteral(SUITE_PROFILER_PROGRAM)).canonicalFilePath());
    // A user who has seen the first start's game scan: its window would
    // stand over the main window.
    ASSERT_TRUE(QDir().mkpath(platform::Places::applicationSupportFolder()));
    QFile marker(platform::Places::applicationSupportFolder() + QStringLiteral("/HalvexZentrik.launched"));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    const xcb_window_t testWindow = Focused();
    ASSERT_NE(testWindow, xcb_window_t(XCB_WINDOW_NONE));

    LaunchCommand(m_first, command);
    xcb_window_t window = XCB_WINDOW_NONE;
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] {
        window = WindowOf(m_first.processId());
        return window != XCB_WINDOW_NONE && Focused() == window;
    }, 30'000)) << "the window shows with the focus";

    // The user goes back to the window they work in, over the profiler's.
    ASSERT_TRUE(RegainFocus(testWindow));
    const std::uint32_t above[] = {XCB_STACK_MODE_ABOVE};
    xcb_configure_window(m_xcb, testWindow, XCB_CONFIG_WINDOW_STACK_MODE, above);
    xcb_flush(m_xcb);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return Above(testWindow, window); }));

    LaunchCommand(m_second, command);
    ASSERT_TRUE(Exits(m_second));
    EXPECT_EQ(m_second.exitCode(), 0);
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return Focused() == window && Above(window, testWindow); }, 30'000))
        << "the running program's window comes forward";
    EXPECT_EQ(m_first.state(), QProcess::Running);
    EXPECT_EQ(WindowOf(m_first.processId()), window);
    ::kill(static_cast<pid_t>(m_first.processId()), SIGTERM);
    ASSERT_TRUE(Exits(m_first));
    EXPECT_EQ(m_first.exitCode(), 0);
}

TEST_F(Program, ArenaMadeInTheWindowPlaysFromP1InTheProgramInFront)
{
    // In the window: New Profile "Arena" for the test program through the
    // properties window, and a recorded macro typing A chosen for P1 from
    // its menu.
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    ZKMainWindow* main = nullptr;
    m_makeMainWindow = [&](ZKAppController* delegate) {
        std::unique_ptr<ZKMainWindowController> window = makeZKMainWindow(delegate);
        main = dynamic_cast<ZKMainWindow*>(window.get());
        return window;
    };
    const auto named = [](QWidget* window, const QString& name) -> QWidget* {
        for (QWidget* control : window->findChildren<QWidget*>())
            if (control->accessibleName() == name)
                return control;
        return nullptr;
    };
    // Answers the next modal window once it is up.
    const auto answer = [](std::function<void(QWidget*)> act) {
        auto* poll = new QTimer;
        QObject::connect(poll, &QTimer::timeout, poll, [poll, act] {
            QWidget* window = QApplication::activeModalWidget();
            if (!window || !window->isVisible())
                return;
            poll->stop();
            poll->deleteLater();
            act(window);
        });
        poll->start(10);
    };
    // None of the game scan's ready-made games is installed here, so the
    // first start offers no scan.
    Start(false);
    ASSERT_NE(main, nullptr);
    answer([&](QWidget* properties) {
        for (const auto& [field, text] : {std::pair{"Profile name", QStringLiteral("Arena")}, std::pair{"Application", self}}) {
            auto* edit = static_cast<QLineEdit*>(named(properties, QString::fromLatin1(field)));
            edit->selectAll();
            edit->del();
            QTest::keyClicks(edit, text);
        }
        auto* ok = static_cast<QAbstractButton*>(named(properties, QStringLiteral("OK")));
        EXPECT_TRUE(ok->isEnabled());
        // A refused answer still ends the window, so the test goes on.
        static_cast<QAbstractButton*>(ok->isEnabled() ? ok : named(properties, QStringLiteral("Cancel")))->click();
    });
    main->commandAction(QStringLiteral("createNewProfile"))->trigger();
    IQVD_Profile* arena = main->selectedProfile();
    ASSERT_NE(arena, nullptr);
    IQVD_Macro* typed = KeyMacro(kA);
    typed->SetName(QStringLiteral("Arena opener"));
    arena->AddMacro(typed);
    main->actOnOption(ZKMainWindow::kFirstRecordedMacro,
                      IQVD_ProfileMgr::GetInstance()->GetKeyboardModel(QVDAF_KEYBOARD)->GetGameKeyByCode(0));
    EXPECT_EQ(main->pKeyCaption(0)->text(), QStringLiteral("Arena opener"));
    main = nullptr;
    Stop();

    // The program started on that home with the test program already in
    // front: its first P1 plays Arena's macro, with no change of front
    // program for it to follow.
    ActiveWindowSetter front;
    ASSERT_TRUE(front.ok());
    front.activateProcess(static_cast<std::uint32_t>(::getpid()));
    const xcb_window_t testWindow = Focused();
    const QString device = LaunchWithKeyboard(m_first);
    ASSERT_NE(device.toUInt(), 0u);
    ASSERT_TRUE(RegainFocus(testWindow));
    m_window->clear();
    ASSERT_EQ(Control(QStringLiteral("button %1 2 0 1").arg(device)), "0");
    ASSERT_EQ(Control(QStringLiteral("button %1 2 0 0").arg(device)), "0");
    ASSERT_TRUE(m_window->waitForCount(2, {Kind::KeyDown, Kind::KeyUp}, 30s))
        << KeyTranscript().join(", ").toStdString();
    EXPECT_EQ(KeyTranscript(), (QStringList{"press 38", "release 38"}));
    ::kill(static_cast<pid_t>(m_first.processId()), SIGTERM);
    ASSERT_TRUE(Exits(m_first));
    EXPECT_EQ(m_first.exitCode(), 0);
}

// The X server going away (a crash, the user's session ending) while the
// program shows its windows, the first start's game scan among them: the
// program ends at once with status 1, without a crash, and its profile and
// settings files are whole.
TEST(ProgramWithoutItsDisplay, EndsWithStatusOneAndLeavesItsFilesWhole)
{
    const std::unique_ptr<testsupport::PrivateXServer> server = testsupport::PrivateXServer::start();
    ASSERT_TRUE(server);
    QProcess bus;
    bus.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
    ASSERT_TRUE(bus.waitForStarted());
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return bus.canReadLine(); }));
    const QTemporaryDir noPlugIns;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", QString::fromLocal8Bit(server->displayName()));
    environment.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromUtf8(bus.readLine()).trimmed());
    environment.insert("SUITE_PLUGIN_DIR", noPlugIns.path());
    environment.remove("QT_QPA_PLATFORM");
    environment.remove(platform::kStartedInBackgroundVariable);
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(SUITE_PROFILER_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted());

    // Up once a window of its own shows (xcb, unlike Xlib, survives the
    // server's end).
    xcb_connection_t* const xcb = xcb_connect(server->displayName().constData(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(xcb), 0);
    const auto windowsShown = [xcb] {
        int shown = 0;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(xcb)).data->root;
        auto* tree = xcb_query_tree_reply(xcb, xcb_query_tree(xcb, root), nullptr);
        if (!tree)
            return shown;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int n = 0; n < xcb_query_tree_children_length(tree); ++n) {
            auto* attributes = xcb_get_window_attributes_reply(xcb, xcb_get_window_attributes(xcb, children[n]), nullptr);
            shown += attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE ? 1 : 0;
            std::free(attributes);
        }
        std::free(tree);
        return shown;
    };
    const bool up = testsupport::runMainLoopUntil([&] { return windowsShown() > 0; }, 60'000);
    xcb_disconnect(xcb);
    ASSERT_TRUE(up) << program.readAllStandardError().toStdString();

    server->killServer();
    QElapsedTimer ending;
    ending.start();
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return program.state() == QProcess::NotRunning; }, 30'000));
    const QByteArray log = program.readAllStandardError();
    EXPECT_LT(ending.elapsed(), 20'000);
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << log.toStdString();
    EXPECT_EQ(program.exitCode(), 1) << log.toStdString();
    for (const char* fault : {"Sanitizer", "runtime error", "did not end within"})
        EXPECT_FALSE(log.contains(fault)) << log.toStdString();

    const QDir profiles(platform::Places::applicationSupportFolder() + QStringLiteral("/Profiles"));
    const QStringList files = profiles.entryList(QDir::Files);
    EXPECT_FALSE(files.isEmpty());
    for (const QString& name : files) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(name.endsWith(QStringLiteral(".qvp")));
        QFile file(profiles.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QXmlStreamReader reader(&file);
        while (!reader.atEnd())
            reader.readNext();
        EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    }
    const QString settings = platform::Places::preferencesFolder() + QLatin1Char('/')
                             + QString::fromLatin1(kProfilerBundleIdentifier) + QStringLiteral(".plist");
    EXPECT_TRUE(platform::PropertyList::readFile(settings).has_value());
    bus.kill();
    bus.waitForFinished();
}
