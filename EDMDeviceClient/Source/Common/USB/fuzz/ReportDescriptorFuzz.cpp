#include "ReportDescriptor.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const ReportSizes sizes = ParseReportDescriptor(data, size);
    // hidraw reports are at most 4 KiB; the reader caps far below overflow.
    if (sizes.maxInputReportSize > (1u << 20) / 8 + 1 || sizes.maxOutputReportSize > (1u << 20) / 8 + 1
        || sizes.maxFeatureReportSize > (1u << 20) / 8 + 1)
        std::abort();
    return 0;
}
