// libFuzzer entry for the flash image parser: any bytes read back from a
// device's slot must parse or be refused cleanly (no crash, leak, hang or
// read outside the image), and the profiles a parse built go back to their
// factory whatever the outcome.
#include "GameSettingsToGo/CFlashImage.h"
#include "GameSettingsToGo/CFlashImageParser.h"

#include "FuzzModel.h"

#include <cstddef>
#include <cstdint>

using fuzzmodel::model;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    model();
    if (size > kFlashSlotSize)
        return 0;
    // As the reader fills it: the first page starts the image, the rest is
    // appended up to the length its header gives.
    const std::size_t first = size < kFlashPageSize ? size : kFlashPageSize;
    CFlashImage image;
    if (!image.Create(kFlashSlotSize, data, first))
        return 0;
    const std::uint64_t length = std::uint64_t{image.GetHeaderSize()} + kFlashChunkHeaderSize;
    for (std::size_t at = first; at < size && !image.IsComplete(); at += kFlashPageSize) {
        std::uint64_t wanted = length - image.GetBytesUsed();
        if (wanted > kFlashPageSize)
            wanted = kFlashPageSize;
        if (wanted > size - at)
            wanted = size - at;
        image.WriteData(data + at, static_cast<unsigned long>(wanted));
    }
    FLASH_IMAGE_PARSED parsed;
    CFlashImageParser(image).Parse(parsed);
    for (IQVD_Profile* profile : parsed.profiles)
        model().profiles.Destroy(profile);
    return 0;
}
