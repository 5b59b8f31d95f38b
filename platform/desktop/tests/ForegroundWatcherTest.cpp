/*
 * Drives ForegroundWatcher against a real X server and checks which executable it reports. A fake
 * window manager writes the window properties, the watcher's listener appends what it hears to a
 * list, and nextReport waits for that list to grow. Two programs with known paths act as
 * foreground applications: the test program itself and a sleep process started by the fixture. The
 * last two tests do without the fixture.
 */
#include "platform/desktop/ForegroundWatcher.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <unistd.h>

using platform::ForegroundWatcher;

namespace {

// Plays the window manager's part on the test's X server: makes windows,
// gives them a _NET_WM_PID and names the active one on the root window.
class FakeWindowManager
{
public:
    FakeWindowManager()
    {
        // The X server resets when its last client leaves (another test
        // program may just have ended); a connection made meanwhile fails.
        for (int attempt = 0;; ++attempt) {
            // Up to 51 tries with 100 ms between them, about five seconds in all. A failed
            // xcb_connect still returns a connection object, which must be disconnected before the
            // next try; the last one is kept so that ok() and error() can report on it.
            m_Connection = xcb_connect(nullptr, &m_Screen);
            if (!xcb_connection_has_error(m_Connection) || attempt == 50)
                break;
            xcb_disconnect(m_Connection);
            ::usleep(100 * 1000);
        }
        if (xcb_connection_has_error(m_Connection))
            return;
        const xcb_setup_t* setup = xcb_get_setup(m_Connection);
        auto screens = xcb_setup_roots_iterator(setup);
        for (int i = 0; i < m_Screen; ++i)
            xcb_screen_next(&screens);
        m_Root = screens.data->root;
        m_ActiveWindow = atom("_NET_ACTIVE_WINDOW");
        m_WmPid = atom("_NET_WM_PID");
    }
    ~FakeWindowManager()
    {
        for (xcb_window_t window : m_Windows)
            xcb_destroy_window(m_Connection, window);
        xcb_disconnect(m_Connection);
    }

    bool ok() const { return !xcb_connection_has_error(m_Connection); }
    int error() const { return xcb_connection_has_error(m_Connection); }

    // The window is not mapped, as only its properties matter here. Its ID is made on the client
    // side and returned without waiting; the server handles one connection's requests in order, so
    // a later setPid finds the window.
    xcb_window_t createWindow()
    {
        const xcb_window_t window = xcb_generate_id(m_Connection);
        xcb_create_window(m_Connection, XCB_COPY_FROM_PARENT, window, m_Root, 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        m_Windows.push_back(window);
        // xcb queues requests in the client, and nothing here waits for a reply, so the queue is
        // flushed to reach the server now.
        xcb_flush(m_Connection);
        return window;
    }

    void setPid(xcb_window_t window, std::uint32_t pid)
    {
        xcb_change_property(m_Connection, XCB_PROP_MODE_REPLACE, window, m_WmPid, XCB_ATOM_CARDINAL, 32, 1, &pid);
        xcb_flush(m_Connection);
    }

    // XCB_WINDOW_NONE leaves the property in place with the value 0, unlike clearActive, which
    // removes it.
    void activate(xcb_window_t window)
    {
        xcb_change_property(m_Connection, XCB_PROP_MODE_REPLACE, m_Root, m_ActiveWindow, XCB_ATOM_WINDOW, 32, 1,
                            &window);
        xcb_flush(m_Connection);
    }

    void clearActive()
    {
        xcb_delete_property(m_Connection, m_Root, m_ActiveWindow);
        xcb_flush(m_Connection);
    }

private:
    xcb_atom_t atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(m_Connection, xcb_intern_atom(m_Connection, 0, std::strlen(name), name), nullptr);
        // The reply is null when the request failed, and the caller then gets XCB_ATOM_NONE.
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return value;
    }

