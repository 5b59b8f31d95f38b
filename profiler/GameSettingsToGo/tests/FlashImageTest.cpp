// The flash image: its bytes as the format gives them, what the parser takes
// and what it refuses, and the zlib wrapper under it.
#include "ProfileStoreFixture.h"

#include "GameSettingsToGo/CFlashImage.h"
#include "GameSettingsToGo/CFlashImageParser.h"
#include "GameSettingsToGo/CZLibCompression.h"
#include "ProfileStore/CQVDProfileStoreBuilder.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Gives the bytes of a 32-bit number lowest first, as the image stores its tags, sizes and
// counter: 0x01020304 becomes 4, 3, 2, 1.
Bytes LE32(std::uint32_t value)
{
    return {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
            static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
}

Bytes Text(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// The reference stream for the wrapper. compressBound gives room for the worst case, so even data
// that grows is compressed here, and the buffer is then cut to the length compress reports.
Bytes Deflated(const Bytes& data)
{
    uLongf length = compressBound(uLong(data.size()));
    Bytes out(length);
    EXPECT_EQ(compress(out.data(), &length, data.data(), uLong(data.size())), Z_OK);
    out.resize(length);
    return out;
}

// Tags as they lie in flash: the four characters reversed.
const Bytes kImage = Text("03VO");
const Bytes kName = Text("EMAN");
const Bytes kProfiles = Text("PVQZ");
const Bytes kStop = Text("POTS");

const char kProfileXml[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<profiles>
 <profile guid="2B7C3C3A-1D4E-4F67-9A0B-1C2D3E4F5A6B" name="Racing" revision="3.01">
  <macros/>
 </profile>
</profiles>
)";

Bytes ProfileStream()
{
    return Deflated(Text(kProfileXml));
}

// One image and what the parser must make of it. The counter, name and profile count are compared
// only in rows that parse, so refused rows leave them at their defaults.
struct ImageCase
{
    const char* what;
    Bytes bytes;
    bool parses;
    std::int32_t counter = -1;
    // Without a value the name is not compared; the default expects an empty one.
    std::optional<QString> name = QString();
    int profiles = 0;
};

void PrintTo(const ImageCase& row, std::ostream* out)
{
    *out << row.what;
}

class FlashImageParse : public ProfileStoreFixture, public testing::WithParamInterface<ImageCase>
{
};

// The header chunk of an image whose chunks after it take `size` bytes.
Bytes Header(std::uint32_t size)
{
    // The size leaves out the header's own 8 bytes: Header(12) followed by a 12-byte STOP chunk
    // describes an image of 20 bytes.
    return kImage + LE32(size);
}

// 14 bytes in all: tag, size 6, then "Go" as 16-bit units with the low byte first and a closing
// zero unit.
const Bytes kGoName = kName + LE32(6) + Bytes{'G', 0, 'o', 0, 0, 0};
// 12 bytes: tag, size 4 and the counter 7.
const Bytes kStop7 = kStop + LE32(4) + LE32(7);

// Each row departs from a good image in one respect. WalkPastStop has a name of size 12 that
// swallows the STOP chunk: STOP still lies in the image's last 12 bytes, but the walk steps from 8
// straight to the end at 28, so no counter is picked up and -1 stays. In StopMisplaced STOP starts
// at 8, although the last 12 bytes of that 24-byte image start at 12.
std::vector<ImageCase> ImageCases()
{
    const Bytes stream = ProfileStream();
    // The rows that give a false size derive it from this one. With 13 added it covers the stream,
    // the 12 bytes of STOP and one byte past the image; with 9 taken off, the stream loses its
    // checksum and the end of its data.
    const Bytes profiles = kProfiles + LE32(std::uint32_t(stream.size())) + stream;
    // Gives the header a size that fits the chunks, so that such a row can only be refused for
    // what the chunks hold.
    auto whole = [](const Bytes& chunks) { return Header(std::uint32_t(chunks.size())) + chunks; };
    // A zlib stream ends with the checksum of its uncompressed data. Changing the last byte leaves
    // the data readable and makes only that check fail.
    Bytes badChecksum = stream;
    badChecksum.back() ^= 0x01;
    // This stream inflates without error, so the refusal has to come from the XML reader.
    const Bytes brokenXml = Deflated(Text("<profiles><profile name=\"x\""));
    return {
        {"HeaderAndStopOnly", whole(kStop7), true, 7},
        {"NameOnly", whole(kGoName + kStop7), true, 7, "Go"},
        {"NameAndProfiles", whole(kGoName + profiles + kStop7), true, 7, "Go", 1},
        {"ProfilesBeforeName", whole(profiles + kGoName + kStop7), true, 7, "Go", 1},
        {"NegativeCounter", whole(kStop + LE32(4) + LE32(0xFFFFFFFE)), true, -2},
        {"NameWithoutZeroUnitEndsWithItsChunk", whole(kName + LE32(4) + Bytes{'G', 0, 'o', 0} + kStop7), true, 7,
         "Go"},
        {"WalkPastStopEndsAtUsedBytes", Header(20) + kName + LE32(12) + kStop7, true, -1, std::nullopt},
        {"HeaderSizeBelowEight", Header(4) + kStop7, false},
        {"HeaderSizeBeyondUsedBytes", Header(20) + kStop7, false},
        {"StopMisplaced", Header(16) + kStop7 + LE32(0), false},
        {"StopOfSizeEight", Header(12) + kStop + LE32(8) + LE32(7), false},
        {"StopNotLast", whole(kStop7 + kStop7), false},
        {"StopMissing", whole(kGoName), false},
        {"SecondName", whole(kGoName + kGoName + kStop7), false},
        {"SecondProfiles", whole(profiles + profiles + kStop7), false},
        {"UnknownTag", whole(Text("KNUJ") + LE32(0) + kStop7), false},
        {"ProfilesNotZlib", whole(kProfiles + LE32(6) + Text("<xml/>") + kStop7), false},
        {"ProfilesWithBadChecksum", whole(kProfiles + LE32(std::uint32_t(badChecksum.size())) + badChecksum + kStop7),
         false},
        {"ProfilesWithBrokenXml", whole(kProfiles + LE32(std::uint32_t(brokenXml.size())) + brokenXml + kStop7),
         false},
        {"ProfilesOfSizeZero", whole(kProfiles + LE32(0) + kStop7), false},
        {"ProfilesLongerThanTheBytesLeft", whole(kProfiles + LE32(std::uint32_t(stream.size()) + 13) + stream + kStop7),
         false},
        {"ProfilesTruncated", whole(kProfiles + LE32(std::uint32_t(stream.size()) - 9)
                                    + Bytes(stream.begin(), stream.end() - 9) + kStop7),
         false},
        {"ChunkSizeThatWouldWrap", whole(kName + LE32(0xFFFFFFF8) + kStop7), false},
    };
}

} // namespace

TEST_P(FlashImageParse, ParsesOrRefusesAsTheFormatSays)
{
    const ImageCase& row = GetParam();
    CFlashImage image;
    // Creating the image must succeed even for rows that are refused later, which shows that the
    // refusal is the parser's.
    ASSERT_TRUE(image.Create(kFlashSlotSize, row.bytes.data(), row.bytes.size()));
    // The walk ends, whatever the chunk sizes say.
    EXPECT_EQ(image.FindChunk(FlashTag('?', '?', '?', '?')), nullptr);

    FLASH_IMAGE_PARSED parsed;
    EXPECT_EQ(CFlashImageParser(image).Parse(parsed), row.parses);
    if (row.parses) {
        EXPECT_EQ(parsed.counter, row.counter);
        if (row.name) {
            EXPECT_EQ(parsed.name.c_str(), *row.name);
        }
        EXPECT_EQ(parsed.profiles.GetCount(), row.profiles);
        // The count is checked again because a failed EXPECT does not stop the test, and profile 0
        // may then not exist.
        if (row.profiles > 0 && parsed.profiles.GetCount() > 0) {
            EXPECT_EQ(nameOf(parsed.profiles.GetByNo(0)), "Racing");
        }
    }
    // Whatever a parse built is the caller's, also after a refusal.
    for (IQVD_Profile* profile : parsed.profiles)
        m_ProfileFactory.Destroy(profile);
}

// The row's text becomes part of the test's name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Images, FlashImageParse, testing::ValuesIn(ImageCases()),
                         [](const testing::TestParamInfo<ImageCase>& info) { return info.param.what; });

