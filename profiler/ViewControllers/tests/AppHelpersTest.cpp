/*
 * Runs small view-controller helpers against tables of inputs or a live widget and compares what
 * comes back. The beep handler and the main string table are set through free or static calls
 * rather than passed in, so each is put in place before the helper under test runs. A modal
 * session blocks its caller, so the call that ends it is queued beforehand.
 */
#include "ViewControllers/ZKAppHelpers.h"
#include "ViewControllers/ZKKeyStroke.h"

#include "Utilities/ProfilerIdentity.h"

#include "platform/StringTable.h"

#include <QDialog>
#include <QLineEdit>
#include <QTimer>

#include <gtest/gtest.h>

TEST(AppHelpers, MakeLongSignExtendsBothHalves)
{
    const struct
    {
        // The low half is sign-extended and then merged, not added: {1, -1} gives 0x00010000 |
        // 0xFFFFFFFF, which is -1, while a sum would give 0xFFFF.
        std::int16_t high, low;
        std::int32_t result;
    } rows[] = {{1, -1, -1}, {1, 2, 0x10002}, {-1, 0, std::int32_t(0xFFFF0000)}, {0x7FFF, 0x7FFF, 0x7FFF7FFF}, {0, 0, 0}};
    for (const auto& row : rows)
        EXPECT_EQ(MakeLong(row.high, row.low), row.result) << row.high << ", " << row.low;
}

TEST(AppHelpers, BlankAndWhiteSpace)
{
    const struct
    {
        const char* name;
        QVariant object;
        bool blank;
    } rows[] = {
        {"nothing", QVariant(), true},
        {"empty text", QString(), true},
        {"empty list", QVariantList(), true},
        {"empty map", QVariantMap(), true},
        {"text", QStringLiteral("x"), false},
        {"list", QVariantList{1}, false},
        {"a number has neither length nor count", 0, false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(IsBlankObject(row.object), row.blank) << row.name;
    EXPECT_TRUE(IsWhiteSpaceString(QString()));
    EXPECT_TRUE(IsWhiteSpaceString(QStringLiteral(" \t\n")));
    EXPECT_FALSE(IsWhiteSpaceString(QStringLiteral(" a ")));
}

TEST(AppHelpers, TextFieldLongerThanTheLimitIsCutAndBeeps)
{
    int beeps = 0;
    SetBeepHandler([&] { ++beeps; });
    QLineEdit field;
    // The field's own limit lies above 1500, so the cut to 1024 can only come from the helper.
    field.setMaxLength(4096);
    field.setText(QString(1500, QLatin1Char('x')));
    EXPECT_EQ(StringFromTextFieldByLimitingToMaxChars(&field, 1024).size(), 1024);
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(field.text().size(), 1500) << "the field keeps its text";
    // Exactly 1024 characters are within the limit, so the count of beeps stays at 1.
    field.setText(QString(1024, QLatin1Char('y')));
    EXPECT_EQ(StringFromTextFieldByLimitingToMaxChars(&field, 1024).size(), 1024);
    EXPECT_EQ(beeps, 1);
    // The handler refers to the local beeps, so it has to be removed before the test returns.
    SetBeepHandler({});
}

TEST(AppHelpers, ModalSessionReturnsTheCodeItWasStoppedWith)
{
    QDialog dialog;
    // Queued first because the next call blocks; the timer fires inside the session's event loop
    // and ends it.
    QTimer::singleShot(0, [] { StopModalSession(1); });
    EXPECT_EQ(StartModalSessionForWindow(&dialog), 1);
    QTimer::singleShot(0, [] { AbortModalSession(); });
    EXPECT_EQ(StartModalSessionForWindow(&dialog), kModalSessionAbortCode);
    QTimer::singleShot(0, [] { StopModalSession(0); });
    EXPECT_EQ(StartModalSessionForWindow(&dialog), 0);
}

TEST(AppHelpers, KeyStrokesCollectModifiersAndOneKey)
{
    platform::StringTable::setMainTable(platform::StringTable::load(QString::fromLatin1(kProfilerProgramName)));
    // kA is 0, so a scan code of 0 is a real key and cannot serve as a mark for "no key".
    constexpr std::int16_t kShift = 56, kCmd = 55, kA = 0;
    const struct
    {
        const char* name;
        std::vector<std::int16_t> pressed;
        std::int16_t scanCode;
        // Shift contributes 0x2 and Cmd 0x8, so the first row expects 0xA. A modifier pressed
        // alone counts as the key itself and leaves the mask 0.
        std::uint16_t mask;
        const char* text;
    } rows[] = {
        {"Shift, Cmd, A", {kShift, kCmd, kA}, kA, 0x2 | 0x8, "Shift+Cmd+A"},
        {"Shift alone", {kShift}, kShift, 0, "Shift"},
        {"A, then Shift", {kA, kShift}, kA, 0x2, "Shift+A"},
        {"Shift twice", {kShift, kA, kShift}, kA, 0x2, "Shift+A"},
    };
    for (const auto& row : rows) {
        ZKKeyStroke stroke;
        EXPECT_FALSE(stroke.containsKeyStroke());
        for (std::int16_t code : row.pressed)
            stroke.addScanCode(code);
        EXPECT_EQ(stroke.scanCode(), row.scanCode) << row.name;
        EXPECT_EQ(stroke.modifierBitmask(), row.mask) << row.name;
        EXPECT_EQ(stroke.formatString(), QString::fromLatin1(row.text)) << row.name;
        EXPECT_TRUE(stroke.containsScanCode()) << row.name;
        stroke.clearCodes();
        EXPECT_FALSE(stroke.containsKeyStroke()) << row.name;
    }
}
