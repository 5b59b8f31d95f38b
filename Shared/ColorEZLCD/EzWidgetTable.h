#pragma once

#include "LCDBase.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

// A widget handle: a number that names one live widget of the process. 0 and
// -1 name none, and a handle is not given again while its widget lives, so a
// stale or made-up handle is found to be nothing before anything reads
// through it.
using EzWidgetHandle = int32_t;
inline constexpr EzWidgetHandle kNoWidget = 0;

// The process's table of the widgets that EZ pages own. A page holds a share
// of each of its widgets; a widget on several pages (a header strip every
// page shows) or twice on one is destroyed once, when its last holder lets
// it go, and its handle is forgotten then. Used from any thread.
class EzWidgetTable {
public:
    static EzWidgetTable& Instance();

    // A share of a widget made with new: the share its holders already have,
    // or the first one, which gives the widget its handle. None for a null
    // widget or one being destroyed.
    std::shared_ptr<CLCDBase> Adopt(CLCDBase* widget);
    // The widget's handle; kNoWidget when the table holds no such widget.
    EzWidgetHandle HandleOf(const CLCDBase* widget) const;
    // The live widget of a handle, or none. The widget is not read.
    CLCDBase* Find(EzWidgetHandle handle) const;

private:
    struct Entry {
        EzWidgetHandle handle;
        std::weak_ptr<CLCDBase> share;
    };
    void Forget(CLCDBase* widget);

    mutable std::mutex m_mutex;
    std::unordered_map<const CLCDBase*, Entry> m_byWidget;
    std::map<EzWidgetHandle, CLCDBase*> m_byHandle;
    EzWidgetHandle m_next = 1;
};
