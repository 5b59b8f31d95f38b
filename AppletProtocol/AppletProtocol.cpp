/*
 * Builds and reads the packets that applets and the server exchange. DecodeAppletRequest judges
 * the length word before the command, then has the size that the command calls for checked, mostly
 * in helpers. Replies and unsolicited packets are laid out from lists of words, and
 * DecodeServerMessage tells them apart by the word at offset 4. No state is kept between calls:
 * sequence numbers come from the caller, and a decoded bitmap is a view into the caller's buffer.
 */
#include "AppletProtocol/AppletProtocol.h"

#include <cstring>

namespace AppletProtocol {

namespace {

// Uses memcpy because an offset into a byte buffer need not be aligned for a uint32_t. The offset
// is not checked, so the caller must know the length first: reading at 12 takes 16 bytes.
uint32_t wordAt(std::span<const uint8_t> bytes, size_t offset)
{
    uint32_t word;
    std::memcpy(&word, bytes.data() + offset, sizeof word);
    return word;
}

void putWord(uint8_t* bytes, size_t offset, uint32_t word)
{
    std::memcpy(bytes + offset, &word, sizeof word);
}

// Words left out stay zero. The list must not hold more than N / 4 words, which nothing checks:
// packet<12> takes at most three.
template <size_t N>
std::array<uint8_t, N> packet(std::initializer_list<uint32_t> words)
{
    static_assert(N % 4 == 0);
    std::array<uint8_t, N> bytes {};
    size_t offset = 0;
    for (uint32_t word : words) {
        putWord(bytes.data(), offset, word);
        offset += 4;
    }
    return bytes;
}

// A zero-terminated UTF-16 field; nothing when no terminator lies inside it.
std::optional<QString> readField(std::span<const uint8_t> bytes, size_t offset, int units)
{
    // Stops at the first zero, so anything after it in the field is ignored. A zero in the first
    // unit gives an empty string, which is valid and not the same as nullopt.
    std::u16string text;
    for (int i = 0; i < units; ++i) {
        char16_t unit;
        std::memcpy(&unit, bytes.data() + offset + 2 * i, sizeof unit);
        if (unit == 0)
            return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
        text.push_back(unit);
    }
    return std::nullopt;
}

// Writes at most units - 1 code units and the terminator; answers how many
// units of text went in.
uint32_t writeField(uint8_t* bytes, size_t offset, int units, const QString& text)
{
    // One unit is kept back for the terminator, which is the zero already in the buffer, so the
    // caller must pass zeroed bytes. A 300-unit name in the 252-unit field is cut to 251.
    qsizetype count = std::min<qsizetype>(text.size(), units - 1);
    // Only cut text is shortened further. With 250 letters and one surrogate pair the text has 252
    // units, the limit of 251 ends on the high half, and 250 are written.
    if (count > 0 && count < text.size() && text.at(count - 1).isHighSurrogate())
        --count;
    std::memcpy(bytes + offset, text.utf16(), static_cast<size_t>(count) * 2);
    return static_cast<uint32_t>(count);
}

DecodedRequest malformed(const VistrelCommandPacketHeader& header, const char* problem)
{
    return DecodedRequest {DecodedRequest::Kind::Malformed, header, std::nullopt, problem};
}

DecodedRequest handled(const VistrelCommandPacketHeader& header, AppletRequest request)
{
    return DecodedRequest {DecodedRequest::Kind::Request, header, std::move(request), nullptr};
}

DecodedRequest decodeConnect(const VistrelCommandPacketHeader& header, std::span<const uint8_t> bytes)
{
    // The offsets below reach up to 1040 + 2 * 250 = 1540, so this one check keeps the reads
    // inside the buffer.
    if (header.length != kConnectRequestSize)
        return malformed(header, "connect request of the wrong length");
    VistrelCommandConnect connect;
    connect.header = header;
    connect.version = wordAt(bytes, 12);
    connect.configurable = wordAt(bytes, 16);
    connect.startMethod = wordAt(bytes, 20);
    connect.persistent = wordAt(bytes, 24);
    // Kept as sent and not compared with the name, whose end is found by its terminator.
    connect.friendlyNameLength = wordAt(bytes, 28);
    connect.capabilities = wordAt(bytes, kCapabilitiesOffset);
    auto name = readField(bytes, kFriendlyNameOffset, kFriendlyNameUnits);
    auto path = readField(bytes, kPathOffset, kPathUnits);
    auto icon = readField(bytes, kIconPathOffset, kPathUnits);
    if (!name || !path || !icon)
        return malformed(header, "connect request with an unterminated string");
    connect.friendlyName = *name;
    connect.path = *path;
    connect.iconPath = *icon;
    return handled(header, std::move(connect));
}

DecodedRequest decodeBitmap(const VistrelCommandPacketHeader& header, std::span<const uint8_t> bytes)
{
    // The format word at offset 20 decides the full length, so 24 bytes must be present before it
    // is read.
    if (header.length < kBitmapRequestHeaderSize)
        return malformed(header, "bitmap request too short for its header");
    VistrelCommandSetBitmapBase bitmap;
    bitmap.header = header;
    bitmap.device = wordAt(bytes, 12);
    bitmap.priorityWord = wordAt(bytes, 16);
    bitmap.format = wordAt(bytes, 20);
    uint32_t expected = 0;
    if (bitmap.format == kMonochromeFormat)
        expected = kMonochromeBitmapRequestSize;
    else if (bitmap.format == kColourFormat)
        expected = kColourBitmapRequestSize;
    else
        return malformed(header, "bitmap of an unknown format");
    if (header.length != expected)
        return malformed(header, "bitmap whose length does not match its format");
    // Both views share the caller's buffer and start four bytes apart: a monochrome request gives
    // a record of 6884 bytes and 6880 bytes of pixels.
    bitmap.bitmapRecord = bytes.subspan(20);
    bitmap.pixels = bytes.subspan(kBitmapRequestHeaderSize);
    return handled(header, bitmap);
}

// The member pointer settles both the request type, which is deduced from it, and the field that
// receives the word at offset 12.
template <typename Request>
DecodedRequest decodeWord(const VistrelCommandPacketHeader& header, std::span<const uint8_t> bytes,
                          uint32_t Request::*field)
{
    if (header.length != kDeviceWordRequestSize)
        return malformed(header, "request of the wrong length");
    Request request;
    request.header = header;
    request.*field = wordAt(bytes, 12);
    return handled(header, request);
}

} // namespace

VistrelCommandPacketHeader ReadRequestHeader(std::span<const uint8_t, kHeaderSize> bytes)
{
    return VistrelCommandPacketHeader {wordAt(bytes, 0), wordAt(bytes, 4), wordAt(bytes, 8)};
}

DecodedRequest DecodeAppletRequest(std::span<const uint8_t> bytes)
{
    if (bytes.size() < kHeaderSize)
        return malformed({}, "request shorter than its header");
    const VistrelCommandPacketHeader header = ReadRequestHeader(bytes.first<kHeaderSize>());
    // Comes before the command is looked at, so an unknown command with a wrong length is
    // malformed rather than dropped. The helpers rely on header.length being equal to bytes.size()
    // from here on.
    if (!IsAcceptableRequestLength(header.length) || header.length != bytes.size())
        return malformed(header, "request length word out of range");

    switch (header.command) {
    case kConnect:
    case kConnectX:
        return decodeConnect(header, bytes);
    case kEnumerate:
    case kEnumerateX:
        return decodeWord(header, bytes, &VistrelCommandEnumerate::index);
    case kOpen:
        return decodeWord(header, bytes, &VistrelCommandOpen::indexOrType);
    case kClose:
        return decodeWord(header, bytes, &VistrelCommandClose::device);
    case kReadSoftButtons:
        return decodeWord(header, bytes, &VistrelCommandReadSoftButtons::device);
    case kUpdateBitmap:
        return decodeBitmap(header, bytes);
    case kDisconnect:
        if (header.length != kHeaderSize)
            return malformed(header, "disconnect request of the wrong length");
        return handled(header, VistrelCommandDisconnect {header});
    case kPrivLock:
        return decodeWord(header, bytes, &VistrelCommandPrivateLock::device);
    case kPrivUnlock:
        return decodeWord(header, bytes, &VistrelCommandPrivateUnLock::device);
    case kSetAsForeground: {
        if (header.length != kSetAsForegroundRequestSize)
            return malformed(header, "foreground request of the wrong length");
        return handled(header, VistrelCommandSetAsForeground {header, wordAt(bytes, 12), wordAt(bytes, 16)});
    }
    case kSetDeviceFamilyToUse:
        return decodeWord(header, bytes, &VistrelCommandSetDeviceFamilyToUse::families);
    default:
        // 0x840, 0x841 and every unknown code: no reply, the next request follows.
        return DecodedRequest {DecodedRequest::Kind::Dropped, header, std::nullopt, nullptr};
    }
}

// The status takes the second word, where a request has its sequence, and the sequence comes
// third.
std::array<uint8_t, 12> EncodeReply(uint32_t status, uint32_t sequence)
{
    return packet<12>({12, status, sequence});
}

std::array<uint8_t, 16> EncodeValueReply(uint32_t status, uint32_t sequence, uint32_t value)
{
    return packet<16>({16, status, sequence, value});
}

std::array<uint8_t, 28> EncodeEnumerateReply(uint32_t status, uint32_t sequence,
                                             const VistrelDeviceDescription& description)
{
    return packet<28>({28, status, sequence, description.width, description.height, description.bitsPerPixel,
                       description.softButtons});
}

// The third word is zero where a reply has its sequence, since the packet answers no request. The
// other two packets do the same.
std::array<uint8_t, 12> EncodeConfigurePacket()
{
    return packet<12>({12, kConfigurePacket, 0});
}

std::array<uint8_t, 20> EncodeSoftButtonPacket(uint32_t device, uint32_t buttons)
{
    return packet<20>({20, kSoftButtonPacket, 0, device, buttons});
}

std::array<uint8_t, 32> EncodeNotifyPacket(uint32_t code, uint32_t p1, uint32_t p2, uint32_t p3, uint32_t p4)
{
    return packet<32>({32, kNotifyPacket, 0, code, p1, p2, p3, p4});
}

std::vector<uint8_t> EncodeConnectRequest(uint32_t sequence, const ConnectFields& fields)
{
    // The zero fill supplies the terminators that writeField leaves out.
    std::vector<uint8_t> bytes(kConnectRequestSize, 0);
    uint8_t* out = bytes.data();
    putWord(out, 0, kConnectRequestSize);
    putWord(out, 4, sequence);
    putWord(out, 8, kConnect);
    putWord(out, 12, kProtocolVersion);
    putWord(out, 16, fields.configurable ? 1 : 0);
    putWord(out, 20, fields.startMethod);
    putWord(out, 24, fields.persistent);
    // writeField runs first, so the length word counts the units left after any cut, without the
    // terminator.
    putWord(out, 28, writeField(out, kFriendlyNameOffset, kFriendlyNameUnits, fields.friendlyName));
    writeField(out, kPathOffset, kPathUnits, fields.path);
    putWord(out, kCapabilitiesOffset, fields.capabilities);
    writeField(out, kIconPathOffset, kPathUnits, fields.iconPath);
    return bytes;
}

std::array<uint8_t, 16> EncodeDeviceWordRequest(uint32_t command, uint32_t sequence, uint32_t word)
{
    return packet<16>({kDeviceWordRequestSize, sequence, command, word});
}

std::array<uint8_t, 12> EncodeDisconnectRequest(uint32_t sequence)
{
    return packet<12>({kHeaderSize, sequence, kDisconnect});
}

std::array<uint8_t, 20> EncodeSetAsForegroundRequest(uint32_t sequence, uint32_t device, uint32_t foreground)
{
    return packet<20>({kSetAsForegroundRequestSize, sequence, kSetAsForeground, device, foreground});
}

// The record's own format word decides the request size. Bytes beyond what the format needs are
// accepted but not sent.
std::optional<std::vector<uint8_t>> EncodeUpdateBitmapRequest(uint32_t sequence, uint32_t device,
                                                             uint32_t priorityWord,
                                                             std::span<const uint8_t> bitmapRecord)
{
    if (bitmapRecord.size() < 4)
        return std::nullopt;
    const uint32_t format = wordAt(bitmapRecord, 0);
    uint32_t length = 0;
    if (format == kMonochromeFormat)
        length = kMonochromeBitmapRequestSize;
    else if (format == kColourFormat)
        length = kColourBitmapRequestSize;
    else
        return std::nullopt;
    // The record goes in at offset 20, so its format word also completes the 24-byte request
    // header: 6904 - 20 = 6884.
    const size_t recordBytes = length - 20;
    if (bitmapRecord.size() < recordBytes)
        return std::nullopt;
    std::vector<uint8_t> bytes(length);
    putWord(bytes.data(), 0, length);
    putWord(bytes.data(), 4, sequence);
    putWord(bytes.data(), 8, kUpdateBitmap);
    putWord(bytes.data(), 12, device);
    putWord(bytes.data(), 16, priorityWord);
    std::memcpy(bytes.data() + 20, bitmapRecord.data(), recordBytes);
    return bytes;
}

// A packet code allows one length. Any other second word is taken as a status, known or not, and
// then 12, 16 or 28 bytes make a reply.
std::optional<ServerMessage> DecodeServerMessage(std::span<const uint8_t> bytes)
{
    if (bytes.size() < kHeaderSize)
        return std::nullopt;
    const uint32_t length = wordAt(bytes, 0);
    const uint32_t second = wordAt(bytes, 4);
    if (length != bytes.size())
        return std::nullopt;
    switch (second) {
    case kConfigurePacket:
        if (length != 12)
            return std::nullopt;
        return VistrelConfigurePacket {};
    case kSoftButtonPacket:
        if (length != 20)
            return std::nullopt;
        return VistrelSoftButtonPacket {wordAt(bytes, 12), wordAt(bytes, 16)};
    case kNotifyPacket:
        if (length != 32)
            return std::nullopt;
        return VistrelNotifyPacket {wordAt(bytes, 12), wordAt(bytes, 16), wordAt(bytes, 20), wordAt(bytes, 24),
                                    wordAt(bytes, 28)};
    default:
        break;
    }
    VistrelCommandResponse reply;
    reply.length = length;
    reply.status = second;
    reply.sequence = wordAt(bytes, 8);
    // The length alone tells the kinds of reply apart. After a 12-byte reply value and description
    // stay zero, so a caller has to look at length to know whether a value was sent.
    if (length == 16) {
        reply.value = wordAt(bytes, 12);
    } else if (length == 28) {
        reply.description = {wordAt(bytes, 12), wordAt(bytes, 16), wordAt(bytes, 20), wordAt(bytes, 24)};
    } else if (length != 12) {
        return std::nullopt;
    }
    return reply;
}

// Two statuses share 183, so a result cannot be turned back into its status. Words outside the
// list give 1359.
int ClientResultForStatus(uint32_t status)
{
    switch (status) {
    case kSuccess: return 0;
    case kSuccessSecondSynchronous: return 5;
    case kGeneralFailure: return -1;
    case kDeviceLost: return 1167;
    case kNoSuchDevice: return 87;
    case kCreateFailed: return 183;
    case kUnusedFailure5: return 1728;
    case kBadProtocolVersion: return 1832;
    case kUnusedFailure7: return 183;
    case kNoDeviceAtIndex: return 259;
    case kForegroundRefused: return 167;
    default: return 1359;
    }
}

} // namespace AppletProtocol
