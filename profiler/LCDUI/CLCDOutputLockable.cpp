#include "LCDUI/CLCDOutputLockable.h"

#include "Model/Interface/NotificationIds.h"

#include "qvLcd.h"

#include <utility>

CLCDOutputLockable* CLCDOutputLockable::s_lockHolder = nullptr;

namespace {
std::function<void()>& immediateUpdate()
{
    static std::function<void()> update;
    return update;
}
} // namespace

CLCDOutputLockable::~CLCDOutputLockable()
{
    if (s_lockHolder == this)
        s_lockHolder = nullptr;
}

void CLCDOutputLockable::SetImmediateUpdate(std::function<void()> update)
{
    immediateUpdate() = std::move(update);
}

const CLCDOutputLockable* CLCDOutputLockable::LockHolder()
{
    return s_lockHolder;
}

void CLCDOutputLockable::OnPageShown(CLCDCollection*)
{
    if (GetDeviceId() == -1 && immediateUpdate())
        immediateUpdate()();
    if (s_lockHolder || GetDeviceId() == -1)
        return;
    s_lockHolder = this;
    m_lockedDevice = GetDeviceId();
    qvLcdLockDisplay(m_lockedDevice);
    SendNotification(NOTIFY_PROFILER_LCD_SHOWN, reinterpret_cast<void*>(1));
}

void CLCDOutputLockable::OnEnteringIdle()
{
    if (s_lockHolder != this)
        return;
    qvLcdUnLockDisplay(m_lockedDevice);
    m_lockedDevice = -1;
    s_lockHolder = nullptr;
    SendNotification(NOTIFY_PROFILER_LCD_SHOWN, nullptr);
}

CLCDOutput* CLCDConnectionLockable::AllocMonoOutput()
{
    m_pMonoOutput = std::make_unique<CLCDOutputLockable>();
    return m_pMonoOutput.get();
}

CLCDOutput* CLCDConnectionLockable::AllocColorOutput()
{
    m_pColorOutput = std::make_unique<CLCDOutputLockable>();
    return m_pColorOutput.get();
}
