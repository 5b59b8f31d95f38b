/*
 * Checks what a uinput poster writes by giving it a pipe in place of the device node. A test makes
 * calls on the transcript's poster, then reads the pipe back as raw bytes or as decoded records
 * and compares them with literals. Reading empties the pipe, so a second read returns only what
 * was written since. The announced capabilities are compared with the encoder's output, and
 * opening is tried on paths that cannot work.
 */
#include "platform/input/UinputEncoding.h"
#include "platform/input/UinputEventPoster.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

using namespace platform::input;

namespace {

// One record as the kernel reads it, written out: (type, code, value).
struct Record {
    int type;
    int code;
    int value;
    bool operator==(const Record&) const = default;
};

// Lets gtest print records readably when a comparison fails; it is found because it shares
// Record's namespace.
std::ostream& operator<<(std::ostream& out, const Record& r)
{
    return out << '(' << r.type << ", " << r.code << ", " << r.value << ')';
}

// A uinput poster that writes into a pipe, and what came out of it.
class UinputTranscript {
public:
    UinputTranscript()
    {
        int ends[2];
        // Non-blocking, because bytes() reads until nothing is left: with the write end still
        // open, a blocking read of the empty pipe would wait forever. EXPECT is used because
        // gtest's ASSERT macros do not compile in a constructor.
        EXPECT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
        m_readEnd = ends[0];
        poster = UinputEventPoster::writingTo(ends[1]);
    }
    ~UinputTranscript() { close(m_readEnd); }

    QByteArray bytes()
    {
        QByteArray all;
        char buffer[4096];
        ssize_t count;
        // Ends when read() returns -1 on the empty pipe, or 0 once the write end is closed.
        while ((count = read(m_readEnd, buffer, sizeof buffer)) > 0)
            all.append(buffer, count);
        return all;
    }

    std::vector<Record> records()
    {
        const QByteArray all = bytes();
        EXPECT_EQ(all.size() % sizeof(input_event), 0u);
        std::vector<Record> result;
        for (qsizetype offset = 0; offset + qsizetype(sizeof(input_event)) <= all.size(); offset += sizeof(input_event)) {
            input_event event;
            // Copied out because the byte array need not be aligned for an input_event at this
            // offset.
            std::memcpy(&event, all.constData() + offset, sizeof event);
            EXPECT_EQ(event.input_event_sec, 0);
            EXPECT_EQ(event.input_event_usec, 0);
            result.push_back({event.type, event.code, event.value});
        }
        return result;
    }

    std::unique_ptr<UinputEventPoster> poster;

private:
    int m_readEnd = -1;
};

// Event types and codes of linux/input-event-codes.h, written out.
constexpr int SYN = 0, KEY = 1, REL = 2;
// Closes a group of records; the kernel's readers take everything since the previous report as one
// change.
constexpr Record report{SYN, 0, 0};

} // namespace

TEST(UinputEncoding, AKeyPressIsOneKeyRecordAndAReport)
{
    UinputTranscript transcript;
    ASSERT_TRUE(transcript.poster->keyDown(0));
    // Two 24-byte records: a zero time, then type, code and value in host
    // (little-endian) order.
    const QByteArray expected = QByteArray(16, '\0') + QByteArray::fromHex("0100" "1e00" "01000000")
        + QByteArray(16, '\0') + QByteArray::fromHex("0000" "0000" "00000000");
    // Key code 0 is A, evdev code 30, hence the 1e00. Comparing as hex makes a mismatch readable.
    EXPECT_EQ(transcript.bytes().toHex(), expected.toHex());
}

