#pragma once

#include "EzWidgetTable.h"

#include <memory>

// A share of a widget the EZ wrapper made, for wrappers whose widgets
// several pages hold; null for an unknown handle or another widget kind.
template <typename Widget>
std::shared_ptr<Widget> EzSharedWidget(EzWidgetHandle handle)
{
    CLCDBase* widget = EzWidgetTable::Instance().Find(handle);
    return widget ? std::dynamic_pointer_cast<Widget>(EzWidgetTable::Instance().Adopt(widget)) : nullptr;
}
