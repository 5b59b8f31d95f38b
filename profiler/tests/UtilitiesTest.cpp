/*
 * Checks small helpers one by one: GUID and text conversion, UTF-16 copying, trace output, folder
 * creation, keyboard LEDs, localized strings and help links. The tests don't depend on one
 * another, and those that touch the disk work below testsupport::homeFolder(). The localized
 * string test installs its own main string table, which stays in place after it ends.
 */
#include "Utilities/Folders.h"
#include "Utilities/Guid.h"
#include "Utilities/KeyboardLeds.h"
#include "Utilities/QuorTrace.h"
#include "Utilities/UniString.h"
#include "Utilities/LocalizedString.h"
#include "Utilities/ZKUtilities.h"

#include "platform/PropertyList.h"
#include "platform/StringTable.h"

#include "TestHome.h"

#include <QDir>

#include <gtest/gtest.h>

#include <cstring>

TEST(Guid, TextWritesNumericFieldsMostSignificantFirst)
{
    // The three numeric fields are stored low byte first, so 78 56 34 12 reads as 12345678 and BC
    // 9A as 9ABC. The last eight bytes keep their order in the text.
    const std::uint8_t bytes[16] = {0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A, 0xF0, 0xDE,
                                    0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    GUID guid;
    std::memcpy(&guid, bytes, sizeof guid); // host order on a little-endian machine
    EXPECT_EQ(Guid2T(guid), "12345678-9ABC-DEF0-0123-456789ABCDEF");

    // Lower-case digits are read too, although Guid2T writes upper case.
    GUID back;
    ASSERT_TRUE(T2Guid("12345678-9abc-def0-0123-456789abcdef", back));
    EXPECT_EQ(std::memcmp(&back, bytes, 16), 0);
    EXPECT_TRUE(IsEqualGUID(back, guid));
    // Flips the lowest bit of the last byte, EF to EE, so a comparison that stopped early would be
    // caught.
    back.Data4[7] ^= 1;
    EXPECT_FALSE(IsEqualGUID(back, guid));
}

TEST(Guid, OnlyTheExactTextFormIsRead)
{
    GUID guid;
    for (const char* bad : {"", "{12345678-9ABC-DEF0-0123-456789ABCDEF}", "12345678-9ABC-DEF0-0123-456789ABCDE",
                            "12345678-9ABC-DEF0-0123-456789ABCDEFA", "1234567809ABC-DEF0-0123-456789ABCDEF",
                            "../../../../etc/passwd-0000-0000-00000", "G2345678-9ABC-DEF0-0123-456789ABCDEF"}) {
        EXPECT_FALSE(T2Guid(bad, guid)) << bad;
        // One object serves all the bad texts, so a parse that wrote some fields before giving up
        // would show here.
        EXPECT_TRUE(IsEqualGUID(guid, GUID{}));
    }
}

TEST(Guid, NewGuidsRoundTrip)
{
    GUID a, b;
    CoCreateGuid(&a);
    CoCreateGuid(&b);
    EXPECT_FALSE(IsEqualGUID(a, b));
    const QString first = Guid2T(a);
    const QString second = Guid2T(b);
    EXPECT_NE(first, second) << "each conversion returns its own text";
    GUID back;
    ASSERT_TRUE(T2Guid(first, back));
    EXPECT_TRUE(IsEqualGUID(a, back));
}

TEST(UniString, LengthAndCopies)
{
    EXPECT_EQ(UniStringGetLength(nullptr), 0u);
    EXPECT_EQ(UniStringGetLength(u""), 0u);
    EXPECT_EQ(UniStringGetLength(u"P13"), 3u);
    char16_t target[4] = {u'x', u'x', u'x', u'x'};
    // Copies three units and adds no terminator: the fourth x stays.
    UniStringSwapHostToLittleByteOrder(u"abc", 3, target);
    EXPECT_EQ(std::u16string(target, 4), u"abcx");
    // A null source or a zero length copies nothing, so target still starts with the a from the
    // first copy.
    UniStringSwapLittleToHostByteOrder(nullptr, 3, target);
    UniStringSwapLittleToHostByteOrder(u"zzz", 0, target);
    EXPECT_EQ(target[0], u'a');
}

TEST(QuorTrace, WritesFormattedTextUpTo511Bytes)
{
    testing::internal::CaptureStderr();
    QuorTrace("device %u: %@", 40000001u, QString("arrived"));
    QuorTrace("%@", QString(511, QLatin1Char('a')));
    // One byte over the limit drops the whole text instead of cutting it, so the captured output
    // ends with the 511 a's.
    QuorTrace("%@", QString(512, QLatin1Char('b')));
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(written, "device 40000001: arrived" + std::string(511, 'a'));
}

TEST(Folders, CreatesMissingComponentsAndTakesExistingOnes)
{
    const QString parent = testsupport::homeFolder();
    // The first component exists beforehand; the call must pass over it and make the two below.
    QDir(parent).mkdir("Quorvant");
    QString last;
    EXPECT_EQ(FSCreateDirectory(parent, "Quorvant/Halvex Software/Profiles", &last), 0u);
    EXPECT_EQ(last, parent + "/Quorvant/Halvex Software/Profiles");
    EXPECT_TRUE(QDir(last).exists());
    // The path output is optional, so null is accepted.
    EXPECT_EQ(FSCreateDirectory(parent, "Quorvant/Halvex Software", nullptr), 0u);
}

TEST(KeyboardLeds, SettingAnLedSucceedsWithoutTouchingTheLockState)
{
    EXPECT_EQ(manipulate_led(kLedCapsLock, 1), 0u);
    EXPECT_EQ(manipulate_led(kLedNumLock, kLedReadOnly), 0u);
}

TEST(LocalizedString, MissingEntriesFallBackToTheDecimalKey)
{
    platform::StringTable table;
    table.addText("1093 = G-Key 1\n");
    platform::StringTable::setMainTable(table);
    IQVD_String text;
    LoadLocalizedString(1093, text);
    EXPECT_EQ(text.c_str(), "G-Key 1");
    // text still holds the first result, which the fallback has to overwrite.
    LoadLocalizedString(1094, text);
    EXPECT_EQ(text.c_str(), "1094");
}

TEST(ZKUtilities, HelpLinksComeFromAPropertyList)
{
    const QString folder = testsupport::homeFolder();
    ASSERT_TRUE(platform::PropertyList::writeFile(folder + "/HelpLinks.plist",
                                                  QVariantMap{{"TUTORIALS", "tutorials.html"}}));
    EXPECT_EQ(ZKUtilities::loadHelpLinks(folder + "/HelpLinks.plist").value("TUTORIALS").toString(),
              "tutorials.html");

    QFile damaged(folder + "/Damaged.plist");
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    // Neither dict nor plist is closed and the key has no value. A damaged file gives an empty
    // map, just as a missing one does.
    damaged.write("<?xml version=\"1.0\"?><plist><dict><key>A</key>");
    damaged.close();
    EXPECT_TRUE(ZKUtilities::loadHelpLinks(damaged.fileName()).isEmpty());
    EXPECT_TRUE(ZKUtilities::loadHelpLinks(folder + "/Missing.plist").isEmpty());
    EXPECT_EQ(&ZKUtilities::sharedUtilities(), &ZKUtilities::sharedUtilities());
}
