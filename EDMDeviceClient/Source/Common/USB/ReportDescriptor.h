#pragma once

#include <cstddef>
#include <cstdint>

// What a device's HID report descriptor says about its reports: the usage
// page and usage of its first top-level collection and the largest input,
// output and feature report in bytes, the report-number byte counted (every
// report buffer carries it). A descriptor that is truncated or makes no
// sense gives all zeros.
struct ReportSizes {
    uint16_t usagePage = 0;
    uint16_t usage = 0;
    uint32_t maxInputReportSize = 0;
    uint32_t maxOutputReportSize = 0;
    uint32_t maxFeatureReportSize = 0;
    // Whether the reports carry a report number of their own (else it is 0
    // in every buffer, and hidraw reads come without it).
    bool numberedReports = false;
};

ReportSizes ParseReportDescriptor(const uint8_t* descriptor, size_t length);
