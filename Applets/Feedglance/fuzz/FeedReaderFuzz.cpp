/*
 * Feeds arbitrary bytes to the feed parser, then strips tags from each parsed description and from
 * the whole input, even when no items came out.
 */
#include "Feedglance/RSSReader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray document(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    RSSReader reader;
    const RSSReader::Result result = reader.parseXMLFeed(document);
    for (const RSSItem& item : result.items)
        (void)RSSReader::stripHTMLTags(item.description);
    (void)RSSReader::stripHTMLTags(QString::fromUtf8(document));
    return 0;
}
