#pragma once

#include <cstdint>
#include <vector>

// The small wrapper over zlib that the flash image uses for its
// compressed-profiles chunk. A buffer handed in with SetCompressedData or
// SetUncompressedData is borrowed (it must outlive its use here); a buffer
// made by Compress or Uncompress is owned. Copies duplicate the owned buffers
// and share the borrowed ones.
class CZLibCompression
{
public:
    // Uncompress refuses a stream that would grow beyond this: the data comes
    // from a device and must not make the program allocate without bound.
    static constexpr std::uint32_t kMaxUncompressedSize = 16 * 1024 * 1024;
    // The step by which the output buffer of Uncompress grows.
    static constexpr std::uint32_t kUncompressStep = 102400;

    void SetUncompressedData(const unsigned char* data, unsigned long size);
    void SetCompressedData(const unsigned char* data, unsigned long size);

    // zlib's compress at its default level into a buffer as large as the
    // input: data that does not shrink fails, as does no data at all.
    bool Compress();
    // One inflate into a buffer that grows as needed, up to
    // kMaxUncompressedSize; false for no data, a broken or truncated stream,
    // or one that is too large.
    bool Uncompress();

    const unsigned char* GetCompressedData() const { return m_Compressed.Data(); }
    std::uint32_t GetCompressedSize() const { return m_Compressed.size; }
    const unsigned char* GetUncompressedData() const { return m_Uncompressed.Data(); }
    std::uint32_t GetUncompressedSize() const { return m_Uncompressed.size; }

    void FreeCompressedData() { m_Compressed = Buffer(); }
    void FreeUncompressedData() { m_Uncompressed = Buffer(); }

private:
    struct Buffer
    {
        const unsigned char* Data() const { return owned.empty() ? borrowed : owned.data(); }

        std::vector<unsigned char> owned; // capacity is owned.size()
        const unsigned char* borrowed = nullptr;
        std::uint32_t size = 0;
    };

    void Borrow(Buffer& buffer, const unsigned char* data, unsigned long size);

    Buffer m_Uncompressed;
    Buffer m_Compressed;
};
