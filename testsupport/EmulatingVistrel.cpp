/*
 * Drives the emulated LCDs through the steps of a test: MakeHome comes first, then AddApplet and
 * the settings, then Start, then looking and clicking, then Stop. The steps share the home, the
 * Vistrel process, the applet's path and process id, and the two window places that Start finds.
 * The places on the screen are worked out from those windows, so they mean something only after
 * Start.
 */
#include "EmulatingVistrel.h"

#include "MainLoop.h"
#include "ScopedEnvironment.h"

#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/prctl.h>

namespace testsupport {

namespace {

// Carries its own trailing slash, so that a name can be appended directly: a colour applet Clock
// lies at Color Only/Clock, one for every LCD at Clock.
QString folderPath(AppletFolder folder)
{
    return folder == AppletFolder::kColorOnly ? QStringLiteral("Color Only/") : QString();
}

} // namespace

EmulatingVistrel::~EmulatingVistrel()
{
    // Nothing is left to end after a successful Stop, or when Vistrel was never started.
    if (vistrel.state() == QProcess::NotRunning)
        return;
    vistrel.terminate();
    runMainLoopUntil([&] { return vistrel.state() == QProcess::NotRunning; }, 60'000);
    if (applet != 0)
        vistreltest::Reap(applet);
}

void EmulatingVistrel::MakeHome(SessionBus bus)
{
    if (bus == SessionBus::kPrivate) {
        ASSERT_TRUE(vistreltest::UsePrivateSessionBus()) << "dbus-daemon did not start";
    }
    home.emplace(QStringLiteral(MIMIC_PLUGIN));
    ASSERT_TRUE(home->Ready());
}

void EmulatingVistrel::AddApplet(const QString& name, AppletFolder folder)
{
    ASSERT_TRUE(home) << "no home to add the applet to";
    // Vistrel starts its applets detached: this process adopts them.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // Kept for Start, which recognises the applet's process by this path in the build, not by the
    // link in the home.
    program = ProgramInBuild(name, folder);
    const QString place = folderPath(folder) + name;
    // Linking does not create missing folders, so the one the link goes into is made first.
    ASSERT_TRUE(QDir(home->Applets()).mkpath(QFileInfo(place).path()));
    ASSERT_TRUE(QFile::link(program, QDir(home->Applets()).filePath(place)));
}

void EmulatingVistrel::InConfigHome(const std::function<void()>& store)
{
    ASSERT_TRUE(home) << "no home to store settings in";
    // A named object, so that the setting lasts until store has returned; a temporary would be
    // gone before the call.
    const ScopedEnvironment configHome("XDG_CONFIG_HOME", QFile::encodeName(home->Folder(QStringLiteral("config"))));
    store();
}

void EmulatingVistrel::StoreSettings(const QString& bundleIdentifier, const QVariantMap& values)
{
    // The settings object is both made and synchronized inside the call, while the home's config
    // folder is in force. A failed assertion leaves only this function, not the caller's.
    InConfigHome([&] {
        platform::UserDefaults settings(bundleIdentifier);
        for (auto value = values.cbegin(); value != values.cend(); ++value)
            settings.setValue(value.key(), value.value());
        ASSERT_TRUE(settings.synchronize());
    });
}

void EmulatingVistrel::Start()
{
    ASSERT_TRUE(home) << "no home to start Vistrel in";
    ASSERT_TRUE(vistreltest::StartEmulatingVistrel(vistrel, home->environment, QStringLiteral(SUITE_BIN_DIR)));
    // The two windows may appear at different moments, so both are looked up on each turn until
    // one turn finds both.
    ASSERT_TRUE(runMainLoopUntil(
        [&] {
            m_monochromeWindow = screen.WindowFor(facsimor::MonochromeLayout(), kMonochromeId);
            m_colourWindow = screen.WindowFor(facsimor::ColorLayout(), kColourId);
            return m_monochromeWindow && m_colourWindow;
        },
        60'000))
        << "the emulated LCDs' windows did not show";
    // Without an applet its process id stays 0, which Stop and the destructor take as nothing to
    // reap.
    if (program.isEmpty())
        return;
    applet = vistreltest::AwaitChildProgram(program);
    ASSERT_NE(applet, 0) << qPrintable(program) << " did not start";
}

void EmulatingVistrel::Stop()
{
    vistrel.terminate();
    ASSERT_TRUE(runMainLoopUntil([&] { return vistrel.state() == QProcess::NotRunning; }, 60'000));
    EXPECT_EQ(vistrel.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(vistrel.exitCode(), 0);
    // Vistrel has ended by now, and its applet is expected to end with it. Its status can be read
    // here because AddApplet made this process the adopter of orphaned descendants.
    if (applet != 0) {
        EXPECT_EQ(vistreltest::Reap(applet), 0);
    }
}

QRect EmulatingVistrel::Window(const facsimor::EmulatorLayout& layout) const
{
    // Layouts are told apart by address, not by content: pass the very object that ColorLayout()
    // returns, since a copy of it would select the monochrome window.
    const std::optional<QRect>& window = &layout == &facsimor::ColorLayout() ? m_colourWindow : m_monochromeWindow;
    return window.value_or(QRect());
}

QRect EmulatingVistrel::Lcd(const facsimor::EmulatorLayout& layout) const
{
    // The layout gives the LCD relative to its window: an LCD at (20, 30) in a window at (100,
    // 200) lies at (120, 230) on the screen.
    return layout.lcd.translated(Window(layout).topLeft());
}

QImage EmulatingVistrel::Grab(const facsimor::EmulatorLayout& layout)
{
    return screen.Grab(Lcd(layout));
}

void EmulatingVistrel::Click(const facsimor::EmulatorLayout& layout, int tag)
{
    // A null point stands for a tag that this layout has no button for.
    const QPoint centre = facsimortest::ButtonCentre(layout, Window(layout), tag);
    ASSERT_FALSE(centre.isNull()) << "no button " << tag;
    screen.Press(centre);
    screen.Release(centre);
}

QString EmulatingVistrel::ProgramInBuild(const QString& name, AppletFolder folder)
{
    return QStringLiteral(SUITE_APPLET_BUILD_DIR "/") + folderPath(folder) + name;
}

} // namespace testsupport
