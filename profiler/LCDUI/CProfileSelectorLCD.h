#pragma once

// The profile-selector LCD applet. Null stand-in until the profiler's LCD
// pages exist.
class CProfileSelectorLCD
{
public:
    CProfileSelectorLCD() = default;
    virtual ~CProfileSelectorLCD() = default;
    CProfileSelectorLCD(const CProfileSelectorLCD&) = delete;
    CProfileSelectorLCD& operator=(const CProfileSelectorLCD&) = delete;

    virtual int Initialize() { return 1; }
};
