#pragma once

#include "GameSettingsToGo/CFlashImage.h"

#include "Model/Interface/IQVD_Object.h"
#include "Model/Interface/IQVD_Profile.h"
#include "Model/Interface/IQVD_String.h"
#include "Model/Interface/QVD_Singleton.h"
#include "Utilities/QVD_Thread.h"
#include "Utilities/Synchronization.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <vector>

namespace platform {
class UserDefaults;
}

enum P2G_REQUEST_TYPE : std::uint32_t
{
    P2G_REQUEST_READ = 1,
    P2G_REQUEST_WRITE = 2,
};

// Devices are named by their EDM device id. Where a device travels as a
// handle (a profile's profiles-to-go device, notification contexts), the
// handle carries the id itself, never a pointer.
inline void* ProfilesToGoHandle(std::uint32_t deviceID)
{
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(deviceID));
}
inline std::uint32_t ProfilesToGoDeviceID(const void* handle)
{
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handle));
}

struct P2G_REQUEST
{
    std::uint32_t device = 0;
    P2G_REQUEST_TYPE type = P2G_REQUEST_READ;
    // Tells this request from an equal one queued later for the same device.
    std::uint64_t serial = 0;
};

struct P2G_DATA
{
    std::uint32_t device = 0;
    IQVD_String name; // the name of the device's profile set
    bool changed = false;
};

struct P2G_UNPARSED
{
    std::uint32_t device = 0;
    CFlashImage images[2]; // slot 0 and slot 1; one that failed to read has no buffer
};

struct P2G_COMMIT
{
    std::uint32_t device = 0;
    std::uint32_t slot = 0;     // the slot to write next, 0 or 1
    std::int32_t counter = 1;   // the counter of the next write
    CFlashImage image;          // the image to write
};

// Keeps the profiles that devices hold in their flash: reads both slots of a
// device when it arrives, hands the profiles of the newer valid image to the
// profile manager, and writes the device's profiles back to the other slot
// when they have changed, so that the device always keeps its last good
// image. All flash traffic runs on the manager's own worker thread; the
// lock is never held across flash input or output.
class CProfilesToGoMgr : public IQVD_Object, public QVD_Singleton<CProfilesToGoMgr>, public CQVD_Thread
{
    QVD_DECLARE_DYNAMIC(CProfilesToGoMgr)
public:
    // Waits between flash steps; replaceable so that tests need not wait.
    using SettleWait = std::function<void(std::chrono::microseconds)>;
    static constexpr std::chrono::microseconds kSettleTime{500000};

    explicit CProfilesToGoMgr(platform::UserDefaults& settings);
    ~CProfilesToGoMgr() override;

    // Registers for notifications 21, 22, 15 and 11 and starts the worker. 0.
    std::uint32_t Initialize() override;
    // Stops the worker, waiting for the request under way.
    void Shutdown();

    void OnNotification(std::uint32_t id, IQVD_Object* sender, void* context) override;
    bool OnThreadEnter() override { return true; }
    bool OnEvent(std::uint32_t message) override;

    // Main thread. Builds the device's image from its profiles and queues a
    // write; without force only when its profiles changed. Ignored while the
    // device is busy or its profiles are still being read.
    void CommitDevice(void* device, bool force);
    // The autosave: every device, only while the desktop profile is active.
    void CommitAllDevices(bool force);
    // Main thread (the profile manager's reaction to notification 76): the
    // profiles of the newer valid image read from the device, now the
    // caller's. False when no read of the device waited to be parsed.
    bool ParseDeviceProfiles(void* device, IQVD_ProfileContainer& out);

    IQVD_String GetDeviceName(void* device);
    bool SetDeviceName(void* device, const QString& name);

    bool IsReadPending(void* device);
    bool IsParsePending(void* device);
    bool IsRequestPending(void* device, P2G_REQUEST_TYPE type);
    bool IsWritePending(void* device) { return IsRequestPending(device, P2G_REQUEST_WRITE); }
    bool IsAnyRequestPending(P2G_REQUEST_TYPE type);
    bool IsAnyWritePending() { return IsAnyRequestPending(P2G_REQUEST_WRITE); }
    bool IsDeviceBusy(void* device);

    void SetSettleWait(SettleWait wait) { m_SettleWait = std::move(wait); }

private:
    void OnDeviceConnect(std::uint32_t device);
    void OnDeviceDisconnect(std::uint32_t device);
    bool GetNextDeviceRequest(P2G_REQUEST& request);
    bool ReadDeviceFlashData(std::uint32_t device);
    bool GetSectorImage(std::uint32_t device, std::uint32_t slot, CFlashImage& image);
    bool WriteDeviceFlashData(std::uint32_t device);
    bool CreateFlashImage(std::uint32_t device, CFlashImage& image);
    void FlipCommit(std::uint32_t device);
    void SetDeviceAsDirty(std::uint32_t device, bool changed);
    P2G_DATA* GetDeviceData(std::uint32_t device);
    // A copy: committing a device must not hold the lock.
    std::vector<std::uint32_t> TrackedDevices();
    P2G_COMMIT* GetCommit(std::uint32_t device);
    void DestroyProfiles(IQVD_ProfileContainer& profiles);
    void QueueRequest(std::uint32_t device, P2G_REQUEST_TYPE type);
    void PostDeviceNotification(std::uint32_t id, std::uint32_t device);
    void Settle();

    CCriticalSection m_Lock;
    const std::uint32_t m_dwRequestEvent;
    std::deque<P2G_REQUEST> m_Requests;
    std::list<P2G_DATA> m_Devices;
    std::list<P2G_UNPARSED> m_PendingParses;
    std::list<P2G_COMMIT> m_Commits;
    std::uint64_t m_NextSerial = 1;

    platform::UserDefaults& m_Settings;
    SettleWait m_SettleWait;
};

// Keeps a device in flash-only mode (no key events) while it lives.
class ZKFlashOnlyMode
{
public:
    explicit ZKFlashOnlyMode(std::uint32_t device);
    ~ZKFlashOnlyMode();
    ZKFlashOnlyMode(const ZKFlashOnlyMode&) = delete;
    ZKFlashOnlyMode& operator=(const ZKFlashOnlyMode&) = delete;

private:
    std::uint32_t m_Device;
};
