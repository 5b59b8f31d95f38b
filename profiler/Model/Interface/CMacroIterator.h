#pragma once

#include "Model/Interface/TObjectContainer.h"

class IQVD_Macro;

// Walks the macros of a container, stopping only at those of one family:
// family 5 visits the multi-key macros, family 1 every macro.
template <int Family, class Macro = IQVD_Macro>
class CMacroIterator : public TIterator<Macro>
{
public:
    explicit CMacroIterator(const TObjectContainer<Macro>& container) : TIterator<Macro>(container)
    {
        CMacroIterator::First();
    }

    void First() override
    {
        TIterator<Macro>::First();
        skipOthers();
    }

    void Next() override
    {
        if (this->IsDone())
            return;
        TIterator<Macro>::Next();
        skipOthers();
    }

private:
    void skipOthers()
    {
        if constexpr (Family != 1) {
            while (!this->IsDone() && !accepts(this->Current()))
                TIterator<Macro>::Next();
        }
    }

    static bool accepts(Macro* macro) { return macro && macro->GetMacroFamily() == Family; }
};
