// The fake keyboard changes the auto-repeat of the whole X server; tests
// share servers with what runs after them, so it puts the server's back.

#include "FakeKeyboard.h"
#include "PrivateXServer.h"

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

using testsupport::FakeKeyboard;
using testsupport::PrivateXServer;
using namespace std::chrono_literals;

namespace {

struct ServerRepeat {
    unsigned delay = 0;
    unsigned interval = 0;
    bool on = false;
    bool operator==(const ServerRepeat&) const = default;
    friend void PrintTo(const ServerRepeat& repeat, std::ostream* out)
    {
        *out << repeat.delay << " ms then every " << repeat.interval << " ms, " << (repeat.on ? "on" : "off");
    }
};

// Read on a connection of its own, as the next test would find it.
ServerRepeat serverRepeat(const char* displayName)
{
    ServerRepeat repeat;
    Display* display = XOpenDisplay(displayName);
    if (!display) {
        ADD_FAILURE() << "cannot open " << displayName;
        return repeat;
    }
    XkbGetAutoRepeatRate(display, XkbUseCoreKbd, &repeat.delay, &repeat.interval);
    XKeyboardState state {};
    XGetKeyboardControl(display, &state);
    repeat.on = state.global_auto_repeat == AutoRepeatModeOn;
    XCloseDisplay(display);
    return repeat;
}

} // namespace

TEST(FakeKeyboardHelper, PutsTheServersAutoRepeatBackWhenDone)
{
    const auto server = PrivateXServer::start();
    ASSERT_TRUE(server);
    const char* display = server->displayName().constData();
    const ServerRepeat before = serverRepeat(display);
    {
        const auto keyboard = FakeKeyboard::open(display);
        ASSERT_TRUE(keyboard);
        keyboard->setAutoRepeat(300ms, 70ms);
        keyboard->setAutoRepeat(200ms, 40ms);
        keyboard->enableAutoRepeat(false);
        keyboard->enableAutoRepeat(true);
        keyboard->enableAutoRepeat(false);
        EXPECT_EQ(serverRepeat(display), (ServerRepeat {200, 40, false}));
    }
    EXPECT_EQ(serverRepeat(display), before);

    // A keyboard that changed nothing leaves what another set.
    const auto other = FakeKeyboard::open(display);
    ASSERT_TRUE(other);
    other->setAutoRepeat(150ms, 30ms);
    FakeKeyboard::open(display).reset();
    EXPECT_EQ(serverRepeat(display).delay, 150u);
}