TEST(FlashImage, ErasedOrShortFlashStartsNoImage)
{
    const Bytes erased(kFlashPageSize, 0xFF);
    // A good image of 20 bytes. The calls below spoil one thing each: 7 bytes do not reach the end
    // of the 8-byte header, and 20 bytes do not go into an image of 16.
    const Bytes stopOnly = Header(12) + kStop7;
    CFlashImage image;
    EXPECT_FALSE(image.Create(kFlashSlotSize, erased.data(), erased.size()));
    EXPECT_FALSE(image.Create(kFlashSlotSize, stopOnly.data(), 7)) << "shorter than a header";
    EXPECT_FALSE(image.Create(kFlashSlotSize, nullptr, 256));
    EXPECT_FALSE(image.Create(16, stopOnly.data(), stopOnly.size())) << "larger than the image";
    EXPECT_FALSE(image.HasBuffer());
}

// Builds an image of 34 bytes: 8 of header, 14 of name and 12 of STOP. The header size is
// therefore 26 and STOP starts at offset 22.
TEST(FlashImage, WriterLaysChunksOutAsTheFormatSays)
{
    CFlashImage image;
    ASSERT_TRUE(image.Create(kFlashSlotSize));
    const Bytes units{'G', 0, 'o', 0, 0, 0};
    ASSERT_TRUE(image.AddChunk(kFlashTagName, units.data(), units.size()));
    // The four bytes of the counter all differ, so a wrong byte order would show.
    ASSERT_TRUE(image.Commit(0x01020304));
    const Bytes expected = Header(26) + kName + LE32(6) + units + kStop + LE32(4) + Bytes{4, 3, 2, 1};
    ASSERT_EQ(image.GetBytesUsed(), expected.size());
    EXPECT_EQ(Bytes(image.GetImageBuffer(), image.GetImageBuffer() + expected.size()), expected);
    EXPECT_EQ(image.GetImageBuffer()[expected.size()], 0) << "the rest stays zero";
    EXPECT_TRUE(image.IsComplete());

    // The walk: the header, then each chunk after it.
    std::vector<std::uint32_t> tags;
    for (const FLASH_IMAGE_CHUNK_HEADER* chunk = image.GetFirstChunk(); chunk; chunk = image.GetNextChunk())
        tags.push_back(chunk->tag);
    EXPECT_EQ(tags, (std::vector<std::uint32_t>{kFlashTagImage, kFlashTagName, kFlashTagStop}));
    ASSERT_NE(image.FindChunk(kFlashTagStop), nullptr);
    EXPECT_EQ(image.GetCurrentChunkOffset(), 22u);
    EXPECT_EQ(image.FindChunk(kFlashTagProfiles), nullptr);

    // Copies carry the bytes; Reset goes back to a bare header.
    CFlashImage copy(image);
    EXPECT_EQ(Bytes(copy.GetImageBuffer(), copy.GetImageBuffer() + kFlashSlotSize),
              Bytes(image.GetImageBuffer(), image.GetImageBuffer() + kFlashSlotSize));
    ASSERT_TRUE(copy.Reset());
    EXPECT_EQ(copy.GetBytesUsed(), 8u);
    EXPECT_EQ(Bytes(copy.GetImageBuffer(), copy.GetImageBuffer() + 12), Header(0) + LE32(0));
    // The original keeps its length after the copy was reset, so the two do not share a buffer.
    EXPECT_EQ(image.GetBytesUsed(), expected.size());
}

