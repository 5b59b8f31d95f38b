#pragma once

// Script output on the LCD. Null stand-in until the profiler's LCD pages
// exist.
class CScriptLCD
{
public:
    CScriptLCD() = default;
    virtual ~CScriptLCD() = default;
    CScriptLCD(const CScriptLCD&) = delete;
    CScriptLCD& operator=(const CScriptLCD&) = delete;

    virtual int Initialize() { return 1; }
    void OnLCDUpdate() {}
    void Shutdown() {}
};
