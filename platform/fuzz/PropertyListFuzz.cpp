// libFuzzer entry for the property-list reader: any input must give a value
// or an error, and whatever it reads must write out and read back the same.
#include "platform/PropertyList.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using platform::PropertyList;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const auto value = PropertyList::parse(QByteArray(reinterpret_cast<const char*>(bytes), qsizetype(size)));
    if (!value)
        return 0;
    const auto written = PropertyList::serialize(*value);
    if (!written)
        std::abort();
    const auto again = PropertyList::parse(*written);
    if (!again || PropertyList::serialize(*again) != written)
        std::abort();
    return 0;
}
