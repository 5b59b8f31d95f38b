/*
 * Turns one run of bytes into its zlib stream or back, using an uncompressed and a compressed
 * buffer. Handing in input empties both, so a result of earlier input cannot be taken for one of
 * the new. Compress and Uncompress then read one buffer and fill the other with owned bytes, which
 * stays empty at size 0 when zlib fails.
 */
#include "GameSettingsToGo/CZLibCompression.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

void CZLibCompression::Borrow(Buffer& buffer, const unsigned char* data, unsigned long size)
{
    // Both buffers are freed before the pointer is stored, so data must not point into bytes this
    // object owns.
    FreeCompressedData();
    FreeUncompressedData();
    // Sizes beyond 32 bits cannot be described by the image; borrow nothing.
    if (size > std::numeric_limits<std::uint32_t>::max())
        return;
    buffer.borrowed = data;
    buffer.size = data ? static_cast<std::uint32_t>(size) : 0;
}

void CZLibCompression::SetUncompressedData(const unsigned char* data, unsigned long size)
{
    Borrow(m_Uncompressed, data, size);
}

void CZLibCompression::SetCompressedData(const unsigned char* data, unsigned long size)
{
    Borrow(m_Compressed, data, size);
}

bool CZLibCompression::Compress()
{
    const unsigned char* input = m_Uncompressed.Data();
    const std::uint32_t inputSize = m_Uncompressed.size;
    if (!input || inputSize == 0)
        return false;
    FreeCompressedData();
    m_Compressed.owned.assign(inputSize, 0);
    // In: the room in the output, as large as the input. Out: the length of the stream, which
    // becomes size while owned keeps its full length.
    uLongf length = inputSize;
    if (compress(m_Compressed.owned.data(), &length, input, inputSize) != Z_OK) {
        FreeCompressedData();
        return false;
    }
    m_Compressed.size = static_cast<std::uint32_t>(length);
    return true;
}

bool CZLibCompression::Uncompress()
{
    const unsigned char* input = m_Compressed.Data();
    const std::uint32_t inputSize = m_Compressed.size;
    if (!input || inputSize == 0)
        return false;
    FreeUncompressedData();

    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return false;
    stream.next_in = const_cast<Bytef*>(input);
    stream.avail_in = inputSize;

    std::vector<unsigned char> output;
    int result = Z_OK;
    while (result == Z_OK) {
        if (stream.avail_out == 0) {
            // One byte beyond the limit tells a stream of exactly the limit
            // from a larger one.
            const std::size_t filled = stream.total_out;
            // After 163 full steps 16691200 bytes are filled, so the last step is 86017 bytes: the
            // rest of the limit and one more.
            const std::size_t room = std::size_t{kMaxUncompressedSize} + 1 - filled;
            if (room == 0)
                break;
            output.resize(filled + std::min<std::size_t>(kUncompressStep, room));
            stream.next_out = output.data() + filled;
            stream.avail_out = static_cast<uInt>(output.size() - filled);
        }
        result = inflate(&stream, Z_NO_FLUSH);
    }
    const std::size_t produced = stream.total_out;
    inflateEnd(&stream);
    if (result != Z_STREAM_END || produced > kMaxUncompressedSize)
        return false;
    output.resize(produced);
    m_Uncompressed.owned = std::move(output);
    m_Uncompressed.size = static_cast<std::uint32_t>(produced);
    return true;
}
