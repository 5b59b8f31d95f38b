#pragma once

#include "Threads/QVMutex.h"

#include <algorithm>
#include <vector>

// An ordered list of pointers guarded by its own mutex. It never owns what it
// holds and never stores null. Only single operations are atomic: a compound
// step (find, then remove) needs the owner's lock around it.
template <typename T>
class QVQueue {
public:
    int GetSize() const
    {
        StLock lock(m_mutex);
        return static_cast<int>(m_items.size());
    }

    bool IsItemInList(const T* item) const
    {
        StLock lock(m_mutex);
        return std::find(m_items.begin(), m_items.end(), item) != m_items.end();
    }

    T* GetNextItem() const
    {
        StLock lock(m_mutex);
        return m_items.empty() ? nullptr : m_items.front();
    }

    T* GetAt(int index) const
    {
        StLock lock(m_mutex);
        return index >= 0 && index < static_cast<int>(m_items.size()) ? m_items[index] : nullptr;
    }

    T* GetAndRemoveNextItem()
    {
        StLock lock(m_mutex);
        if (m_items.empty())
            return nullptr;
        T* item = m_items.front();
        m_items.erase(m_items.begin());
        return item;
    }

    int AddItem(T* item)
    {
        StLock lock(m_mutex);
        if (item)
            m_items.push_back(item);
        return 1;
    }

    int AddItemToHead(T* item)
    {
        StLock lock(m_mutex);
        if (item) {
            eraseFirst(item);
            m_items.insert(m_items.begin(), item);
        }
        return 1;
    }

    // An entry already present moves to the end.
    int AddItemIfNotPresent(T* item)
    {
        StLock lock(m_mutex);
        if (item) {
            eraseFirst(item);
            m_items.push_back(item);
        }
        return 1;
    }

    // Index from 0 to the size; anything else changes nothing.
    int InsertAt(int index, T* item)
    {
        StLock lock(m_mutex);
        if (item && index >= 0 && index <= static_cast<int>(m_items.size()))
            m_items.insert(m_items.begin() + index, item);
        return 1;
    }

    int SetAt(int index, T* item)
    {
        StLock lock(m_mutex);
        if (m_items.empty())
            return 0;
        if (item && index >= 0 && index < static_cast<int>(m_items.size()))
            m_items[index] = item;
        return 1;
    }

    bool RemoveItem(const T* item)
    {
        StLock lock(m_mutex);
        return eraseFirst(item);
    }

    // Removes the first entry equal to the one found at the index.
    int RemoveAt(int index)
    {
        StLock lock(m_mutex);
        if (index >= 0 && index < static_cast<int>(m_items.size()))
            eraseFirst(m_items[index]);
        return 1;
    }

    int RemoveAllItems()
    {
        StLock lock(m_mutex);
        m_items.clear();
        return 1;
    }

    // A copy of the entries, for walking the list without holding its lock.
    std::vector<T*> Snapshot() const
    {
        StLock lock(m_mutex);
        return m_items;
    }

private:
    bool eraseFirst(const T* item)
    {
        auto found = std::find(m_items.begin(), m_items.end(), item);
        if (found == m_items.end())
            return false;
        m_items.erase(found);
        return true;
    }

    mutable QVMutex m_mutex;
    std::vector<T*> m_items;
};
