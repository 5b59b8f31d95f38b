#pragma once

// A stand-in applet session for exercising the socket server and its
// clients: it answers every command with a fixed reply (one monochrome LCD
// at index 0 that opens as 4001) and records what it was given. A test may
// script any request (hold, drop, misorder or change its reply), push
// packets or end the connection from its own thread.

#include "AppletProtocol/AppletProtocol.h"
#include "IPCClass/QVConnectionThread.h"
#include "IPCClass/QVServer.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

class StandInSession : public IAppletRequestDispatcher {
public:
    // Holds the reply to ReadSoftButtons until Release, so that a test can
    // make the peer vanish first.
    bool holdReadSoftButtons = false;
    // Runs first for every request; true when it dealt with the request
    // itself, false for the fixed reply.
    using Script = std::function<bool(StandInSession&, QVConnectionThread&, const AppletProtocol::AppletRequest&)>;
    Script script;
    uint32_t connectionNumber = 0;

    void ConnectionStarted(QVConnectionThread& connection) override
    {
        std::lock_guard lock(m_mutex);
        m_connection = &connection;
        m_changed.notify_all();
    }

    void DispatchRequest(QVConnectionThread& connection, const AppletProtocol::AppletRequest& request) override
    {
        using namespace AppletProtocol;
        {
            std::lock_guard lock(m_mutex);
            m_thread = std::this_thread::get_id();
        }
        if (script && script(*this, connection, request)) {
            std::lock_guard lock(m_mutex);
            m_commands.push_back(std::visit([](const auto& command) { return command.header.command; }, request));
            m_changed.notify_all();
            return;
        }
        std::visit(
            [&](const auto& command) {
                using Command = std::decay_t<decltype(command)>;
                {
                    std::lock_guard lock(m_mutex);
                    m_commands.push_back(command.header.command);
                    m_changed.notify_all();
                    if constexpr (std::is_same_v<Command, VistrelCommandConnect>)
                        m_friendlyName = command.friendlyName;
                    if constexpr (std::is_same_v<Command, VistrelCommandOpen>)
                        m_openWords.push_back(command.indexOrType);
                    if constexpr (std::is_same_v<Command, VistrelCommandSetBitmapBase>) {
                        m_pixelSum = 0;
                        for (uint8_t pixel : command.pixels)
                            m_pixelSum += pixel;
                        m_bitmapLengths.push_back(command.header.length);
                    }
                }
                const uint32_t sequence = command.header.sequence;
                if constexpr (std::is_same_v<Command, VistrelCommandConnect>) {
                    if (command.version != 1)
                        connection.Send(EncodeValueReply(kBadProtocolVersion, sequence, 0xFFFFFFFF));
                    else if (connection.Send(EncodeValueReply(kSuccess, sequence, connectionNumber++)))
                        connection.ConnectCompleted();
                } else if constexpr (std::is_same_v<Command, VistrelCommandEnumerate>) {
                    if (command.index == 0)
                        connection.Send(EncodeEnumerateReply(kSuccess, sequence, {160, 43, 1, 4}));
                    else
                        connection.Send(EncodeEnumerateReply(kNoDeviceAtIndex, sequence, {0xFFFFFFFF, 0, 0, 0}));
                } else if constexpr (std::is_same_v<Command, VistrelCommandOpen>) {
                    connection.Send(EncodeValueReply(kSuccess, sequence, 4001));
                } else if constexpr (std::is_same_v<Command, VistrelCommandReadSoftButtons>) {
                    if (holdReadSoftButtons) {
                        markHolding();
                        waitForRelease();
                    }
                    m_lastSendWorked = connection.Send(EncodeValueReply(kSuccess, sequence, 0x5));
                } else {
                    connection.Send(EncodeReply(kSuccess, sequence));
                }
            },
            request);
    }

    void ConnectionEnded(QVConnectionThread&) override
    {
        // Waits for a push from another thread, as a session's lock does.
        std::lock_guard sending(m_sendMutex);
        std::lock_guard lock(m_mutex);
        m_connection = nullptr;
        m_ended = true;
        m_changed.notify_all();
    }

    // Sends bytes on the connection from the calling thread, as another
    // part of Vistrel sends its packets; false once the connection ended.
    bool Push(std::span<const uint8_t> bytes)
    {
        std::lock_guard sending(m_sendMutex);
        QVConnectionThread* connection = waitForConnection();
        return connection && connection->Send(bytes);
    }
    size_t PendingOutputBytes()
    {
        std::lock_guard sending(m_sendMutex);
        QVConnectionThread* connection = waitForConnection();
        return connection ? connection->PendingOutputBytes() : 0;
    }
    // Ends the connection from the calling thread, as a failed packet write
    // on another thread does.
    void EndConnection()
    {
        std::lock_guard sending(m_sendMutex);
        if (QVConnectionThread* connection = waitForConnection())
            connection->End();
    }

    void Release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

    // Whether the session is held inside its dispatcher in time.
    bool WaitUntilHolding()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_holding; });
    }

    bool WaitForEnd()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_ended; });
    }

    // Whether `count` requests have come in time.
    bool WaitForCommands(size_t count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_commands.size() >= count; });
    }
    std::vector<uint32_t> OpenWords()
    {
        std::lock_guard lock(m_mutex);
        return m_openWords;
    }
    std::vector<uint32_t> BitmapLengths()
    {
        std::lock_guard lock(m_mutex);
        return m_bitmapLengths;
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
    bool LastSendWorked() const { return m_lastSendWorked.load(); }

private:
    // Under m_sendMutex: the session's connection once it started, until it
    // ended; null when it ended.
    QVConnectionThread* waitForConnection()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_connection != nullptr || m_ended; });
        return m_connection;
    }

    void markHolding()
    {
        std::lock_guard lock(m_mutex);
        m_holding = true;
        m_changed.notify_all();
    }

    void waitForRelease()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_released; });
    }

    std::mutex m_sendMutex;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<uint32_t> m_commands;
    std::vector<uint32_t> m_openWords;
    std::vector<uint32_t> m_bitmapLengths;
    std::thread::id m_thread;
    QString m_friendlyName;
    uint64_t m_pixelSum = 0;
    QVConnectionThread* m_connection = nullptr;
    bool m_ended = false;
    bool m_holding = false;
    bool m_released = false;
    std::atomic<bool> m_lastSendWorked {true};
};

// Makes stand-in sessions and keeps them for the test to inspect.
class StandInFactory : public IAppletSessionFactory {
public:
    std::atomic<bool> holdReadSoftButtons {false};
    // Given to every session made after it is set.
    StandInSession::Script script;
    uint32_t firstConnectionNumber = 0;

    std::shared_ptr<IAppletRequestDispatcher> HandleNewClientConnection() override
    {
        auto session = std::make_shared<StandInSession>();
        session->holdReadSoftButtons = holdReadSoftButtons;
        session->script = script;
        session->connectionNumber = firstConnectionNumber;
        std::lock_guard lock(m_mutex);
        m_sessions.push_back(session);
        m_changed.notify_all();
        return session;
    }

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