// Of 64 bytes, 8 go to the header and 8 are held back, which leaves 48. A chunk costs 8 bytes
// beyond its data, and STOP takes 12 in all.
TEST(FlashImage, ChunksAndStopMustFitTheFreeSpace)
{
    CFlashImage image;
    ASSERT_TRUE(image.Create(64)); // 48 bytes free after the header
    ASSERT_EQ(image.GetBytesAvailable(), 48u);
    const Bytes data(48, 0xAB);
    EXPECT_FALSE(image.AddChunk(kFlashTagName, data.data(), 49)) << "larger than the free space";
    EXPECT_EQ(image.GetBytesUsed(), 8u) << "nothing written";

    // Data of exactly the free space: the header goes in, 8 data bytes do not.
    EXPECT_FALSE(image.AddChunk(kFlashTagName, data.data(), 48));
    EXPECT_EQ(image.GetBytesUsed(), 56u);
    EXPECT_EQ(image.GetBytesAvailable(), 0u);

    CFlashImage almostFull;
    ASSERT_TRUE(almostFull.Create(64));
    // 8 + 8 + 29 = 45 bytes are used, and 64 - 45 - 8 = 11 are free, one too few for STOP.
    ASSERT_TRUE(almostFull.AddChunk(kFlashTagName, data.data(), 29)); // 11 bytes left
    EXPECT_FALSE(almostFull.Commit(1));
    EXPECT_EQ(almostFull.GetHeaderSize(), 0u) << "the header keeps its old size";
    EXPECT_EQ(almostFull.GetBytesUsed(), 45u) << "no part of a STOP chunk";
}

