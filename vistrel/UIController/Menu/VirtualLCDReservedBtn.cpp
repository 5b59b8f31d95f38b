/*
 * Hands the base class the arbitrator's device, or a null device without an arbitrator.
 */
#include "UIController/Menu/VirtualLCDReservedBtn.h"

#include "Server/QVArbitrator.h"

CVirtualLCDReservedBtn::CVirtualLCDReservedBtn(QVArbitrator* arbitrator, QVListener* listener)
    : QVProxyLCD(arbitrator, arbitrator ? arbitrator->GetDeviceYouAreArbitrating() : nullptr, listener)
{
}
