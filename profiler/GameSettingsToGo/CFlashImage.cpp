/*
 * Keeps a flash image as one bounded byte buffer and turns it into tagged chunks and back. A
 * writer calls Create with a size, appends chunks and ends with Commit, which fills in the
 * header's size. A reader starts from the first bytes of a slot with the other Create, feeds
 * WriteData until IsComplete, then walks the chunks. m_dwBytesUsed ties both sides together: it is
 * where the next append goes and where the walk ends. The walk position lives in the object, so
 * only one walk can run at a time.
 */
#include "GameSettingsToGo/CFlashImage.h"

#include "GameSettingsToGo/CZLibCompression.h"

#include "platform/Assert.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// The room at the end of the capacity that is never filled.
constexpr std::uint32_t kReservedTail = 8;

} // namespace

// m_CurrentChunk is left out and so starts empty: on a copy, GetNextChunk asserts until
// GetFirstChunk or FindChunk has run.
CFlashImage::CFlashImage(const CFlashImage& other)
    : m_dwMaxSize(other.m_dwMaxSize), m_pImageData(other.m_pImageData), m_dwBytesUsed(other.m_dwBytesUsed)
{
}

CFlashImage& CFlashImage::operator=(const CFlashImage& other)
{
    // Without this test, assigning an image to itself would drop its walk position.
    if (this != &other) {
        m_dwMaxSize = other.m_dwMaxSize;
        m_pImageData = other.m_pImageData;
        m_dwBytesUsed = other.m_dwBytesUsed;
        m_CurrentChunk.reset();
    }
    return *this;
}

// Built byte by byte, so the host's byte order does not matter: 08 01 00 00 gives 264.
std::uint32_t CFlashImage::WordAt(std::uint32_t offset) const
{
    // Added in 64 bits, so an offset near the 32-bit maximum cannot wrap round and pass.
    QVD_ASSERT(std::uint64_t{offset} + 4 <= m_pImageData.size());
    const unsigned char* bytes = m_pImageData.data() + offset;
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16
        | std::uint32_t(bytes[3]) << 24;
}

// Overwrites in place and leaves m_dwBytesUsed alone; appending is WriteData's job.
void CFlashImage::PutWord(std::uint32_t offset, std::uint32_t value)
{
    QVD_ASSERT(std::uint64_t{offset} + 4 <= m_pImageData.size());
    unsigned char* bytes = m_pImageData.data() + offset;
    for (int n = 0; n < 4; ++n)
        bytes[n] = static_cast<unsigned char>(value >> (8 * n));
}

void CFlashImage::WriteHeader()
{
    PutWord(0, kFlashTagImage);
    // The size stays 0 until Commit knows the final length.
    PutWord(4, 0);
    m_dwBytesUsed = kFlashChunkHeaderSize;
}

bool CFlashImage::Create(unsigned long size)
{
    // Room for the 8-byte header and the reserved tail; a slot of 32768 bytes then has 32752 free.
    QVD_ASSERT(size >= kFlashChunkHeaderSize + kReservedTail);
    QVD_ASSERT(size <= std::numeric_limits<std::uint32_t>::max());
    m_pImageData.assign(size, 0);
    m_dwMaxSize = static_cast<std::uint32_t>(size);
    m_CurrentChunk.reset();
    WriteHeader();
    return true;
}

bool CFlashImage::Create(unsigned long maxSize, const unsigned char* data, unsigned long size)
{
    // Every refusal comes before the buffer is touched, so a failed call leaves the image as it
    // was.
    if (!data || size < kFlashChunkHeaderSize || size > maxSize || maxSize < kFlashChunkHeaderSize + kReservedTail
        || maxSize > std::numeric_limits<std::uint32_t>::max())
        return false;
    const std::uint32_t tag = std::uint32_t(data[0]) | std::uint32_t(data[1]) << 8 | std::uint32_t(data[2]) << 16
        | std::uint32_t(data[3]) << 24;
    if (tag != kFlashTagImage)
        return false;
    m_pImageData.assign(maxSize, 0);
    m_dwMaxSize = static_cast<std::uint32_t>(maxSize);
    m_CurrentChunk.reset();
    // The header has to be in the buffer before GetHeaderSize below can read its size field.
    std::memcpy(m_pImageData.data(), data, kFlashChunkHeaderSize);
    m_dwBytesUsed = kFlashChunkHeaderSize;
    // With a 256-byte page and a header size of 500 this takes 248 bytes; IsComplete stays false
    // until the other 252 arrive.
    const unsigned long wanted = std::min<unsigned long>(GetHeaderSize(), size - kFlashChunkHeaderSize);
    WriteData(data + kFlashChunkHeaderSize, wanted);
    return true;
}

bool CFlashImage::Reset()
{
    QVD_ASSERT(HasBuffer());
    QVD_ASSERT(m_dwMaxSize != 0);
    std::fill(m_pImageData.begin(), m_pImageData.end(), 0);
    m_CurrentChunk.reset();
    WriteHeader();
    return true;
}

unsigned long CFlashImage::GetBytesAvailable() const
{
    // Tested as a 64-bit sum first, so the subtraction below cannot go under zero.
    if (!HasBuffer() || std::uint64_t{m_dwBytesUsed} + kReservedTail >= m_dwMaxSize)
        return 0;
    return m_dwMaxSize - m_dwBytesUsed - kReservedTail;
}

