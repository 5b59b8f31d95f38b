/*
 * Sets up plug-in files for host tests and drives the simulated devices inside them. PlugInFolder
 * copies built plug-ins into a temporary folder; once a host has loaded one, PlugInControl
 * attaches to that same object and binds its control functions by name. The wrappers at the end
 * turn calls that fill caller buffers into returned values. Problems are mostly reported as test
 * expectations, so the code carries on after a failure and has to keep its results well formed.
 */
#include "PlugInTestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>

namespace edmtest {

std::string BuiltPlugIn(const std::string& builtName)
{
    return std::string(EDM_TEST_PLUGIN_DIR) + "/" + builtName + ".so";
}

PlugInFolder::PlugInFolder(std::initializer_list<std::pair<std::string, std::string>> plugIns)
{
    for (const auto& [built, name] : plugIns)
        Add(built, name);
}

void PlugInFolder::Add(const std::string& builtName, const std::string& nameInFolder)
{
    const QString target = QString::fromStdString(File(nameInFolder));
    // QFile::copy does not overwrite, so using the same name in the folder twice fails here.
    EXPECT_TRUE(QFile::copy(QString::fromStdString(BuiltPlugIn(builtName)), target))
        << builtName;
    // Sets mode 0744 whatever the build's umask gave the original. A copy that group or others
    // could write would be refused by PlugInLibrary::Candidates.
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                      | QFile::ReadGroup | QFile::ReadOther);
}

std::string PlugInFolder::Path() const
{
    return m_folder.path().toStdString();
}

std::string PlugInFolder::File(const std::string& nameInFolder) const
{
    return Path() + "/" + nameInFolder;
}

PlugInControl::PlugInControl(const std::string& path)
{
    // RTLD_NOLOAD gives a handle only if the object is already loaded, and that handle counts as a
    // reference. Otherwise the constructor returns with each function pointer still null and
    // Loaded() false, without failing the test.
    m_handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (m_handle == nullptr)
        return;
    // The member is passed by reference, so its declared type supplies the cast. decltype gives a
    // reference type here, which must be stripped before it can name the pointer type. A missing
    // symbol fails the test but leaves the remaining names to be bound.
    auto bind = [this](auto& function, const char* name) {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(m_handle, name));
        EXPECT_NE(function, nullptr) << name;
    };
    bind(Attach, "EDMTestAttach");
    bind(Detach, "EDMTestDetach");
    bind(Button, "EDMTestButton");
    bind(Stick, "EDMTestStick");
    bind(WaitIdle, "EDMTestWaitIdle");
    bind(LastButtonFiredAt, "EDMTestLastButtonFiredAt");
    bind(GetStateRaw, "EDMTestGetState");
    bind(GetCountersRaw, "EDMTestGetCounters");
    bind(FlashFault, "EDMTestFlashFault");
    bind(SetFlashBusy, "EDMTestSetFlashBusy");
    bind(ReadFlash, "EDMTestReadFlash");
    bind(LastFrameRaw, "EDMTestLastFrame");
    bind(HoldFrameNotices, "EDMTestHoldFrameNotices");
    bind(FrameNoticesAtOnce, "EDMTestFrameNoticesAtOnce");
    bind(FailNextWrite, "EDMTestFailNextWrite");
    bind(NextNoticeState, "EDMTestNextNoticeState");
    bind(AttachWithFlash, "EDMTestAttachWithFlash");
    bind(LoadFlash, "EDMTestLoadFlash");
    bind(DumpFlashRaw, "EDMTestDumpFlash");
    bind(FlashFaultAt, "EDMTestFlashFaultAt");
    bind(BusyAfterWrite, "EDMTestBusyAfterWrite");
    bind(PauseFlashAt, "EDMTestPauseFlashAt");
    bind(WaitFlashPaused, "EDMTestWaitFlashPaused");
    bind(ResumeFlash, "EDMTestResumeFlash");
    bind(TakeFlashCallsRaw, "EDMTestTakeFlashCalls");
}

// The function pointers must not be used after this: the object may be unloaded if the host has
// closed it too.
PlugInControl::~PlugInControl()
{
    if (m_handle)
        ::dlclose(m_handle);
}

EDMTestDeviceState PlugInControl::State(std::uint32_t deviceID) const
{
    // Zeroed first, so a failed call yields an all-zero state rather than stray memory.
    EDMTestDeviceState state{};
    EXPECT_EQ(GetStateRaw(deviceID, &state), 0) << "device " << deviceID;
    return state;
}

EDMTestCounters PlugInControl::Counters() const
{
    EDMTestCounters counters{};
    GetCountersRaw(&counters);
    return counters;
}

std::vector<std::uint8_t> PlugInControl::LastFrame(std::uint32_t deviceID) const
{
    // Room for 4 + 320 * 240 * 4 = 307204 bytes; the call returns how many of them it used.
    std::vector<std::uint8_t> frame(4 + 320 * 240 * 4);
    const std::int32_t length = LastFrameRaw(deviceID, frame.data(), static_cast<std::uint32_t>(frame.size()));
    EXPECT_GE(length, 0) << "device " << deviceID;
    // A negative result means failure and is raised to 0, because converted to size_t it would ask
    // for an enormous vector.
    frame.resize(static_cast<std::size_t>(std::max(length, 0)));
    return frame;
}

std::vector<std::uint8_t> PlugInControl::DumpFlash(std::uint32_t deviceID) const
{
    // Sized for the whole flash in one call; if the call fails, the expectation reports it and the
    // buffer is still returned.
    std::vector<std::uint8_t> flash(EDM_TEST_FLASH_BYTES);
    EXPECT_EQ(DumpFlashRaw(deviceID, flash.data(), static_cast<std::uint32_t>(flash.size())), 0)
        << "device " << deviceID;
    return flash;
}

std::vector<EDMTestFlashCall> PlugInControl::TakeFlashCalls(std::uint32_t deviceID) const
{
    std::vector<EDMTestFlashCall> calls(4096);
    const std::int32_t count = TakeFlashCallsRaw(deviceID, calls.data(), static_cast<std::uint32_t>(calls.size()));
    EXPECT_GE(count, 0) << "device " << deviceID;
    EXPECT_LE(count, static_cast<std::int32_t>(calls.size())) << "more calls than room";
    // The count can exceed the room. With 5000 calls the expectation above fails and 4096 entries
    // are returned, instead of 904 blank ones being added; with -1 the result is empty.
    calls.resize(static_cast<std::size_t>(std::clamp<std::int32_t>(count, 0, std::int32_t(calls.size()))));
    return calls;
}

} // namespace edmtest
