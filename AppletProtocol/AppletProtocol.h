#pragma once

// The wire format between applets (through the client library) and Vistrel:
// requests with a 12-byte header, replies of 12, 16 or 28 bytes and the
// server's unsolicited packets 0x701 to 0x703. Every word is a u32 in the
// host's byte order; strings are UTF-16 code units in the host's order, in
// fixed fields and zero-terminated. Both sides build and read their packets
// here.

#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace AppletProtocol {

constexpr uint32_t kHeaderSize = 12;
constexpr uint32_t kConnectRequestSize = 1540;
constexpr uint32_t kDeviceWordRequestSize = 16;
constexpr uint32_t kSetAsForegroundRequestSize = 20;
constexpr uint32_t kBitmapRequestHeaderSize = 24;
constexpr uint32_t kMonochromeFormat = 1;
constexpr uint32_t kColourFormat = 3;
constexpr uint32_t kMonochromePixelBytes = 160 * 43;
constexpr uint32_t kColourPixelBytes = 320 * 240 * 4;
constexpr uint32_t kMonochromeBitmapRequestSize = kBitmapRequestHeaderSize + kMonochromePixelBytes; // 6904
constexpr uint32_t kColourBitmapRequestSize = kBitmapRequestHeaderSize + kColourPixelBytes;         // 307224
// The largest request the server reads; anything longer ends the connection.
constexpr uint32_t kLargestRequestSize = kColourBitmapRequestSize;

// Requests that begin less than this apart come back to back: the applet
// sends its next one as soon as it has its answer. Both ends wait for such a
// request asleep in the socket's read, and for any other in poll.
constexpr std::chrono::milliseconds kBackToBackRequests {1};

// The client's per-connection counter starts here and is incremented before
// each request, so the first request carries 101.
constexpr uint32_t kFirstSequenceCounter = 100;

// UTF-16 fields of the connect request, in code units, terminator included.
constexpr int kFriendlyNameUnits = 252;
constexpr int kPathUnits = 250;
constexpr uint32_t kFriendlyNameOffset = 32;
constexpr uint32_t kPathOffset = 536;
constexpr uint32_t kCapabilitiesOffset = 1036;
constexpr uint32_t kIconPathOffset = 1040;

constexpr uint32_t kProtocolVersion = 1;

// Open's word: a device index, or a device type with this bit set.
constexpr uint32_t kOpenByTypeFlag = 0x80000000;
constexpr uint32_t kMonochromeDeviceType = 1;
constexpr uint32_t kColourDeviceType = 2;

// The bitmap request's priority word.
constexpr uint32_t kSynchronousUpdateFlag = 0x80000000;
constexpr uint32_t kSecondSynchronousFlag = 0x40000000;
constexpr uint32_t kPriorityMask = 0x3FFFFFFF;

enum Command : uint32_t {
    kConnect = 0x801,
    kEnumerate = 0x802,
    kOpen = 0x803,
    kClose = 0x804,
    kReadSoftButtons = 0x805,
    kUpdateBitmap = 0x806,
    kDisconnect = 0x807,
    kPrivLock = 0x828,
    kPrivUnlock = 0x829,
    kSetAsForeground = 0x830,
    kConnectX = 0x831,
    kEnumerateX = 0x832,
    kSetDeviceFamilyToUse = 0x833,
    kUpdateBitmap24 = 0x840,
    kUpdateBitmap32 = 0x841,
};

enum Status : uint32_t {
    kSuccess = 0x900,
    kSuccessSecondSynchronous = 0x901,
    kGeneralFailure = 0x80000901,
    kDeviceLost = 0x80000902,
    kNoSuchDevice = 0x80000903,
    kCreateFailed = 0x80000904,
    kUnusedFailure5 = 0x80000905,
    kBadProtocolVersion = 0x80000906,
    kUnusedFailure7 = 0x80000907,
    kNoDeviceAtIndex = 0x80000908,
    kForegroundRefused = 0x80000909,
};

enum PacketCode : uint32_t {
    kConfigurePacket = 0x701,
    kSoftButtonPacket = 0x702,
    kNotifyPacket = 0x703,
};

