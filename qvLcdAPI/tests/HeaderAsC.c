/* The library's header is C: this file is compiled by the C compiler. */
#include "qvLcd.h"

int qvLcdHeaderCompilesAsC(void);

int qvLcdHeaderCompilesAsC(void)
{
    qvLcdConnectContext connect = {0};
    qvLcdOpenByTypeContext open = {0};
    qvLcdDeviceDesc description = {0};
    qvLcdBitmapHeader header = {1};
    connect.connection = -1;
    open.deviceType = 2;
    return (int)(sizeof connect + sizeof open + sizeof description + header.format);
}
