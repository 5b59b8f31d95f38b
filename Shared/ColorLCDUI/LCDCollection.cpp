/*
 * Holds an ordered list of borrowed widget pointers and passes the frame's clock and drawing pass
 * down to them. A page adds a background fill and an expiry count taken from the same clock.
 * OnUpdate() must run before HasExpired() gives a current answer, because it alone advances the
 * elapsed time.
 */
#include "LCDCollection.h"

#include "LCDGfx.h"
#include "WidgetClock.h"

#include <algorithm>

bool CLCDCollection::AddObject(CLCDBase* object)
{
    m_objects.push_back(object);
    return true;
}

bool CLCDCollection::RemoveObject(CLCDBase* object)
{
    const auto found = std::find(m_objects.begin(), m_objects.end(), object);
    if (found != m_objects.end())
        m_objects.erase(found);
    return true;
}

bool CLCDCollection::RemoveObject(int index)
{
    if (index < 0 || index >= GetObjectCount())
        return false;
    m_objects.erase(m_objects.begin() + index);
    return true;
}

CLCDBase* CLCDCollection::RetrieveObject(int index) const
{
    if (index < 0 || index >= GetObjectCount())
        return nullptr;
    return m_objects[static_cast<size_t>(index)];
}

void CLCDCollection::OnDraw(CLCDGfxBase& gfx)
{
    if (!IsVisible())
        return;
    // A child may change the list while drawing (a ticker recycling its
    // boxes does so only outside this loop), so iterate by index.
    for (size_t i = 0; i < m_objects.size(); ++i) {
        CLCDBase* child = m_objects[i];
        if (!child || !child->IsVisible())
            continue;
        gfx.SaveState();
        const QPointF origin = child->GetOrigin();
        // The clip is set before the shift, so the window stays put while the content moves. A
        // child at x 10, 100 wide, with logical origin -30 draws from x -20 but shows only between
        // 10 and 110.
        gfx.ClipToRect(QRectF(origin.x(), origin.y(), child->GetWidth(), child->GetHeight()));
        const QPointF shift = child->GetLogicalOrigin();
        gfx.Translate(shift.x(), shift.y());
        child->OnDraw(gfx);
        gfx.RestoreState();
    }
}

void CLCDCollection::OnUpdate(uint32_t timestamp)
{
    for (size_t i = 0; i < m_objects.size(); ++i) {
        if (CLCDBase* child = m_objects[i])
            child->OnUpdate(timestamp);
    }
}

CLCDPage::CLCDPage()
{
    SetExpiration(kNeverExpires);
}

void CLCDPage::SetExpiration(uint32_t timeout)
{
    m_startTime = GetTickCount();
    // Cleared here so that HasExpired() does not judge the new timeout by the old count before the
    // next OnUpdate().
    m_elapsed = 0;
    m_timeout = timeout;
}

bool CLCDPage::HasExpired() const
{
    // A start time of 0 is an ordinary clock value (once every 49.7 days),
    // not a sign of a page never started, so it does not expire the page.
    if (m_timeout == 0)
        return true;
    return m_elapsed >= m_timeout;
}

void CLCDPage::OnUpdate(uint32_t timestamp)
{
    // Unsigned subtraction survives the clock's wrap: start 4294967290 and timestamp 10 give 16.
    m_elapsed = timestamp - m_startTime;
    CLCDCollection::OnUpdate(timestamp);
}

bool CLCDPage::CoversOpaquely(const QRectF& area) const
{
    if (!IsVisible())
        return false;
    if (m_backgroundColor && m_backgroundColor->alpha() == 255 && QRectF(0, 0, 320, 240).contains(area))
        return true;
    // One child must cover the whole area alone; two that cover half each do not count.
    return std::any_of(m_objects.begin(), m_objects.end(),
                       [&](const CLCDBase* child) { return child && child->CoversOpaquely(area); });
}

void CLCDPage::OnDraw(CLCDGfxBase& gfx)
{
    if (m_backgroundColor) {
        gfx.SetColor(*m_backgroundColor);
        gfx.FillRect(QRectF(0, 0, 320, 240));
    }
    CLCDCollection::OnDraw(gfx);
}
