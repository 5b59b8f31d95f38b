/*
 * Checks the wire format from both ends against bytes and words written out by hand or built by
 * the fixture helpers. Encoders are compared with whole packets, while decoders are fed requests
 * and replies that are well formed, ignored or refused. Literal numbers stand in many places where
 * the header has a constant, so that a changed constant shows up as a failure instead of moving
 * both sides together. The tests share no state and can run in any order.
 */
#include "AppletProtocol/AppletProtocol.h"

#include "ProtocolBytes.h"

#include <gtest/gtest.h>

#include <string>

using namespace AppletProtocol;
using fixture::Bytes;

namespace {

// Brings the fixed-size arrays of the encoders to the one type that a BytesRow can hold and
// compare.
template <size_t N>
Bytes bytesOf(const std::array<uint8_t, N>& array)
{
    return Bytes(array.begin(), array.end());
}

// A packet as built and as the wire format's table has it.
struct BytesRow {
    const char* name;
    Bytes actual;
    Bytes expected;
};

DecodedRequest decode(const Bytes& bytes)
{
    return DecodeAppletRequest(bytes);
}

// Returns the request as the expected type and reports a wrong kind on the way. The checks are
// EXPECT because googletest's fatal assertions need a function returning void. A refused request
// yields a default one, so the calling test goes on; a request of another type makes std::get
// throw, which ends that test.
template <typename Request>
Request decodedAs(const Bytes& bytes)
{
    const DecodedRequest decoded = decode(bytes);
    EXPECT_EQ(decoded.kind, DecodedRequest::Kind::Request) << (decoded.problem ? decoded.problem : "");
    EXPECT_TRUE(decoded.request && std::holds_alternative<Request>(*decoded.request));
    // Copies the request out of the local result. The views in a bitmap request still point into
    // the bytes argument, so the caller must keep that buffer alive to read the pixels.
    return decoded.request ? std::get<Request>(*decoded.request) : Request {};
}

} // namespace

