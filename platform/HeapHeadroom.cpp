#include "platform/HeapHeadroom.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace platform {

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#define SUITE_OWN_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SUITE_OWN_ALLOCATOR 1
#endif

// Setting any threshold ends glibc's own tuning of when a block gets a
// mapping of its own, which otherwise rises to the largest mapped block
// freed so far; left at its start of 128 KB, every colour frame and picture
// of the program's life would be mapped, faulted in and unmapped again. So
// the thresholds are set where that tuning puts them once a block of this
// size was freed: blocks up to it come from the heap, and the heap keeps up
// to twice it at its top.
constexpr int kMappedBlockThreshold = 512 * 1024;
constexpr int kTrimThreshold = 2 * kMappedBlockThreshold;
// Blocks well under the size from which the allocator maps a block of its
// own, so that they come from the top of the heap.
constexpr std::size_t kBlock = 64 * 1024 - 64;

// The heap here is glibc's, whose top keeps freed room on request.
constexpr bool heapKeepsRoom()
{
#if defined(__GLIBC__) && !defined(SUITE_OWN_ALLOCATOR)
    return true;
#else
    return false;
#endif
}

} // namespace

HeapHeadroom::HeapHeadroom()
{
    if constexpr (heapKeepsRoom()) {
#if defined(__GLIBC__)
        m_trimRaised = ::mallopt(M_TRIM_THRESHOLD, INT32_MAX) == 1;
        m_available = m_trimRaised;
#endif
    }
}

HeapHeadroom::~HeapHeadroom()
{
    if (m_trimRaised)
        keepLargeBlocksOffTheHeap();
}

void HeapHeadroom::expect(std::size_t bytes)
{
    m_promised += bytes;
    while (m_available && m_promised > m_made)
        makeStep();
}

void HeapHeadroom::makeStep()
{
#if defined(__GLIBC__)
    // Blocks are carved from the start of the room at the top: to reach
    // past it, they take all of it first.
    const std::size_t room = ::mallinfo2().keepcost;
#else
    const std::size_t room = 0;
#endif
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    std::vector<void*> blocks;
    blocks.reserve((room + kStep) / kBlock + 1);
    for (std::size_t taken = 0; taken < room + kStep; taken += kBlock) {
        void* block = std::malloc(kBlock);
        if (!block)
            break;
        blocks.push_back(block);
        const auto begin = (reinterpret_cast<std::uintptr_t>(block) + page - 1) & ~(page - 1);
        const auto end = (reinterpret_cast<std::uintptr_t>(block) + kBlock) & ~(page - 1);
        // A kernel without the advice (before Linux 5.14) faults the pages
        // in one by one as ever.
        if (m_available && end > begin
            && ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE) != 0 && errno == EINVAL)
            m_available = false;
    }
    // Freed, the blocks join the top of the heap, or its free lists where
    // one came from a hole, faulted in either way.
    for (void* block : blocks)
        std::free(block);
    m_made += kStep;
}

void keepLargeBlocksOffTheHeap()
{
#if defined(__GLIBC__)
    if constexpr (heapKeepsRoom()) {
        ::mallopt(M_MMAP_THRESHOLD, kMappedBlockThreshold);
        ::mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
    }
#endif
}

void returnFreedHeapMemory()
{
#if defined(__GLIBC__)
    if constexpr (heapKeepsRoom())
        ::malloc_trim(0);
#endif
}

namespace {
std::atomic<std::size_t> mappedBlockBytes {0};
} // namespace

std::shared_ptr<std::uint8_t[]> makeSharedMappedBlock(std::size_t bytes)
{
    std::uint8_t* block = nullptr;
    if constexpr (heapKeepsRoom()) {
        void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            throw std::bad_alloc();
        block = static_cast<std::uint8_t*>(mapped);
    } else {
        block = new std::uint8_t[bytes];
    }
    mappedBlockBytes += bytes;
    return std::shared_ptr<std::uint8_t[]>(block, [bytes](std::uint8_t* held) {
        mappedBlockBytes -= bytes;
        if constexpr (heapKeepsRoom())
            ::munmap(held, bytes);
        else
            delete[] held;
    });
}

std::size_t sharedMappedBlockBytes()
{
    return mappedBlockBytes.load();
}

} // namespace platform
