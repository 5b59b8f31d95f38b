#pragma once

#include "Server/QVProxyLCD.h"

class QVArbitrator;

// The virtual LCD of a device's on-LCD menu: the sheet draws on it and the
// arbitrator shows it instead of an applet while the menu is up. It starts
// without a listener; the sheet registers itself (and so becomes the one
// its events go to).
class CVirtualLCDReservedBtn : public QVProxyLCD {
public:
    CVirtualLCDReservedBtn(QVArbitrator* arbitrator, QVListener* listener);
};

class CVirtualLCDReservedBtn160x43 final : public CVirtualLCDReservedBtn {
public:
    using CVirtualLCDReservedBtn::CVirtualLCDReservedBtn;
};

class CVirtualLCDReservedBtn320x240 final : public CVirtualLCDReservedBtn {
public:
    using CVirtualLCDReservedBtn::CVirtualLCDReservedBtn;
};
