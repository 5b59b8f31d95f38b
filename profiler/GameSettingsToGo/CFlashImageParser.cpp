/*
 * Validates an image and copies its contents into the caller's record. Parse checks the header
 * first, then steps through the chunks and passes each to the method for its tag, until STOP is
 * met. Those methods depend on the image's walk position, which Parse moves, and on m_pParsed,
 * which Parse sets before the first of them runs. The flags refuse a second chunk of the same
 * kind.
 */
#include "GameSettingsToGo/CFlashImageParser.h"

#include "GameSettingsToGo/CZLibCompression.h"
#include "ProfileStore/CQVDProfileStoreBuilder.h"

#include <QString>

#include <vector>

// Parse does not call this: while m_Header is set, ParseImageTag refuses another image.
void CFlashImageParser::ResetParser()
{
    m_Header.reset();
    m_bNameMet = false;
    m_bProfilesMet = false;
    m_bStopMet = false;
    m_pParsed = nullptr;
}

// Needs m_Header. With a 6-byte name the size is 14 + 12 = 26, so STOP begins at 8 + 26 - 12 = 22.
std::uint64_t CFlashImageParser::StopOffset() const
{
    return std::uint64_t{kFlashChunkHeaderSize} + m_Header->size - kFlashStopChunkSize;
}

bool CFlashImageParser::Parse(FLASH_IMAGE_PARSED& parsed)
{
    // Zero means no buffer, or an image filled to its last usable byte.
    if (m_Image.GetBytesAvailable() == 0)
        return false;
    m_pParsed = &parsed;
    if (!ParseImageTag(m_Image.GetFirstChunk()))
        return false;
    while (!m_bStopMet) {
        const FLASH_IMAGE_CHUNK_HEADER* chunk = m_Image.GetNextChunk();
        if (!chunk)
            break;
        // Stays false for an unknown tag, so such an image is refused. The record may by then hold
        // profiles, which the caller still has to destroy.
        bool good = false;
        switch (chunk->tag) {
        case kFlashTagStop:
            good = ParseStopTag(chunk);
            break;
        case kFlashTagProfiles:
            good = ParseProfilesTag(chunk);
            break;
        case kFlashTagName:
            good = ParseNameTag(chunk);
            break;
        default:
            break;
        }
        if (!good)
            return false;
    }
    return true;
}

bool CFlashImageParser::ParseImageTag(const FLASH_IMAGE_CHUNK_HEADER* chunk)
{
    // A size of at least 8 also keeps StopOffset from going below zero.
    if (!chunk || m_Header || chunk->tag != kFlashTagImage || chunk->size < kFlashChunkHeaderSize)
        return false;
    // Ensures that the word at StopOffset, read below, lies in the used bytes.
    if (m_Image.GetBytesUsed() < std::uint64_t{chunk->size} + kFlashChunkHeaderSize)
        return false;
    m_Header = *chunk;
    const std::uint64_t stop = StopOffset();
    return m_Image.WordAt(static_cast<std::uint32_t>(stop)) == kFlashTagStop;
}

bool CFlashImageParser::ParseStopTag(const FLASH_IMAGE_CHUNK_HEADER* chunk)
{
    // The walk must arrive exactly where the header's size puts STOP, so chunk sizes and header
    // have to agree.
    if (m_bStopMet || chunk->size != 4 || m_Image.GetCurrentChunkOffset() != StopOffset())
        return false;
    const auto data = m_Image.GetCurrentChunkData();
    if (!data)
        return false;
    m_bStopMet = true;
    m_pParsed->counter = static_cast<std::int32_t>(m_Image.WordAt(m_Image.GetCurrentChunkOffset() + 8));
    return true;
}

bool CFlashImageParser::ParseProfilesTag(const FLASH_IMAGE_CHUNK_HEADER*)
{
    if (m_bProfilesMet)
        return false;
    m_bProfilesMet = true;
    const auto data = m_Image.GetCurrentChunkData();
    if (!data)
        return false;
    CZLibCompression compression;
    compression.SetCompressedData(data->data(), data->size());
    // An empty document is no document (and the loader wants bytes).
    if (!compression.Uncompress() || compression.GetUncompressedSize() == 0)
        return false;
    CQVDProfileStoreBuilder builder;
    builder.Initialize();
    std::vector<IQVD_Profile*> profiles;
    if (!builder.ReadProfiles(compression.GetUncompressedData(), compression.GetUncompressedSize(), profiles))
        return false;
    // Only pointers are handed over; from here the profiles are the caller's to destroy.
    for (IQVD_Profile* profile : profiles)
        m_pParsed->profiles.AddObject(profile);
    return true;
}

bool CFlashImageParser::ParseNameTag(const FLASH_IMAGE_CHUNK_HEADER*)
{
    if (m_bNameMet)
        return false;
    m_bNameMet = true;
    const auto data = m_Image.GetCurrentChunkData();
    if (!data)
        return false;
    // The name ends at its zero unit, or at the end of its chunk.
    std::vector<char16_t> units;
    // Reads low byte first, so 41 00 gives 0x0041. An odd last byte is left out.
    for (std::size_t at = 0; at + 1 < data->size(); at += 2) {
        const char16_t unit = char16_t((*data)[at] | (*data)[at + 1] << 8);
        if (unit == 0)
            break;
        units.push_back(unit);
    }
    m_pParsed->name.assign(QString::fromUtf16(units.data(), qsizetype(units.size())));
    return true;
}
