#pragma once

#include "LCDBase.h"

#include <vector>

// A widget that holds other widgets without owning them: whoever created a
// child destroys it. The same widget may be added twice and is then updated
// and drawn twice. Children are drawn in the order they were added, each
// clipped to its own rectangle and shifted by its own logical origin; the
// collection neither clips to nor moves by its own rectangle.
class CLCDCollection : public CLCDBase {
public:
    bool AddObject(CLCDBase* object);
    // Removes the first entry that is this widget; true even when absent.
    bool RemoveObject(CLCDBase* object);
    bool RemoveObject(int index);
    CLCDBase* RetrieveObject(int index) const;
    int GetObjectCount() const { return static_cast<int>(m_objects.size()); }
    void RemoveAll() { m_objects.clear(); }

    void OnDraw(CLCDGfxBase& gfx) override;
    // Every child gets the time, visible or not.
    void OnUpdate(uint32_t timestamp) override;

protected:
    std::vector<CLCDBase*> m_objects;
};

// One LCD screen: a collection that may expire after a time, paints its
// background colour when it has one, and receives soft-button presses from
// the output that shows it.
class CLCDPage : public CLCDCollection {
public:
    // A page lasts about 24.8 days unless told otherwise.
    static constexpr uint32_t kNeverExpires = 2147483647u;

    CLCDPage();

    void OnDraw(CLCDGfxBase& gfx) override;
    void OnUpdate(uint32_t timestamp) override;
    // An opaque background colour, or a visible object of the page that
    // covers `area` opaquely (a picture over the whole screen).
    bool CoversOpaquely(const QRectF& area) const override;

    // Restarts the count from the widget clock; 0 expires the page at once.
    virtual void SetExpiration(uint32_t timeout);
    virtual bool HasExpired() const;
    virtual void OnLCDButtonDown(int buttonMask) {}
    virtual void OnLCDButtonUp(int buttonMask) {}

    uint32_t GetElapsed() const { return m_elapsed; }

protected:
    uint32_t m_startTime = 0;
    uint32_t m_elapsed = 0;
    uint32_t m_timeout = 0;
};
