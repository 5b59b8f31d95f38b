/*
 * Replaces the global operator new and delete with forms that all go through Allocate and Free,
 * which keep running totals for each thread. The totals grow only while a counter lives on that
 * thread and are not reset; a counter remembers them when it is made and reports the difference.
 */
#include "AllocationCounter.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include <malloc.h>

namespace {

thread_local size_t t_allocations = 0;
thread_local size_t t_bytes = 0;
thread_local size_t t_frees = 0;
thread_local int t_counting = 0;
thread_local long long t_live = 0;
thread_local long long t_peak = 0;

void* Allocate(std::size_t size)
{
    // malloc may answer a request for 0 bytes with null, which would look like a failure here,
    // while operator new has to return a real pointer.
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (!memory)
        throw std::bad_alloc();
    if (t_counting > 0) {
        ++t_allocations;
        t_bytes += size;
        // Live bytes are measured as the block's usable size, because Free is not told the size
        // requested; the same measure on both sides makes them cancel out. t_bytes counts the
        // requested size instead.
        t_live += static_cast<long long>(malloc_usable_size(memory));
        t_peak = std::max(t_peak, t_live);
    }
    return memory;
}

void Free(void* memory)
{
    if (memory && t_counting > 0) {
        ++t_frees;
        // Can fall below its starting value when a block allocated before counting began is freed:
        // from 0, freeing 100 bytes gives -100, and allocating 40 then gives -60, which leaves the
        // peak at 0.
        t_live -= static_cast<long long>(malloc_usable_size(memory));
    }
    std::free(memory);
}

} // namespace

void* operator new(std::size_t size)
{
    return Allocate(size);
}

void* operator new[](std::size_t size)
{
    return Allocate(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void operator delete(void* memory) noexcept
{
    Free(memory);
}

void operator delete(void* memory, const std::nothrow_t&) noexcept
{
    Free(memory);
}

void operator delete[](void* memory, const std::nothrow_t&) noexcept
{
    Free(memory);
}

void operator delete[](void* memory) noexcept
{
    Free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    Free(memory);
}

void operator delete[](void* memory, std::size_t) noexcept
{
    Free(memory);
}

AllocationCounter::AllocationCounter()
    : m_before(t_allocations), m_bytesBefore(t_bytes), m_freesBefore(t_frees), m_liveBefore(t_live)
{
    // The peak starts again from what is live now, so that an earlier counter's high mark does not
    // show in this one.
    t_peak = t_live;
    // A depth rather than a flag: when an inner counter ends, counting goes on for the outer one.
    ++t_counting;
}

AllocationCounter::~AllocationCounter()
{
    --t_counting;
}

size_t AllocationCounter::Count() const
{
    return t_allocations - m_before;
}

size_t AllocationCounter::Bytes() const
{
    return t_bytes - m_bytesBefore;
}

size_t AllocationCounter::Frees() const
{
    return t_frees - m_freesBefore;
}

size_t AllocationCounter::PeakLiveBytes() const
{
    return static_cast<size_t>(std::max(0LL, t_peak - m_liveBefore));
}