    int m_Screen = 0;
    xcb_connection_t* m_Connection = nullptr;
    xcb_window_t m_Root = XCB_WINDOW_NONE;
    xcb_atom_t m_ActiveWindow = XCB_ATOM_NONE;
    xcb_atom_t m_WmPid = XCB_ATOM_NONE;
    std::vector<xcb_window_t> m_Windows;
};

class ForegroundWatcherTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs an X server (scripts/test.sh runs the tests under Xvfb)";
        ASSERT_TRUE(m_Desktop.ok()) << m_Desktop.error();
        // The property sits on the root window and can outlast an earlier test, so it is removed
        // before the watcher connects.
        m_Desktop.clearActive();
        m_Watcher = ForegroundWatcher::connect();
        ASSERT_TRUE(m_Watcher);
        m_Watcher->setListener([this](const QString& path) { m_Reported.append(path); });
        m_Sleeper.start("sleep", {"60"});
        ASSERT_TRUE(m_Sleeper.waitForStarted());
    }
    // Runs after a skipped or failed SetUp too; killing a process that was not started does
    // nothing.
    void TearDown() override
    {
        m_Sleeper.kill();
        m_Sleeper.waitForFinished();
    }

    // Waits for the next report from the watcher.
    QString nextReport()
    {
        // Counts from the size at the time of the call, so a report already in the list does not
        // end the wait. After five seconds without one, the text returned matches no path and the
        // comparison fails.
        const qsizetype before = m_Reported.size();
        if (!QTest::qWaitFor([&] { return m_Reported.size() > before; }, 5000))
            return "<no report>";
        return m_Reported.last();
    }

    FakeWindowManager m_Desktop;
    std::unique_ptr<ForegroundWatcher> m_Watcher;
    QStringList m_Reported;
    QProcess m_Sleeper;
};

QString ownExecutable()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
}

QString sleeperExecutable()
{
    // The sleep found on the path may be a symbolic link, while the tests expect the path of the
    // file behind it.
    return QFileInfo(QStandardPaths::findExecutable("sleep")).canonicalFilePath();
}

} // namespace

TEST_F(ForegroundWatcherTest, ReportsTheActiveWindowsExecutable)
{
    EXPECT_EQ(m_Watcher->currentApplication(), "");
    const xcb_window_t own = m_Desktop.createWindow();
    const xcb_window_t sleeper = m_Desktop.createWindow();
    const xcb_window_t anonymous = m_Desktop.createWindow();
    m_Desktop.setPid(own, std::uint32_t(::getpid()));
    m_Desktop.setPid(sleeper, std::uint32_t(m_Sleeper.processId()));

    // Neighbouring steps expect different values, because a step that repeats the application
    // before it would bring no report and nextReport would time out.
    const struct
    {
        xcb_window_t window;
        QString expected;
    } steps[] = {
        {own, ownExecutable()},
        {sleeper, sleeperExecutable()},
        {anonymous, ""}, // a window that names no process
        {own, ownExecutable()},
        {XCB_WINDOW_NONE, ""},
    };
    for (const auto& step : steps) {
        m_Desktop.activate(step.window);
        EXPECT_EQ(nextReport(), step.expected) << step.window;
        EXPECT_EQ(m_Watcher->currentApplication(), step.expected);
    }
}

TEST_F(ForegroundWatcherTest, SameApplicationIsReportedOnce)
{
    const xcb_window_t first = m_Desktop.createWindow();
    const xcb_window_t second = m_Desktop.createWindow();
    const xcb_window_t other = m_Desktop.createWindow();
    m_Desktop.setPid(first, std::uint32_t(::getpid()));
    m_Desktop.setPid(second, std::uint32_t(::getpid()));
    m_Desktop.setPid(other, std::uint32_t(m_Sleeper.processId()));
    m_Desktop.activate(first);
    EXPECT_EQ(nextReport(), ownExecutable());
    m_Desktop.activate(second); // another window of the same program
    m_Desktop.activate(other);
    EXPECT_EQ(nextReport(), sleeperExecutable());
    // The whole list is compared because a repeated report for the second window would show up as
    // a third entry.
    EXPECT_EQ(m_Reported, QStringList({ownExecutable(), sleeperExecutable()}));
}

TEST_F(ForegroundWatcherTest, ProcessNamedAfterActivationIsReported)
{
    const xcb_window_t window = m_Desktop.createWindow();
    m_Desktop.activate(window);
    // The window is already active and stays so, which means the report has to come from the PID
    // being set.
    m_Desktop.setPid(window, std::uint32_t(m_Sleeper.processId()));
    EXPECT_EQ(nextReport(), sleeperExecutable());
}

TEST(ForegroundWatcher, NoDisplayGivesNoWatcher)
{
    EXPECT_EQ(ForegroundWatcher::connect(":4711"), nullptr);
}

TEST(ForegroundWatcher, ExecutableOfProcess)
{
    EXPECT_EQ(QFileInfo(platform::executableOfProcess(::getpid())).canonicalFilePath(), ownExecutable());
    EXPECT_EQ(platform::executableOfProcess(0), "");
    EXPECT_EQ(platform::executableOfProcess(-1), "");
    // A positive number, but far above the largest PID Linux hands out, so no process can have it.
    EXPECT_EQ(platform::executableOfProcess(0x7ffffff0), "");
}
