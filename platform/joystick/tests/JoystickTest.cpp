#include "platform/joystick/JoystickInterface.h"
#include "platform/joystick/RecordingJoystickSink.h"
#include "platform/joystick/VirtualJoystick.h"

#include "TestHome.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace platform::joystick;

namespace {

// One kernel input event as x86-64 and other LP64 systems lay it out: a
// 16-byte zero timestamp, type and code (little-endian 16-bit) and value
// (little-endian 32-bit).
// (type and code below 256 here, with BTN_TRIGGER's high byte 1 folded in.)
std::vector<std::uint8_t> eventBytes(unsigned char type, unsigned char code, unsigned char value)
{
    std::uint8_t bytes[24] = {};
    bytes[16] = type;
    bytes[18] = code;
    bytes[19] = type == 0x01 ? 0x01 : 0x00;
    bytes[20] = value;
    return std::vector<std::uint8_t>(bytes, bytes + sizeof bytes);
}

std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string writableFile()
{
    const QString path = testsupport::homeFolder() + "/not-uinput";
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    return path.toStdString();
}

} // namespace

TEST(JoystickEncoding, ReportBecomesAxesButtonThenSync)
{
    static_assert(sizeof(void*) == 8, "the literal layout below is the LP64 one");
    const struct {
        JoystickReport report;
        std::vector<std::uint8_t> events;
    } cases[] = {
        {{0x40, 0x80, 0, 0, 1, 0, 0, 0},
         eventBytes(0x03, 0x00, 0x40)        // EV_ABS ABS_X 64
             + eventBytes(0x03, 0x01, 0x80)  // EV_ABS ABS_Y 128
             + eventBytes(0x01, 0x20, 0x01)  // EV_KEY BTN_TRIGGER (0x120) down
             + eventBytes(0x00, 0x00, 0x00)}, // EV_SYN SYN_REPORT
        {{0xFF, 0x00, 0, 0, 0, 0, 0, 0},
         eventBytes(0x03, 0x00, 0xFF) + eventBytes(0x03, 0x01, 0x00) + eventBytes(0x01, 0x20, 0x00)
             + eventBytes(0x00, 0x00, 0x00)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encodeJoystickReport(c.report), c.events) << int(c.report[0]);
}

TEST(JoystickBackendChoice, UinputOnlyWhereItsNodeOpens)
{
    EXPECT_STREQ(chooseBackend("/nonexistent/uinput")->name(), "null");
    EXPECT_FALSE(chooseBackend("/nonexistent/uinput")->isAvailable());
    EXPECT_STREQ(chooseBackend(writableFile())->name(), "uinput");
    // This machine has no /dev/uinput, or it does: either way the shared
    // backend is the one the choice gives for the real node.
    EXPECT_STREQ(sharedBackend().name(), chooseBackend()->name());
}

TEST(JoystickInterfaceTest, WithoutDriverNothingIsDoneOrReported)
{
    auto backend = makeNullBackend();
    JoystickInterface joystick(*backend);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    joystick.AssignJoystick();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(backend->isEnabled());
    EXPECT_EQ(backend->feedJoystick(JoystickReport{kReportCentre, kReportCentre}), 0u);
}

TEST(JoystickInterfaceTest, FailedEnableIsReportedAndTheSessionClosed)
{
    // A plain file opens like the node but refuses every uinput request.
    auto backend = makeUinputBackend(writableFile());
    JoystickInterface joystick(*backend);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    joystick.AssignJoystick();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "EnableJoystick returned 0x00000019.\n\n"); // ENOTTY
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "OpenUserClient was successful.\nCloseUserClient was successful.\n");
    EXPECT_FALSE(backend->isEnabled());
    // A stick that never appeared is not written to.
    EXPECT_EQ(backend->feedJoystick(JoystickReport{kReportCentre, kReportCentre}), 0u);
}

TEST(JoystickInterfaceTest, UnopenableNodeIsReportedOnce)
{
    auto backend = makeUinputBackend("/nonexistent/uinput");
    JoystickInterface joystick(*backend);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    joystick.UnAssignJoystick();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "OpenUserClient returned 0x00000002.\n\n"); // ENOENT
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

namespace {

// The joystick's comings and goings as text, and a feed on each arrival.
class Watcher : public JoystickWatcher
{
public:
    void JoystickArrived(JoystickBackend& backend) override
    {
        seen.push_back("arrived");
        backend.feedJoystick(JoystickReport{1, 2, 0, 0, 0, 0, 0, 0});
    }
    void JoystickRemoved() override { seen.push_back("removed"); }
    std::vector<std::string> seen;
};

} // namespace

TEST(JoystickWatching, WatchersHearTheJoystickComeAndGoAndOnlyAPresentOneIsFed)
{
    auto backend = makeNullBackend();
    const auto recorder = recordJoystick(*backend);
    EXPECT_STREQ(backend->name(), "recording");
    Watcher early;
    backend->addWatcher(&early);
    EXPECT_EQ(backend->feedJoystick(JoystickReport{9}), 0u);
    EXPECT_TRUE(recorder->Reports().empty()) << "nothing reaches a joystick that is not there";

    ASSERT_EQ(backend->enableJoystick(), 0u);
    EXPECT_TRUE(recorder->Created());
    Watcher late;
    backend->addWatcher(&late);
    EXPECT_EQ(backend->enableJoystick(), 0u) << "a second enable changes nothing";
    EXPECT_EQ(early.seen, std::vector<std::string>{"arrived"});
    EXPECT_EQ(late.seen, std::vector<std::string>{"arrived"}) << "told at once when added while enabled";
    EXPECT_EQ(recorder->Reports(), (std::vector<JoystickReport>{{1, 2}, {1, 2}}));

    backend->removeWatcher(&late);
    ASSERT_EQ(backend->disableJoystick(), 0u);
    EXPECT_FALSE(recorder->Created());
    EXPECT_EQ(early.seen, (std::vector<std::string>{"arrived", "removed"}));
    EXPECT_EQ(late.seen, std::vector<std::string>{"arrived"});
    backend->feedJoystick(JoystickReport{7});
    EXPECT_EQ(recorder->Reports().size(), 2u);

    // A new sink goes in only once the joystick has gone.
    ASSERT_EQ(backend->enableJoystick(), 0u);
    const auto next = recordJoystick(*backend);
    EXPECT_EQ(early.seen.back(), "removed");
    EXPECT_FALSE(recorder->Created());
    EXPECT_FALSE(backend->isEnabled());
    backend->removeWatcher(&early);
}
