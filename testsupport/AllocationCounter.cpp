#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace {

thread_local size_t t_allocations = 0;
thread_local size_t t_bytes = 0;
thread_local size_t t_frees = 0;
thread_local int t_counting = 0;

void* Allocate(std::size_t size)
{
    if (t_counting > 0) {
        ++t_allocations;
        t_bytes += size;
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}

void Free(void* memory)
{
    if (memory && t_counting > 0)
        ++t_frees;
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

AllocationCounter::AllocationCounter() : m_before(t_allocations), m_bytesBefore(t_bytes), m_freesBefore(t_frees)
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

size_t AllocationCounter::Frees() const
{
    return t_frees - m_freesBefore;
}
