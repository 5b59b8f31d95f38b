#pragma once

// An applet for end-to-end tests of Vistrel's sessions: it writes requests
// built from the protocol's tables (ProtocolBytes.h) and reads whole
// messages, keeping the server packets that arrive while it waits for a
// reply, in order.

#include "AppletPeer.h"
#include "ProtocolBytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <optional>

class TestApplet {
public:
    using Bytes = fixture::Bytes;
    static constexpr uint32_t kSoftButtons = 0x702;
    static constexpr uint32_t kNotify = 0x703;

    explicit TestApplet(const QString& socketPath) : m_peer(socketPath) {}

    bool IsConnected() const { return m_peer.IsConnected(); }
    // How long a reply or packet may take; the client library waits 15 s.
    void SetTimeLimit(std::chrono::milliseconds limit) { m_limit = limit; }
    AppletPeer& Peer() { return m_peer; }
    uint32_t NextSequence() { return ++m_sequence; }
    uint32_t LastSequence() const { return m_sequence; }

    static uint32_t Word(const Bytes& bytes, size_t offset)
    {
        uint32_t word = 0;
        std::memcpy(&word, bytes.data() + offset, sizeof word);
        return word;
    }
    static bool IsPacket(const Bytes& message)
    {
        const uint32_t code = Word(message, 4);
        return code == 0x701 || code == kSoftButtons || code == kNotify;
    }

    // One whole message from the socket, whatever it is.
    std::optional<Bytes> ReadMessage() { return ReadMessage(m_limit); }
    std::optional<Bytes> ReadMessage(std::chrono::milliseconds limit)
    {
        std::optional<Bytes> head = m_peer.Receive(12, limit);
        if (!head)
            return std::nullopt;
        const uint32_t length = Word(*head, 0);
        if (length < 12 || length > 32)
            return std::nullopt;
        if (length == 12)
            return head;
        std::optional<Bytes> rest = m_peer.Receive(length - 12, limit);
        if (!rest)
            return std::nullopt;
        head->insert(head->end(), rest->begin(), rest->end());
        return head;
    }

    // Sends a request and waits for the reply with its sequence; packets
    // that come first are kept for NextPacket.
    std::optional<Bytes> Call(const Bytes& request)
    {
        const uint32_t sequence = Word(request, 4);
        if (!m_peer.Send(request))
            return std::nullopt;
        return ReplyTo(sequence);
    }
    std::optional<Bytes> ReplyTo(uint32_t sequence)
    {
        for (;;) {
            std::optional<Bytes> message = ReadMessage();
            if (!message)
                return std::nullopt;
            if (IsPacket(*message)) {
                m_packets.push_back(std::move(*message));
                continue;
            }
            EXPECT_EQ(Word(*message, 8), sequence) << "a reply to another request";
            return message;
        }
    }

    // The next server packet, kept or newly read.
    std::optional<Bytes> NextPacket()
    {
        if (!m_packets.empty()) {
            Bytes packet = std::move(m_packets.front());
            m_packets.pop_front();
            return packet;
        }
        std::optional<Bytes> message = ReadMessage();
        if (message && !IsPacket(*message)) {
            ADD_FAILURE() << "a reply where a packet was expected";
            return std::nullopt;
        }
        return message;
    }
    // Skips packets until one of that code (and notify code, for 0x703).
    std::optional<Bytes> WaitForPacket(uint32_t code, std::optional<uint32_t> notifyCode = std::nullopt)
    {
        for (;;) {
            std::optional<Bytes> packet = NextPacket();
            if (!packet)
                return std::nullopt;
            if (Word(*packet, 4) == code && (!notifyCode || Word(*packet, 12) == *notifyCode))
                return packet;
        }
    }
    std::deque<Bytes>& KeptPackets() { return m_packets; }

    // ---- requests ----
    std::optional<Bytes> Connect(const std::u16string& name, uint32_t capabilities = 3, uint32_t version = 1)
    {
        return Call(fixture::connectRequest(NextSequence(), version, name, u"/opt/applets/" + name,
                                            u"/opt/applets/" + name + u".png", capabilities));
    }
    // Connects and waits until the store's record has enabled the applet.
    void ConnectEnabled(const std::u16string& name, uint32_t capabilities = 3)
    {
        std::optional<Bytes> reply = Connect(name, capabilities);
        ASSERT_TRUE(reply);
        ASSERT_EQ(Word(*reply, 4), 0x900u);
        ASSERT_TRUE(WaitForPacket(kNotify, 5));
    }
    std::optional<Bytes> Word16(uint32_t command, uint32_t word)
    {
        const uint32_t sequence = NextSequence();
        return Call(fixture::request(16, {16, sequence, command, word}));
    }
    std::optional<Bytes> Enumerate(uint32_t index) { return Word16(0x802, index); }
    std::optional<Bytes> OpenByIndex(uint32_t index) { return Word16(0x803, index); }
    std::optional<Bytes> OpenByType(uint32_t type) { return Word16(0x803, 0x80000000u | type); }
    std::optional<Bytes> Close(uint32_t handle) { return Word16(0x804, handle); }
    std::optional<Bytes> ReadSoftButtons(uint32_t handle) { return Word16(0x805, handle); }
    std::optional<Bytes> Lock(uint32_t handle) { return Word16(0x828, handle); }
    std::optional<Bytes> Unlock(uint32_t handle) { return Word16(0x829, handle); }
    std::optional<Bytes> SetAsForeground(uint32_t handle, uint32_t flag)
    {
        const uint32_t sequence = NextSequence();
        return Call(fixture::request(20, {20, sequence, 0x830, handle, flag}));
    }
    std::optional<Bytes> UpdateBitmap(uint32_t handle, uint32_t priority, uint32_t format)
    {
        return Call(Bitmap(handle, priority, format));
    }
    Bytes Bitmap(uint32_t handle, uint32_t priority, uint32_t format)
    {
        const uint32_t length = format == 1 ? 6904 : 307224;
        return fixture::bitmapRequest(length, NextSequence(), handle, priority, format);
    }
    // Sends Disconnect; the caller reads its reply.
    uint32_t SendDisconnect()
    {
        const uint32_t sequence = NextSequence();
        m_peer.Send(fixture::request(12, {12, sequence, 0x807}));
        return sequence;
    }

    // The value word of a 16-byte reply.
    static uint32_t Value(const std::optional<Bytes>& reply) { return reply ? Word(*reply, 12) : 0xDEADBEEF; }
    static uint32_t Status(const std::optional<Bytes>& reply) { return reply ? Word(*reply, 4) : 0xDEADBEEF; }

private:
    AppletPeer m_peer;
    uint32_t m_sequence = 100;
    std::chrono::milliseconds m_limit {std::chrono::seconds(10)};
    std::deque<Bytes> m_packets;
};
