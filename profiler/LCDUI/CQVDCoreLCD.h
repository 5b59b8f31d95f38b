#pragma once

#include <cstdint>

// The profiler's own LCD pages (profile activation, quick macro, profile
// target, profiles to go). Null stand-in until the profiler's LCD pages
// exist: no LCD connection, nothing shown.
class CQVDCoreLCD
{
public:
    CQVDCoreLCD() = default;
    virtual ~CQVDCoreLCD() = default;
    CQVDCoreLCD(const CQVDCoreLCD&) = delete;
    CQVDCoreLCD& operator=(const CQVDCoreLCD&) = delete;

    std::uint32_t Initialize() { return 0; }
    void OnLCDUpdate() {}
    bool HasLCDAttached() const { return false; }
    void ToggleQuickMacroLED(std::int8_t on) { (void)on; }
    bool IsProfileTargetScreenActive() const { return false; }
    void Shutdown() {}
};
