#pragma once

// An applet as a user meets it: the real Vistrel, started with --emulate
// over a home of its own, shows a monochrome and a colour LCD in Facsimor's
// windows on an X server of the test's own and starts the applet from the
// home's applets' folder. The test clicks the emulated buttons and reads the
// LCDs off the screen.
//
// The steps that can fail report with fatal failures: call them in
// ASSERT_NO_FATAL_FAILURE, and skip the test first when the screen is not
// usable (no Xvfb).

#include "ApplicationTesting.h"
#include "FacsimorTestSupport.h"

#include <QImage>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <optional>

#include <sys/types.h>

namespace testsupport {

// Where in the applets' folder an applet lies: in the folder itself, for
// every LCD, or in its "Color Only" folder, for colour LCDs only.
enum class AppletFolder { kEveryLcd, kColorOnly };

// Whose session bus the programs use: a private one made here, or the one
// the test made before (with a keyring on it, say).
enum class SessionBus { kPrivate, kTestsOwn };

class EmulatingVistrel {
public:
    // The ids of Facsimor's windows for the emulated LCDs.
    static constexpr std::uint32_t kMonochromeId = 5001;
    static constexpr std::uint32_t kColourId = 5051;

    EmulatingVistrel() = default;
    // Ends Vistrel and the applet when a failed test left them running.
    ~EmulatingVistrel();
    EmulatingVistrel(const EmulatingVistrel&) = delete;
    EmulatingVistrel& operator=(const EmulatingVistrel&) = delete;

    // Uses the session bus, then makes the home, which takes this process's
    // environment as it is then.
    void MakeHome(SessionBus bus = SessionBus::kPrivate);
    // Links the applet of that name from the build's applets' folder into
    // the home's, in the same place, for Vistrel to start; this process
    // adopts it, so that its exit code can be read.
    void AddApplet(const QString& name, AppletFolder folder = AppletFolder::kEveryLcd);
    // Runs `store` with XDG_CONFIG_HOME at the home's config folder, where
    // the programs it starts keep their settings, as a settings window
    // would store them.
    void InConfigHome(const std::function<void()>& store);
    // Stores these values under the program's bundle identifier.
    void StoreSettings(const QString& bundleIdentifier, const QVariantMap& values);
    // Starts Vistrel and waits for both LCDs' windows and for the applet
    // (when one was added) to run.
    void Start();
    // Vistrel ends, and the applet with it, both with status 0.
    void Stop();

    // Where an LCD's window and the LCD itself lie on the screen, once
    // started.
    QRect Window(const facsimor::EmulatorLayout& layout) const;
    QRect Lcd(const facsimor::EmulatorLayout& layout) const;
    // The pixels an LCD shows.
    QImage Grab(const facsimor::EmulatorLayout& layout);
    // Clicks the emulated button with that tag on an LCD's window.
    void Click(const facsimor::EmulatorLayout& layout, int tag);

    // The program of that name in the build's applets' folder.
    static QString ProgramInBuild(const QString& name, AppletFolder folder = AppletFolder::kEveryLcd);

    facsimortest::EmulatorScreen screen;
    std::optional<vistreltest::EmulatedSuiteHome> home;
    QProcess vistrel;
    // The applet's program in the build, and its process once started.
    QString program;
    pid_t applet = 0;

private:
    std::optional<QRect> m_monochromeWindow;
    std::optional<QRect> m_colourWindow;
};

} // namespace testsupport
