#pragma once

#include "Model/Interface/IQVD_Object.h"

#include "LCDConnection.h"
#include "LCDOutput.h"

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <optional>

// An output that holds Vistrel's display lock on its LCD while one of its
// pages is shown, and that draws and sends its page only when it differs
// from the frame last sent (ZKLCDPageState): a page shown again, a device
// opened anew, a frame that did not go through or the idle frame in between
// send it again. One output of the process holds the lock at a time: the
// first one to show a page on an open device takes it (and says so with
// notification 38, context 1); only that output gives it back, when it has
// no page left (38 with NULL), even when its device went away meanwhile.
class CLCDOutputLockable : public CLCDOutput, public IQVD_Object
{
public:
    CLCDOutputLockable() = default;
    ~CLCDOutputLockable() override;

    void OnDraw(int redraw) override;
    void OnPageShown(CLCDCollection* page) override;
    void OnEnteringIdle() override;
    void OnClosingDevice(int device) override;

    // Called when a page is shown on an output without a device: the
    // program's LCD pages are brought up to date at once.
    static void SetImmediateUpdate(std::function<void()> update);
    // The output that holds the lock, or none.
    static const CLCDOutputLockable* LockHolder();

private:
    // Every lockable output of the process shares one lock.
    static CLCDOutputLockable* s_lockHolder;
    int32_t m_lockedDevice = -1;

    // Nothing is known to be on the device from this output.
    void forgetSentFrame() { m_sentPage = nullptr; }

    // What the device shows from this output: the page (none when unknown),
    // its state when it was last drawn (none for a page that could not tell)
    // and the frame, whose buffer is kept from frame to frame.
    const CLCDPage* m_sentPage = nullptr;
    int32_t m_sentDevice = -1;
    std::optional<QByteArray> m_sentState;
    QByteArray m_sentFrame;
};

// A connection whose two outputs are lockable ones.
class CLCDConnectionLockable : public CLCDConnection
{
public:
    CLCDOutput* AllocMonoOutput() override;
    CLCDOutput* AllocColorOutput() override;
};
