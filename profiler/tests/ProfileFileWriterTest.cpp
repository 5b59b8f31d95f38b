// The profile store's writer thread with a write the test holds and
// releases: who writes, in which order, what is merged and what is dropped.

#include "ProfileStore/CProfileFileWriter.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A write that notes what it was given and by which thread, and that holds
// the first one until released.
class HeldWrites
{
public:
    CProfileFileWriter::WriteFunction Function()
    {
        return [this](const QString& path, const QByteArray& bytes) {
            std::unique_lock lock(m_Lock);
            m_Entered = true;
            m_Changed.notify_all();
            m_Changed.wait(lock, [&] { return m_Released; });
            m_Written.push_back(path + "=" + QString::fromLatin1(bytes));
            m_Threads.push_back(std::this_thread::get_id());
            return true;
        };
    }
    void WaitUntilHeld()
    {
        std::unique_lock lock(m_Lock);
        m_Changed.wait(lock, [&] { return m_Entered; });
    }
    void Release()
    {
        std::lock_guard lock(m_Lock);
        m_Released = true;
        m_Changed.notify_all();
    }
    QStringList Written()
    {
        std::lock_guard lock(m_Lock);
        return m_Written;
    }
    std::vector<std::thread::id> Threads()
    {
        std::lock_guard lock(m_Lock);
        return m_Threads;
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    bool m_Entered = false;
    bool m_Released = false;
    QStringList m_Written;
    std::vector<std::thread::id> m_Threads;
};

} // namespace

// While the disk holds the first write, the caller goes on: later saves of
// one file merge into the newest, a forgotten file is not written, and
// everything handed in is written before the writer is gone.
TEST(ProfileFileWriter, WritesOffTheCallersThreadNewestBytesOnceAndAllBeforeItEnds)
{
    HeldWrites held;
    {
        CProfileFileWriter writer(held.Function());
        writer.Write("a", "1");
        held.WaitUntilHeld();
        EXPECT_EQ(writer.Pending("a"), QByteArray("1")) << "under way";
        for (const char* bytes : {"1", "2", "3"})
            writer.Write("b", bytes);
        writer.Write("a", "2");
        writer.Write("c", "1");
        EXPECT_EQ(writer.Pending("a"), QByteArray("2"));
        EXPECT_EQ(writer.Pending("b"), QByteArray("3"));
        EXPECT_EQ(writer.Pending("d"), std::nullopt);
        EXPECT_TRUE(writer.Forget("c"));
        EXPECT_EQ(writer.Pending("c"), std::nullopt);
        EXPECT_FALSE(writer.Forget("d"));
        held.Release();
    }
    EXPECT_EQ(held.Written(), (QStringList{"a=1", "b=3", "a=2"}));
    for (const std::thread::id thread : held.Threads())
        EXPECT_NE(thread, std::this_thread::get_id());
}

// Forgetting the file under way waits for its write, so that a removal that
// follows is not undone by it; waiting for all waits for every write.
TEST(ProfileFileWriter, ForgetAndWaitReturnOnlyOnceTheWritesHaveEnded)
{
    using namespace std::chrono_literals;
    HeldWrites held;
    CProfileFileWriter writer(held.Function());
    writer.Write("a", "1");
    writer.Write("b", "1");
    held.WaitUntilHeld();
    auto forgotten = std::async(std::launch::async, [&] { return writer.Forget("a"); });
    auto waited = std::async(std::launch::async, [&] { writer.WaitForWrites(); });
    // Neither can end while the write is held.
    EXPECT_EQ(forgotten.wait_for(50ms), std::future_status::timeout);
    EXPECT_EQ(waited.wait_for(0ms), std::future_status::timeout);
    held.Release();
    EXPECT_FALSE(forgotten.get()) << "nothing was waiting";
    EXPECT_EQ(writer.Pending("a"), std::nullopt);
    waited.get();
    EXPECT_EQ(held.Written(), (QStringList{"a=1", "b=1"}));
}
