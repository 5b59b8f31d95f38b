#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The image in which a device keeps its profiles to go. Every number is
// little-endian; a tag is a four-character code whose first character is the
// number's most significant byte, so 'NAME' lies in flash as 'E','M','A','N'.
// Chunks follow each other without padding:
//   'OV30' header, size = bytes of every chunk after it (image length - 8)
//   'NAME' optional: the set's name, UTF-16LE units and one zero unit
//   'ZQVP' optional: zlib stream of the profiles' XML document
//   'STOP' last, size 4: the commit counter, signed 32-bit
constexpr std::uint32_t FlashTag(char a, char b, char c, char d)
{
    return std::uint32_t(std::uint8_t(a)) << 24 | std::uint32_t(std::uint8_t(b)) << 16
        | std::uint32_t(std::uint8_t(c)) << 8 | std::uint32_t(std::uint8_t(d));
}
inline constexpr std::uint32_t kFlashTagImage = FlashTag('O', 'V', '3', '0');
inline constexpr std::uint32_t kFlashTagName = FlashTag('N', 'A', 'M', 'E');
inline constexpr std::uint32_t kFlashTagProfiles = FlashTag('Z', 'Q', 'V', 'P');
inline constexpr std::uint32_t kFlashTagStop = FlashTag('S', 'T', 'O', 'P');

// One slot of device flash: 128 pages of 256 bytes.
inline constexpr std::uint32_t kFlashPageSize = 256;
inline constexpr std::uint32_t kFlashPagesPerSlot = 128;
inline constexpr std::uint32_t kFlashSlotSize = kFlashPageSize * kFlashPagesPerSlot;

// A chunk header as read from the image (host byte order).
struct FLASH_IMAGE_CHUNK_HEADER
{
    std::uint32_t tag;
    std::uint32_t size;
};
inline constexpr std::uint32_t kFlashChunkHeaderSize = 8;
// The STOP chunk that ends every image: a header and its 4-byte value.
inline constexpr std::uint32_t kFlashStopChunkSize = kFlashChunkHeaderSize + 4;

// An image in memory: built chunk by chunk by the writer, or filled page by
// page from the device by the reader, with a walk over its chunks. The last
// 8 bytes of the capacity are never filled, so an image of a slot holds at
// most 32760 bytes. Bytes after the used ones are always zero.
class CFlashImage
{
public:
    CFlashImage() = default;
    virtual ~CFlashImage() = default;
    // Copies duplicate the buffer and forget the walk position.
    CFlashImage(const CFlashImage& other);
    CFlashImage& operator=(const CFlashImage& other);

    // A zero-filled buffer of `size` bytes (at least 16) holding the header
    // chunk {'OV30', 0}; 8 bytes used.
    bool Create(unsigned long size);
    // Starts an image from the first bytes read back from flash: false unless
    // `data` holds at least a header whose tag is 'OV30' and `size` fits in
    // `maxSize`. Takes the header and as much of what follows as the header
    // says, within `size` and the image's room.
    bool Create(unsigned long maxSize, const unsigned char* data, unsigned long size);
    // Back to a bare header, with the same capacity.
    bool Reset();

    // Appends the smaller of size and the free space; the count appended.
    unsigned long WriteData(const unsigned char* data, unsigned long size);
    // False without writing when size exceeds the free space. Otherwise
    // appends the chunk header and the data, and says whether all the data
    // fitted (a chunk needs size + 8 free bytes).
    bool AddChunk(std::uint32_t tag, const unsigned char* data, unsigned long size);
    bool AddChunkAndCompress(std::uint32_t tag, const unsigned char* data, unsigned long size);
    // Appends {'STOP', 4, counter} and sets the header's size; false, with
    // nothing written, when those 12 bytes do not fit.
    bool Commit(std::int32_t counter);
    // Whether the used bytes reach as far as the header says.
    bool IsComplete() const;

    // The chunk walk. The header chunk comes first; the walk then goes to
    // offset 8, and from any other chunk to right after its data. NULL at
    // the end of the used bytes (the position then stays).
    const FLASH_IMAGE_CHUNK_HEADER* GetFirstChunk();
    const FLASH_IMAGE_CHUNK_HEADER* GetNextChunk();
    const FLASH_IMAGE_CHUNK_HEADER* FindChunk(std::uint32_t tag);
    // Offset of the walk's chunk in the image.
    std::uint32_t GetCurrentChunkOffset() const { return m_CurrentChunk.value_or(0); }
    // The data of the walk's chunk, when the whole chunk lies in the used
    // bytes; nothing otherwise.
    std::optional<std::span<const unsigned char>> GetCurrentChunkData() const;

    // Capacity minus used minus 8; 0 without buffer or room.
    unsigned long GetBytesAvailable() const;
    unsigned long GetBytesUsed() const { return m_dwBytesUsed; }
    unsigned long GetMaxSize() const { return m_dwMaxSize; }
    const unsigned char* GetImageBuffer() const { return m_pImageData.empty() ? nullptr : m_pImageData.data(); }
    bool HasBuffer() const { return !m_pImageData.empty(); }
    // The header's size field; 0 without buffer.
    std::uint32_t GetHeaderSize() const;
    // The 32-bit word at an offset of the buffer (which must hold it).
    std::uint32_t WordAt(std::uint32_t offset) const;

private:
    void PutWord(std::uint32_t offset, std::uint32_t value);
    void WriteHeader();
    const FLASH_IMAGE_CHUNK_HEADER* WalkTo(std::uint32_t offset);

    std::uint32_t m_dwMaxSize = 0;
    std::vector<unsigned char> m_pImageData;
    std::uint32_t m_dwBytesUsed = 0;
    std::optional<std::uint32_t> m_CurrentChunk;
    FLASH_IMAGE_CHUNK_HEADER m_CurrentHeader{};
};
