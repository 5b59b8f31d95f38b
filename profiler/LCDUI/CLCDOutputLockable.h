#pragma once

#include "Model/Interface/IQVD_Object.h"

#include "LCDConnection.h"
#include "LCDOutput.h"

#include <cstdint>
#include <functional>

// An output that holds Vistrel's display lock on its LCD while one of its
// pages is shown. One output of the process holds the lock at a time: the
// first one to show a page on an open device takes it (and says so with
// notification 38, context 1); only that output gives it back, when it has
// no page left (38 with NULL), even when its device went away meanwhile.
class CLCDOutputLockable : public CLCDOutput, public IQVD_Object
{
public:
    CLCDOutputLockable() = default;
    ~CLCDOutputLockable() override;

    void OnPageShown(CLCDCollection* page) override;
    void OnEnteringIdle() override;

    // Called when a page is shown on an output without a device: the
    // program's LCD pages are brought up to date at once.
    static void SetImmediateUpdate(std::function<void()> update);
    // The output that holds the lock, or none.
    static const CLCDOutputLockable* LockHolder();

private:
    // Every lockable output of the process shares one lock.
    static CLCDOutputLockable* s_lockHolder;
    int32_t m_lockedDevice = -1;
};

// A connection whose two outputs are lockable ones.
class CLCDConnectionLockable : public CLCDConnection
{
public:
    CLCDOutput* AllocMonoOutput() override;
    CLCDOutput* AllocColorOutput() override;
};
