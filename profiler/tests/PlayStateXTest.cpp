// Play states posting into a real X server: a private Xvfb, a window that
// records what it receives, and a thread that advances the play state the
// way the playback thread does.

#include "PlayStateFixture.h"

#include "ProfileMgr/Playback/CMacroMultiKeyPlayState.h"
#include "ProfileMgr/Playback/CMacroTextBlockPlayState.h"
#include "Utilities/TickCount.h"

#include "platform/input/XTestEventPoster.h"

#include "MainLoop.h"
#include "PrivateXServer.h"
#include "TestEventPosters.h"
#include "XEventRecorder.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using testsupport::PrivateXServer;
using testsupport::XEventRecorder;
using Kind = XEventRecorder::Kind;
using namespace std::chrono_literals;

namespace {

constexpr int kA = 0, kC = 8, kLeftShift = 56, kLeftControl = 59;

// Forwards to the X server's poster and notes when each key was posted.
class TimedPoster final : public ForwardingEventPoster
{
public:
    using ForwardingEventPoster::ForwardingEventPoster;
    bool keyDown(int keyCode) override { return note(), ForwardingEventPoster::keyDown(keyCode); }
    bool keyUp(int keyCode) override { return note(), ForwardingEventPoster::keyUp(keyCode); }

    std::vector<std::chrono::steady_clock::time_point> keyTimes() const
    {
        std::lock_guard lock(m_mutex);
        return m_keyTimes;
    }

private:
    void note()
    {
        std::lock_guard lock(m_mutex);
        m_keyTimes.push_back(std::chrono::steady_clock::now());
    }

    mutable std::mutex m_mutex;
    std::vector<std::chrono::steady_clock::time_point> m_keyTimes;
};

long Milliseconds(std::chrono::steady_clock::duration duration)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

class PlayStateXTest : public PlayStateTest
{
protected:
    void SetUp() override
    {
        PlayStateTest::SetUp();
        PlaybackServices::SetClock({});
        m_Server = PrivateXServer::start();
        ASSERT_TRUE(m_Server);
        m_Recorder = XEventRecorder::open(m_Server->displayName().constData());
        ASSERT_TRUE(m_Recorder);
        std::shared_ptr<platform::input::EventPoster> poster
            = platform::input::XTestEventPoster::open(m_Server->displayName().constData());
        ASSERT_TRUE(poster);
        m_Poster = std::make_shared<TimedPoster>(poster);
        PlaybackServices::SetPoster(m_Poster);
        m_Playback = std::jthread([this](std::stop_token stop) { RunPlayback(stop); });
    }

    void TearDown() override
    {
        m_Playback.request_stop();
        if (m_Playback.joinable())
            m_Playback.join();
        if (m_pPlaying)
            m_PlayStateFactory.Destroy(m_pPlaying);
        m_pPlaying = nullptr;
        // The poster closes its connection before the server goes.
        PlaybackServices::SetPoster(nullptr);
        m_Poster.reset();
        m_Recorder.reset();
        m_Server.reset();
        PlayStateTest::TearDown();
    }

    // The playback thread: every millisecond, whatever is due.
    void RunPlayback(std::stop_token stop)
    {
        while (!stop.stop_requested()) {
            {
                std::lock_guard lock(m_QueueLock);
                while (m_pPlaying && m_pPlaying->NextEventAt() <= TickCount()) {
                    m_pPlaying->AdvanceStep(TickCount());
                    if (m_pPlaying->IsDone()) {
                        m_pPlaying->Shutdown();
                        m_PlayStateFactory.Destroy(m_pPlaying);
                        m_pPlaying = nullptr;
                        ++m_nFinished;
                    }
                }
            }
            std::this_thread::sleep_for(1ms);
        }
    }

    // The P-key goes down: the play state is built and queued.
    void PressPKey(IQVD_Macro* macro, ASSIGNMENT_PLAYMODE mode = QVDAPM_ONESHOT)
    {
        m_Pressed = std::chrono::steady_clock::now();
        m_now = TickCount();
        IQVD_MacroPlayState* playState = Start(macro, mode);
        ASSERT_NE(playState, nullptr);
        std::lock_guard lock(m_QueueLock);
        m_pPlaying = playState;
    }

    template <class Action>
    void WithPlayState(Action action)
    {
        std::lock_guard lock(m_QueueLock);
        if (m_pPlaying)
            action(m_pPlaying);
    }

