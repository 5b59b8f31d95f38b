// The frame ring between the plug-in and Facsimor: what the plug-in writes,
// Facsimor reads back newest first and each frame once; a ring or socket of
// another kind is refused before it is mapped, and words in the ring that
// name no frame of the device are refused when read, never followed.

#include "EmulatorConnection.h"
#include "FrameRing.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

using emulator::FrameRingView;
using emulator::FrameRingWriter;
using Take = FrameRingView::Take;

namespace {

QByteArray frame(std::uint32_t deviceId, char seed)
{
    QByteArray bytes(emulator::IsColorId(deviceId) ? emulator::kColorFrameBytes : emulator::kMonochromeFrameBytes, seed);
    bytes[0] = emulator::IsColorId(deviceId) ? 3 : 1;
    bytes[bytes.size() - 1] = static_cast<char>(seed + 1);
    return bytes;
}

bool write(FrameRingWriter& ring, std::uint32_t deviceId, const QByteArray& bytes)
{
    return ring.Write(deviceId, reinterpret_cast<const std::uint8_t*>(bytes.constData()));
}

// A memory file of `size` bytes with `seals` added and, when `header`, the
// first bytes of a real ring's header.
int ringFile(std::size_t size, int seals, bool header = true)
{
    const int file = ::memfd_create("test-ring", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    EXPECT_EQ(::ftruncate(file, static_cast<off_t>(size)), 0);
    if (header) {
        auto real = FrameRingWriter::Make();
        std::vector<char> bytes(64);
        EXPECT_EQ(::pread(real->File(), bytes.data(), bytes.size(), 0), 64);
        EXPECT_EQ(::pwrite(file, bytes.data(), bytes.size(), 0), 64);
    }
    if (seals != 0) {
        EXPECT_EQ(::fcntl(file, F_ADD_SEALS, seals), 0);
    }
    return file;
}

} // namespace

TEST(FrameRing, EachDeviceShowsItsNewestFrameOnceAndInOrder)
{
    auto writer = FrameRingWriter::Make();
    ASSERT_TRUE(writer);
    auto reader = FrameRingView::Map(writer->File(), writer->ReaderNotices());
    ASSERT_TRUE(reader);
    writer->ReaderSent();

    std::uint64_t monoShown = 0, colourShown = 0, lastShown = 0;
    QByteArray got;
    EXPECT_EQ(reader->Newest(5001, monoShown, got), Take::Nothing);

    // Three frames before the reader looks: only the last is shown.
    for (char seed : {'a', 'b', 'c'})
        ASSERT_TRUE(write(*writer, 5001, frame(5001, seed)));
    ASSERT_TRUE(write(*writer, 5051, frame(5051, 'x')));
    ASSERT_TRUE(write(*writer, 5050, frame(5050, 'z')));
    EXPECT_TRUE(reader->TakeNudges());
    ASSERT_EQ(reader->Newest(5001, monoShown, got), Take::Frame);
    EXPECT_EQ(got, frame(5001, 'c'));
    ASSERT_EQ(reader->Newest(5051, colourShown, got), Take::Frame);
    EXPECT_EQ(got, frame(5051, 'x'));
    ASSERT_EQ(reader->Newest(5050, lastShown, got), Take::Frame);
    EXPECT_EQ(got, frame(5050, 'z'));
    EXPECT_LT(monoShown, colourShown);
    // Shown once: nothing new until the next frame.
    EXPECT_EQ(reader->Newest(5001, monoShown, got), Take::Nothing);
    std::uint64_t unwritten = 0;
    EXPECT_EQ(reader->Newest(5002, unwritten, got), Take::Nothing);

    // Frame after frame, each read in turn, in the order written.
    for (char seed : {'d', 'e', 'f', 'g', 'h'}) {
        SCOPED_TRACE(seed);
        const std::uint64_t before = monoShown;
        ASSERT_TRUE(write(*writer, 5001, frame(5001, seed)));
        ASSERT_EQ(reader->Newest(5001, monoShown, got), Take::Frame);
        EXPECT_EQ(got, frame(5001, seed));
        EXPECT_GT(monoShown, before);
    }
    EXPECT_EQ(reader->Newest(4999, lastShown, got), Take::Refused);
    EXPECT_FALSE(writer->Write(5101, reinterpret_cast<const std::uint8_t*>(got.constData())));
}

TEST(FrameRing, TheWriterLearnsWhenTheReaderLetGo)
{
    auto writer = FrameRingWriter::Make();
    ASSERT_TRUE(writer);
    auto reader = FrameRingView::Map(writer->File(), writer->ReaderNotices());
    ASSERT_TRUE(reader);
    writer->ReaderSent();
    // A reader that sleeps while the frames pile up loses none of the frames'
    // sense: a nudge waits for it, the newest frame with it.
    for (int count = 0; count < 5'000; ++count)
        ASSERT_TRUE(write(*writer, 5001, frame(5001, static_cast<char>(count))));
    std::uint64_t shown = 0;
    QByteArray got;
    EXPECT_TRUE(reader->TakeNudges());
    ASSERT_EQ(reader->Newest(5001, shown, got), Take::Frame);
    EXPECT_EQ(got, frame(5001, static_cast<char>(4'999)));

    reader.reset();
    EXPECT_FALSE(write(*writer, 5001, frame(5001, 'q')));
}

// A nudge the reader has not taken yet stands for the frames written after
// it: they send none of their own, and the reader that takes it shows the
// newest of them. Once it has taken its nudges, the next frame nudges again.
TEST(FrameRing, FramesBehindAWaitingNudgeSendNoMore)
{
    auto writer = FrameRingWriter::Make();
    ASSERT_TRUE(writer);
    auto reader = FrameRingView::Map(writer->File(), writer->ReaderNotices());
    ASSERT_TRUE(reader);
    writer->ReaderSent();
    const auto waitingNudges = [&] {
        int bytes = -1;
        EXPECT_EQ(::ioctl(reader->Notices(), FIONREAD, &bytes), 0);
        return bytes;
    };
    std::uint64_t monoShown = 0, colourShown = 0;
    QByteArray got;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(waitingNudges(), 0);
        for (char seed : {'a', 'b', 'c'})
            ASSERT_TRUE(write(*writer, 5001, frame(5001, static_cast<char>(seed + round))));
        ASSERT_TRUE(write(*writer, 5051, frame(5051, static_cast<char>('x' + round))));
        EXPECT_EQ(waitingNudges(), 1);
        EXPECT_TRUE(reader->TakeNudges());
        ASSERT_EQ(reader->Newest(5001, monoShown, got), Take::Frame);
        EXPECT_EQ(got, frame(5001, static_cast<char>('c' + round)));
        ASSERT_EQ(reader->Newest(5051, colourShown, got), Take::Frame);
        EXPECT_EQ(got, frame(5051, static_cast<char>('x' + round)));
    }
}

TEST(FrameRing, TheReaderLearnsWhenTheWriterWent)
{
    auto writer = FrameRingWriter::Make();
    auto reader = FrameRingView::Map(writer->File(), writer->ReaderNotices());
    ASSERT_TRUE(reader);
    writer->ReaderSent();
    EXPECT_TRUE(reader->TakeNudges());
    writer.reset();
    EXPECT_FALSE(reader->TakeNudges());
}

TEST(FrameRing, RingsAndSocketsOfAnotherKindAreRefused)
{
    auto good = FrameRingWriter::Make();
    ASSERT_TRUE(good);
    const int sizeSeals = emulator::kFrameRingSeals;
    QTemporaryDir folder;
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    int datagrams[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, datagrams), 0);
    struct Row {
        const char* name;
        std::function<int()> ring;
        int notices;
    };
    const std::vector<Row> rows = {
        {"unsealed", [] { return ringFile(emulator::kFrameRingBytes, 0); }, pair[1]},
        {"not sealed against shrinking", [] { return ringFile(emulator::kFrameRingBytes, F_SEAL_GROW); }, pair[1]},
        {"not sealed against growing", [] { return ringFile(emulator::kFrameRingBytes, F_SEAL_SHRINK); }, pair[1]},
        {"a page short", [&] { return ringFile(emulator::kFrameRingBytes - 4096, sizeSeals); }, pair[1]},
        {"a page long", [&] { return ringFile(emulator::kFrameRingBytes + 4096, sizeSeals); }, pair[1]},
        {"empty", [&] { return ringFile(0, sizeSeals, false); }, pair[1]},
        {"no ring header", [&] { return ringFile(emulator::kFrameRingBytes, sizeSeals, false); }, pair[1]},
        {"a plain file", [&] {
             const std::string path = folder.filePath("ring").toStdString();
             const int file = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
             EXPECT_EQ(::ftruncate(file, emulator::kFrameRingBytes), 0);
             return file;
         }, pair[1]},
        {"closed", [] { return -1; }, pair[1]},
        {"notices on the ring itself", [&] { return ::dup(good->File()); }, good->File()},
        {"notices on a datagram socket", [&] { return ::dup(good->File()); }, datagrams[1]},
        {"no notices", [&] { return ::dup(good->File()); }, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int file = row.ring();
        EXPECT_FALSE(FrameRingView::Map(file, row.notices));
        if (file >= 0)
            ::close(file);
    }
    EXPECT_TRUE(FrameRingView::Map(good->File(), pair[1]));
    for (int end : {pair[0], pair[1], datagrams[0], datagrams[1]})
        ::close(end);
}

// A writer that names slots out of range, slots of another device or of
// another length: the reader refuses each such frame once and reads on.
TEST(FrameRing, WordsThatNameNoFrameOfTheDeviceAreRefusedOnce)
{
    auto writer = FrameRingWriter::Make();
    auto reader = FrameRingView::Map(writer->File(), writer->ReaderNotices());
    ASSERT_TRUE(reader);
    // The same file as a writer that does not keep to the layout sees it.
    auto* raw = static_cast<char*>(
        ::mmap(nullptr, emulator::kFrameRingBytes, PROT_READ | PROT_WRITE, MAP_SHARED, writer->File(), 0));
    ASSERT_NE(raw, MAP_FAILED);
    auto& header = *reinterpret_cast<emulator::FrameRingHeader*>(raw);
    auto slotOf = [&](std::uint32_t deviceIndex, std::uint32_t slot) -> emulator::FrameSlotHeader& {
        return *reinterpret_cast<emulator::FrameSlotHeader*>(raw + emulator::RingSlotOffset(deviceIndex, slot));
    };

    std::uint64_t shown = 0;
    QByteArray got;
    ASSERT_TRUE(write(*writer, 5001, frame(5001, 'a')));
    ASSERT_EQ(reader->Newest(5001, shown, got), Take::Frame);
    const std::uint64_t sequence = shown;

    const struct {
        const char* name;
        std::function<void()> spoil;
    } rows[] = {
        {"slot out of range", [&] { header.newest[0] = (sequence + 1) << 8 | 2; }},
        {"slot far out of range", [&] { header.newest[0] = (sequence + 2) << 8 | 0xFF; }},
        {"slot of another device", [&] {
             slotOf(0, 1).sequence = sequence + 3;
             slotOf(0, 1).deviceId = 5002;
             header.newest[0] = (sequence + 3) << 8 | 1;
         }},
        {"slot of another length", [&] {
             slotOf(0, 1).sequence = sequence + 4;
             slotOf(0, 1).deviceId = 5001;
             slotOf(0, 1).byteCount = emulator::kColorFrameBytes;
             header.newest[0] = (sequence + 4) << 8 | 1;
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.spoil();
        EXPECT_EQ(reader->Newest(5001, shown, got), Take::Refused);
        EXPECT_EQ(reader->Newest(5001, shown, got), Take::Nothing);
    }
    // A slot whose own word never names the frame is written over: nothing
    // to show until the frame named is whole.
    slotOf(0, 0).sequence = 0;
    header.newest[0] = (sequence + 5) << 8 | 0;
    EXPECT_EQ(reader->Newest(5001, shown, got), Take::Nothing);

    // The other devices read on.
    std::uint64_t otherShown = 0;
    ASSERT_TRUE(write(*writer, 5002, frame(5002, 'b')));
    ASSERT_EQ(reader->Newest(5002, otherShown, got), Take::Frame);
    EXPECT_EQ(got, frame(5002, 'b'));
    ::munmap(raw, emulator::kFrameRingBytes);
}