std::uint32_t CFlashImage::GetHeaderSize() const
{
    return HasBuffer() ? WordAt(4) : 0;
}

unsigned long CFlashImage::WriteData(const unsigned char* data, unsigned long size)
{
    const unsigned long count = std::min(size, GetBytesAvailable());
    if (count == 0 || !data)
        return 0;
    std::memcpy(m_pImageData.data() + m_dwBytesUsed, data, count);
    m_dwBytesUsed += static_cast<std::uint32_t>(count);
    return count;
}

bool CFlashImage::AddChunk(std::uint32_t tag, const unsigned char* data, unsigned long size)
{
    QVD_ASSERT(HasBuffer());
    // Counts the data only. With 20 bytes free and a size of 15 the header takes 8, 12 data bytes
    // fit and the result is false; the image then ends in a cut chunk and has to be dropped, as
    // CommitDevice does.
    if (size > GetBytesAvailable())
        return false;
    unsigned char header[kFlashChunkHeaderSize];
    for (int n = 0; n < 4; ++n) {
        header[n] = static_cast<unsigned char>(tag >> (8 * n));
        header[4 + n] = static_cast<unsigned char>(size >> (8 * n));
    }
    WriteData(header, sizeof header);
    if (!data || size == 0)
        return true;
    return WriteData(data, size) == size;
}

bool CFlashImage::AddChunkAndCompress(std::uint32_t tag, const unsigned char* data, unsigned long size)
{
    CZLibCompression compression;
    compression.SetUncompressedData(data, size);
    if (!compression.Compress())
        return false;
    // The chunk's size field holds the compressed size; the original size is not stored.
    return AddChunk(tag, compression.GetCompressedData(), compression.GetCompressedSize());
}

bool CFlashImage::Commit(std::int32_t counter)
{
    QVD_ASSERT(HasBuffer());
    if (GetBytesAvailable() < kFlashStopChunkSize)
        return false;
    unsigned char value[4];
    for (int n = 0; n < 4; ++n)
        value[n] = static_cast<unsigned char>(static_cast<std::uint32_t>(counter) >> (8 * n));
    AddChunk(kFlashTagStop, value, sizeof value);
    // Must follow the STOP chunk, which the size includes: an image with nothing else has 20 bytes
    // used and a size of 12.
    PutWord(4, m_dwBytesUsed - kFlashChunkHeaderSize);
    return true;
}

// A new image also counts as complete, since its size field is 0 and its 8 header bytes are used.
bool CFlashImage::IsComplete() const
{
    return HasBuffer() && std::uint64_t{m_dwBytesUsed} >= std::uint64_t{GetHeaderSize()} + kFlashChunkHeaderSize;
}

// The result points to m_CurrentHeader, so the next step of the walk overwrites what an earlier
// pointer shows.
const FLASH_IMAGE_CHUNK_HEADER* CFlashImage::WalkTo(std::uint32_t offset)
{
    // Offsets below the used bytes leave room for a header in the buffer,
    // since the last 8 bytes of the capacity are never used.
    m_CurrentChunk = offset;
    m_CurrentHeader = FLASH_IMAGE_CHUNK_HEADER{WordAt(offset), WordAt(offset + 4)};
    return &m_CurrentHeader;
}

const FLASH_IMAGE_CHUNK_HEADER* CFlashImage::GetFirstChunk()
{
    QVD_ASSERT(HasBuffer());
    return WalkTo(0);
}

const FLASH_IMAGE_CHUNK_HEADER* CFlashImage::GetNextChunk()
{
    QVD_ASSERT(HasBuffer());
    QVD_ASSERT(m_CurrentChunk.has_value());
    // A NAME chunk at 8 with 6 bytes of data leads to 22. In 64 bits a huge size read from flash
    // cannot wrap to an earlier offset and make the walk go round for ever.
    const std::uint64_t current = *m_CurrentChunk;
    // The header chunk's size covers the whole rest: step over its header only.
    const std::uint64_t next = current == 0 ? kFlashChunkHeaderSize
                                            : current + kFlashChunkHeaderSize + m_CurrentHeader.size;
    if (next >= m_dwBytesUsed)
        return nullptr;
    return WalkTo(static_cast<std::uint32_t>(next));
}

// Restarts the walk and stops at the first match, which GetCurrentChunkData then refers to.
const FLASH_IMAGE_CHUNK_HEADER* CFlashImage::FindChunk(std::uint32_t tag)
{
    for (const FLASH_IMAGE_CHUNK_HEADER* chunk = GetFirstChunk(); chunk; chunk = GetNextChunk()) {
        if (chunk->tag == tag)
            return chunk;
    }
    return nullptr;
}

std::optional<std::span<const unsigned char>> CFlashImage::GetCurrentChunkData() const
{
    if (!HasBuffer() || !m_CurrentChunk)
        return std::nullopt;
    const std::uint64_t start = std::uint64_t{*m_CurrentChunk} + kFlashChunkHeaderSize;
    // The walk accepts a header whose data runs past the used bytes, so the length is checked
    // here. The span borrows the buffer and holds only until that is refilled or replaced.
    if (start + m_CurrentHeader.size > m_dwBytesUsed)
        return std::nullopt;
    return std::span<const unsigned char>(m_pImageData.data() + start, m_CurrentHeader.size);
}
