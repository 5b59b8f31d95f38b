/*
 * Queues file writes for one worker thread. Write() adds a job or updates the waiting one; Run()
 * takes jobs from the front and keeps the current one in m_Current while the lock is released for
 * the disk. m_Lock guards the queue, m_Current and m_Stopping, and m_Changed wakes both the worker
 * and those waiting for it.
 */
#include "ProfileStore/CProfileFileWriter.h"

#include <algorithm>

// m_Thread is the last member, so everything Run() touches exists before the thread starts.
CProfileFileWriter::CProfileFileWriter(WriteFunction write) : m_Write(std::move(write)), m_Thread([this] { Run(); })
{
}

CProfileFileWriter::~CProfileFileWriter()
{
    {
        std::lock_guard lock(m_Lock);
        m_Stopping = true;
    }
    m_Changed.notify_all();
    m_Thread.join();
}

void CProfileFileWriter::Write(const QString& path, const QByteArray& bytes)
{
    {
        std::lock_guard lock(m_Lock);
        const auto waiting = std::find_if(m_Waiting.begin(), m_Waiting.end(), [&](const Job& job) { return job.path == path; });
        if (waiting != m_Waiting.end()) {
            // The job keeps its place in the queue.
            waiting->bytes = bytes;
            return;
        }
        m_Waiting.push_back({path, bytes});
    }
    m_Changed.notify_all();
}

std::optional<QByteArray> CProfileFileWriter::Pending(const QString& path) const
{
    std::lock_guard lock(m_Lock);
    for (const Job& job : m_Waiting) {
        if (job.path == path)
            return job.bytes;
    }
    if (m_Current && m_Current->path == path)
        return m_Current->bytes;
    return std::nullopt;
}

bool CProfileFileWriter::Busy(const QString& path) const
{
    // The caller must hold m_Lock.
    return m_Current && m_Current->path == path;
}

bool CProfileFileWriter::Forget(const QString& path)
{
    std::unique_lock lock(m_Lock);
    const bool dropped = std::erase_if(m_Waiting, [&](const Job& job) { return job.path == path; }) > 0;
    m_Changed.wait(lock, [&] { return !Busy(path); });
    return dropped;
}

void CProfileFileWriter::WaitForWrites()
{
    std::unique_lock lock(m_Lock);
    m_Changed.wait(lock, [&] { return m_Waiting.empty() && !m_Current; });
}

void CProfileFileWriter::Run()
{
    std::unique_lock lock(m_Lock);
    for (;;) {
        m_Changed.wait(lock, [&] { return m_Stopping || !m_Waiting.empty(); });
        // Stopping alone does not end the loop: jobs still queued are written first.
        if (m_Waiting.empty())
            return;
        m_Current = std::move(m_Waiting.front());
        m_Waiting.pop_front();
        const Job job = *m_Current;
        lock.unlock();
        m_Write(job.path, job.bytes);
        lock.lock();
        m_Current.reset();
        m_Changed.notify_all();
    }
}
