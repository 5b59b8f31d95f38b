/*
 * Builds the applet in-process around fakes so that a test can drive it and read back what its
 * screen holds. SetUp prepares the environment and Start builds the objects; the helpers then
 * trigger work and run the main loop until the controller or the player watcher shows the result.
 * The reading helpers follow the media screen's control handles to the live widgets, so they need
 * a started controller.
 */
#include "TuneglanceTesting.h"

#include "EzWidgetTable.h"
#include "LCDBitmap.h"
#include "LCDProgressBar.h"
#include "LCDStreamingText.h"
#include "LCDText.h"
#include "MainLoop.h"
#include "TestHome.h"

#include "platform/StringTable.h"

#include <QFile>

namespace tuneglancetest {

void TuneglanceTest::SetUp()
{
    ASSERT_TRUE(bus.Started()) << "dbus-daemon did not start";
    platform::StringTable table;
    QFile strings(testsupport::sourceFolder() + QStringLiteral("/Applets/Tuneglance/resources/Localizable.strings"));
    ASSERT_TRUE(strings.open(QIODevice::ReadOnly));
    ASSERT_TRUE(table.addText(strings.readAll()).isEmpty());
    platform::StringTable::setMainTable(table);
    // No sound server unless the test starts one (which sets its own).
    m_previousPulseServer = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", ("unix:" + testsupport::homeFolder() + "/no sound server").toUtf8());
}

void TuneglanceTest::TearDown()
{
    // The controller goes first because it was built on the volume and players objects. Resetting
    // an empty pointer does nothing, so a test that never called Start can end here as well.
    controller.reset();
    volume.reset();
    players.reset();
    lcd.reset();
    qputenv("PULSE_SERVER", m_previousPulseServer);
}

void TuneglanceTest::Start(FakeLcd::Kinds kinds, int callTimeoutMs)
{
    lcd = std::make_unique<FakeLcd>(kinds);
    players = std::make_unique<platform::MediaPlayers>(bus.Connect(QStringLiteral("applet")), callTimeoutMs);
    volume = std::make_unique<platform::SystemVolume>();
    controller = std::make_unique<MediaPlayerController>(clock, *players, *volume,
                                                         MediaPlayerController::Options{false});
    controller->applicationDidFinishLaunching();
    // Waiting for the watcher keeps a player launched right after Start from racing its set-up.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return players->isWatching(); }));
}

std::unique_ptr<mediatest::StandInMediaPlayer> TuneglanceTest::Player(const QString& name)
{
    return std::make_unique<mediatest::StandInMediaPlayer>(bus.Address(), name);
}

void TuneglanceTest::Launch(mediatest::StandInMediaPlayer& player)
{
    // A failed inner assertion leaves only the lambda, so PassAfter still waits for a pass before
    // the outer assertion is judged.
    ASSERT_TRUE(PassAfter([&] { ASSERT_TRUE(player.Launch()); }));
}

bool TuneglanceTest::PassAfter(const std::function<void()>& trigger)
{
    // Read before the trigger so that a pass finishing inside it counts too: from 4, a count of 5
    // or more ends the wait.
    const int before = controller->finishedPasses();
    trigger();
    return testsupport::runMainLoopUntil([&] { return controller->finishedPasses() > before; });
}

bool TuneglanceTest::TrackTitled(const QString& title, int limitMs)
{
    return testsupport::runMainLoopUntil([&] {
        const std::optional<platform::MediaTrack> track = players->track();
        // A null title waits until there is no track at all; an empty but non-null one waits for a
        // track whose title is empty.
        return title.isNull() ? !track : track && track->title == title;
    }, limitMs);
}

CLCDBase* TuneglanceTest::control(Control which) const
{
    return EzWidgetTable::Instance().Find(screen().control(which));
}

QString TuneglanceTest::text(Control which) const
{
    // Casting a null control gives null, so a missing control and one of another kind both end at
    // the marker text, which differs from an empty label.
    if (const auto* label = dynamic_cast<CLCDText*>(control(which)))
        return label->GetText();
    if (const auto* ticker = dynamic_cast<CLCDStreamingText*>(control(which)))
        return ticker->GetText();
    return QStringLiteral("<no text control>");
}

bool TuneglanceTest::visible(Control which) const
{
    const CLCDBase* widget = control(which);
    return widget && widget->IsVisible();
}

QPointF TuneglanceTest::origin(Control which) const
{
    const CLCDBase* widget = control(which);
    return widget ? widget->GetOrigin() : QPointF(-1, -1);
}

float TuneglanceTest::position(Control which) const
{
    const auto* bar = dynamic_cast<CLCDProgressBar*>(control(which));
    // -1 stands for a missing control or one that is no progress bar.
    return bar ? bar->GetPos() : -1;
}

QImage TuneglanceTest::picture(Control which) const
{
    const auto* bitmap = dynamic_cast<CLCDBitmap*>(control(which));
    return bitmap ? bitmap->GetBitmap() : QImage();
}

size_t TuneglanceTest::framesSent() const
{
    return lcd->SentCount(device(kFakeLcdMono)) + lcd->SentCount(device(kFakeLcdColor));
}

} // namespace tuneglancetest
