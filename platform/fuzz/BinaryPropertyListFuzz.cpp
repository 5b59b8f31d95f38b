// libFuzzer entry for the binary property-list reader: any input must give a
// value or an error, and whatever it reads must write out as XML and read
// back the same.
#include "platform/BinaryPropertyList.h"

#include "XmlRoundTrip.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const auto value =
        platform::BinaryPropertyList::parse(QByteArray(reinterpret_cast<const char*>(bytes), qsizetype(size)));
    if (value)
        expectXmlRoundTrip(*value);
    return 0;
}