enum NotifyCode : uint32_t {
    kDeviceArrived = 1,
    kDeviceRemoved = 2,
    kConnectionClosed = 3,
    kAppletDisabled = 4,
    kAppletEnabled = 5,
};

// Soft-button bits of packet 0x702 and of ReadSoftButtons' reply.
namespace SoftButton {
constexpr uint32_t kMonochrome1 = 0x1, kMonochrome2 = 0x2, kMonochrome3 = 0x4, kMonochrome4 = 0x8;
constexpr uint32_t kLeft = 0x100, kRight = 0x200, kOK = 0x400, kCancel = 0x800, kUp = 0x1000, kDown = 0x2000,
                   kMenu = 0x4000;
} // namespace SoftButton

// ---- Requests, as the server reads them -------------------------------------

struct VistrelCommandPacketHeader {
    uint32_t length = 0;
    uint32_t sequence = 0;
    uint32_t command = 0;
};

// Commands 0x801 and 0x831.
struct VistrelCommandConnect {
    VistrelCommandPacketHeader header;
    uint32_t version = 0;
    uint32_t configurable = 0;
    uint32_t startMethod = 0;
    uint32_t persistent = 0;
    uint32_t friendlyNameLength = 0;
    QString friendlyName;
    QString path;
    uint32_t capabilities = 0;
    QString iconPath;
};

// Commands 0x802 and 0x832.
struct VistrelCommandEnumerate {
    VistrelCommandPacketHeader header;
    uint32_t index = 0;
};

struct VistrelCommandOpen {
    VistrelCommandPacketHeader header;
    uint32_t indexOrType = 0;

    bool IsOpenByType() const { return (indexOrType & kOpenByTypeFlag) != 0; }
    uint32_t DeviceType() const { return indexOrType & ~kOpenByTypeFlag; }
};

struct VistrelCommandClose {
    VistrelCommandPacketHeader header;
    uint32_t device = 0;
};

struct VistrelCommandReadSoftButtons {
    VistrelCommandPacketHeader header;
    uint32_t device = 0;
};

// The pixels stay in the request buffer; the view is valid while the
// request is being handled.
struct VistrelCommandSetBitmapBase {
    VistrelCommandPacketHeader header;
    uint32_t device = 0;
    uint32_t priorityWord = 0;
    uint32_t format = 0;
    // The applet's bitmap record: the format word followed by the pixels.
    std::span<const uint8_t> bitmapRecord;
    std::span<const uint8_t> pixels;

    uint32_t Priority() const { return priorityWord & kPriorityMask; }
    bool IsSynchronous() const { return (priorityWord & kSynchronousUpdateFlag) != 0; }
    bool HasSecondSynchronousFlag() const { return (priorityWord & kSecondSynchronousFlag) != 0; }
};

struct VistrelCommandDisconnect {
    VistrelCommandPacketHeader header;
};

struct VistrelCommandPrivateLock {
    VistrelCommandPacketHeader header;
    uint32_t device = 0;
};

struct VistrelCommandPrivateUnLock {
    VistrelCommandPacketHeader header;
    uint32_t device = 0;
};

struct VistrelCommandSetAsForeground {
    VistrelCommandPacketHeader header;
    uint32_t device = 0;
    uint32_t foreground = 0;
};

struct VistrelCommandSetDeviceFamilyToUse {
    VistrelCommandPacketHeader header;
    uint32_t families = 0;
};

using AppletRequest =
    std::variant<VistrelCommandConnect, VistrelCommandEnumerate, VistrelCommandOpen, VistrelCommandClose,
                 VistrelCommandReadSoftButtons, VistrelCommandSetBitmapBase, VistrelCommandDisconnect,
                 VistrelCommandPrivateLock, VistrelCommandPrivateUnLock, VistrelCommandSetAsForeground,
                 VistrelCommandSetDeviceFamilyToUse>;

// What the server does with a request: handle it, drop it without a reply
// (unknown codes, 0x840 and 0x841), or end the connection (malformed).
struct DecodedRequest {
    enum class Kind { Request, Dropped, Malformed };
    Kind kind = Kind::Malformed;
    VistrelCommandPacketHeader header;
    std::optional<AppletRequest> request;
    const char* problem = nullptr; // why a request is malformed
};

