// Frames as sealed memory files: what the plug-in makes, Facsimor maps; any
// other descriptor (unsealed, half sealed, a pipe, a plain file, an empty
// file) is refused before it is mapped.

#include "EmulatorConnection.h"
#include "SealedFrame.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

std::vector<char> frameBytes(std::size_t count)
{
    std::vector<char> bytes(count);
    // Gives 1, 8, 15 and so on. As 7 is odd, the values repeat only after 256 bytes, so a shifted
    // or wrongly cut copy does not compare equal.
    for (std::size_t n = 0; n < count; ++n)
        bytes[n] = static_cast<char>(n * 7 + 1);
    return bytes;
}

// A memory file holding `bytes` with exactly `seals` added.
int memoryFile(const std::vector<char>& bytes, int seals)
{
    const int file = ::memfd_create("test-frame", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    // The content goes in before the seals, because F_SEAL_WRITE would make this write fail.
    EXPECT_EQ(::write(file, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    if (seals != 0) {
        EXPECT_EQ(::fcntl(file, F_ADD_SEALS, seals), 0);
    }
    return file;
}

} // namespace

TEST(SealedFrame, WhatThePlugInMakesIsMappedWholeAndCutToTheLargestFrame)
{
    for (const std::size_t count : {std::size_t {emulator::kMonochromeFrameBytes}, std::size_t {emulator::kColorFrameBytes}}) {
        SCOPED_TRACE(count);
        const std::vector<char> bytes = frameBytes(count);
        const int file = emulator::MakeSealedFrame(bytes.data(), bytes.size());
        ASSERT_GE(file, 0);
        // Nobody can change it any more, the maker included.
        EXPECT_EQ(::write(file, "x", 1), -1);
        EXPECT_EQ(::ftruncate(file, 1), -1);
        // Adding no seals still succeeds on a writable memory file unless F_SEAL_SEAL is set, so
        // the failure shows that the set of seals is closed too.
        EXPECT_EQ(::fcntl(file, F_ADD_SEALS, 0), -1);
        {
            // The second argument is an upper bound: the monochrome frame comes back at its own
            // length under the colour limit, while the limit of 4 below returns just the first
            // four bytes.
            const auto whole = emulator::SealedFrameView::Map(file, emulator::kColorFrameBytes);
            ASSERT_TRUE(whole);
            EXPECT_EQ(whole->Bytes(), QByteArray(bytes.data(), static_cast<qsizetype>(count)));
            const auto cut = emulator::SealedFrameView::Map(file, 4);
            ASSERT_TRUE(cut);
            EXPECT_EQ(cut->Bytes(), QByteArray(bytes.data(), 4));
        }
        ::close(file);
    }
}

TEST(SealedFrame, DescriptorsThatAreNotSealedFramesAreRefused)
{
    const std::vector<char> bytes = frameBytes(emulator::kMonochromeFrameBytes);
    QTemporaryDir folder;
    struct Row {
        const char* name;
        std::function<int()> open;
    };
    // Three rows each leave out one of the write, shrink and grow seals, so a check that accepts a
    // partial set fails here. The empty file carries the full seals and must be refused for its
    // length. The openers run inside the loop, so each descriptor is made and closed within its
    // own row.
    const std::vector<Row> rows = {
        {"unsealed", [&] { return memoryFile(bytes, 0); }},
        {"not sealed against writing", [&] { return memoryFile(bytes, F_SEAL_SHRINK | F_SEAL_GROW); }},
        {"not sealed against shrinking", [&] { return memoryFile(bytes, F_SEAL_WRITE | F_SEAL_GROW); }},
        {"not sealed against growing", [&] { return memoryFile(bytes, F_SEAL_WRITE | F_SEAL_SHRINK); }},
        {"sealed but empty", [&] { return memoryFile({}, emulator::kFrameSeals); }},
        {"a plain file", [&] {
             const std::string path = folder.filePath("frame").toStdString();
             const int file = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
             EXPECT_EQ(::write(file, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
             return file;
         }},
        {"a pipe", [&] {
             int ends[2];
             EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
             ::close(ends[1]);
             // The read end is a valid open descriptor, so the refusal has to come from what it is
             // and not from a failed open.
             return ends[0];
         }},
        {"closed", [] { return -1; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int file = row.open();
        // The loop closes the descriptor itself after the refusal, as Map leaves it with the
        // caller; the "closed" row has nothing to close.
        EXPECT_FALSE(emulator::SealedFrameView::Map(file, emulator::kColorFrameBytes));
        if (file >= 0)
            ::close(file);
    }
}