    bool WaitUntilFinished(int count = 1)
    {
        QDeadlineTimer deadline(10'000);
        while (m_nFinished < count && !deadline.hasExpired())
            std::this_thread::sleep_for(5ms);
        return m_nFinished >= count;
    }

    // The key events received, as "press 38" or "release 50".
    QStringList KeyTranscript() const
    {
        QStringList lines;
        for (const auto& event : m_Recorder->events()) {
            if (event.kind == Kind::KeyDown)
                lines << QStringLiteral("press %1").arg(event.detail);
            else if (event.kind == Kind::KeyUp)
                lines << QStringLiteral("release %1").arg(event.detail);
        }
        return lines;
    }

    std::unique_ptr<PrivateXServer> m_Server;
    std::unique_ptr<XEventRecorder> m_Recorder;
    std::shared_ptr<TimedPoster> m_Poster;
    std::chrono::steady_clock::time_point m_Pressed;
    std::mutex m_QueueLock;
    IQVD_MacroPlayState* m_pPlaying = nullptr;
    std::atomic<int> m_nFinished = 0;
    std::jthread m_Playback;
};

} // namespace

TEST_F(PlayStateXTest, KeyDownDelayKeyUpReachesTheWindowAsFarApart)
{
    PressPKey(MultiKey({Down(kA), Delay(50), Up(kA)}));
    ASSERT_TRUE(WaitUntilFinished());
    ASSERT_TRUE(m_Recorder->waitForCount(2, {Kind::KeyDown, Kind::KeyUp}));
    const auto events = m_Recorder->events();
    ASSERT_EQ(KeyTranscript(), (QStringList{"press 38", "release 38"}));
    const auto posted = m_Poster->keyTimes();
    ASSERT_EQ(posted.size(), 2u);
    // The release falls due 50 ms after the P-key press, never earlier (how
    // late a busy machine makes it is the playback benchmark's business).
    EXPECT_GE(Milliseconds(posted[1] - m_Pressed), 49);
    // The window gets them as far apart as they were posted: the server's
    // stamps lie between what posting and reading allow.
    const long apart = static_cast<long>(events[1].serverTime - events[0].serverTime);
    EXPECT_GE(apart, Milliseconds(posted[1] - events[0].receivedAt) - 2);
    EXPECT_LE(apart, Milliseconds(events[1].receivedAt - posted[0]) + 2);
}

TEST_F(PlayStateXTest, AChordStaysHeldWhileThePKeyIsHeld)
{
    PressPKey(MultiKey({Down(kLeftControl), Down(kC), Up(kC), Up(kLeftControl)}));
    ASSERT_TRUE(m_Recorder->waitForCount(2, {Kind::KeyDown}));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(KeyTranscript(), (QStringList{"press 37", "press 54"})) << "held while the P-key is";
    WithPlayState([](IQVD_MacroPlayState* playState) { playState->ReleaseTrigger(); });
    ASSERT_TRUE(WaitUntilFinished());
    ASSERT_TRUE(m_Recorder->waitForCount(4, {Kind::KeyDown, Kind::KeyUp}));
    EXPECT_EQ(KeyTranscript(), (QStringList{"press 37", "press 54", "release 54", "release 37"}));
    const auto events = m_Recorder->events();
    EXPECT_GE(static_cast<long>(events[2].serverTime - events[1].serverTime), 190);
    EXPECT_EQ(events[1].modifiers & 0x4u, 0x4u) << "C arrives with Control held";
}

TEST_F(PlayStateXTest, RepeatRepeatsWhileHeldAndStopsAfterRelease)
{
    PressPKey(MultiKey({Down(kA), Up(kA), Delay(30)}), QVDAPM_REPEAT);
    std::this_thread::sleep_for(300ms);
    WithPlayState([](IQVD_MacroPlayState* playState) { playState->ReleaseTrigger(); });
    // The sleep above may last longer on a busy machine: the passes are
    // bounded by how long the P-key was really held.
    const long heldMs = Milliseconds(std::chrono::steady_clock::now() - m_Pressed);
    ASSERT_TRUE(WaitUntilFinished());
    // The last pass's keys may still be on their way through the server:
    // every key posted by the end is awaited before the count is taken.
    const auto postedAtEnd = m_Poster->keyTimes().size();
    ASSERT_TRUE(m_Recorder->waitForCount(postedAtEnd, {Kind::KeyDown, Kind::KeyUp}));
    std::this_thread::sleep_for(150ms);
    const auto transcript = KeyTranscript();
    EXPECT_EQ(m_Poster->keyTimes().size(), postedAtEnd) << "nothing after the last pass";
    EXPECT_EQ(static_cast<std::size_t>(transcript.size()), postedAtEnd);
    // A pass takes at least 40 ms (30 ms and the spacing of 10 ms): about 7
    // in 300 ms, fewer on a busy machine; never more than one started every
    // 40 ms while held, and the pass under way at the release ends. A pass
    // is under way from the end of the one before it, which is the spacing
    // ahead of its first key: a release in that gap still gets its keys.
    EXPECT_GE(transcript.count("press 38"), 2);
    const long spacing = CMacroMultiKeyPlayState::kRepeatStepSpacing;
    EXPECT_LE(transcript.count("press 38"), (heldMs + spacing) / 40 + 1) << "held " << heldMs << " ms";
    EXPECT_EQ(transcript.count("press 38"), transcript.count("release 38"));
}

TEST_F(PlayStateXTest, ToggleStopsOnTheSecondPress)
{
    PressPKey(MultiKey({Down(kA), Up(kA), Delay(30)}), QVDAPM_TOGGLE);
    WithPlayState([](IQVD_MacroPlayState* playState) { playState->ReleaseTrigger(); });
    // Played on after the release: a second pass reaches the window, however
    // long a busy machine takes to pass it on.
    EXPECT_TRUE(m_Recorder->waitForCount(2, {Kind::KeyDown})) << "the release stopped it";
    WithPlayState([](IQVD_MacroPlayState* playState) { playState->PressTrigger(); });
    ASSERT_TRUE(WaitUntilFinished());
}

TEST_F(PlayStateXTest, AbortReleasesHeldKeysNewestFirst)
{
    PressPKey(MultiKey({Down(kLeftShift), Down(kA), Delay(5000), Up(kA), Up(kLeftShift)}));
    ASSERT_TRUE(m_Recorder->waitForCount(2, {Kind::KeyDown}));
    WithPlayState([](IQVD_MacroPlayState* playState) { playState->Abort(); });
    ASSERT_TRUE(WaitUntilFinished());
    ASSERT_TRUE(m_Recorder->waitForCount(4, {Kind::KeyDown, Kind::KeyUp}));
    EXPECT_EQ(KeyTranscript(), (QStringList{"press 50", "press 38", "release 38", "release 50"}));
    EXPECT_EQ(m_Recorder->typedText(), "A");
}

TEST_F(PlayStateXTest, MouseStepsClickAndTurnTheWheel)
{
    PressPKey(MultiKey({MouseDown(kCGEventLeftMouseDown, 0), MouseUp(kCGEventLeftMouseUp, 0),
                        MouseDown(kCGEventRightMouseDown, 1), MouseUp(kCGEventRightMouseUp, 1), Wheel(120),
                        Wheel(-120)}));
    ASSERT_TRUE(WaitUntilFinished());
    ASSERT_TRUE(m_Recorder->waitForCount(8, {Kind::ButtonDown, Kind::ButtonUp}));
    QStringList buttons;
    for (const auto& event : m_Recorder->events())
        if (event.kind == Kind::ButtonDown || event.kind == Kind::ButtonUp)
            buttons << QStringLiteral("%1 %2").arg(event.kind == Kind::ButtonDown ? "press" : "release").arg(event.detail);
    // A delta of 0 or more is "Wheel Down" (button 5), below 0 "Wheel Up" (button 4).
    EXPECT_EQ(buttons, (QStringList{"press 1", "release 1", "press 3", "release 3", "press 5", "release 5", "press 4",
                                    "release 4"}));
}

TEST_F(PlayStateXTest, SingleKeyTypesItsKeystrokeWhileHeld)
{
    PressPKey(SingleKey(kA, 0x02)); // left Shift
    ASSERT_TRUE(m_Recorder->waitForCount(2, {Kind::KeyDown}));
    WithPlayState([](IQVD_MacroPlayState* playState) { playState->ReleaseTrigger(); });
    ASSERT_TRUE(WaitUntilFinished());
    ASSERT_TRUE(m_Recorder->waitForCount(4, {Kind::KeyDown, Kind::KeyUp}));
    EXPECT_EQ(KeyTranscript(), (QStringList{"press 50", "press 38", "release 50", "release 38"}));
    EXPECT_EQ(m_Recorder->typedText(), "A");
}

TEST_F(PlayStateXTest, TextBlocksTypeUnicodeOnlyWhenAsked)
{
    struct Row {
        QString text;
        std::uint32_t delay;
        bool unicode;
        QString typed;
    };
    const Row rows[] = {
        {"héllo wörld", 0, true, "héllo wörld"},
        {"héllo wörld", 0, false, "hllo wrld"},
        {"\nnext line", 0, false, "\rnext line"},
        {"ça va", 15, true, "ça va"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        m_Recorder->clear();
        IQVD_MacroPlayState* playState = Start(TextBlock(row.text, row.delay, row.unicode));
        ASSERT_NE(playState, nullptr);
        std::weak_ptr<ZKTextblockPlayer> typist = static_cast<CMacroTextBlockPlayState*>(playState)->Typist();
        m_PlayStateFactory.Destroy(playState);
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return typist.expired(); }));
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return m_Recorder->typedText().size() >= row.typed.size(); }));
        std::this_thread::sleep_for(30ms);
        EXPECT_EQ(m_Recorder->typedText(), row.typed);
    }
}
