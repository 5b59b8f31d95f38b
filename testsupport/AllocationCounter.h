#pragma once

#include <cstddef>

// Counts the allocations (and their bytes) and the frees the calling thread
// makes while a counter lives, and the most bytes those allocations held at
// once (less what the thread freed meanwhile).
// The test program that links suite_allocation_counter replaces the global
// operator new and delete for this.
class AllocationCounter {
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    size_t Count() const;
    size_t Bytes() const;
    size_t Frees() const;
    size_t PeakLiveBytes() const;

private:
    size_t m_before;
    size_t m_bytesBefore;
    size_t m_freesBefore;
    long long m_liveBefore;
};
