#pragma once

// Helpers for tests of the plug-in hosts: a private plug-in folder filled
// with copies of the simulated plug-ins, and the control functions of one
// loaded copy.

#include "TestDevicePluginControl.h"

#include <QTemporaryDir>

#include <string>
#include <utility>
#include <vector>

namespace edmtest {

// A fresh folder (mode 0700) holding copies of built test plug-ins under the
// given names, e.g. {"edmtest_keyboard", "a.so"}. Names decide load order.
class PlugInFolder
{
public:
    PlugInFolder(std::initializer_list<std::pair<std::string, std::string>> plugIns = {});
    void Add(const std::string& builtName, const std::string& nameInFolder);
    std::string Path() const;
    std::string File(const std::string& nameInFolder) const;

private:
    QTemporaryDir m_folder;
};

// The control functions of a plug-in the host has loaded from `path`. Holds
// its own reference on the object while it lives.
class PlugInControl
{
public:
    explicit PlugInControl(const std::string& path);
    ~PlugInControl();
    PlugInControl(const PlugInControl&) = delete;
    PlugInControl& operator=(const PlugInControl&) = delete;

    bool Loaded() const { return m_handle != nullptr; }

    decltype(&EDMTestAttach) Attach = nullptr;
    decltype(&EDMTestDetach) Detach = nullptr;
    decltype(&EDMTestButton) Button = nullptr;
    decltype(&EDMTestStick) Stick = nullptr;
    decltype(&EDMTestWaitIdle) WaitIdle = nullptr;
    decltype(&EDMTestLastButtonFiredAt) LastButtonFiredAt = nullptr;
    decltype(&EDMTestGetState) GetStateRaw = nullptr;
    decltype(&EDMTestGetCounters) GetCountersRaw = nullptr;
    decltype(&EDMTestFlashFault) FlashFault = nullptr;
    decltype(&EDMTestSetFlashBusy) SetFlashBusy = nullptr;
    decltype(&EDMTestReadFlash) ReadFlash = nullptr;
    decltype(&EDMTestLastFrame) LastFrameRaw = nullptr;
    decltype(&EDMTestHoldFrameNotices) HoldFrameNotices = nullptr;
    decltype(&EDMTestFrameNoticesAtOnce) FrameNoticesAtOnce = nullptr;
    decltype(&EDMTestFailNextWrite) FailNextWrite = nullptr;
    decltype(&EDMTestNextNoticeState) NextNoticeState = nullptr;
    decltype(&EDMTestAttachWithFlash) AttachWithFlash = nullptr;
    decltype(&EDMTestLoadFlash) LoadFlash = nullptr;
    decltype(&EDMTestDumpFlash) DumpFlashRaw = nullptr;
    decltype(&EDMTestFlashFaultAt) FlashFaultAt = nullptr;
    decltype(&EDMTestBusyAfterWrite) BusyAfterWrite = nullptr;
    decltype(&EDMTestPauseFlashAt) PauseFlashAt = nullptr;
    decltype(&EDMTestWaitFlashPaused) WaitFlashPaused = nullptr;
    decltype(&EDMTestResumeFlash) ResumeFlash = nullptr;
    decltype(&EDMTestTakeFlashCalls) TakeFlashCallsRaw = nullptr;

    EDMTestDeviceState State(std::uint32_t deviceID) const;
    EDMTestCounters Counters() const;
    // The last frame written to the device, whole (empty before the first).
    std::vector<std::uint8_t> LastFrame(std::uint32_t deviceID) const;
    // The device's whole flash.
    std::vector<std::uint8_t> DumpFlash(std::uint32_t deviceID) const;
    // The device's flash calls since the last take.
    std::vector<EDMTestFlashCall> TakeFlashCalls(std::uint32_t deviceID) const;

private:
    void* m_handle = nullptr;
};

// The built test plug-in of that name (no copy).
std::string BuiltPlugIn(const std::string& builtName);

} // namespace edmtest
