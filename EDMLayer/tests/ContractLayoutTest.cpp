/*
 * Pins the binary contract between host and plug-ins: record bytes, field offsets, table slots,
 * interface ids and the routing key of a device id. The expected values are written out as
 * literals instead of being computed from the header, so a change of layout there fails here.
 * bytesOf turns records and ids into byte vectors for comparison, and one test compares sizes with
 * those a C translation unit sees. The byte rows assume a little-endian machine.
 */
#include "EDMPlugInInterface.h"
#include "FunctionTable/EDMFunctionTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

// Defined in a C source, so it needs C linkage here for the names to match at link time.
extern "C" size_t edmContractRecordBytesSeenFromC(void);

namespace {

// Copies the object as it lies in memory, padding included. The record must be trivially copyable,
// and its bytes are only predictable when no hidden padding is left unset.
template <class Record>
std::vector<std::uint8_t> bytesOf(const Record& record)
{
    std::vector<std::uint8_t> bytes(sizeof record);
    std::memcpy(bytes.data(), &record, sizeof record);
    return bytes;
}

using Bytes = std::vector<std::uint8_t>;

} // namespace

TEST(EDMContract, RecordsHaveTheBoundaryBytes)
{
    // 4001 is 0x0FA1, stored low byte first as A1 0F 00 00. The 1 takes a single byte, and the
    // empty braces zero the three bytes that fill the record to eight.
    EXPECT_EQ(bytesOf(Device{4001, 1, {}}), (Bytes{0xA1, 0x0F, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}));
    EXPECT_EQ(bytesOf(ButtonDetail{kEDMButtonPKey, 5, 1, {}}),
              (Bytes{0x02, 0x00, 0x00, 0x00, 0x05, 0x01, 0x00, 0x00}));
    // The first four values take two bytes each and the last three take four each: 8 + 12 = 20
    // bytes.
    EXPECT_EQ(bytesOf(DeviceDescriptor{0x1111, 0x2222, 6, 1, 8, 9, 10}),
              (Bytes{0x11, 0x11, 0x22, 0x22, 0x06, 0x00, 0x01, 0x00, 0x08, 0x00, 0x00, 0x00, 0x09,
                     0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00}));
    EXPECT_EQ(bytesOf(MACRO_LED{1, 0, 1, 0}), (Bytes{0x01, 0x00, 0x01, 0x00}));
    EXPECT_EQ(bytesOf(Brightness{kEDMBrightnessColour, {0xFF, 0x80, 0x00}, 0}),
              (Bytes{0x01, 0x00, 0x00, 0x00, 0xFF, 0x80, 0x00, 0x00}));

    // The page number is one byte and the data follows without padding, so data[0] is byte 1,
    // data[255] is byte 256 and the whole is 257 bytes.
    LarkFlashPage page{};
    page.page = 7;
    page.data[0] = 0xAB;
    page.data[255] = 0xCD;
    const Bytes pageBytes = bytesOf(page);
    // ASSERT rather than EXPECT, because the reads up to index 256 need this size.
    ASSERT_EQ(pageBytes.size(), 257u);
    EXPECT_EQ(pageBytes[0], 7);
    EXPECT_EQ(pageBytes[1], 0xAB);
    EXPECT_EQ(pageBytes[256], 0xCD);
}

TEST(EDMContract, LCDRecordFieldsSitAtTheirOffsets)
{
    struct Row
    {
        const char* field;
        std::size_t offset;
        std::size_t expected;
    };
    // Each text takes 256 bytes: name runs from 4 to 260 and secondText from 260 to 516. The
    // settings after them advance by four bytes up to reserved at 552, which leaves 20 bytes to
    // the end at 572.
    const Row rows[] = {
        {"settings.name", offsetof(LCDDeviceSettings, name), 4},
        {"settings.secondText", offsetof(LCDDeviceSettings, secondText), 260},
        {"settings.brightness", offsetof(LCDDeviceSettings, brightness), 516},
        {"settings.brightnessRange", offsetof(LCDDeviceSettings, brightnessRange), 520},
        {"settings.contrast", offsetof(LCDDeviceSettings, contrast), 524},
        {"settings.contrastRange", offsetof(LCDDeviceSettings, contrastRange), 528},
        {"settings.invertColours", offsetof(LCDDeviceSettings, invertColours), 532},
        {"settings.quickSwitch", offsetof(LCDDeviceSettings, quickSwitch), 536},
        {"settings.alerts", offsetof(LCDDeviceSettings, alerts), 540},
        {"settings.switchingAlgorithm", offsetof(LCDDeviceSettings, switchingAlgorithm), 544},
        {"settings.switchDelay", offsetof(LCDDeviceSettings, switchDelay), 548},
        {"settings.reserved", offsetof(LCDDeviceSettings, reserved), 552},
        {"details.name", offsetof(LCDDetails, name), 4},
        {"details.width", offsetof(LCDDetails, width), 260},
        {"details.height", offsetof(LCDDetails, height), 264},
        {"details.bitsPerPixel", offsetof(LCDDetails, bitsPerPixel), 268},
        {"details.softButtonCount", offsetof(LCDDetails, softButtonCount), 272},
        {"details.lcdType", offsetof(LCDDetails, lcdType), 276},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.offset, row.expected) << row.field;
    EXPECT_EQ(sizeof(LCDDeviceSettings), 572u);
    EXPECT_EQ(sizeof(LCDDetails), 280u);
}

