/*
 * Checks the record that describes an applet: its defaults, its setters, its copies and its
 * description as a map of strings. Most checks compare descriptions, so one comparison covers many
 * fields at once. Null and empty strings are kept apart throughout, because a null one means that
 * the field is not set.
 */
#include "Server/QVClientInformation.h"

#include <gtest/gtest.h>

#include <QVariantMap>

namespace {

QVariantMap description(const QVClientInformation& record)
{
    QVariantMap map;
    record.GetYourFormatedDescription(map);
    return map;
}

} // namespace

// Two defaults are not zero: locking is allowed and the actual capabilities are 3. The string
// fields start null and so have no key at all.
TEST(QVClientInformation, NewRecordDescribesItsDefaults)
{
    const QVariantMap expected = {
        {"Version", "0"},        {"Enabled", "0"},       {"Configurable", "0"},
        {"MethodOfStart", "0"},  {"RunningState", "0"},  {"AutoStartIt", "0"},
        {"Persistent", "0"},     {"Priority", "0"},      {"CanLockLCD", "1"},
        {"DeviceFamilySupported", "0"}, {"Capabilities", "0"}, {"ActualDeviceCapabilities", "3"},
    };
    EXPECT_EQ(description(QVClientInformation()), expected);
}

TEST(QVClientInformation, DescriptionWritesSignedDecimalsAndDropsNullStrings)
{
    QVClientInformation record;
    // The numbers are stored unsigned but written as signed 32-bit values, so 4294967295 comes out
    // as "-1".
    record.SetPriority(4294967295u);
    record.SetDeviceFamilySupported(0x80000000u);
    record.SetCapabilities(255);
    record.SetFriendlyName(QStringLiteral("Clock"));
    record.SetPath(QStringLiteral("/usr/lib/quorvant/Applets/Clockglance"));

    // The map may already hold entries. A null field removes its own stale key, while keys the
    // record does not know are left alone.
    QVariantMap map = {{"IconPath", "stale"}, {"Other", "kept"}};
    record.GetYourFormatedDescription(map);
    EXPECT_EQ(map.value("Priority").toString(), "-1");
    EXPECT_EQ(map.value("DeviceFamilySupported").toString(), "-2147483648");
    EXPECT_EQ(map.value("Capabilities").toString(), "255");
    EXPECT_EQ(map.value("StrFriendlyName").toString(), "Clock");
    EXPECT_EQ(map.value("StrPath").toString(), "/usr/lib/quorvant/Applets/Clockglance");
    EXPECT_FALSE(map.contains("IconPath"));
    EXPECT_EQ(map.value("Other").toString(), "kept");
}

// Setting null is ignored and the old name stays, even though an empty string is accepted.
TEST(QVClientInformation, StringFieldsCannotBeCleared)
{
    QVClientInformation record;
    record.SetFriendlyName(QStringLiteral("Mail"));
    record.SetFriendlyName(QString());
    EXPECT_EQ(record.GetFriendlyName(), "Mail");
    record.SetFriendlyName(record.GetFriendlyName());
    EXPECT_EQ(record.GetFriendlyName(), "Mail");
    record.SetFriendlyName(QStringLiteral("")); // empty is a value, not null
    EXPECT_TRUE(record.GetFriendlyName().isEmpty());
    EXPECT_FALSE(record.GetFriendlyName().isNull());
}

TEST(QVClientInformation, CopiesAndAssignmentsTakeEveryFieldButTheMutex)
{
    QVClientInformation source;
    source.SetVersion(1);
    source.SetEnableState(1);
    source.SetFriendlyName(QStringLiteral("Timer"));
    source.SetPath(QStringLiteral("/apps/Timerglance"));
    source.SetMethodOfStart(2);
    source.SetPriority(128);
    source.SetCanLockLCDState(0);
    source.SetActualDeviceCapabilities(1);

    QVClientInformation copy = source;
    const auto fresh = GetNewCopyOfClientInformation(source);
    EXPECT_EQ(description(copy), description(source));
    EXPECT_EQ(description(*fresh), description(source));
    EXPECT_TRUE(copy.GetIconPath().isNull());
    EXPECT_TRUE(copy.IsSameApplet(source));

    QVClientInformation target;
    target.SetFriendlyName(QStringLiteral("Old"));
    target.SetIconPath(QStringLiteral("/old/icon.png"));
    // Unlike the setter, assignment does carry null over, so the old icon path is gone afterwards.
    target = source;
    EXPECT_EQ(target.GetFriendlyName(), "Timer");
    EXPECT_TRUE(target.GetIconPath().isNull());
    EXPECT_EQ(description(target), description(source));

    // Self-assignment must leave the record intact; code that locked source and target in turn
    // could hang here.
    QVClientInformation& alias = target;
    target = alias;
    EXPECT_EQ(description(target), description(source));

    // The paths differ only in the case of one letter, which is enough to make them different
    // applets.
    QVClientInformation otherPath = source;
    otherPath.SetPath(QStringLiteral("/apps/timerglance"));
    EXPECT_FALSE(otherPath.IsSameApplet(source));
}
