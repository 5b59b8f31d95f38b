#include "Utilities/QVD_Thread.h"

#include "platform/Assert.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sys/resource.h>
#include <system_error>
#include <unistd.h>

namespace {

// Weight 100 is the process's own nice value; every tenfold more or less
// weight moves ten steps from it, so a program started with nice keeps its
// workers in proportion.
int niceForWeight(int weight)
{
    const double ratio = static_cast<double>(std::max(weight, 1)) / 100.0;
    const int steps = static_cast<int>(std::lround(-10.0 * std::log10(ratio)));
    // The process id names the main thread, whose nice value is the program's.
    const int processNice = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    return std::clamp(processNice + steps, -20, 19);
}

} // namespace

CQVD_Thread::CQVD_Thread() = default;

CQVD_Thread::~CQVD_Thread()
{
    QVD_ASSERT(!IsRunning());
    std::lock_guard control(mControlMutex);
    ForgetEndedThread();
}

bool CQVD_Thread::OnThreadEnter()
{
    return true;
}

bool CQVD_Thread::OnEvent(uint32_t)
{
    return true;
}

void CQVD_Thread::OnThreadExit()
{
}

bool CQVD_Thread::IsCurrentThread()
{
    std::lock_guard lock(mStopMutex);
    return mIsRunning && mWorkerId == std::this_thread::get_id();
}

std::shared_ptr<CQVD_Thread::MessageQueue> CQVD_Thread::CurrentQueue()
{
    std::lock_guard lock(mStopMutex);
    return m_EventQueue;
}

void CQVD_Thread::ForgetEndedThread()
{
    if (m_hThread.joinable())
        m_hThread.join();
}

bool CQVD_Thread::Start()
{
    // A worker cannot wait for its own end.
    if (IsCurrentThread())
        return false;
    Stop(static_cast<uint32_t>(kWaitForever));

    std::lock_guard control(mControlMutex);
    ForgetEndedThread();
    {
        std::lock_guard lock(mStopMutex);
        // A fresh queue: messages left from an earlier run are never delivered.
        m_EventQueue = std::make_shared<MessageQueue>();
        // Running from here on, so that a Stop right after Start finds the
        // worker and waits for it instead of missing it.
        mIsRunning = true;
        mThreadId = 0;
    }
    try {
        m_hThread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        std::lock_guard lock(mStopMutex);
        mIsRunning = false;
        m_EventQueue.reset();
        return false;
    }
    ApplyPriority();
    return true;
}

bool CQVD_Thread::Stop(uint32_t ms)
{
    if (IsCurrentThread()) {
        SendEvent(m_nStopThreadId);
        return false;
    }
    std::lock_guard control(mControlMutex);
    if (IsRunning()) {
        SendEvent(m_nStopThreadId);
        WaitForTermination(ms);
        if (IsRunning())
            return false;
    }
    ForgetEndedThread();
    return true;
}

int CQVD_Thread::SendEvent(uint32_t message)
{
    const std::shared_ptr<MessageQueue> queue = CurrentQueue();
    if (!queue)
        return -1;
    {
        std::lock_guard lock(queue->mutex);
        queue->messages.push_back(message);
    }
    queue->available.notify_one();
    return 0;
}

uint32_t CQVD_Thread::WaitForEvents()
{
    const std::shared_ptr<MessageQueue> queue = CurrentQueue();
    QVD_ASSERT(queue);
    m_cs.Enter();
    uint32_t message = 0;
    {
        std::unique_lock lock(queue->mutex);
        queue->available.wait(lock, [&] { return !queue->messages.empty(); });
        message = queue->messages.front();
        queue->messages.pop_front();
    }
    m_cs.Leave();
    return message;
}

void CQVD_Thread::WaitForTermination(uint32_t ms)
{
    std::unique_lock lock(mStopMutex);
    const auto ended = [this] { return !mIsRunning; };
    if (ms >= static_cast<uint32_t>(kWaitForever))
        mStopCondition.wait(lock, ended);
    else
        mStopCondition.wait_for(lock, std::chrono::milliseconds(ms), ended);
}

bool CQVD_Thread::IsRunning()
{
    std::lock_guard lock(mStopMutex);
    return mIsRunning;
}

void CQVD_Thread::SetPriority(int weight)
{
    {
        std::lock_guard lock(mStopMutex);
        m_nPriority = weight;
    }
    ApplyPriority();
}

int CQVD_Thread::GetPriority()
{
    std::lock_guard lock(mStopMutex);
    return m_nPriority;
}

void CQVD_Thread::ApplyPriority()
{
    std::lock_guard lock(mStopMutex);
    if (!mIsRunning || mThreadId == 0)
        return;
    // Raising a thread above normal needs privileges; without them the
    // worker keeps its current priority, which is all we can do.
    setpriority(PRIO_PROCESS, static_cast<id_t>(mThreadId), niceForWeight(m_nPriority));
}

void CQVD_Thread::Run()
{
    {
        std::lock_guard lock(mStopMutex);
        mThreadId = static_cast<int>(gettid());
        mWorkerId = std::this_thread::get_id();
    }
    if (GetPriority() != 100)
        ApplyPriority();

    if (OnThreadEnter()) {
        for (;;) {
            const uint32_t message = WaitForEvents();
            if (IsExitWaitResult(message))
                break;
            if (!OnEvent(message))
                break;
        }
        OnThreadExit();
    }

    {
        std::lock_guard lock(mStopMutex);
        mIsRunning = false;
        mThreadId = 0;
        mWorkerId = std::thread::id();
    }
    mStopCondition.notify_all();
}
