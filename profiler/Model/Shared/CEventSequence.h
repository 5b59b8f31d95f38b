#pragma once

#include "Model/Interface/IQVD_Event.h"

// The event list of a multi-key macro (and of the recorder and the macro
// factory). Its owner calls RemoveAll before destroying it.
class CEventSequence : public IQVD_EventSequence
{
    QVD_DECLARE_DYNAMIC(CEventSequence)
public:
    CEventSequence() = default;

    using IQVD_EventSequence::CopyFrom;
    // A deep copy: the events of this sequence are destroyed, then every
    // event of the source is copied through the event factory. Events that
    // cannot be copied are left out.
    std::uint32_t CopyFrom(const IQVD_EventSequence& source) override;
    bool IsDelay(std::uint32_t position) const override;
    // Takes the source's events themselves, in order, after returning its
    // own to the event factory; the source is left empty.
    void TakeAllFrom(CEventSequence& source);

    // Returns every event to the event factory, in list order, then empties
    // the list.
    void RemoveAll();
};
