#pragma once

#include "EventBus/QVListener.h"
#include "EventBus/QVNotifier.h"
#include "Server/QVFrame.h"
#include "Threads/QVMutex.h"
#include "Threads/QVReferencedByMultipleObjects.h"

#include "EDMPlugInInterface.h"

#include <QString>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <vector>

class IArbitrator;
class QVLCDDevice;

// What a device tells the virtual LCD it shows.
class QVSoftButtonListener {
public:
    // One soft button changed: `value` is the button's number, `pressed`
    // whether it is now down.
    virtual void SoftButtonStateChanged(int value, bool pressed) = 0;
    // The device wrote (status 1) or failed to write (0x80000012) the bitmap
    // this virtual LCD sent.
    virtual void SetBitmapCompletion(int status) = 0;

protected:
    ~QVSoftButtonListener() = default;
};

// The newest picture of a virtual LCD, for the on-LCD menus' background.
class CBackgroundBitmap {
public:
    virtual ~CBackgroundBitmap() = default;
    // Copies the newest bitmap's pixels into `buffer` behind its 4-byte
    // header, which stays as it was. kBusy when `length` is not the whole
    // bitmap of this LCD kind; nothing is written then.
    virtual int RetrieveCurrentBitmap(uint8_t* buffer, size_t length) = 0;
};

