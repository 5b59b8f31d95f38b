#include "platform/HeapHeadroom.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

long minorFaultsOfThisThread()
{
    rusage usage {};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// Small blocks that stay, as a model's objects do, each written once.
class SmallBlocks
{
public:
    static constexpr std::size_t kSize = 112;

    // The list of blocks is made and touched before any block is taken.
    explicit SmallBlocks(std::size_t count) : m_blocks(count, nullptr) {}
    ~SmallBlocks()
    {
        for (void* block : m_blocks)
            std::free(block);
    }
    void take()
    {
        for (void*& block : m_blocks) {
            block = std::malloc(kSize);
            std::memset(block, 1, kSize);
        }
    }

private:
    std::vector<void*> m_blocks;
};

constexpr std::size_t kModelBytes = std::size_t(8) << 20;

TEST(HeapHeadroom, ExpectedAllocationsFindTheirPagesFaultedIn)
{
    SmallBlocks blocks(kModelBytes / SmallBlocks::kSize);
    platform::HeapHeadroom headroom;
    // Each block takes its size and the allocator's header.
    headroom.expect(kModelBytes + kModelBytes / 4);
    if (!headroom.active()) {
        // Another allocator (the sanitizers') or no way to fault pages in
        // ahead: nothing is made, and the blocks are taken as ever.
        EXPECT_EQ(headroom.made(), 0u);
        blocks.take();
        return;
    }
    EXPECT_GE(headroom.made(), kModelBytes + kModelBytes / 4);
    const long pages = long(kModelBytes) / ::sysconf(_SC_PAGESIZE);
    const long before = minorFaultsOfThisThread();
    blocks.take();
    // Without the room, every page of the blocks faults on its first touch.
    EXPECT_LT(minorFaultsOfThisThread() - before, pages / 16);
}

TEST(HeapHeadroom, RoomNotUsedGoesBackOnceTheHeadroomIsGone)
{
    bool active = false;
    {
        platform::HeapHeadroom headroom;
        headroom.expect(std::size_t(16) << 20);
        active = headroom.active();
        if (active) {
            EXPECT_GE(mallinfo2().keepcost, std::size_t(8) << 20);
        }
    }
    if (!active)
        return;
    // The next free that reaches the top of the heap trims it as usual.
    void* block = std::malloc(100 * 1024);
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, 100 * 1024);
    std::free(block);
    EXPECT_LT(mallinfo2().keepcost, std::size_t(1) << 20);
}

// Blocks of a colour frame's size, made and dropped over and over, come from
// the heap afterwards, as glibc's own tuning has them once one was freed,
// not each from a mapping of its own faulted in anew.
TEST(HeapHeadroom, FrameSizedBlocksComeFromTheHeapAfterwards)
{
    bool active = false;
    {
        platform::HeapHeadroom headroom;
        headroom.expect(std::size_t(1) << 20);
        active = headroom.active();
    }
    if (!active)
        return;
    constexpr std::size_t kFrame = 320 * 240 * 4 + 24;
    const std::size_t mappedBefore = mallinfo2().hblks;
    for (int frame = 0; frame < 8; ++frame) {
        void* block = std::malloc(kFrame);
        ASSERT_NE(block, nullptr);
        std::memset(block, frame, kFrame);
        EXPECT_EQ(mallinfo2().hblks, mappedBefore) << "frame " << frame;
        std::free(block);
    }
}

// A block with a mapping of its own is writable, counted while any holder
// keeps it, and gone once the last one lets go, on whichever thread.
TEST(HeapHeadroom, MappedBlocksAreCountedUntilTheLastHolderLetsGo)
{
    constexpr std::size_t kFrame = 320 * 240 * 4 + 24;
    const std::size_t before = platform::sharedMappedBlockBytes();
    std::shared_ptr<std::uint8_t[]> block = platform::makeSharedMappedBlock(kFrame);
    ASSERT_NE(block, nullptr);
    std::memset(block.get(), 7, kFrame);
    EXPECT_EQ(block[kFrame - 1], 7);
    EXPECT_EQ(platform::sharedMappedBlockBytes(), before + kFrame);
    std::shared_ptr<std::uint8_t[]> other = block;
    block.reset();
    EXPECT_EQ(platform::sharedMappedBlockBytes(), before + kFrame);
    std::thread([held = std::move(other)]() mutable { held.reset(); }).join();
    EXPECT_EQ(platform::sharedMappedBlockBytes(), before);
}

long residentBytes()
{
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * ::sysconf(_SC_PAGESIZE);
}

// A thread's burst of small blocks, all freed but one in every 32, which
// hold the freed runs between them in place: their pages go back to the
// system only when asked for.
TEST(HeapHeadroom, FreedPagesOfAThreadsHeapGoBackWhenAskedFor)
{
    {
        platform::HeapHeadroom probe;
        if (!probe.active())
            return; // another allocator's heap: nothing to give back here
    }
    constexpr std::size_t kBurst = std::size_t(12) << 20;
    constexpr std::size_t kBlockSize = 4000;
    constexpr std::size_t kHeldEvery = 32;
    std::vector<void*> held;
    std::thread([&held] {
        std::vector<void*> blocks;
        blocks.reserve(kBurst / kBlockSize);
        for (std::size_t made = 0; made < kBurst; made += kBlockSize) {
            blocks.push_back(std::malloc(kBlockSize));
            std::memset(blocks.back(), 1, kBlockSize);
        }
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            if (i % kHeldEvery == kHeldEvery - 1)
                held.push_back(blocks[i]);
            else
                std::free(blocks[i]);
        }
    }).join();
    const long before = residentBytes();
    platform::returnFreedHeapMemory();
    const long after = residentBytes();
    for (void* block : held)
        std::free(block);
    EXPECT_GT(before - after, long(kBurst / 2)) << "resident before " << before << ", after " << after;
}

} // namespace
