#pragma once

#include "GameSettingsToGo/CFlashImage.h"

#include "Model/Interface/IQVD_Profile.h"
#include "Model/Interface/IQVD_String.h"

#include <cstdint>
#include <optional>

// What an image holds. The profiles are the caller's: the record never
// destroys them, also when a parse fails after building some.
struct FLASH_IMAGE_PARSED
{
    std::int32_t counter = -1; // -1 until a STOP chunk is read
    IQVD_ProfileContainer profiles;
    IQVD_String name;
};

// Checks an image and reads what it holds. Every chunk must lie inside the
// image's used bytes; an image that breaks any rule of the format is
// refused. The profiles are built through the model's factories, so a parse
// runs where the model lives (the main thread). One parser serves one Parse.
class CFlashImageParser
{
public:
    explicit CFlashImageParser(CFlashImage& image) : m_Image(image) {}

    void ResetParser();
    bool Parse(FLASH_IMAGE_PARSED& parsed);

    bool ParseImageTag(const FLASH_IMAGE_CHUNK_HEADER* chunk);
    bool ParseNameTag(const FLASH_IMAGE_CHUNK_HEADER* chunk);
    bool ParseProfilesTag(const FLASH_IMAGE_CHUNK_HEADER* chunk);
    bool ParseStopTag(const FLASH_IMAGE_CHUNK_HEADER* chunk);

private:
    // The offset at which the header says the STOP chunk begins.
    std::uint64_t StopOffset() const;

    CFlashImage& m_Image;
    std::optional<FLASH_IMAGE_CHUNK_HEADER> m_Header;
    bool m_bNameMet = false;
    bool m_bProfilesMet = false;
    bool m_bStopMet = false;
    FLASH_IMAGE_PARSED* m_pParsed = nullptr;
};
