/*
 * Hands arbitrary bytes to the feed parser and drops the result, expecting only survival.
 */
#include "Tubeglance/YTFeed.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    (void)parseYTFeedDocument(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    return 0;
}
