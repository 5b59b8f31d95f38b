#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

// Room at the top of the calling thread's heap, faulted in ahead of a burst
// of small allocations that stay (a model read from many files at start).
// Each new page of a growing heap otherwise costs a page fault of its own
// on first touch, a few thousand for a model of some megabytes; the room is
// faulted in a step at a time with one call per block instead.
//
// While the object lives, the heap keeps freed room at its top instead of
// giving it back to the system; once it is gone, the heap trims as glibc's
// own tuning would have it after a block of half a megabyte (a colour frame
// is 300 KB), and room not used by then goes back at the next trim. Where the system or
// the allocator offers no way to fault memory in ahead, nothing changes.
// One thread only: the one whose allocations are to come.
class HeapHeadroom
{
public:
    // Room is faulted in this much at a time.
    static constexpr std::size_t kStep = std::size_t(2) << 20;

    HeapHeadroom();
    ~HeapHeadroom();
    HeapHeadroom(const HeapHeadroom&) = delete;
    HeapHeadroom& operator=(const HeapHeadroom&) = delete;

    // About `bytes` of allocations are to come: room is faulted in, in
    // steps, so that the room made and not yet promised covers them.
    void expect(std::size_t bytes);

    // Whether room is made at all (not where another allocator stands in
    // for glibc's, as under the sanitizers, nor without the system's help).
    bool active() const { return m_available; }
    // Room faulted in so far.
    std::size_t made() const { return m_made; }

private:
    void makeStep();

    std::size_t m_made = 0;
    std::size_t m_promised = 0;
    bool m_trimRaised = false;
    bool m_available = false;
};

// Fixes the allocator's thresholds where a HeapHeadroom leaves them, for a
// process that takes messages of megabytes from other programs: each block
// of more than half a megabyte gets a mapping of its own that goes back to
// the system when freed. Left to glibc's own tuning, the first such block
// freed raises the thresholds to its size, and the next ones stay in the
// heaps, a thread's own heap above all, which nothing trims.
void keepLargeBlocksOffTheHeap();

// Gives the pages of freed blocks back to the system, from every thread's
// heap, after a burst of work whose memory is all freed (a movie played to
// its end). The heaps otherwise keep every freed page below a block still
// held, and a thread's own heap even the pages at its top. Nothing where
// another allocator stands in for glibc's.
void returnFreedHeapMemory();

// `bytes` of writable memory (not cleared) in a mapping of their own, which
// goes back to the system as soon as the last holder lets go. For blocks of
// hundreds of kilobytes that one thread allocates and others may let go of
// (an applet's colour frames): from the heap, each would stay resident
// in the allocating thread's own heap once freed, for that thread alone to
// use again. Where another allocator stands in for glibc's (the sanitizers),
// the block comes from it, so that its checks cover the block.
std::shared_ptr<std::uint8_t[]> makeSharedMappedBlock(std::size_t bytes);
// The bytes of the blocks makeSharedMappedBlock made that are held now.
std::size_t sharedMappedBlockBytes();

} // namespace platform
