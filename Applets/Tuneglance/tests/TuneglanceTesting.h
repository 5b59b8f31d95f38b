#pragma once

// Tuneglance in-process for tests: the fake LCDs, a hand-moved clock, a
// private bus where stand-in media players launch, and the system volume
// from no sound server unless the test starts one first.
#include "FakeLcd.h"
#include "LCDMediaScreen.h"
#include "MediaPlayerController.h"
#include "StandInMediaPlayer.h"

#include "FakeLogind.h"

#include <gtest/gtest.h>

#include <QPointF>

#include <functional>
#include <memory>

namespace tuneglancetest {

class TuneglanceTest : public testing::Test {
protected:
    using Control = CLCDMediaScreen::Control;

    void SetUp() override;
    void TearDown() override;

    // Starts the applet with these LCDs; any sound server the test wants
    // must be running first. Calls to the players may take long on a loaded
    // machine, unless the test is about the time-out.
    static constexpr int kPatient = 30'000;
    void Start(FakeLcd::Kinds kinds = FakeLcd::kBoth, int callTimeoutMs = kPatient);
    // A stand-in player on the bus, not launched yet.
    std::unique_ptr<mediatest::StandInMediaPlayer> Player(const QString& name = QStringLiteral("standin"));
    // Launches it and waits for the pass its status brings.
    void Launch(mediatest::StandInMediaPlayer& player);
    // Does `trigger`, then waits until a pass has finished; false when none did.
    bool PassAfter(const std::function<void()>& trigger);
    // The update timer's next pass.
    bool NextPass() { return PassAfter([&] { clock.advance(MediaPlayerController::UPDATE_INTERVAL); }); }
    // Waits until the watcher holds the player's metadata as set.
    bool TrackTitled(const QString& title, int limitMs = 10'000);

    CLCDMediaScreen& screen() const { return *controller->mediaScreen(); }
    CLCDBase* control(Control which) const;
    QString text(Control which) const;
    bool visible(Control which) const;
    QPointF origin(Control which) const;
    float position(Control which) const;
    QImage picture(Control which) const;
    int32_t device(int32_t type) const { return lcd->device(lcd->connection(0).handle, type); }
    size_t framesSent() const;

    sessiontest::PrivateBus bus;
    std::unique_ptr<FakeLcd> lcd;
    applet::ManualAppletClock clock{QDateTime(QDate(2026, 12, 15), QTime(9, 0))};
    std::unique_ptr<platform::MediaPlayers> players;
    std::unique_ptr<platform::SystemVolume> volume;
    std::unique_ptr<MediaPlayerController> controller;

private:
    QByteArray m_previousPulseServer;
};

} // namespace tuneglancetest
