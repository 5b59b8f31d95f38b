#pragma once

#include <cstddef>

// Counts the allocations (and their bytes) the calling thread makes while a
// counter lives.
// The test program that links AllocationCounter.cpp replaces the global
// operator new for this.
class AllocationCounter {
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    size_t Count() const;
    size_t Bytes() const;

private:
    size_t m_before;
    size_t m_bytesBefore;
};
