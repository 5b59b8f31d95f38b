#pragma once

// Timerglance in-process for tests: the fake LCDs, a hand-moved clock, its
// settings in a fresh folder of the test's home, and alarms that go to a
// sink that records what it is given.
#include "CDPages.h"
#include "CDStateMachine.h"
#include "CountdownSettingsWindow.h"
#include "CountdownViewController.h"
#include "FakeLcd.h"

#include "TestHome.h"

#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>
#include <memory>

namespace timerglancetest {

inline const QString kBundle = QStringLiteral("com.quorvant.Timerglance");

// What the recording sinks were given, across all of them.
struct SoundLog {
    std::atomic<int> sinks{0};
    std::atomic<long> frames{0};
};

// A null sink, at the pace sound plays, that counts the samples it is given.
class RecordingSink final : public AudioSink {
public:
    RecordingSink(SoundLog& log, PlaybackClock& clock) : m_log(log), m_inner(clock) { ++m_log.sinks; }
    bool start(int rate, int channels, std::chrono::nanoseconds position) override
    {
        return m_inner.start(rate, channels, position);
    }
    void write(const int16_t* samples, int frames) override
    {
        m_log.frames += frames;
        m_inner.write(samples, frames);
    }
    void skip(int frames) override { m_inner.skip(frames); }
    void stop() override { m_inner.stop(); }
    std::chrono::nanoseconds playedPosition() const override { return m_inner.playedPosition(); }
    void interrupt() override { m_inner.interrupt(); }

private:
    SoundLog& m_log;
    NullAudioSink m_inner;
};

// Points the settings at a fresh folder and sets the applet's string table.
class FreshSettings : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

private:
    QTemporaryDir m_folder{testsupport::homeFolder() + QStringLiteral("/settings-XXXXXX")};
    QByteArray m_previous;
};

// Stores both timers' dictionaries before the applet starts.
void storeTimers(const QVariantMap& timer1, const QVariantMap& timer2);
// A timer dictionary with these values over the first-run defaults.
QVariantMap timer(int which, const QVariantMap& values);

struct TimerglanceApp {
    explicit TimerglanceApp(FakeLcd::Kinds kinds = FakeLcd::kBoth);
    ~TimerglanceApp();

    int32_t device(int32_t type) const { return lcd.device(lcd.connection(0).handle, type); }
    // A soft button pressed and let go, on the LCD its mask belongs to.
    void press(uint32_t mask);
    CDStateMachine& machine() const { return *controller->stateMachine(); }
    CDBaseClass* current() const { return machine().currentState(); }
    QString time(int which) const { return controller->getTimerStringToDisplay(which); }
    QVariantMap stored(const char* key) const { return platform::UserDefaults(kBundle).dictionary(key); }

    SoundLog sound;
    FakeLcd lcd;
    applet::ManualAppletClock clock;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<CountdownViewController> controller;
};

} // namespace timerglancetest