// The 8 bytes held back take the rest of the 32768-byte slot, so nothing counts as available. The
// image is complete and its chunks are in order; the missing free byte is what the parser refuses.
TEST(FlashImage, AnImageThatLeavesNoFreeByteIsRefused)
{
    // 32760 bytes: a header, a name filling the room, and STOP.
    const std::uint32_t nameBytes = kFlashSlotSize - 8 - 8 - 8 - 12;
    const Bytes chunks = kName + LE32(nameBytes) + Bytes(nameBytes, 0x20) + kStop7;
    const Bytes bytes = Header(std::uint32_t(chunks.size())) + chunks;
    ASSERT_EQ(bytes.size(), 32760u);
    CFlashImage image;
    ASSERT_TRUE(image.Create(kFlashSlotSize, bytes.data(), bytes.size()));
    EXPECT_TRUE(image.IsComplete());
    EXPECT_EQ(image.GetBytesAvailable(), 0u);
    FLASH_IMAGE_PARSED parsed;
    EXPECT_FALSE(CFlashImageParser(image).Parse(parsed));
}

TEST(ZLibCompression, CompressesOnlyWhatShrinks)
{
    CZLibCompression compression;
    const unsigned char one = 'x';
    compression.SetUncompressedData(&one, 1);
    EXPECT_FALSE(compression.Compress()) << "the stream is longer than one byte";
    // Handing in null also drops the byte borrowed before, so both directions now fail for want of
    // input.
    compression.SetUncompressedData(nullptr, 0);
    EXPECT_FALSE(compression.Compress());
    EXPECT_FALSE(compression.Uncompress());

    const Bytes xml = Text(kProfileXml);
    compression.SetUncompressedData(xml.data(), xml.size());
    ASSERT_TRUE(compression.Compress());
    const Bytes stream(compression.GetCompressedData(), compression.GetCompressedData() + compression.GetCompressedSize());
    EXPECT_EQ(stream, Deflated(xml)) << "zlib's compress at its default level";

    CZLibCompression back;
    back.SetCompressedData(stream.data(), stream.size());
    ASSERT_TRUE(back.Uncompress());
    EXPECT_EQ(Bytes(back.GetUncompressedData(), back.GetUncompressedData() + back.GetUncompressedSize()), xml);
}

// 250000 bytes need three steps of 102400, so the output buffer has to grow twice with its
// contents kept. The other two sizes lie on the limit and one byte past it.
TEST(ZLibCompression, UncompressGrowsItsBufferUpToSixteenMebibytes)
{
    struct Row
    {
        std::size_t size;
        bool accepted;
    };
    for (const Row row : {Row{250000, true}, Row{CZLibCompression::kMaxUncompressedSize, true},
                          Row{std::size_t{CZLibCompression::kMaxUncompressedSize} + 1, false}}) {
        Bytes data(row.size);
        // Marks every 4096th byte with its block number, modulo 256, so that a block lost or moved
        // while the buffer grows would show. The zeros between keep the stream small.
        for (std::size_t n = 0; n < data.size(); n += 4096)
            data[n] = static_cast<unsigned char>(n >> 12);
        const Bytes stream = Deflated(data);
        CZLibCompression compression;
        compression.SetCompressedData(stream.data(), stream.size());
        ASSERT_EQ(compression.Uncompress(), row.accepted) << row.size;
        if (row.accepted) {
            ASSERT_EQ(compression.GetUncompressedSize(), row.size);
            EXPECT_EQ(Bytes(compression.GetUncompressedData(), compression.GetUncompressedData() + row.size), data);
        } else {
            EXPECT_EQ(compression.GetUncompressedSize(), 0u);
        }
    }
}
