/*
 * Exercises the desktop opener against small shell scripts that take the place of the real
 * handler, query and launcher programs. Most tests start a script through the opener and then read
 * back the arguments it recorded, which shows exactly what crossed the process boundary. The last
 * test uses scripts with different endings to check the delayed answer, and turns the Qt event
 * loop because the answer arrives through it. No browser or mail program is needed.
 */
#include "platform/desktop/DesktopOpener.h"

#include "MainLoop.h"

#include "TestHome.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <optional>

#include <signal.h>

using namespace platform;

namespace {

// A stand-in for a desktop handler program: it writes each argument it was
// given on a line of its own.
class FakeHandler {
public:
    // The script writes to a ".part" file and renames it at the end. The arguments file therefore
    // appears complete in one step, and a reader polling for it cannot catch a half-written list.
    explicit FakeHandler(const QString& name = QStringLiteral("handler"))
    {
        program = folder.filePath(name);
        argumentsFile = folder.filePath(name + QStringLiteral(".arguments"));
        QFile script(program);
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nfor argument in \"$@\"; do printf '%s\\n' \"$argument\"; done > \""
                     + argumentsFile.toLocal8Bit() + ".part\"\nmv \"" + argumentsFile.toLocal8Bit() + ".part\" \""
                     + argumentsFile.toLocal8Bit() + "\"\n");
        // Closing flushes the buffered text to disk, which must happen before anything runs the
        // script. The execute permission follows, as a new file has none.
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // The arguments of the run, once it has finished; nullopt when it never
    // ran.
    std::optional<QStringList> arguments(int waitMs = 10'000)
    {
        // Polls the file system because the handler runs detached and openUrl gives no signal when
        // it ends. A successful run returns as soon as the file appears; only a missing one costs
        // the whole wait.
        QDeadlineTimer deadline(waitMs);
        while (!QFile::exists(argumentsFile) && !deadline.hasExpired())
            QThread::msleep(10);
        QFile file(argumentsFile);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
        // Every argument ends with a newline, so splitting leaves an empty last piece:
        // "open\nurl\n" gives "open", "url" and "". Removing it also turns the empty file of a run
        // without arguments into an empty list.
        lines.removeLast();
        return lines;
    }

    QTemporaryDir folder;
    QString program;
    QString argumentsFile;
};

} // namespace

TEST(DesktopOpener, HandsTheAddressOverAsOneArgumentWithoutAShell)
{
    FakeHandler handler;
    const QString marker = handler.folder.filePath(QStringLiteral("ran"));
    DesktopHandlerOpener opener({{handler.program, {QStringLiteral("open")}}});
    // The address holds a semicolon, a pipe, a command substitution and backticks, with the
    // marker's path put in at all three places. If a shell interpreted the text, a touch could
    // create the marker file.
    const QUrl url(QStringLiteral("http://example.org/a b;touch %1|x?q=$(touch %1)&r=`touch %1`").arg(marker));
    ASSERT_TRUE(url.isValid());
    ASSERT_TRUE(opener.openUrl(url));

    // Waiting for the handler's arguments first means the marker is looked for after the handler
    // has done its work.
    const auto arguments = handler.arguments();
    ASSERT_TRUE(arguments);
    EXPECT_EQ(*arguments, (QStringList{QStringLiteral("open"), url.toString(QUrl::FullyEncoded)}));
    EXPECT_FALSE(QFile::exists(marker));
}

TEST(DesktopOpener, FilesAndFoldersGoAsFileUrls)
{
    FakeHandler handler;
    DesktopHandlerOpener opener({{handler.program, {}}});
    // The folder name starts with a dash, which a program could take for an option if it stood
    // first in an argument. As a file URL the argument starts with "file:", the space becomes %20
    // and the letter ä its two UTF-8 bytes, %C3%A4.
    ASSERT_TRUE(opener.openUrl(QUrl::fromLocalFile(QStringLiteral("/tmp/-rf folder/ä"))));
    const auto arguments = handler.arguments();
    ASSERT_TRUE(arguments);
    EXPECT_EQ(*arguments, (QStringList{QStringLiteral("file:///tmp/-rf%20folder/%C3%A4")}));
}

TEST(DesktopOpener, RefusesAddressesWithoutAScheme)
{
    FakeHandler handler;
    DesktopHandlerOpener opener({{handler.program, {}}});
    for (const QString& text : {QStringLiteral("-rf"), QStringLiteral("www.example.org"), QString()})
        EXPECT_FALSE(opener.openUrl(QUrl(text))) << text.toStdString();
    // An empty optional means the handler never ran. The wait is just 200 ms because success here
    // always uses it up in full.
    EXPECT_FALSE(handler.arguments(200));
}

TEST(DesktopOpener, TakesTheFirstHandlerThatIsInstalled)
{
    FakeHandler second(QStringLiteral("second"));
    // The first program does not exist and cannot be started, so the opener has to move on to the
    // second. With no other entry to fall back on, the second opener below must answer false.
    DesktopHandlerOpener opener({{QStringLiteral("/nonexistent/handler"), {}}, {second.program, {}}});
    ASSERT_TRUE(opener.openUrl(QUrl(QStringLiteral("mailto:someone@example.org"))));
    const auto arguments = second.arguments();
    ASSERT_TRUE(arguments);
    EXPECT_EQ(*arguments, (QStringList{QStringLiteral("mailto:someone@example.org")}));

    DesktopHandlerOpener nothingInstalled({{QStringLiteral("/nonexistent/handler"), {}}});
    EXPECT_FALSE(nothingInstalled.openUrl(QUrl(QStringLiteral("http://example.org"))));
}

TEST(DesktopOpener, LaunchesTheDefaultApplicationOfAKindByItsDesktopEntry)
{
    // A desktop entry in the user's applications folder, a mime query that
    // names it, and a launcher that notes what it was given.
    QTemporaryDir tools;
    // XDG_DATA_HOME names the user's data folder, whose "applications" subfolder is where desktop
    // entries of the user are looked up.
    const QString applications = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications");
    ASSERT_TRUE(QDir().mkpath(applications));
    const QString entry = applications + QStringLiteral("/fake-browser.desktop");
    QFile desktopFile(entry);
    ASSERT_TRUE(desktopFile.open(QIODevice::WriteOnly));
    desktopFile.write("[Desktop Entry]\nType=Application\nName=Fake\nExec=false\n");
    desktopFile.close();
    const QString query = tools.filePath(QStringLiteral("mime-query"));
    QFile script(query);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // Answers like the mime query tool: an entry name for http, a relative path for MPEG video and
    // nothing for other types. The closing exit 0 matters because a test that does not match would
    // otherwise leave a failure status, and an empty answer is meant to look like a successful
    // query.
    script.write("#!/bin/sh\n[ \"$1 $2 $3\" = \"query default x-scheme-handler/http\" ] && echo fake-browser.desktop\n"
                 "[ \"$3\" = \"video/mpeg\" ] && echo ../../escape.desktop\nexit 0\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    FakeHandler launcher(QStringLiteral("launcher"));
    // The handler list stays empty because starting applications goes through the mime query and
    // the launchers. The true makes the launcher receive the entry's full path, which the check
    // below compares.
    DesktopHandlerOpener opener({}, query, {{launcher.program, {QStringLiteral("launch")}, true}});

    ASSERT_TRUE(opener.launchApplication(DesktopOpener::Application::WebBrowser));
    const auto arguments = launcher.arguments();
    ASSERT_TRUE(arguments);
    EXPECT_EQ(*arguments, (QStringList{QStringLiteral("launch"), entry}));

    EXPECT_FALSE(opener.launchApplication(DesktopOpener::Application::Email)) << "the query names none";
    EXPECT_FALSE(opener.launchApplication(DesktopOpener::Application::MediaPlayer)) << "a path is no entry id";
}

TEST(DesktopOpener, LaunchesAChosenDesktopEntryThroughTheLaunchers)
{
    QTemporaryDir folder;
    // The space in the file name shows that the path reaches the launcher as a single argument.
    const QString entry = folder.filePath(QStringLiteral("chosen mail.desktop"));
    QFile desktopFile(entry);
    ASSERT_TRUE(desktopFile.open(QIODevice::WriteOnly));
    desktopFile.write("[Desktop Entry]\nType=Application\nName=Chosen\nExec=false\n");
    desktopFile.close();
    FakeHandler byPath(QStringLiteral("by-path"));
    DesktopHandlerOpener opener({}, QStringLiteral("xdg-mime"), {{byPath.program, {QStringLiteral("launch")}, true}});
    ASSERT_TRUE(opener.launchDesktopEntry(entry));
    EXPECT_EQ(byPath.arguments(), (QStringList{QStringLiteral("launch"), entry}));

    FakeHandler byId(QStringLiteral("by-id"));
    // With takesPath false the launcher gets the entry's id instead: "chosen mail.desktop" arrives
    // as "chosen mail", without folder or suffix.
    DesktopHandlerOpener idOpener({}, QStringLiteral("xdg-mime"), {{byId.program, {}, false}});
    ASSERT_TRUE(idOpener.launchDesktopEntry(entry));
    EXPECT_EQ(byId.arguments(), (QStringList{QStringLiteral("chosen mail")}));

    // Nothing that is not a readable desktop entry reaches a launcher.
    for (const QString& refused : {folder.filePath(QStringLiteral("missing.desktop")), byPath.program,
                                   QStringLiteral("chosen mail.desktop"), folder.path()})
        EXPECT_FALSE(opener.launchDesktopEntry(refused)) << refused.toStdString();
}

TEST(DesktopOpener, TheSharedOpenerCanBeReplaced)
{
    // Only the two pure virtual methods need a body; the others come from the base class.
    struct Recording : DesktopOpener {
        bool openUrl(const QUrl& url) override
        {
            opened << url;
            return true;
        }
        bool launchApplication(Application) override { return false; }
        QList<QUrl> opened;
    };
    auto recording = std::make_shared<Recording>();
    DesktopOpener::setShared(recording);
    EXPECT_TRUE(DesktopOpener::shared().openUrl(QUrl(QStringLiteral("https://example.org"))));
    EXPECT_EQ(recording->opened, QList<QUrl>{QUrl(QStringLiteral("https://example.org"))});
    // The shared opener outlives this test, so it is put back for tests that run later in the same
    // process. The cast then confirms that the desktop's own kind is in place again.
    DesktopOpener::setShared(nullptr);
    EXPECT_NE(dynamic_cast<DesktopHandlerOpener*>(&DesktopOpener::shared()), nullptr);
}

// Asked to open an address, the opener awaits the handler's end: a handler
// that fails (no program to open such addresses) is a failure, never a
// success for a program that merely started; one that still runs after the
// settle time shows the address itself.
TEST(DesktopOpener, TellsWhetherTheHandlerOpenedTheAddress)
{
    QTemporaryDir folder;
    const auto script = [&](const QString& name, const QByteArray& body) {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n" + body + "\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    };
    // The long-running script notes its process id here. It then replaces itself with sleep
    // through exec, which keeps the id, so the number still names the running process afterwards.
    const QString pidFile = folder.filePath(QStringLiteral("running.pid"));
    const QString address = QStringLiteral("http://example.org/a b");
    // Each row pairs a handler script with the answer it must produce. The first script exits with
    // 9 unless the address arrives encoded as "a%20b", so a wrong argument would turn its expected
    // true into false. The third starts but dies by a signal, which must count as a failure just
    // like a nonzero exit status.
    const struct
    {
        const char* name;
        QString program;
        QString url;
        bool opened;
    } cases[] = {
        {"ends well", script("well", "[ \"$1\" = 'http://example.org/a%20b' ] || exit 9; exit 0"), address, true},
        {"no browser set up", script("none", "exit 3"), address, false},
        {"cannot start", script("broken", "kill -9 $$"), address, false},
        {"still shows it", script("runs", "echo $$ > '" + QFile::encodeName(pidFile) + "'; exec sleep 60"), address,
         true},
        {"nothing installed", QStringLiteral("/nonexistent/handler"), address, false},
        {"no scheme", script("unused", "exit 0"), QStringLiteral("www.example.org"), false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // A settle time of 300 ms replaces the default of 3000, so the row whose handler sleeps
        // for 60 seconds is answered quickly.
        DesktopHandlerOpener opener({{row.program, {}}}, QStringLiteral("xdg-mime"),
                                    DesktopHandlerOpener::defaultLaunchers(), 300);
        QObject context;
        // The optional keeps "not told yet" apart from "told false", which a plain bool could not
        // do.
        std::optional<bool> told;
        int tellings = 0;
        opener.openUrlAndTell(QUrl(row.url), &context, [&](bool opened) {
            told = opened;
            ++tellings;
        });
        // This holds even for rows refused without starting anything, so a caller never has its
        // callback run inside its own call.
        EXPECT_FALSE(told) << "told later, never at once";
        QDeadlineTimer deadline(10'000);
        while (!told && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        ASSERT_TRUE(told);
        EXPECT_EQ(*told, row.opened);
        // One more turn of the loop gives a second telling, if one were queued, the chance to show
        // up in the count.
        QCoreApplication::processEvents();
        EXPECT_EQ(tellings, 1);
    }
    // The handler that still ran goes on as nobody's child.
    QFile pid(pidFile);
    ASSERT_TRUE(pid.open(QIODevice::ReadOnly));
    const pid_t running = static_cast<pid_t>(pid.readAll().trimmed().toInt());
    // A missing or unreadable number becomes 0, and kill with 0 would signal the test's own
    // process group, so the test stops here in that case.
    ASSERT_GT(running, 0);
    // Signal 0 delivers nothing and only checks that the process exists. It must still be alive
    // after its opener and context are gone.
    EXPECT_EQ(::kill(running, 0), 0);
    ::kill(running, SIGKILL);

    // A caller that is gone is told nothing.
    DesktopHandlerOpener opener({{cases[0].program, {}}});
    bool toldGone = false;
    {
        // The context is destroyed at the end of this block, before the event loop has turned, so
        // the answer has nobody left to go to.
        QObject context;
        opener.openUrlAndTell(QUrl(address), &context, [&](bool) { toldGone = true; });
    }
    QObject waiter;
    bool toldOther = false;
    // A second request with a living context runs the same script. Once it is answered, the first
    // has had a comparable time to finish, so silence about it means something.
    opener.openUrlAndTell(QUrl(address), &waiter, [&](bool) { toldOther = true; });
    QDeadlineTimer deadline(10'000);
    while (!toldOther && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ASSERT_TRUE(toldOther);
    // Allows another second for a late telling. Running into the timeout is the expected outcome,
    // so the result is not checked.
    testsupport::runMainLoopUntil([&] { return toldGone; }, 1000);
    EXPECT_FALSE(toldGone);
}
