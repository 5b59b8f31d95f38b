#pragma once

#include "Model/Interface/IQVD_Object.h"

#include "platform/Assert.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

// Makes container ids: (counter, incremented before use, shifted left by the
// cache size) OR'ed with a position hint, so most lookups by id take one step.
class CHandleGenerator
{
public:
    CHandleGenerator(std::uint32_t nextHandle, std::uint32_t cacheLogSize) : m_dwNextHandle(nextHandle)
    {
        SetCacheLogSize(cacheLogSize);
    }

    void SetCacheLogSize(std::uint32_t cacheLogSize)
    {
        QVD_ASSERT(cacheLogSize < 32);
        m_dwCacheLogSize = cacheLogSize;
        m_dwCacheMask = (std::uint32_t(1) << cacheLogSize) - 1;
        m_dwHandleMask = ~m_dwCacheMask;
    }

    std::uint32_t GenerateID(std::uint32_t hint)
    {
        QVD_ASSERT(hint < (std::uint64_t(1) << m_dwCacheLogSize));
        ++m_dwNextHandle;
        QVD_ASSERT(m_dwNextHandle < (std::uint64_t(1) << (32 - m_dwCacheLogSize)));
        return (m_dwNextHandle << m_dwCacheLogSize) | (hint & m_dwCacheMask);
    }

    std::uint32_t ExtractCacheHint(std::uint32_t id) const { return id & m_dwCacheMask; }
    std::uint32_t GetCacheMask() const { return m_dwCacheMask; }

private:
    std::uint32_t m_dwNextHandle;
    std::uint32_t m_dwCacheLogSize = 0;
    std::uint32_t m_dwCacheMask = 0;
    std::uint32_t m_dwHandleMask = 0;
};

// An ordered list of model-object pointers. It never owns its elements;
// elements may repeat and may be NULL. Its own id is the container's id.
// Kept in a vector: a profile holds tens of thousands of these lists (every
// macro's events), most of a few elements, and an empty deque alone takes
// more than half a kilobyte.
template <class T>
class TObjectContainer : public IQVD_IDObject
{
public:
    using iterator = typename std::vector<T*>::iterator;
    using const_iterator = typename std::vector<T*>::const_iterator;

    TObjectContainer() = default;
    TObjectContainer(const TObjectContainer& other) : IQVD_IDObject(other), m_Items(other.m_Items) {}
    TObjectContainer& operator=(const TObjectContainer&) = delete;

    // Containers answer with the IQVD_IDObject record.
    const CDynamicTypeInfo* GetRuntimeClass() const override { return &IQVD_IDObject::IQVD_IDObject_TYPE; }

    virtual void AddObject(T* object) { m_Items.push_back(object); }
    virtual void AddObjectToFront(T* object) { m_Items.insert(m_Items.begin(), object); }
    virtual void InsertObjectByNo(T* object, int position)
    {
        const int clamped = std::clamp(position, 0, GetCount());
        m_Items.insert(m_Items.begin() + clamped, object);
    }

    int GetCount() const { return static_cast<int>(m_Items.size()); }

    T* GetByNo(int nIndex) const
    {
        QVD_ASSERT(0 <= nIndex);
        QVD_ASSERT(nIndex < GetCount());
        return m_Items[static_cast<std::size_t>(nIndex)];
    }

    iterator begin() { return m_Items.begin(); }
    iterator end() { return m_Items.end(); }
    const_iterator begin() const { return m_Items.begin(); }
    const_iterator end() const { return m_Items.end(); }

    iterator FindObject(T* object) { return std::find(m_Items.begin(), m_Items.end(), object); }
    bool ObjectExists(T* object) const { return std::find(m_Items.begin(), m_Items.end(), object) != m_Items.end(); }

    bool RemoveObject(T* object)
    {
        const auto found = FindObject(object);
        if (found == m_Items.end())
            return false;
        m_Items.erase(found);
        return true;
    }

    bool RemoveObjectByNo(int n)
    {
        if (n < 0 || n >= GetCount())
            return false;
        m_Items.erase(m_Items.begin() + n);
        return true;
    }

    void RemoveAll() { m_Items.clear(); }

protected:
    std::vector<T*> m_Items;
};

// A container that gives every object added to it a fresh id and finds
// objects by id or, ignoring case, by string id.
template <class T, class Generator = CHandleGenerator>
class TSIDObjectContainer : public TObjectContainer<T>
{
public:
    static constexpr std::uint32_t kCacheLogSize = 16;

    TSIDObjectContainer() = default;
    TSIDObjectContainer(const TSIDObjectContainer& other) = default;

    void AddObject(T* object) override
    {
        if (object)
            object->SetID(m_Generator.GenerateID(static_cast<std::uint32_t>(this->GetCount())));
        TObjectContainer<T>::AddObject(object);
    }

    void AddObjectToFront(T* object) override
    {
        std::uint32_t position = 1;
        for (T* element : this->m_Items) {
            if (element)
                element->SetID(m_Generator.GenerateID(position));
            ++position;
        }
        if (object)
            object->SetID(m_Generator.GenerateID(0));
        TObjectContainer<T>::AddObjectToFront(object);
    }

    void InsertObjectByNo(T* object, int position) override
    {
        if (object)
            object->SetID(m_Generator.GenerateID(static_cast<std::uint32_t>(this->GetCount())));
        TObjectContainer<T>::InsertObjectByNo(object, position);
    }

    // Adds an object that arrives with its id already set (a copy), unless
    // another element has that id.
    bool AddObjectWithID(T* t)
    {
        QVD_ASSERT(NULL != t);
        if (GetByID(t->GetID()))
            return false;
        TObjectContainer<T>::AddObject(t);
        return true;
    }

    T* GetByID(std::uint32_t id) const
    {
        const std::uint32_t hint = m_Generator.ExtractCacheHint(id);
        if (hint < static_cast<std::uint32_t>(this->GetCount())) {
            T* candidate = this->m_Items[hint];
            if (candidate && candidate->GetID() == id)
                return candidate;
        }
        for (T* element : this->m_Items) {
            if (element && element->GetID() == id)
                return element;
        }
        return nullptr;
    }

    T* GetBySID(const QString& sid) const
    {
        IQVD_String elementSID;
        for (T* element : this->m_Items) {
            if (!element)
                continue;
            element->GetSID(elementSID);
            if (elementSID.comparenocase(sid))
                return element;
        }
        return nullptr;
    }

    T* GetBySID(const IQVD_String& sid) const { return GetBySID(sid.c_str()); }

private:
    Generator m_Generator{0, kCacheLogSize};
};

// Walks a snapshot of a container, so changing the container meanwhile does
// not disturb the walk (the elements themselves are shared).
template <class T>
class TIterator
{
public:
    explicit TIterator(const TObjectContainer<T>& container) : m_Snapshot(container) { TIterator::First(); }
    virtual ~TIterator() = default;

    virtual void First() { m_nPosition = 0; }
    virtual void Next()
    {
        if (!IsDone())
            ++m_nPosition;
    }
    virtual bool IsDone() const { return m_nPosition >= m_Snapshot.GetCount(); }
    virtual T* Current() const { return m_Snapshot.GetByNo(m_nPosition); }

protected:
    TObjectContainer<T> m_Snapshot;
    int m_nPosition = 0;
};