// The expected bytes have the low byte first, which matches the encoders' host order on a
// little-endian machine. Sequence 101 appears as 0x65 at offset 8, and handle 4001, which is
// 0x0FA1, as A1 0F at offset 12.
TEST(AppletProtocol, RepliesAndServerPacketsHaveTheirWireBytes)
{
    const std::vector<BytesRow> rows = {
        {"12-byte reply", bytesOf(EncodeReply(0x900, 101)),
         {0x0C, 0, 0, 0, 0x00, 0x09, 0, 0, 0x65, 0, 0, 0}},
        {"late reply, device lost", bytesOf(EncodeReply(0x80000902, 0x12345678)),
         {0x0C, 0, 0, 0, 0x02, 0x09, 0, 0x80, 0x78, 0x56, 0x34, 0x12}},
        {"connect reply with value -1", bytesOf(EncodeValueReply(0x80000906, 102, 0xFFFFFFFF)),
         {0x10, 0, 0, 0, 0x06, 0x09, 0, 0x80, 0x66, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"open reply with a device handle", bytesOf(EncodeValueReply(0x900, 103, 4001)),
         {0x10, 0, 0, 0, 0x00, 0x09, 0, 0, 0x67, 0, 0, 0, 0xA1, 0x0F, 0, 0}},
        {"enumerate reply", bytesOf(EncodeEnumerateReply(0x900, 104, {160, 43, 8, 4})),
         {0x1C, 0, 0, 0, 0x00, 0x09, 0, 0, 0x68, 0, 0, 0, 0xA0, 0, 0, 0, 0x2B, 0, 0, 0, 0x08, 0, 0, 0, 0x04, 0, 0, 0}},
        {"enumerate reply, no device at the index", bytesOf(EncodeEnumerateReply(0x80000908, 105, {0xFFFFFFFF, 0, 0, 0})),
         {0x1C, 0, 0, 0, 0x08, 0x09, 0, 0x80, 0x69, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"configure packet 0x701", bytesOf(EncodeConfigurePacket()), {0x0C, 0, 0, 0, 0x01, 0x07, 0, 0, 0, 0, 0, 0}},
        {"soft-button packet 0x702", bytesOf(EncodeSoftButtonPacket(4001, 0x4 | 0x1)),
         {0x14, 0, 0, 0, 0x02, 0x07, 0, 0, 0, 0, 0, 0, 0xA1, 0x0F, 0, 0, 0x05, 0, 0, 0}},
        {"colour soft buttons", bytesOf(EncodeSoftButtonPacket(4002, 0x4000 | 0x100)),
         {0x14, 0, 0, 0, 0x02, 0x07, 0, 0, 0, 0, 0, 0, 0xA2, 0x0F, 0, 0, 0x00, 0x41, 0, 0}},
        {"notify packet 0x703, device arrived", bytesOf(EncodeNotifyPacket(1, 2, 1, 0, 0)),
         {0x20, 0, 0, 0, 0x03, 0x07, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0x02, 0, 0, 0, 0x01, 0, 0, 0,
          0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const BytesRow& row : rows) {
        // Adds the row's name to a failure message, since the comparison itself would show bytes
        // alone.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.actual, row.expected);
    }
}

// In requests the sequence stands at offset 4 and the command at offset 8, the reverse of where a
// reply has its sequence. Opening by type with 0x80000002 ends in 02 00 00 80: the flag lands in
// the last byte and the type in the first.
TEST(AppletProtocol, ClientRequestsHaveTheirWireBytes)
{
    const std::vector<BytesRow> rows = {
        {"enumerate", bytesOf(EncodeDeviceWordRequest(kEnumerate, 102, 0)),
         {0x10, 0, 0, 0, 0x66, 0, 0, 0, 0x02, 0x08, 0, 0, 0, 0, 0, 0}},
        {"open by type, colour", bytesOf(EncodeDeviceWordRequest(kOpen, 103, 0x80000002)),
         {0x10, 0, 0, 0, 0x67, 0, 0, 0, 0x03, 0x08, 0, 0, 0x02, 0, 0, 0x80}},
        {"close", bytesOf(EncodeDeviceWordRequest(kClose, 104, 4001)),
         {0x10, 0, 0, 0, 0x68, 0, 0, 0, 0x04, 0x08, 0, 0, 0xA1, 0x0F, 0, 0}},
        {"read soft buttons", bytesOf(EncodeDeviceWordRequest(kReadSoftButtons, 105, 4001)),
         {0x10, 0, 0, 0, 0x69, 0, 0, 0, 0x05, 0x08, 0, 0, 0xA1, 0x0F, 0, 0}},
        {"disconnect", bytesOf(EncodeDisconnectRequest(106)), {0x0C, 0, 0, 0, 0x6A, 0, 0, 0, 0x07, 0x08, 0, 0}},
        {"lock", bytesOf(EncodeDeviceWordRequest(kPrivLock, 107, 4001)),
         {0x10, 0, 0, 0, 0x6B, 0, 0, 0, 0x28, 0x08, 0, 0, 0xA1, 0x0F, 0, 0}},
        {"unlock", bytesOf(EncodeDeviceWordRequest(kPrivUnlock, 108, 4001)),
         {0x10, 0, 0, 0, 0x6C, 0, 0, 0, 0x29, 0x08, 0, 0, 0xA1, 0x0F, 0, 0}},
        {"set as foreground", bytesOf(EncodeSetAsForegroundRequest(109, 4001, 1)),
         {0x14, 0, 0, 0, 0x6D, 0, 0, 0, 0x30, 0x08, 0, 0, 0xA1, 0x0F, 0, 0, 0x01, 0, 0, 0}},
        {"device families", bytesOf(EncodeDeviceWordRequest(kSetDeviceFamilyToUse, 110, 0xFF)),
         {0x10, 0, 0, 0, 0x6E, 0, 0, 0, 0x33, 0x08, 0, 0, 0xFF, 0, 0, 0}},
    };
    for (const BytesRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.actual, row.expected);
    }
}

TEST(AppletProtocol, ConnectRequestCutsStringsToTheirFields)
{
    ConnectFields fields;
    fields.configurable = true;
    fields.startMethod = 1;
    fields.persistent = 1;
    // Longer than the 252-unit field, so 251 units and a terminator should remain. The expected
    // request is built from a name of just that length, which also covers the length word.
    fields.friendlyName = QString(300, QChar(u'N'));
    fields.path = QStringLiteral("/usr/lib/quorvant/Applets/Mailglance");
    fields.capabilities = 3;
    const Bytes actual = EncodeConnectRequest(101, fields);

    Bytes expected = fixture::connectRequest(101, 1, std::u16string(251, u'N'),
                                             u"/usr/lib/quorvant/Applets/Mailglance", u"", 3);
    // Offset 24 is the persistent word, set here to agree with fields.persistent above.
    fixture::put32(expected, 24, 1); // persistent
    EXPECT_EQ(actual, expected);

    // The name is never cut between the halves of a surrogate pair.
    fields.friendlyName = QString(250, QChar(u'a')) + QString::fromUtf16(u"\U0001F600");
    const Bytes cut = EncodeConnectRequest(101, fields);
    // The low byte of the length word is enough here, because 250 fits in one byte.
    EXPECT_EQ(cut[28], 250);
    // Byte 532 is the first one after 250 units of two bytes from offset 32. Both of its unit's
    // bytes must be zero, or half of the pair was left behind.
    EXPECT_EQ(cut[32 + 2 * 250], 0);
    EXPECT_EQ(cut[32 + 2 * 250 + 1], 0);
}

TEST(AppletProtocol, UpdateBitmapRequestCarriesTheBitmapRecord)
{
    Bytes record(4 + 6880);
    fixture::put32(record, 0, 1);
    // Pixel n holds n modulo 256, so a record copied to a wrong offset would not match the
    // fixture's request.
    for (size_t i = 4; i < record.size(); ++i)
        record[i] = static_cast<uint8_t>(i - 4);
    // The priority word has both flag bits set and priority 0x80. The encoder must pass it through
    // unchanged.
    const auto actual = EncodeUpdateBitmapRequest(101, 4001, 0xC0000080, record);
    ASSERT_TRUE(actual);
    EXPECT_EQ(*actual, fixture::bitmapRequest(6904, 101, 4001, 0xC0000080, 1));

    Bytes colour(4 + 307200, 0x7F);
    fixture::put32(colour, 0, 3);
    const auto colourRequest = EncodeUpdateBitmapRequest(102, 4002, 64, colour);
    ASSERT_TRUE(colourRequest);
    EXPECT_EQ(colourRequest->size(), 307224u);
    // Comparing the 24-byte header is enough for the colour layout. The length 307224 is 0x4B018,
    // hence 18 B0 04 00.
    EXPECT_EQ(Bytes(colourRequest->begin(), colourRequest->begin() + 24),
              (Bytes {0x18, 0xB0, 0x04, 0, 0x66, 0, 0, 0, 0x06, 0x08, 0, 0, 0xA2, 0x0F, 0, 0, 0x40, 0, 0, 0, 3, 0, 0, 0}));

    // Format 2 with the full monochrome size, so the format alone can be the reason for the
    // refusal. The next check does the opposite: format 1 is known, but 100 bytes are fewer than
    // the 6884 it needs.
    Bytes unknown(4 + 6880, 0);
    fixture::put32(unknown, 0, 2);
    EXPECT_FALSE(EncodeUpdateBitmapRequest(101, 4001, 0, unknown));
    EXPECT_FALSE(EncodeUpdateBitmapRequest(101, 4001, 0, std::span(record).first(100)));
}

TEST(AppletProtocol, ServerReadsEveryRequest)
{
    {
        // The longest name that still leaves room for its terminator in the 252-unit field.
        const std::u16string name = std::u16string(251, u'x');
        const auto connect = decodedAs<VistrelCommandConnect>(
            fixture::connectRequest(101, 1, name, u"/apps/Clock", u"/apps/clock.png", 3));
        EXPECT_EQ(connect.header.length, 1540u);
        EXPECT_EQ(connect.header.sequence, 101u);
        EXPECT_EQ(connect.header.command, 0x801u);
        EXPECT_EQ(connect.version, 1u);
        EXPECT_EQ(connect.configurable, 1u);
        EXPECT_EQ(connect.startMethod, 1u);
        EXPECT_EQ(connect.friendlyNameLength, 251u);
        EXPECT_EQ(connect.friendlyName, QString(251, QChar(u'x')));
        EXPECT_EQ(connect.path, "/apps/Clock");
        EXPECT_EQ(connect.iconPath, "/apps/clock.png");
        EXPECT_EQ(connect.capabilities, 3u);
        // Command 0x831 goes through the same decoder as 0x801, and the header keeps the code that
        // was sent. Version 2 does not stop the decoding.
        EXPECT_EQ(decodedAs<VistrelCommandConnect>(fixture::connectRequest(7, 2, u"n", u"p", u"", 1, 0x831))
                      .header.command,
                  0x831u);
    }
    EXPECT_EQ(decodedAs<VistrelCommandEnumerate>(fixture::request(16, {16, 102, 0x802, 3})).index, 3u);
    EXPECT_EQ(decodedAs<VistrelCommandEnumerate>(fixture::request(16, {16, 102, 0x832, 4})).index, 4u);
    // The top bit marks an open by type, and DeviceType must strip it: 0x80000001 gives 1.
    const auto open = decodedAs<VistrelCommandOpen>(fixture::request(16, {16, 103, 0x803, 0x80000001}));
    EXPECT_TRUE(open.IsOpenByType());
    EXPECT_EQ(open.DeviceType(), 1u);
    EXPECT_EQ(decodedAs<VistrelCommandClose>(fixture::request(16, {16, 104, 0x804, 4001})).device, 4001u);
    EXPECT_EQ(decodedAs<VistrelCommandReadSoftButtons>(fixture::request(16, {16, 105, 0x805, 4001})).device, 4001u);
    EXPECT_EQ(decodedAs<VistrelCommandDisconnect>(fixture::request(12, {12, 106, 0x807})).header.sequence, 106u);
    EXPECT_EQ(decodedAs<VistrelCommandPrivateLock>(fixture::request(16, {16, 107, 0x828, 4001})).device, 4001u);
    EXPECT_EQ(decodedAs<VistrelCommandPrivateUnLock>(fixture::request(16, {16, 108, 0x829, 4001})).device, 4001u);
    const auto foreground =
        decodedAs<VistrelCommandSetAsForeground>(fixture::request(20, {20, 109, 0x830, 4001, 1}));
    EXPECT_EQ(foreground.device, 4001u);
    EXPECT_EQ(foreground.foreground, 1u);
    EXPECT_EQ(decodedAs<VistrelCommandSetDeviceFamilyToUse>(fixture::request(16, {16, 110, 0x833, 0x9F})).families,
              0x9Fu);

    // Kept in a variable because the decoded views point into it and are read below. The priority
    // word 0xC0000040 splits into both flags and 0x40, which is 64.
    const Bytes mono = fixture::bitmapRequest(6904, 111, 4001, 0xC0000040, 1);
    const auto bitmap = decodedAs<VistrelCommandSetBitmapBase>(mono);
    EXPECT_EQ(bitmap.device, 4001u);
    EXPECT_EQ(bitmap.Priority(), 64u);
    EXPECT_TRUE(bitmap.IsSynchronous());
    EXPECT_TRUE(bitmap.HasSecondSynchronousFlag());
    EXPECT_EQ(bitmap.format, 1u);
    ASSERT_EQ(bitmap.pixels.size(), 6880u);
    EXPECT_EQ(bitmap.pixels[0], 0);
    // The last pixel, 6879 modulo 256 = 223, shows that the view reaches the end of the request.
    EXPECT_EQ(bitmap.pixels[6879], static_cast<uint8_t>(6879));
    ASSERT_EQ(bitmap.bitmapRecord.size(), 6884u);
    // Equal addresses prove that the record is a view and was not copied. It begins at the format
    // word, four bytes before the pixels.
    EXPECT_EQ(bitmap.bitmapRecord.data(), mono.data() + 20);

    // The request's bytes are a temporary that is gone after this statement, so the checks below
    // may look at the size of the view but not at its pixels. Priority word 1 has no flag bit.
    const auto colour = decodedAs<VistrelCommandSetBitmapBase>(fixture::bitmapRequest(307224, 112, 4002, 1, 3));
    EXPECT_EQ(colour.pixels.size(), 307200u);
    EXPECT_FALSE(colour.IsSynchronous());
}

TEST(AppletProtocol, ServerDropsUnknownAndIgnoredCommands)
{
    // Besides the two ignored bitmap codes, the values sit mostly just outside the runs of known
    // commands, such as 0x808 after 0x807 and 0x827 before 0x828. A packet code, 0x701, is no
    // command either.
    for (uint32_t command : {0x840u, 0x841u, 0x808u, 0x827u, 0x82Au, 0x834u, 0x83Fu, 0x800u, 0x842u, 0u, 0x701u}) {
        SCOPED_TRACE(command);
        // The length word agrees with the 40 bytes and lies in range, so the request gets past the
        // length checks and is dropped for its command.
        const DecodedRequest decoded = decode(fixture::request(40, {40, 101, command}));
        EXPECT_EQ(decoded.kind, DecodedRequest::Kind::Dropped);
        EXPECT_EQ(decoded.header.command, command);
    }
}

TEST(AppletProtocol, ServerRefusesMalformedRequests)
{
    // 252 units fill the name field to its end, and 250 do the same for the path and the icon
    // path, which leaves no room for a zero.
    Bytes unterminatedName = fixture::connectRequest(101, 1, std::u16string(252, u'x'), u"/a", u"", 1);
    Bytes unterminatedPath = fixture::connectRequest(101, 1, u"n", std::u16string(250, u'p'), u"", 1);
    Bytes unterminatedIcon = fixture::connectRequest(101, 1, u"n", u"/a", std::u16string(250, u'i'), 1);
    Bytes shortConnect = fixture::connectRequest(101, 1, u"n", u"/a", u"", 1);
    shortConnect.resize(1536);
    // The length word is cut along with the bytes. Otherwise the general comparison of the two
    // would refuse the request before the connect decoder saw it.
    fixture::put32(shortConnect, 0, 1536);

    struct Row {
        const char* name;
        Bytes bytes;
    };
    // The first three rows fail on the header or the length word; the others agree with their
    // length word and fail in the check for their command. The bitmap of 20 bytes stops before its
    // format word, and 6903 bytes are one too few for format 1.
    const std::vector<Row> rows = {
        {"shorter than a header", Bytes {8, 0, 0, 0, 1, 0, 0, 0}},
        {"length word below the header size", fixture::request(12, {11, 101, 0x802})},
        {"length word other than the bytes", fixture::request(16, {20, 101, 0x802, 0})},
        {"name without a terminator", unterminatedName},
        {"path without a terminator", unterminatedPath},
        {"icon path without a terminator", unterminatedIcon},
        {"connect too short", shortConnect},
        {"enumerate too long", fixture::request(20, {20, 101, 0x802, 0, 0})},
        {"open too short", fixture::request(12, {12, 101, 0x803})},
        {"disconnect with a body", fixture::request(16, {16, 101, 0x807, 0})},
        {"foreground without its flag", fixture::request(16, {16, 101, 0x830, 4001})},
        {"bitmap header cut short", fixture::request(20, {20, 101, 0x806, 4001, 0})},
        {"format 1 with the colour length", fixture::bitmapRequest(307224, 101, 4001, 0, 1)},
        {"format 3 with the monochrome length", fixture::bitmapRequest(6904, 101, 4001, 0, 3)},
        {"unknown format", fixture::bitmapRequest(6904, 101, 4001, 0, 2)},
        {"format 1 one byte short", fixture::bitmapRequest(6903, 101, 4001, 0, 1)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const DecodedRequest decoded = decode(row.bytes);
        EXPECT_EQ(decoded.kind, DecodedRequest::Kind::Malformed);
        EXPECT_NE(decoded.problem, nullptr);
        // A malformed result has a reason but no request, so nothing half-read reaches the
        // server's handling.
        EXPECT_FALSE(decoded.request);
    }
    // Both limits are themselves allowed: 12 is a bare header and 307224 a colour bitmap request.
    EXPECT_FALSE(IsAcceptableRequestLength(11));
    EXPECT_TRUE(IsAcceptableRequestLength(12));
    EXPECT_TRUE(IsAcceptableRequestLength(307224));
    EXPECT_FALSE(IsAcceptableRequestLength(307225));
    EXPECT_FALSE(IsAcceptableRequestLength(0xFFFFFFFF));
}

TEST(AppletProtocol, ClientReadsRepliesAndPackets)
{
    const auto reply = DecodeServerMessage(Bytes {0x10, 0, 0, 0, 0x00, 0x09, 0, 0, 0x65, 0, 0, 0, 0xA1, 0x0F, 0, 0});
    ASSERT_TRUE(reply && std::holds_alternative<VistrelCommandResponse>(*reply));
    EXPECT_EQ(std::get<VistrelCommandResponse>(*reply).status, 0x900u);
    EXPECT_EQ(std::get<VistrelCommandResponse>(*reply).sequence, 101u);
    EXPECT_EQ(std::get<VistrelCommandResponse>(*reply).value, 4001u);

    // 28 bytes select the description. 40 01 reads as 0x0140, which is 320, and F0 as 240.
    const auto description = DecodeServerMessage(
        Bytes {0x1C, 0, 0, 0, 0x00, 0x09, 0, 0, 0x66, 0, 0, 0, 0x40, 0x01, 0, 0, 0xF0, 0, 0, 0, 0x20, 0, 0, 0, 7, 0, 0, 0});
    ASSERT_TRUE(description);
    const auto& desc = std::get<VistrelCommandResponse>(*description).description;
    EXPECT_EQ(desc.width, 320u);
    EXPECT_EQ(desc.height, 240u);
    EXPECT_EQ(desc.bitsPerPixel, 32u);
    EXPECT_EQ(desc.softButtons, 7u);

    EXPECT_TRUE(std::holds_alternative<VistrelConfigurePacket>(
        *DecodeServerMessage(Bytes {0x0C, 0, 0, 0, 0x01, 0x07, 0, 0, 0, 0, 0, 0})));
    const auto buttons =
        DecodeServerMessage(Bytes {0x14, 0, 0, 0, 0x02, 0x07, 0, 0, 0, 0, 0, 0, 0xA1, 0x0F, 0, 0, 0x08, 0, 0, 0});
    EXPECT_EQ(std::get<VistrelSoftButtonPacket>(*buttons).device, 4001u);
    EXPECT_EQ(std::get<VistrelSoftButtonPacket>(*buttons).buttons, 8u);
    const auto notify = DecodeServerMessage(Bytes {0x20, 0, 0, 0, 0x03, 0x07, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 1, 0,
                                                   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(std::get<VistrelNotifyPacket>(*notify).code, 2u);
    EXPECT_EQ(std::get<VistrelNotifyPacket>(*notify).p1, 1u);

    // 20 bytes suit a soft-button packet, but the second word here is a status, and no reply has
    // that length.
    EXPECT_FALSE(DecodeServerMessage(Bytes {0x14, 0, 0, 0, 0x00, 0x09, 0, 0, 0x65, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // The reverse case: 16 bytes would do for a reply, but code 0x702 demands 20. The last message
    // ends before a full header and is refused before a word is read.
    EXPECT_FALSE(DecodeServerMessage(Bytes {0x10, 0, 0, 0, 0x02, 0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(DecodeServerMessage(Bytes {0x0C, 0, 0, 0, 0x00, 0x09}));
}

TEST(AppletProtocol, ClientResultsOfStatuses)
{
    // The last two rows reach the default result: one status just past the known ones and a packet
    // code. The value 183 is expected twice, since two statuses share it.
    const std::vector<std::pair<uint32_t, int>> table = {
        {0x900, 0},         {0x901, 5},         {0x80000901, -1},   {0x80000902, 1167},
        {0x80000903, 87},   {0x80000904, 183},  {0x80000905, 1728}, {0x80000906, 1832},
        {0x80000907, 183},  {0x80000908, 259},  {0x80000909, 167},  {0x80000910, 1359},
        {0x702, 1359},
    };
    for (const auto& [status, result] : table)
        EXPECT_EQ(ClientResultForStatus(status), result) << std::hex << status;
}
