#pragma once

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

// Writes files on a thread of its own, so that whoever saves does not wait
// for the disk. Files are written in the order they were handed in; a file
// handed in again before its turn is written once, with the newer bytes.
// Everything handed in is written before the writer is gone.
class CProfileFileWriter
{
public:
    // Replaces the file at the path by the bytes, whole or not at all, and
    // returns once they are on the disk; false when that failed (and has
    // been told of: nobody waits for the answer).
    using WriteFunction = std::function<bool(const QString& path, const QByteArray& bytes)>;

    // Throws std::system_error when no thread can be started.
    explicit CProfileFileWriter(WriteFunction write);
    ~CProfileFileWriter();
    CProfileFileWriter(const CProfileFileWriter&) = delete;
    CProfileFileWriter& operator=(const CProfileFileWriter&) = delete;

    void Write(const QString& path, const QByteArray& bytes);
    // The bytes the file is about to get: those of its write waiting or under
    // way; none when it has none.
    std::optional<QByteArray> Pending(const QString& path) const;
    // Drops the file's waiting write and returns once one under way has
    // ended, so that the caller may remove or replace the file itself;
    // whether a waiting write was dropped.
    bool Forget(const QString& path);
    // Returns once everything handed in so far is written.
    void WaitForWrites();

private:
    struct Job
    {
        QString path;
        QByteArray bytes;
    };
    void Run();
    bool Busy(const QString& path) const;

    WriteFunction m_Write;
    mutable std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::deque<Job> m_Waiting;
    std::optional<Job> m_Current;
    bool m_Stopping = false;
    std::thread m_Thread;
};
