/*
 * Fills, moves and empties an event list that owns its events: copies come from the shared event
 * factory and go back to it. CopyFrom and TakeAllFrom therefore empty the list through RemoveAll
 * before filling it.
 */
#include "Model/Shared/CEventSequence.h"

#include "Model/Interface/IQVD_EventFactory.h"
#include "Model/Interface/ModelResults.h"

QVD_IMPLEMENT_DYNAMIC_ROOT(IQVD_EventSequence)
QVD_IMPLEMENT_DYNAMIC(CEventSequence, IQVD_EventSequence)

std::uint32_t CEventSequence::CopyFrom(const IQVD_EventSequence& source)
{
    // Without this check RemoveAll would destroy the very events about to be copied.
    if (&source == this)
        return QVD_OK;
    RemoveAll();
    IQVD_EventFactory* factory = IQVD_EventFactory::GetInstance();
    for (IQVD_Event* event : source) {
        if (!event || factory->BeginConstructionCopy(event) != QVD_OK)
            continue;
        if (IQVD_Event* copy = factory->GetProduct())
            AddObject(copy);
    }
    return QVD_OK;
}

void CEventSequence::TakeAllFrom(CEventSequence& source)
{
    if (&source == this)
        return;
    RemoveAll();
    m_Items = std::move(source.m_Items);
    // Makes sure the source no longer lists the moved events, which it would otherwise destroy
    // later.
    source.m_Items.clear();
}

bool CEventSequence::IsDelay(std::uint32_t position) const
{
    if (position >= static_cast<std::uint32_t>(GetCount()))
        return false;
    const IQVD_Event* event = GetByNo(static_cast<int>(position));
    return event && event->IsDelay();
}

void CEventSequence::RemoveAll()
{
    if (m_Items.empty())
        return;
    IQVD_EventFactory* factory = IQVD_EventFactory::GetInstance();
    for (IQVD_Event* event : m_Items) {
        if (event)
            factory->Destroy(event);
    }
    // Qualified because this method hides the base one; an unqualified call would recurse.
    TObjectContainer<IQVD_Event>::RemoveAll();
}
