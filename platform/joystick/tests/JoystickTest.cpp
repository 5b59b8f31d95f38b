#include "platform/joystick/JoystickInterface.h"
#include "platform/joystick/VirtualJoystick.h"

#include "TestHome.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace platform::joystick;

namespace {

// One kernel input event as x86-64 and other LP64 systems lay it out: a
// 16-byte zero timestamp, type and code (little-endian 16-bit) and value
// (little-endian 32-bit).
QByteArray eventBytes(unsigned char type, unsigned char code, unsigned char value)
{
    QByteArray bytes(16, '\0');
    const char tail[8] = {char(type), 0, char(code), 0, char(value), 0, 0, 0};
    bytes.append(tail, 8);
    return bytes;
}

std::string writableFile()
{
    const QString path = testsupport::homeFolder() + "/not-uinput";
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    return path.toStdString();
}

} // namespace

TEST(JoystickEncoding, StickWordBecomesAxesThenSync)
{
    static_assert(sizeof(void*) == 8, "the literal layout below is the LP64 one");
    // Vertical 0x80 in byte 0, horizontal 0x40 in byte 1, byte 2 = 1.
    const QByteArray expected = eventBytes(0x03, 0x01, 0x80) // EV_ABS ABS_Y 128
        + eventBytes(0x03, 0x00, 0x40)                        // EV_ABS ABS_X 64
        + eventBytes(0x00, 0x00, 0x00);                       // EV_SYN SYN_REPORT
    EXPECT_EQ(encodeStickWord(0x00014080), expected);
    EXPECT_EQ(encodeStickWord(0x000100FF), eventBytes(0x03, 0x01, 0xFF) + eventBytes(0x03, 0x00, 0x00)
                                               + eventBytes(0x00, 0x00, 0x00));
}

TEST(JoystickEncoding, WordsWithoutPositionGiveNothing)
{
    for (std::uint32_t word : {0x00004080u, 0x00024080u, 0xFF00FFFFu})
        EXPECT_TRUE(encodeStickWord(word).isEmpty()) << std::hex << word;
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
    EXPECT_EQ(backend->postStickWord(kStickCentreWord), 0u);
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
    EXPECT_EQ(backend->postStickWord(kStickCentreWord), 0u);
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
