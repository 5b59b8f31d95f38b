/*
 * Runs one reader loop at a time, with starts and stops serialised by a mutex.
 */
#include "DeviceReaderThread.h"

DeviceReaderThread::DeviceReaderThread(std::function<void()> cancelRead)
    : m_cancelRead(std::move(cancelRead))
{
}

void DeviceReaderThread::Stop()
{
    std::lock_guard lock(m_mutex);
    stopLocked();
}

bool DeviceReaderThread::Restart(const std::function<bool()>& start, std::function<void()> loop)
{
    std::lock_guard lock(m_mutex);
    // A thread cannot join itself, so a restart from inside the loop clears the stop flag and lets
    // the same loop go on; the `loop` passed in is not used.
    if (m_thread.joinable() && m_thread.get_id() == std::this_thread::get_id()) {
        if (!start())
            return false;
        m_stop = false;
        return true;
    }
    stopLocked();
    if (!start())
        return false;
    m_stop = false;
    m_thread = std::thread(std::move(loop));
    return true;
}

void DeviceReaderThread::stopLocked()
{
    m_stop = true;
    // The flag is set before the cancel, so a read that returns finds it.
    m_cancelRead();
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}
