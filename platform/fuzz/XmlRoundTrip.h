#pragma once

// What the property-list fuzz targets check of every value they read: it
// writes out as XML, and reads back as what writes out the same again.

#include "platform/PropertyList.h"

#include <cstdlib>

inline void expectXmlRoundTrip(const QVariant& value)
{
    using platform::PropertyList;
    const auto written = PropertyList::serialize(value);
    if (!written)
        std::abort();
    const auto again = PropertyList::parse(*written);
    if (!again || PropertyList::serialize(*again) != written)
        std::abort();
}
