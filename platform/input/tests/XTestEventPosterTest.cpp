#include "platform/input/EventPoster.h"
#include "platform/input/KeyMap.h"
#include "platform/input/XTestEventPoster.h"

#include "Eventually.h"
#include "PrivateXServer.h"
#include "ThreadPriority.h"
#include "XEventRecorder.h"
#include "XServerGrab.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include <sched.h>
#include <unistd.h>

using namespace platform::input;
using testsupport::PrivateXServer;
using testsupport::XEventRecorder;
using Kind = XEventRecorder::Kind;
using namespace std::chrono_literals;

namespace {

constexpr int kA = 0, kLeftShift = 56, kCapsLock = 57;
constexpr unsigned kXKeycodeA = 38, kXKeycodeLeftShift = 50;

class XTestEventPosterTest : public testing::Test {
protected:
    void SetUp() override
    {
        server = PrivateXServer::start();
        ASSERT_TRUE(server);
        recorder = XEventRecorder::open(server->displayName().constData());
        ASSERT_TRUE(recorder);
        poster = XTestEventPoster::open(server->displayName().constData());
        ASSERT_TRUE(poster);
    }

    std::unique_ptr<PrivateXServer> server;
    std::unique_ptr<XEventRecorder> recorder;
    std::unique_ptr<XTestEventPoster> poster;
};

struct Expected {
    Kind kind;
    unsigned detail;
    QString text;
};

void expectEvents(const std::vector<XEventRecorder::Event>& events, const std::vector<Expected>& expected)
{
    ASSERT_EQ(events.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(XEventRecorder::kindName(events[i].kind), XEventRecorder::kindName(expected[i].kind));
        EXPECT_EQ(events[i].detail, expected[i].detail);
        EXPECT_EQ(events[i].text, expected[i].text);
    }
}

} // namespace

TEST_F(XTestEventPosterTest, KeyDownAndUpArriveAsFarApartAsPosted)
{
    const auto pressPosted = std::chrono::steady_clock::now();
    ASSERT_TRUE(poster->keyDown(kA));
    // Timed from the moment the press has arrived, so that a server slowed
    // down by a busy machine cannot make the two look closer than posted.
    ASSERT_TRUE(recorder->waitForCount(1));
    std::this_thread::sleep_until(recorder->events()[0].receivedAt + 50ms);
    ASSERT_TRUE(poster->keyUp(kA));

    ASSERT_TRUE(recorder->waitForCount(2));
    const auto events = recorder->events();
    expectEvents(events, {{Kind::KeyDown, kXKeycodeA, "a"}, {Kind::KeyUp, kXKeycodeA, ""}});
    const auto apart = static_cast<long>(events[1].serverTime - events[0].serverTime);
    EXPECT_GE(apart, 48);
    // Nothing held either event back: the server stamped them within the
    // time from posting the press to reading the release.
    const auto longest = std::chrono::duration_cast<std::chrono::milliseconds>(events[1].receivedAt - pressPosted);
    EXPECT_LE(apart, longest.count() + 2);
}

TEST_F(XTestEventPosterTest, KeysAndButtonsArriveInOrder)
{
    // Transcript: what is posted, then what the window receives.
    ASSERT_TRUE(poster->movePointerTo({100, 200}));
    ASSERT_TRUE(recorder->waitForCount(1, {Kind::Motion}));
    recorder->clear();

    EXPECT_TRUE(poster->keyDown(kLeftShift));
    EXPECT_TRUE(poster->keyDown(kA));
    EXPECT_TRUE(poster->keyUp(kA));
    EXPECT_TRUE(poster->keyUp(kLeftShift));
    EXPECT_TRUE(poster->buttonDown(MouseButton::Left));
    EXPECT_TRUE(poster->buttonUp(MouseButton::Left));
    EXPECT_TRUE(poster->buttonDown(MouseButton::Right));
    EXPECT_TRUE(poster->buttonDown(MouseButton::Middle));
    EXPECT_TRUE(poster->buttonUp(MouseButton::Middle));
    EXPECT_TRUE(poster->buttonUp(MouseButton::Right));
    EXPECT_TRUE(poster->scrollWheel(2));
    EXPECT_TRUE(poster->scrollWheel(-1));
    EXPECT_TRUE(poster->scrollWheel(0));

    const std::vector<Expected> expected = {
        {Kind::KeyDown, kXKeycodeLeftShift, ""},   {Kind::KeyDown, kXKeycodeA, "A"},
        {Kind::KeyUp, kXKeycodeA, ""},         {Kind::KeyUp, kXKeycodeLeftShift, ""},
        {Kind::ButtonDown, 1, ""},                 {Kind::ButtonUp, 1, ""},
        {Kind::ButtonDown, 3, ""},                 {Kind::ButtonDown, 2, ""},
        {Kind::ButtonUp, 2, ""},               {Kind::ButtonUp, 3, ""},
        {Kind::ButtonDown, 4, ""},                 {Kind::ButtonUp, 4, ""},
        {Kind::ButtonDown, 4, ""},                 {Kind::ButtonUp, 4, ""},
        {Kind::ButtonDown, 5, ""},                 {Kind::ButtonUp, 5, ""},
    };
    ASSERT_TRUE(recorder->waitForCount(expected.size()));
    std::this_thread::sleep_for(50ms); // nothing more may follow
    const auto events = recorder->events();
    expectEvents(events, expected);
    for (const auto& event : events) {
        if (event.kind == Kind::ButtonDown) {
            EXPECT_EQ(event.position, QPoint(100, 200));
        }
    }
}

