#pragma once

#include "EzLcd.h"

#include <QImage>

#include <cstdint>

class CLCDBase;
class CLCDOutput;

// The EZ wrapper as the applets use it: one object builds and updates pages
// for the monochrome and the colour LCD side by side. It switches which
// output later page calls modify, tells which devices were found and opened,
// tells colour from monochrome soft-button records, and adds widgets that
// several pages share.
class CEZLcdExt : public CEzLcd {
public:
    using CEzLcd::CEzLcd;

    // Make that output the current one and return it; null (and no current
    // output) when the connection has none.
    CLCDOutput* ModifyColorPages();
    CLCDOutput* ModifyMonochromePages();

    // The current output has a device open.
    bool IsConnected() const;
    bool IsCurrentOutputMono() const;
    bool IsColorDeviceAvailable() const;
    bool IsColorDevicesFound() const;
    bool IsMonoDevicesFound() const;
    // The colour output's device while it is open, else -1.
    int32_t GetColorDevice() const;
    // Whether a soft-button record from that device is the colour LCD's.
    bool IsCurrentDeviceColor(int32_t device) const;

    // On the active page; kNoWidget without one.
    EzWidgetHandle AddProgressBarEx(QVProgressBarType type);
    // A plain picture of the monochrome screen's size.
    EzWidgetHandle AddAnimatedBitmap();
    EzWidgetHandle AddAnimatedBitmap(int width, int height);
    // Sets the picture on the widget itself, whichever page holds it;
    // kEzBadHandle for a null picture or a handle that is no picture widget.
    uint32_t SetAnimatedBitmap(EzWidgetHandle handle, const QImage& picture);
    EzWidgetHandle AddPopup();
    // Adds a widget made elsewhere (a header strip every page shows) to the
    // active page, which then holds a share of it; nothing without a page.
    void AddExistingObject(CLCDBase* widget);
};
