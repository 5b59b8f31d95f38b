#pragma once

#include <atomic>
#include <cstdint>

// Counts edits of profiles (their macros and assignments), of assignments
// and of key sequences, over all profiles. The model belongs to the main
// thread; another thread that holds something taken from it earlier
// compares two counts to learn whether it may still be current, without
// reading the model.
namespace ModelEdits {

inline std::atomic<std::uint64_t> g_count{0};

inline void Note()
{
    g_count.fetch_add(1, std::memory_order_relaxed);
}

inline std::uint64_t Count()
{
    return g_count.load(std::memory_order_relaxed);
}

} // namespace ModelEdits
