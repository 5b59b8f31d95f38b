/*
 * Serves applet commands with canned replies so that tests can see what the socket server
 * delivered and on which thread. The factory makes a session for each new connection and keeps a
 * shared pointer to it, so a test can still inspect a session after its connection has ended. A
 * session records each request under its mutex on whichever thread dispatches it, then replies
 * through the connection it was given; the test reads the records through accessors that take the
 * same mutex. The timed waits for a session to appear or to end give up after ten seconds, while a
 * held reply waits until the test releases it.
 */
#pragma once

// A stand-in applet session for exercising the socket server: it answers
// every command with a fixed reply and records what it was given.

#include "IPCClass/AppletProtocol.h"
#include "IPCClass/QVConnectionThread.h"
#include "IPCClass/QVServer.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

class StandInSession : public IAppletRequestDispatcher {
public:
    // Holds the reply to ReadSoftButtons until Release, so that a test can
    // make the peer vanish first.
    bool holdReadSoftButtons = false;

    // The mutex is held only while recording, not across Send or the held wait, so the test can
    // read the records while a reply is still outstanding.
    void DispatchRequest(QVConnectionThread& connection, const AppletProtocol::AppletRequest& request) override
    {
        using namespace AppletProtocol;
        {
            std::lock_guard lock(m_mutex);
            m_thread = std::this_thread::get_id();
        }
        std::visit(
            [&](const auto& command) {
                using Command = std::decay_t<decltype(command)>;
                {
                    std::lock_guard lock(m_mutex);
                    m_commands.push_back(command.header.command);
                    if constexpr (std::is_same_v<Command, VistrelCommandConnect>)
                        m_friendlyName = command.friendlyName;
                    if constexpr (std::is_same_v<Command, VistrelCommandSetBitmapBase>) {
                        // Restarted for each bitmap, so PixelSum describes the last one received
                        // and not a running total.
                        m_pixelSum = 0;
                        for (uint8_t pixel : command.pixels)
                            m_pixelSum += pixel;
                    }
                }
                const uint32_t sequence = command.header.sequence;
                if constexpr (std::is_same_v<Command, VistrelCommandConnect>) {
                    // Only a good version uses up a number: the first such Connect is answered
                    // with 0, the next on this session with 1, and a refused one leaves the
                    // counter as it was.
                    if (command.version != 1)
                        connection.Send(EncodeValueReply(kBadProtocolVersion, sequence, 0xFFFFFFFF));
                    else
                        connection.Send(EncodeValueReply(kSuccess, sequence, m_connectionNumber++));
                } else if constexpr (std::is_same_v<Command, VistrelCommandEnumerate>) {
                    // Index 0 is the only device, so a client counting upwards gets
                    // kNoDeviceAtIndex at 1.
                    if (command.index == 0)
                        connection.Send(EncodeEnumerateReply(kSuccess, sequence, {160, 43, 8, 4}));
                    else
                        connection.Send(EncodeEnumerateReply(kNoDeviceAtIndex, sequence, {0xFFFFFFFF, 0, 0, 0}));
                } else if constexpr (std::is_same_v<Command, VistrelCommandOpen>) {
                    connection.Send(EncodeValueReply(kSuccess, sequence, 4001));
                } else if constexpr (std::is_same_v<Command, VistrelCommandReadSoftButtons>) {
                    // The command is already in the list by now, so a test can watch Commands()
                    // for it before it drops the peer and calls Release.
                    if (holdReadSoftButtons)
                        waitForRelease();
                    m_lastSendWorked = connection.Send(EncodeValueReply(kSuccess, sequence, 0x5));
                } else {
                    // Commands without a branch above, SetBitmapBase among them, get a plain
                    // success with no value.
                    connection.Send(EncodeReply(kSuccess, sequence));
                }
            },
            request);
    }

    void ConnectionEnded(QVConnectionThread&) override
    {
        std::lock_guard lock(m_mutex);
        m_ended = true;
        m_changed.notify_all();
    }

    void Release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

    // Answers true at once if the connection has already ended, and false if ten seconds pass
    // first.
    bool WaitForEnd()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_ended; });
    }

    std::vector<uint32_t> Commands()
    {
        std::lock_guard lock(m_mutex);
        return m_commands;
    }
    std::thread::id Thread()
    {
        std::lock_guard lock(m_mutex);
        return m_thread;
    }
    QString FriendlyName()
    {
        std::lock_guard lock(m_mutex);
        return m_friendlyName;
    }
    uint64_t PixelSum()
    {
        std::lock_guard lock(m_mutex);
        return m_pixelSum;
    }
    // Starts out true and is written only after a ReadSoftButtons reply, so it tells something
    // only once such a reply was tried.
    bool LastSendWorked() const { return m_lastSendWorked.load(); }

private:
    // This wait has no time limit and the end of the connection doesn't end it: a test that holds
    // replies must call Release. The flag is not cleared again, so later reads on the session pass
    // straight through.
    void waitForRelease()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_released; });
    }

    // Used only by DispatchRequest and outside the mutex, which relies on one session's requests
    // coming one at a time.
    uint32_t m_connectionNumber = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<uint32_t> m_commands;
    std::thread::id m_thread;
    QString m_friendlyName;
    uint64_t m_pixelSum = 0;
    bool m_ended = false;
    bool m_released = false;
    // Atomic because it is stored after Send, when the mutex is not held.
    std::atomic<bool> m_lastSendWorked {true};
};

// Makes stand-in sessions and keeps them for the test to inspect.
class StandInFactory : public IAppletSessionFactory {
public:
    // Copied into a session as it is made, so set it before the client connects; a later change
    // reaches only later sessions.
    bool holdReadSoftButtons = false;

    std::shared_ptr<IAppletRequestDispatcher> HandleNewClientConnection() override
    {
        auto session = std::make_shared<StandInSession>();
        session->holdReadSoftButtons = holdReadSoftButtons;
        std::lock_guard lock(m_mutex);
        m_sessions.push_back(session);
        m_changed.notify_all();
        return session;
    }

    // Sessions are numbered from 0 in the order they were made. Answers null if that many have not
    // appeared within ten seconds.
    std::shared_ptr<StandInSession> WaitForSession(size_t index)
    {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_sessions.size() > index; }))
            return nullptr;
        return m_sessions[index];
    }

    size_t SessionCount()
    {
        std::lock_guard lock(m_mutex);
        return m_sessions.size();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::shared_ptr<StandInSession>> m_sessions;
};
