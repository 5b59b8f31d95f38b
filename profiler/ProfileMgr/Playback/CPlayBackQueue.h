#pragma once

#include "Utilities/Synchronization.h"
#include "platform/Assert.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// The running play states, ordered by when their next step falls due: the
// top is the one with the smallest next event time. Shared by the main
// thread (new presses, releases, aborts) and the playback thread (steps), so
// every use and every call into a queued play state happens under Lock.
//
// Asking a play state for its next event time can change it (a repeating
// key sequence starts its next pass when asked), so the heap never asks
// while it compares: each element carries the time it had when it was
// pushed or last re-sorted. Whoever changes a queued play state (a trigger,
// an abort) calls Sort afterwards to take fresh times.
template <class PlayState>
class TPlayBackQueue
{
public:
    TPlayBackQueue() = default;
    TPlayBackQueue(const TPlayBackQueue&) = delete;
    TPlayBackQueue& operator=(const TPlayBackQueue&) = delete;

    void Lock() { m_region.Enter(); }
    void Unlock() { m_region.Leave(); }

    bool IsEmpty() const { return m_heap.empty(); }
    std::size_t Count() const { return m_heap.size(); }

    PlayState* Top() const
    {
        QVD_ASSERT(!m_heap.empty());
        return m_heap.front().playState;
    }

    // The top's next event time as last taken; asks the play state nothing.
    std::uint32_t TopTime() const
    {
        QVD_ASSERT(!m_heap.empty());
        return m_heap.front().at;
    }

    PlayState* PopTop()
    {
        QVD_ASSERT(!m_heap.empty());
        std::pop_heap(m_heap.begin(), m_heap.end(), Later);
        PlayState* ps = m_heap.back().playState;
        m_heap.pop_back();
        return ps;
    }

    void Push(PlayState* ps)
    {
        QVD_ASSERT(ps != nullptr);
        m_heap.push_back(Entry{ps->NextEventAt(), m_nextSequence++, ps});
        std::push_heap(m_heap.begin(), m_heap.end(), Later);
    }

    // Takes every play state's time afresh and rebuilds the heap.
    void Sort()
    {
        for (Entry& entry : m_heap)
            entry.at = entry.playState->NextEventAt();
        std::make_heap(m_heap.begin(), m_heap.end(), Later);
    }

    // The n-th play state in storage order, nullptr past the end.
    PlayState* GetMPSByNo(std::size_t n) const { return n < m_heap.size() ? m_heap[n].playState : nullptr; }

    // Of the play states started by that key, shift state and family, the
    // one that played last; on equal times the first in storage order.
    template <class... Binding>
    PlayState* FindPlayStateBoundTo(const Binding&... binding) const
    {
        PlayState* found = nullptr;
        std::uint32_t foundAt = 0;
        for (const Entry& entry : m_heap) {
            if (!entry.playState->IsFrom(binding...))
                continue;
            const std::uint32_t at = entry.playState->LastEventAt();
            if (found == nullptr || at > foundAt) {
                found = entry.playState;
                foundAt = at;
            }
        }
        return found;
    }

    // ps must be queued.
    void RemovePlayState(PlayState* ps)
    {
        auto it = std::find_if(m_heap.begin(), m_heap.end(), [ps](const Entry& e) { return e.playState == ps; });
        QVD_ASSERT(it != m_heap.end());
        m_heap.erase(it);
        std::make_heap(m_heap.begin(), m_heap.end(), Later);
    }

private:
    struct Entry
    {
        std::uint32_t at;
        // Keeps play states of equal times in the order they were queued.
        std::uint64_t sequence;
        PlayState* playState;
    };

    // The heap's order: a comes after b when it falls due later.
    static bool Later(const Entry& a, const Entry& b)
    {
        if (a.at != b.at)
            return a.at > b.at;
        return a.sequence > b.sequence;
    }

    // Shared by the real-time playback thread with normal ones.
    CPriorityInheritingSection m_region;
    std::vector<Entry> m_heap;
    std::uint64_t m_nextSequence = 0;
};
