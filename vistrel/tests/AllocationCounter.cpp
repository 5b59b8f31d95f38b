/*
 * Counts heap use per thread by replacing the global operators new and delete. While a counter
 * lives on a thread, its calls to these operators add to thread-local totals that only grow, and
 * each counter subtracts the totals it saw at construction.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace {

thread_local size_t t_allocations = 0;
thread_local size_t t_bytes = 0;
thread_local int t_counting = 0;

void* Allocate(std::size_t size)
{
    if (t_counting > 0) {
        ++t_allocations;
        t_bytes += size;
    }
    // malloc(0) may return null, which would look like exhausted memory here, so a zero size asks
    // for one byte.
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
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

void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, std::size_t) noexcept
{
    std::free(memory);
}

AllocationCounter::AllocationCounter() : m_before(t_allocations), m_bytesBefore(t_bytes)
{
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