TEST_F(XTestEventPosterTest, PointerMovesToAPlaceAndByAnOffset)
{
    ASSERT_TRUE(poster->movePointerTo({300, 400}));
    EXPECT_EQ(poster->pointerPosition(), QPoint(300, 400));
    ASSERT_TRUE(poster->movePointerBy({15, -20}));
    EXPECT_EQ(poster->pointerPosition(), QPoint(315, 380));
    ASSERT_TRUE(recorder->waitUntil([](const auto& events) {
        return !events.empty() && events.back().kind == Kind::Motion && events.back().position == QPoint(315, 380);
    }));
}

TEST_F(XTestEventPosterTest, PlacesBeyondXsCoordinatesStopAtTheScreensEdge)
{
    // X carries coordinates in 16 signed bits; unclamped, each of these
    // would wrap around to a place inside the screen.
    const QSize screen(1024, 768); // the private server's own
    struct Row {
        QPoint asked;
        QPoint reached;
    };
    const Row rows[] = {
        {{65'536 + 100, 300}, {screen.width() - 1, 300}},
        {{40'000, 300}, {screen.width() - 1, 300}},
        {{300, 65'536 + 100}, {300, screen.height() - 1}},
        {{-65'536 + 100, 300}, {0, 300}},
        {{300, -40'000}, {300, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.asked.x() << ", " << row.asked.y());
        ASSERT_TRUE(poster->movePointerTo(row.asked));
        EXPECT_EQ(poster->pointerPosition(), row.reached);
    }
}

TEST_F(XTestEventPosterTest, KeysWithoutAnXKeyPostNothing)
{
    EXPECT_FALSE(poster->keyDown(52));
    EXPECT_FALSE(poster->keyDown(63)); // Fn never reaches X
    EXPECT_FALSE(poster->keyUp(-1));
    EXPECT_FALSE(poster->keyDown(384));
    EXPECT_FALSE(poster->typeCharacter(U'\x07'));
    ASSERT_TRUE(poster->keyDown(kA));
    ASSERT_TRUE(poster->keyUp(kA));
    ASSERT_TRUE(recorder->waitForCount(2));
    EXPECT_EQ(recorder->events().front().detail, kXKeycodeA);
}

TEST_F(XTestEventPosterTest, KeyCodesReachTheServersKeysOfTheSamePlace)
{
    // Xvfb numbers keys the evdev way and has a US layout: every key lands on
    // evdev code + 8 and types the keysyms of the table.
    int checked = 0;
    for (const auto& row : keyMapRows()) {
        SCOPED_TRACE(row.keyCode);
        const auto expected = evdevStyleXKeycode(row);
        EXPECT_EQ(poster->xKeycodeForKeyCode(row.keyCode), expected.value_or(0));
        if (!expected || row.keysym == 0)
            continue;
        EXPECT_EQ(server->keysymAt(*expected, 0), row.keysym);
        if (row.shiftedKeysym != 0) {
            EXPECT_EQ(server->keysymAt(*expected, 1), row.shiftedKeysym);
        }
        ++checked;
    }
    EXPECT_GT(checked, 90);
}

TEST_F(XTestEventPosterTest, TypesTextTheLayoutLacksAndEmptiesTheBorrowedKeycodesAfterwards)
{
    const std::u32string texts[] = {U"héllo wörld", U"Ünïcødé € ő ω 😀", U"Tab\tand\nReturn!"};
    for (const auto& text : texts) {
        recorder->clear();
        ASSERT_TRUE(poster->typeText(text));
        poster->finishTyping();
        const QString expected = QString::fromStdU32String(text).replace('\n', '\r');
        ASSERT_TRUE(recorder->waitForCount(static_cast<std::size_t>(text.size()), {Kind::KeyDown}));
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(recorder->typedText(), expected);
    }

    const auto spares = poster->spareKeycodes();
    ASSERT_FALSE(spares.empty());
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    bool allEmpty = false;
    while (!allEmpty && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        allEmpty = std::all_of(spares.begin(), spares.end(), [&](auto keycode) { return server->keysymsOf(keycode).empty(); });
    }
    EXPECT_TRUE(allEmpty);
}

TEST_F(XTestEventPosterTest, MoreDistinctCharactersThanSpareKeycodesStillTypeCorrectly)
{
    const auto spareCount = poster->spareKeycodes().size();
    std::u32string text;
    for (char32_t character = U'α'; text.size() < spareCount + 6; ++character)
        if (character != U'΢') // no letter at U+03A2
            text += character;
    ASSERT_TRUE(poster->typeText(text));
    poster->finishTyping();
    ASSERT_TRUE(recorder->waitForCount(text.size(), {Kind::KeyDown}));
    EXPECT_EQ(recorder->typedText(), QString::fromStdU32String(text));
}

TEST_F(XTestEventPosterTest, KeysFromAnotherThreadGoOnWhileTypingWaitsForABorrowedKeycode)
{
    // One character more than there are spare keycodes: after typing the
    // first ones, typing waits for a borrowed keycode to settle before it
    // maps the last character.
    const auto spareCount = poster->spareKeycodes().size();
    std::u32string text;
    for (char32_t character = U'α'; text.size() < spareCount + 1; ++character)
        if (character != U'΢')
            text += character;
    std::atomic<bool> typingDone{false};
    std::thread typist([&] {
        poster->typeText(text);
        typingDone = true;
    });
    ASSERT_TRUE(recorder->waitForCount(spareCount, {Kind::KeyDown}));
    ASSERT_TRUE(poster->keyDown(kA));
    ASSERT_TRUE(poster->keyUp(kA));
    const bool typingDoneWhenKeyPosted = typingDone;
    typist.join();
    poster->finishTyping();

    EXPECT_FALSE(typingDoneWhenKeyPosted) << "the key waited for the typing to end";
    ASSERT_TRUE(recorder->waitForCount(text.size() + 1, {Kind::KeyDown}));
    const QString typed = recorder->typedText();
    EXPECT_EQ(typed.indexOf('a'), static_cast<qsizetype>(spareCount)) << typed.toStdString();
}

TEST_F(XTestEventPosterTest, CapsLockStateFollowsTheCapsLockKey)
{
    EXPECT_EQ(poster->capsLockIsOn(), false);
    ASSERT_TRUE(poster->keyDown(kCapsLock));
    ASSERT_TRUE(poster->keyUp(kCapsLock));
    EXPECT_EQ(poster->capsLockIsOn(), true);
    // Typed text is what it says whatever the lock.
    for (const char32_t character : std::u32string(U"aB"))
        ASSERT_TRUE(poster->typeCharacter(character));
    poster->finishTyping();
    ASSERT_TRUE(recorder->waitForCount(4, {Kind::KeyDown}));
    EXPECT_EQ(recorder->typedText(), "aB");
}

// The real-time playback thread posts through the poster while normal
// threads ask the X server questions and type through it, holding its locks
// across the round trip. Each row stalls such a holder in its round trip (the
// server grabbed by another client) and has a real-time thread post: the
// holder runs at the real-time priority until it lets go.
TEST_F(XTestEventPosterTest, AHolderInARoundTripRunsAtARealtimePostersPriority)
{
    struct Row {
        const char* holding;
        std::function<void(XTestEventPoster&)> hold;
        std::function<void(XTestEventPoster&)> post;
    };
    const Row rows[] = {
        {"a Caps Lock question", [](XTestEventPoster& p) { p.capsLockIsOn(); },
         [](XTestEventPoster& p) { p.keyDown(kA); }},
        {"a pointer question", [](XTestEventPoster& p) { p.pointerPosition(); },
         [](XTestEventPoster& p) { p.movePointerBy({1, 1}); }},
        {"typing", [](XTestEventPoster& p) { p.typeText(U"ab"); },
         [](XTestEventPoster& p) { p.typeText(U"c"); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.holding);
        auto grab = testsupport::XServerGrab::grab(server->displayName().constData());
        ASSERT_TRUE(grab);
        std::promise<pid_t> holderId;
        std::thread holder([&] {
            holderId.set_value(gettid());
            row.hold(*poster);
        });
        const pid_t holding = holderId.get_future().get();
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // Asleep in the round trip that the grab stalls.
        while (testsupport::schedulingState(holding) != 'S' && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        const bool normalAtFirst = testsupport::effectivePriority(holding) >= 0;

        std::promise<bool> realtime;
        std::thread realtimePoster([&] {
            const sched_param param{10};
            const bool allowed = sched_setscheduler(0, SCHED_FIFO, &param) == 0;
            realtime.set_value(allowed);
            if (allowed)
                row.post(*poster);
        });
        const bool allowed = realtime.get_future().get();
        int lent = testsupport::effectivePriority(holding);
        while (allowed && lent >= 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
            lent = testsupport::effectivePriority(holding);
        }
        grab->release();
        holder.join();
        realtimePoster.join();
        if (!allowed)
            GTEST_SKIP() << "real-time scheduling is not allowed here";
        EXPECT_TRUE(normalAtFirst);
        EXPECT_LT(lent, 0) << "the holder kept its normal priority while a real-time poster waited";
    }
}

TEST_F(XTestEventPosterTest, ALostServerMakesPostingFailInsteadOfEndingTheProgram)
{
    recorder.reset();
    server.reset();
    EXPECT_FALSE(poster->keyDown(kA));
    EXPECT_FALSE(poster->typeCharacter(U'x'));
    EXPECT_EQ(poster->pointerPosition(), std::nullopt);
    poster.reset();
}

TEST_F(XTestEventPosterTest, AServerLostToAnotherThreadsPostingLetsTheOwnerStillClose)
{
    recorder.reset();
    server.reset();
    // A playback thread finds the server gone and goes on running...
    testsupport::LingeringThread playback([&] { EXPECT_FALSE(poster->keyDown(kA)); });
    EXPECT_FALSE(poster->keyUp(kA));
    // ...while the thread that owns the poster closes it.
    EXPECT_TRUE(testsupport::finishesWithin([closing = std::move(poster)]() mutable { closing.reset(); }, 20s));
}

namespace {

// A poster kept by static data, as a program keeps its desktop connection:
// it closes among the static data at exit, after the poster's own file has
// taken its statics down (this file's statics are made first, so they go
// last).
struct HeldUntilExit {
    HeldUntilExit() {}
    ~HeldUntilExit()
    {
        poster.reset();
        server.reset();
    }
    std::unique_ptr<PrivateXServer> server;
    std::unique_ptr<XTestEventPoster> poster;
};
HeldUntilExit g_heldUntilExit;

} // namespace

TEST(XTestEventPosterAtExit, APosterHeldByStaticDataClosesCleanly)
{
    EXPECT_EXIT(
        {
            g_heldUntilExit.server = PrivateXServer::start();
            if (g_heldUntilExit.server)
                g_heldUntilExit.poster = XTestEventPoster::open(g_heldUntilExit.server->displayName().constData());
            if (g_heldUntilExit.poster)
                g_heldUntilExit.poster->keyDown(kA);
            std::exit(g_heldUntilExit.poster ? 0 : 2);
        },
        testing::ExitedWithCode(0), "");
}

TEST(EventPoster, OpensXTestWhereADisplayIsReachable)
{
    auto server = PrivateXServer::start();
    ASSERT_TRUE(server);
    const QByteArray oldDisplay = qgetenv("DISPLAY");
    qputenv("DISPLAY", server->displayName());
    auto poster = openEventPoster();
    ASSERT_TRUE(poster);
    EXPECT_EQ(poster->backendName(), "xtest");

    qputenv("SUITE_EVENT_POSTER", "uinput");
    if (access("/dev/uinput", W_OK) != 0) {
        EXPECT_FALSE(openEventPoster());
    }
    qunsetenv("SUITE_EVENT_POSTER");
    qputenv("DISPLAY", oldDisplay);
}