// One client's view of one LCD: the newest bitmap its owner handed in, the
// copy last sent to the device, its priority and its enable, lock and open
// state. The owner (an applet session, the screen saver, the on-LCD menu)
// calls from its own threads; the arbitrator reads and sends on its thread.
// Events go to the one owner: 16/512 (synchronous bitmap done, value the
// status), 16/513 (soft button; value the button number, with
// QVEvent::VirtualLCD::kSoftButtonPressed set while it is down), 16/515
// (device lost, once) and 16/516 (removal done, once).
//
// The owner's calls that reach the arbitrator or the device are counted:
// once the arbitrator lets go of the virtual LCD (its device going down, or
// its close processed) they stop at the virtual LCD, and the arbitrator
// waits for those under way before the device and it can be deleted.
//
// Only the arbitrator creates virtual LCDs, with new; they delete themselves
// when their last holder lets go (QVReferencedByMultipleObjects). Lock order:
// arbitrator, then virtual LCD; the virtual LCD calls the arbitrator, the
// device and its owner only with its own mutex released.
class QVProxyLCD : public QVSoftButtonListener,
                   public QVReferencedByMultipleObjects,
                   public QVNotifier,
                   public QVListener,
                   public CBackgroundBitmap {
public:
    QVProxyLCD(IArbitrator* arbitrator, QVLCDDevice* device, QVListener* owner);
    ~QVProxyLCD() override;

    // ---- called by the owner, any thread ----
    void Open();
    bool IsOpen() const;
    // Closes it: the arbitrator removes it at its next step and the owner is
    // told 16/516. No soft-button or completion events follow.
    int GoDown();
    // The bitmap format word: 1 monochrome, 3 colour.
    int GetType() const;
    int GetPriority() const;
    // The device id, or kDeviceLost.
    int32_t GetId() const;
    int GetDescription(LCDDetails* details) const;
    // The soft buttons held now, as their bits in packet 0x702.
    int ReadSoftButtons(int& buttons) const;
    // A null string is ignored.
    void SetName(const QString& name);
    void SetPath(const QString& path);
    // Copies name and path out; nothing without a name string, the path only
    // when a path string is given.
    void GiveClientInformation(QString* name, QString* path) const;
    bool IsClientInformationValid(const QString& name, const QString& path) const;
    void SetEnabledState(bool enabled);
    bool IsEnabledToDisplay() const;
    // `length` is the whole bitmap (format word and pixels); a length or
    // format word that is not this LCD's own is refused (kBusy), unread.
    int SetBitmapAsynchronous(const uint8_t* bitmap, size_t length, int priority);
    // The same, keeping the frame itself rather than a copy of it.
    int SetBitmapAsynchronous(const QVFrame& frame, int priority);
    int SetBitmapSynchronous(const uint8_t* bitmap, size_t length, int priority);
    int PrivateLock();
    int PrivateUnLock();
    int SetAsForegroundApp(int flag);
    void RemoveFromForeground();
    int RetrieveCurrentBitmap(uint8_t* buffer, size_t length) override;

    // ---- called by the arbitrator, on its thread ----
    void ChangedPriority(int priority);
    // Whether a synchronous bitmap waits or the virtual LCD closes; a
    // waiting bitmap is `newSynchronous` once a choice begun after it was
    // placed (of `choicesBegun`) has passed it over.
    bool IsNewSyncBitmapPresentOrClosed(bool& newSynchronous, bool& closed, uint64_t choicesBegun) const;
    // Under the arbitrator's lock: the waiting synchronous bitmap is placed,
    // and the choices from `choicesBegun` on have it before them.
    void SynchronousBitmapPlaced(uint64_t choicesBegun);
    int GetReadyToSendBitmap(bool& isNew, bool& synchronous);
    // `writtenAtOnce` as QVLCDDevice::SetBitmap has it.
    int SendBitmapToDeviceCalledByArbitrator(bool* writtenAtOnce = nullptr);
    // For a send from the thread that handed the frame in: a new frame that
    // is asynchronous, with no synchronous one waiting, becomes the current
    // one, as GetReadyToSendBitmap and CopyNewBitmapOntoCurrentBitmap would
    // make it. False, with nothing changed, otherwise. Any thread.
    bool TakeNewAsynchronousBitmap();
    bool AreNewAndCurrentBitmapsTheSame() const;
    void CopyNewBitmapOntoCurrentBitmap();
    // It is no longer shown: the current frame becomes the blank one, and
    // the spare buffer of the copies handed in goes.
    void ZeroOutCurrentBitmap();
    void SoftButtonStateChanged(int value, bool pressed) override;
    // The device's answer to this virtual LCD's write: completes a pending
    // synchronous bitmap, if the one sent was synchronous.
    void SetBitmapCompletion(int status) override;
    // Completes one pending synchronous bitmap; the newest bitmap is no
    // longer new.
    void SetBitmapSyncCompletion(int status);
    void DeviceLost();
    void ProcessedDeviceClose();
    // The arbitrator lets go of it (its device going down, or its close
    // processed): no call of the owner's goes into the arbitrator or the
    // device from here on, and this returns once those under way have
    // ended, so that both may then be deleted.
    void ReleasedByArbitrator();
    int CompletionRoutine(int32_t category, int32_t code, intptr_t value, void* data) override;

    // For tests and the arbitrator's bookkeeping.
    int PendingSynchronousUpdates() const;
    bool IsClosing() const;
    bool IsDeviceLost() const;
    bool HasNewBitmap() const;
    IArbitrator* GetArbitrator() const { return m_arbitrator; }
    QVLCDDevice* GetDevice() const { return m_device; }

private:
    // One call of the owner's into the arbitrator or the device, made only
    // while the arbitrator still holds this virtual LCD; made with the
    // mutex held, and counted until it is destroyed.
    class OwnerCall {
    public:
        explicit OwnerCall(const QVProxyLCD& proxy);
        ~OwnerCall();
        OwnerCall(const OwnerCall&) = delete;
        OwnerCall& operator=(const OwnerCall&) = delete;
        explicit operator bool() const { return m_granted; }

    private:
        const QVProxyLCD& m_proxy;
        const bool m_granted;
    };

    // Keeps `shared` when given, else a copy of the bytes.
    int takeBitmap(const uint8_t* bitmap, size_t length, const QVFrame* shared, int priority, bool synchronous);
    // Marks the newest bitmap as not to be shown; kNotQueued for a
    // synchronous one, which is then no longer pending.
    int dropNewBitmap(bool synchronous);
    void completeSynchronous(int status, bool dropNewest);
    void tellOwner(int32_t code, intptr_t value);
    // A blank frame of this kind, which every virtual LCD of the kind shares.
    QVFrame blankFrame() const;

    IArbitrator* const m_arbitrator;
    mutable QVMutex m_mutex;
    QVLCDDevice* const m_device;
    const int32_t m_deviceId;
    const bool m_color;
    int m_softButtonValue = 0;
    uint32_t m_heldButtons = 0;
    int m_priority = 0;
    int m_pendingSynchronous = 0;
    const uint32_t m_format;
    const size_t m_frameBytes;
    bool m_newBitmap = false;
    bool m_synchronous = false;
    // The choices the arbitrator had begun when the waiting synchronous
    // bitmap was placed; none before it is.
    static constexpr uint64_t kNotPlaced = UINT64_MAX;
    uint64_t m_synchronousPlacedAt = kNotPlaced;
    bool m_firstBitmap = true;
    bool m_firstSend = true;
    bool m_deviceLost = false;
    bool m_released = false;
    mutable int m_ownerCalls = 0;
    mutable std::condition_variable_any m_ownerCallsEnded;
    bool m_closing = false;
    bool m_enabled = false;
    bool m_open = true;
    bool m_holdsLock = false;
    QString m_name;
    QString m_path;
    QVFrame m_newest;
    // What the device was last given: the newest frame's very bytes (never a
    // copy), or a blank frame. Changed under m_mutex.
    QVFrame m_current;
    // The newest frame's other buffer, for bitmaps handed in as copies.
    QVFrame m_spare;
};

// Keeps a virtual LCD alive while it lives, for a caller that found it under
// someone else's lock and uses it after that lock is gone.
class QVProxyLCDRef {
public:
    QVProxyLCDRef() = default;
    explicit QVProxyLCDRef(QVProxyLCD* proxy);
    ~QVProxyLCDRef();
    QVProxyLCDRef(QVProxyLCDRef&& other) noexcept;
    QVProxyLCDRef& operator=(QVProxyLCDRef&& other) noexcept;
    QVProxyLCDRef(const QVProxyLCDRef&) = delete;
    QVProxyLCDRef& operator=(const QVProxyLCDRef&) = delete;

    QVProxyLCD* get() const { return m_proxy; }
    QVProxyLCD* operator->() const { return m_proxy; }
    explicit operator bool() const { return m_proxy != nullptr; }

private:
    void release();

    QVProxyLCD* m_proxy = nullptr;
    const void* m_token = nullptr;
};
