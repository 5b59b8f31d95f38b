/*
 * Walks a HID report descriptor item by item and works out the size of its largest reports. Global
 * items update a running state that can be pushed and popped, local items supply a usage, and main
 * items add bits to the report the state currently names or open and close collections. Sizes in
 * bytes are computed only after the walk, since fields of one report may be scattered over the
 * descriptor. Each error returns a fresh empty result, so partial findings do not leak out.
 */
#include "ReportDescriptor.h"

#include <algorithm>
#include <array>
#include <map>
#include <vector>

namespace {

enum ItemType { kMain = 0, kGlobal = 1, kLocal = 2 };

// The state that push saves and pop restores. The usage is kept apart from it, because local items
// are not part of that stack.
struct GlobalState {
    uint32_t usagePage = 0;
    uint64_t reportSize = 0;
    uint64_t reportCount = 0;
    uint32_t reportId = 0;
};

// Bits of every report, by report id, for input, output and feature.
using ReportBits = std::map<uint32_t, std::array<uint64_t, 3>>;

constexpr size_t kMaximumPushDepth = 32;
// Reports beyond this are nonsense (hidraw's own limit is 4 KiB).
constexpr uint64_t kMaximumReportBits = uint64_t(1) << 20;

// Assembles an item's data, least significant byte first: 0x34 0x12 gives 0x1234. An item without
// data has the value 0.
uint32_t itemValue(const uint8_t* data, size_t size)
{
    uint32_t value = 0;
    for (size_t byte = 0; byte < size; ++byte)
        value |= uint32_t(data[byte]) << (8 * byte);
    return value;
}

} // namespace

ReportSizes ParseReportDescriptor(const uint8_t* descriptor, size_t length)
{
    if (!descriptor)
        return {};
    GlobalState global;
    std::vector<GlobalState> pushed;
    ReportBits bits;
    uint32_t usage = 0;
    bool usageSet = false;
    int depth = 0;
    ReportSizes sizes;
    bool collectionFound = false;

    size_t at = 0;
    while (at < length) {
        const uint8_t prefix = descriptor[at];
        if (prefix == 0xFE) {
            // A long item: its size, its tag, its data; nothing here reads it.
            if (at + 3 > length || at + 3 + descriptor[at + 1] > length)
                return {};
            at += 3 + descriptor[at + 1];
            continue;
        }
        // The prefix holds size, type and tag. 0x75 splits into size 1, type 1 (global) and tag 7,
        // a report size with one data byte. Size code 3 stands for four bytes.
        const size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
        if (at + 1 + size > length)
            return {};
        const uint32_t value = itemValue(descriptor + at + 1, size);
        const int type = (prefix >> 2) & 3;
        const int tag = prefix >> 4;
        at += 1 + size;

        if (type == kGlobal) {
            switch (tag) {
            case 0: global.usagePage = value; break;
            case 7: global.reportSize = value; break;
            case 8:
                if (value == 0 || value > 255)
                    return {};
                global.reportId = value;
                sizes.numberedReports = true;
                break;
            case 9: global.reportCount = value; break;
            case 10:
                if (pushed.size() >= kMaximumPushDepth)
                    return {};
                pushed.push_back(global);
                break;
            case 11:
                if (pushed.empty())
                    return {};
                global = pushed.back();
                pushed.pop_back();
                break;
            default: break;
            }
        } else if (type == kLocal) {
            // Only the first usage before a main item is kept, so further usages do not replace
            // the one that names the collection.
            if (tag == 0 && !usageSet) {
                usage = value;
                usageSet = true;
            }
        } else if (type == kMain) {
            switch (tag) {
            case 8:   // input
            case 9:   // output
            case 11: { // feature
                const int kind = tag == 8 ? 0 : tag == 9 ? 1 : 2;
                // Fields that come before any report id are added up under id 0.
                uint64_t& total = bits[global.reportId][kind];
                // This cannot wrap: both factors come from 32-bit values and the earlier total is
                // at most kMaximumReportBits, so the sum fits in 64 bits and can be checked
                // afterwards.
                total += global.reportSize * global.reportCount;
                if (global.reportSize > kMaximumReportBits || global.reportCount > kMaximumReportBits
                    || total > kMaximumReportBits)
                    return {};
                break;
            }
            case 10: // collection
                // Nested collections and later top-level ones only change the depth; the first one
                // alone names the device.
                if (depth == 0 && !collectionFound) {
                    collectionFound = true;
                    // A four-byte usage carries its own page in the high half.
                    sizes.usagePage = static_cast<uint16_t>(usageSet && (usage >> 16) ? usage >> 16 : global.usagePage);
                    sizes.usage = static_cast<uint16_t>(usage & 0xFFFF);
                }
                ++depth;
                break;
            case 12: // end of collection
                if (depth == 0)
                    return {};
                --depth;
                break;
            default: break;
            }
            // Local items last until the next main item. Without this reset, a field's usage would
            // be taken for that of a following collection.
            usageSet = false;
            usage = 0;
        }
    }
    if (depth != 0 || !collectionFound)
        return {};
    for (const auto& report : bits) {
        const std::array<uint64_t, 3>& kinds = report.second;
        // Bits are rounded up to whole bytes and the report-number byte is added: 12 bits give 2 +
        // 1 = 3. A kind without any bits stays 0 instead of becoming 1.
        auto bytes = [&](int kind) { return kinds[kind] == 0 ? 0u : static_cast<uint32_t>((kinds[kind] + 7) / 8 + 1); };
        sizes.maxInputReportSize = std::max(sizes.maxInputReportSize, bytes(0));
        sizes.maxOutputReportSize = std::max(sizes.maxOutputReportSize, bytes(1));
        sizes.maxFeatureReportSize = std::max(sizes.maxFeatureReportSize, bytes(2));
    }
    return sizes;
}