TEST(EDMContract, TableEntriesSitAtTheirWords)
{
    struct Row
    {
        const char* entry;
        std::size_t offset;
        std::size_t word;
    };
    // Words are pointer-sized, so word 4 is byte 32 where pointers have eight bytes. The four
    // device tables start their own entries at word 4, just after Release at word 3, which lets a
    // caller read them through EDMUnknownTable. An entry inserted ahead of EDMDeinitialize would
    // move it from word 10 to 11 and break plug-ins already built.
    const Row rows[] = {
        {"QueryInterface", offsetof(EDMUnknownTable, QueryInterface), 1},
        {"Release", offsetof(EDMUnknownTable, Release), 3},
        {"GetDeviceType", offsetof(EDMGeneralTable, GetDeviceType), 4},
        {"EDMSetupForClient", offsetof(EDMGeneralTable, EDMSetupForClient), 7},
        {"EDMRegisterForButtons", offsetof(EDMGeneralTable, EDMRegisterForButtons), 9},
        {"EDMDeinitialize", offsetof(EDMGeneralTable, EDMDeinitialize), 10},
        {"EDMGetDeviceSetting", offsetof(EDMVistrelTable, EDMGetDeviceSetting), 4},
        {"EDMSetBitmapEx", offsetof(EDMVistrelTable, EDMSetBitmapEx), 7},
        {"EDMFlushIOPending", offsetof(EDMVistrelTable, EDMFlushIOPending), 11},
        {"EDMGetMacroLED", offsetof(EDMKeyboardTable, EDMGetMacroLED), 4},
        {"EDMGetFamily", offsetof(EDMKeyboardTable, EDMGetFamily), 10},
        {"EDMFlushPKeyMap", offsetof(EDMKeyboardTable, EDMFlushPKeyMap), 12},
        {"EDMSetFlashOnlyMode", offsetof(EDMFlashTable, EDMSetFlashOnlyMode), 4},
        {"EDMSetPage", offsetof(EDMFlashTable, EDMSetPage), 7},
        {"EDMSetCurrentReadPage", offsetof(EDMFlashTable, EDMSetCurrentReadPage), 11},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.offset, row.word * sizeof(void*)) << row.entry;
}

TEST(EDMContract, HeaderReadsTheSameFromC)
{
    // The sum must name the same types as the C function; a record added to one side only makes
    // the totals differ.
    const std::size_t fromCpp = sizeof(Device) + sizeof(ButtonDetail) + sizeof(DeviceDescriptor)
        + sizeof(MACRO_LED) + sizeof(Brightness) + sizeof(LarkFlashPage) + sizeof(LCDDeviceSettings)
        + sizeof(LCDDetails) + sizeof(EDMGeneralTable) + sizeof(EDMVistrelTable)
        + sizeof(EDMKeyboardTable) + sizeof(EDMFlashTable);
    EXPECT_EQ(edmContractRecordBytesSeenFromC(), fromCpp);
}

TEST(EDMContract, InterfaceIdTextsGiveTheTableIds)
{
    // The plug-in type id asked of the factory has the same bytes as the general interface id, so
    // one expected value serves both.
    const Bytes general{0xD7, 0x36, 0x95, 0x0A, 0x4D, 0x6E, 0x12, 0x26,
                        0x80, 0x3A, 0x00, 0x50, 0xE4, 0xC0, 0x00, 0x67};
    EXPECT_EQ(bytesOf(UUIDCString(InterfaceUUID[kEDMGeneralInterface])), general);
    EXPECT_EQ(bytesOf(kEDMPlugInTypeID), general);

    const struct
    {
        EInterfaceType type;
        EDMUUIDBytes id;
        std::uint8_t last;
    } rows[] = {
        {kEDMGeneralInterface, kEDMGeneralInterfaceID, 0x67},
        {kEDMVistrelInterface, kEDMVistrelInterfaceID, 0x68},
        {kEDMKeyboardInterface, kEDMKeyboardInterfaceID, 0x69},
        {kEDMFlashInterface, kEDMFlashInterfaceID, 0x70},
    };
    // The four table ids differ only in byte 15. The values are hexadecimal and not consecutive:
    // 0x69 is followed by 0x70, not 0x6A.
    for (const auto& row : rows) {
        Bytes expected = general;
        expected[15] = row.last;
        EXPECT_EQ(bytesOf(UUIDCString(InterfaceUUID[row.type])), expected) << row.type;
        EXPECT_EQ(bytesOf(row.id), expected) << row.type;
    }
    // This is the well-known COM IUnknown id: zeros except C0 at byte 8 and 46 at byte 15.
    EXPECT_EQ(bytesOf(kEDMIUnknownID),
              (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46}));
}

TEST(EDMContract, DeviceIdRoutesByItsFirstTwoDecimalDigits)
{
    const struct
    {
        std::uint32_t id;
        // The id is written as a signed 32-bit number before it is cut: 0x80000000 becomes
        // -2147483648 and so "-2". An id of one digit gives a key of one character.
        const char* key;
    } rows[] = {{4001, "40"}, {1005, "10"}, {5100, "51"}, {7, "7"}, {0, "0"}, {0x80000000u, "-2"}};
    for (const auto& row : rows)
        EXPECT_EQ(CDeviceID(row.id).Key(), row.key) << row.id;
}