// Reads the header of a request (at least 12 bytes).
VistrelCommandPacketHeader ReadRequestHeader(std::span<const uint8_t, kHeaderSize> bytes);

// Whether a request of this length word may be read at all.
constexpr bool IsAcceptableRequestLength(uint32_t length)
{
    return length >= kHeaderSize && length <= kLargestRequestSize;
}

// Reads one whole request, header included; `bytes` must be exactly as long
// as its length word says. Never reads outside `bytes`.
DecodedRequest DecodeAppletRequest(std::span<const uint8_t> bytes);

// ---- Replies and packets, as the server writes them ---------------------------

struct VistrelDeviceDescription {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitsPerPixel = 0;
    uint32_t softButtons = 0;
};

std::array<uint8_t, 12> EncodeReply(uint32_t status, uint32_t sequence);
std::array<uint8_t, 16> EncodeValueReply(uint32_t status, uint32_t sequence, uint32_t value);
std::array<uint8_t, 28> EncodeEnumerateReply(uint32_t status, uint32_t sequence,
                                             const VistrelDeviceDescription& description);
std::array<uint8_t, 12> EncodeConfigurePacket();
std::array<uint8_t, 20> EncodeSoftButtonPacket(uint32_t device, uint32_t buttons);
std::array<uint8_t, 32> EncodeNotifyPacket(uint32_t code, uint32_t p1, uint32_t p2, uint32_t p3, uint32_t p4);

// ---- Requests, as the client writes them --------------------------------------

struct ConnectFields {
    bool configurable = false;
    uint32_t startMethod = 0;
    uint32_t persistent = 0;
    QString friendlyName;
    QString path;
    uint32_t capabilities = 0;
    QString iconPath;
};

// Strings are cut so that each and its terminator fit the field, never
// between the two halves of a surrogate pair.
std::vector<uint8_t> EncodeConnectRequest(uint32_t sequence, const ConnectFields& fields);
// Enumerate, Open, Close, ReadSoftButtons, PrivLock, PrivUnlock and
// SetDeviceFamilyToUse: the header and one word.
std::array<uint8_t, 16> EncodeDeviceWordRequest(uint32_t command, uint32_t sequence, uint32_t word);
std::array<uint8_t, 12> EncodeDisconnectRequest(uint32_t sequence);
std::array<uint8_t, 20> EncodeSetAsForegroundRequest(uint32_t sequence, uint32_t device, uint32_t foreground);
// `bitmapRecord` is the format word and the pixels (6884 or 307204 bytes);
// nothing when the format is unknown or the record is too short for it.
std::optional<std::vector<uint8_t>> EncodeUpdateBitmapRequest(uint32_t sequence, uint32_t device,
                                                             uint32_t priorityWord,
                                                             std::span<const uint8_t> bitmapRecord);

// ---- Replies and packets, as the client reads them ----------------------------

// The largest packet the server sends.
constexpr uint32_t kLargestServerMessageSize = 32;

struct VistrelCommandResponse {
    uint32_t length = 0;
    uint32_t status = 0;
    uint32_t sequence = 0;
    uint32_t value = 0;                   // 16-byte replies
    VistrelDeviceDescription description; // 28-byte replies
};
struct VistrelConfigurePacket {};
struct VistrelSoftButtonPacket {
    uint32_t device = 0;
    uint32_t buttons = 0;
};
struct VistrelNotifyPacket {
    uint32_t code = 0;
    uint32_t p1 = 0, p2 = 0, p3 = 0, p4 = 0;
};
using ServerMessage =
    std::variant<VistrelCommandResponse, VistrelConfigurePacket, VistrelSoftButtonPacket, VistrelNotifyPacket>;

// Whether the word at offset 4 marks a server packet rather than a reply.
constexpr bool IsServerPacketCode(uint32_t word)
{
    return word == kConfigurePacket || word == kSoftButtonPacket || word == kNotifyPacket;
}

// Reads one whole reply or packet; nothing when its length does not fit
// its kind.
std::optional<ServerMessage> DecodeServerMessage(std::span<const uint8_t> bytes);

// The client library's result for a reply's status.
int ClientResultForStatus(uint32_t status);

} // namespace AppletProtocol