TEST(UinputEncoding, CallsBecomeKernelRecords)
{
    UinputTranscript transcript;
    auto& poster = *transcript.poster;
    EXPECT_TRUE(poster.keyDown(59));   // left Control
    EXPECT_TRUE(poster.keyDown(8));    // C
    EXPECT_TRUE(poster.keyUp(8));
    EXPECT_TRUE(poster.keyUp(59));
    EXPECT_TRUE(poster.buttonDown(MouseButton::Left));
    EXPECT_TRUE(poster.buttonUp(MouseButton::Left));
    EXPECT_TRUE(poster.buttonDown(MouseButton::Right));
    EXPECT_TRUE(poster.buttonUp(MouseButton::Middle));
    EXPECT_TRUE(poster.buttonDown(MouseButton::Back));
    EXPECT_TRUE(poster.buttonUp(MouseButton::Forward));
    EXPECT_TRUE(poster.scrollWheel(3));
    EXPECT_TRUE(poster.scrollWheel(-1));
    // Succeeds but writes nothing: in the expected list the pointer movement follows directly on
    // the scroll by -1.
    EXPECT_TRUE(poster.scrollWheel(0));
    // Both axes share one report, so the movement is a single step. An axis with no movement gets
    // no record, as the next call shows.
    EXPECT_TRUE(poster.movePointerBy({-4, 7}));
    EXPECT_TRUE(poster.movePointerBy({0, 2}));
    EXPECT_TRUE(poster.typeCharacter(U'a'));
    // Needs Shift, so four records, each with its own report: Shift (42) down, key 53 down, key 53
    // up, Shift up.
    EXPECT_TRUE(poster.typeCharacter(U'?'));
    EXPECT_TRUE(poster.typeCharacter(U'\n'));

    const std::vector<Record> expected = {
        {KEY, 29, 1},  report, {KEY, 46, 1}, report, {KEY, 46, 0}, report, {KEY, 29, 0}, report,
        {KEY, 0x110, 1}, report, {KEY, 0x110, 0}, report, {KEY, 0x111, 1}, report, {KEY, 0x112, 0}, report,
        {KEY, 0x113, 1}, report, {KEY, 0x114, 0}, report,
        {REL, 8, 3},   report, {REL, 8, -1}, report,
        {REL, 0, -4},  {REL, 1, 7},  report, {REL, 1, 2}, report,
        {KEY, 30, 1},  report, {KEY, 30, 0}, report,
        {KEY, 42, 1},  report, {KEY, 53, 1}, report, {KEY, 53, 0}, report, {KEY, 42, 0}, report,
        {KEY, 28, 1},  report, {KEY, 28, 0}, report,
    };
    EXPECT_EQ(transcript.records(), expected);
}

TEST(UinputEncoding, WhatADeviceCannotDoWritesNothing)
{
    UinputTranscript transcript;
    auto& poster = *transcript.poster;
    EXPECT_FALSE(poster.keyDown(52));
    EXPECT_FALSE(poster.keyUp(300));
    EXPECT_FALSE(poster.typeCharacter(U'é'));
    EXPECT_FALSE(poster.typeCharacter(U'\x07'));
    EXPECT_FALSE(poster.movePointerTo({10, 10}));
    EXPECT_EQ(poster.pointerPosition(), std::nullopt);
    EXPECT_EQ(poster.capsLockIsOn(), std::nullopt);
    // Checked after all the refusals, so a call that returned false but had already written
    // something, such as a Shift press, would show up here.
    EXPECT_TRUE(transcript.records().empty());
}

TEST(UinputEncoding, TheDeviceAnnouncesEveryKeyItCanPost)
{
    const auto capabilities = uinput::deviceCapabilities();
    EXPECT_EQ(capabilities.eventTypes, (std::vector<std::uint16_t>{0, 1, 2}));
    EXPECT_EQ(capabilities.relativeAxes, (std::vector<std::uint16_t>{0, 1, 8}));
    const auto has = [&](int key) {
        return std::find(capabilities.keys.begin(), capabilities.keys.end(), key) != capabilities.keys.end();
    };
    // The kernel drops events whose code the device did not announce, so a key missing from the
    // list would be lost without an error.
    for (const int key : {30, 1, 28, 42, 58, 59, 88, 183, 464, 0x110, 0x111, 0x112, 0x113, 0x114})
        EXPECT_TRUE(has(key)) << key;
    for (int keyCode = 0; keyCode < 128; ++keyCode) {
        const auto events = uinput::keyEvents(keyCode, true);
        // Empty for a key code without a key, so front() may be used only after the check. The
        // first record is the key's own; the report comes after it.
        if (!events.empty()) {
            EXPECT_TRUE(has(events.front().code)) << keyCode;
        }
    }
}

TEST(UinputEventPoster, OpeningANodeThatIsNotThereFails)
{
    EXPECT_FALSE(UinputEventPoster::open("/nonexistent/uinput"));
    // A node that is no uinput device refuses the device set-up.
    EXPECT_FALSE(UinputEventPoster::open("/dev/null"));
}
