// The menu's pages on their own: the notification dispatch of the base, the
// value protocol, stepping of both value layouts and the setting pages'
// texts and translation to and from the settings record.

#include "MenuTestSupport.h"

#include "UIController/Menu/LCDSettingPages.h"

#include "WidgetClock.h"

#include <gtest/gtest.h>

using namespace menutest;

namespace {

// What a page answers to an event it does not take. A notification of category 0x100 is answered
// with 1 instead, even when its code or value has no handler, so a result of 1 alone does not
// prove that a handler ran.
constexpr int32_t kBusy = QVResult::kBusy;

// A base page whose handlers only say they ran.
class HandlerPage : public CLCDPropertyPage {
public:
    // False asks for the monochrome target. The handlers below replace those of the base and touch
    // no widget, so the page can be driven without InitYourself.
    void CreateSizeDependentMembers() override { CreateMenuPageTarget(false, m_gfx); }
    void SetupYourControls() override {}
    void OnOKButtonPressed() override { ran = "ok"; }
    void OnCancelButtonPressed() override { ran = "cancel"; }
    void OnForwardButtonPressed() override { ran = "forward"; }
    void OnBackwardButtonPressed() override { ran = "backward"; }
    void OnResetButtonPressed() override { ran = "reset-pressed"; }
    void OnResetButtonReleased() override { ran = "reset-released"; }
    void OnSyncSetbitmapReturned() override { ran = "bitmap"; }
    void OnPropertySheetStateChange(unsigned long state) override { ran = "state " + hex(static_cast<long>(state)); }
    // Holds the last handler's mark and stays empty when none ran, which is how a row tells
    // "accepted but ignored" from "handled".
    std::string ran;
};

// One notification with both of its outcomes: the handler it must reach (empty for none) and the
// value CompletionRoutine must return.
struct DispatchRow {
    int32_t category, code;
    intptr_t value;
    std::string handler;
    int32_t result;
};

} // namespace

TEST(PropertyPage, NotificationsReachTheirHandlers)
{
    // Value 7, bitmap value 0x21 and code 0x1003 are accepted with 1 but reach no handler. The
    // last two rows repeat the OK notification, code 0x1000 with value 3, under categories 80 and
    // 16: only the category differs from the row that runs "ok", so the refusal must come from the
    // category check.
    const DispatchRow rows[] = {
        {0x100, 0x1000, 1, "reset-pressed", 1}, {0x100, 0x1000, 2, "reset-released", 1},
        {0x100, 0x1000, 3, "ok", 1},            {0x100, 0x1000, 4, "cancel", 1},
        {0x100, 0x1000, 5, "backward", 1},      {0x100, 0x1000, 6, "forward", 1},
        {0x100, 0x1000, 7, "", 1},              {0x100, 0x1001, 0x20, "bitmap", 1},
        {0x100, 0x1001, 0x21, "", 1},           {0x100, 0x1002, 0x102, "state 0x102", 1},
        {0x100, 0x1003, 1, "", 1},              {80, 0x1000, 3, "", kBusy},
        {16, 0x1000, 3, "", kBusy},
    };
    for (const DispatchRow& row : rows) {
        // A new page for each row, so that a mark left by the row before cannot pass for this
        // one's.
        HandlerPage page;
        EXPECT_EQ(page.CompletionRoutine(row.category, row.code, row.value, nullptr), row.result)
            << row.category << "/" << row.code << " " << row.value;
        EXPECT_EQ(page.ran, row.handler) << row.category << "/" << row.code << " " << row.value;
    }
    // Base defaults of a page without the list's hooks.
    HandlerPage page;
    EXPECT_TRUE(page.AnyItemsToDisplay());
    EXPECT_FALSE(page.AreThereAnyEnabledClients());
    EXPECT_FALSE(page.GetClientInformationDict().has_value());
}

TEST(PropertyPage, ApplicationEventsAreTakenByTitleValuePagesOnly)
{
    // The same event goes to one page of each value layout. The algorithm page (title and value)
    // takes it with 1 and keeps its value 0, while the brightness page (progress bar) leaves it to
    // the base's refusal.
    CLCDPropertyPageAlgorithm160x43 algorithm;
    algorithm.InitYourself(nullptr, 0);
    CLCDPropertyPageBrightness160x43 brightness;
    brightness.InitYourself(nullptr, 0);
    EXPECT_EQ(algorithm.CompletionRoutine(80, 1539, 0, nullptr), 1);
    EXPECT_EQ(brightness.CompletionRoutine(80, 1539, 0, nullptr), kBusy);
    EXPECT_EQ(algorithm.GetValueChosen(), 0);
}

TEST(PropertyPage, CancelBringsTheInitialValueBackUntilOKCommits)
{
    // Traces both values of a page. It starts at 1, two forwards choose 3, and cancel returns to
    // 1. One more forward chooses 2, OK makes 2 the initial value as well, and so the next cancel
    // stays at 2.
    CLCDPropertyPageAlgorithm160x43 page;
    QVNotifier sheetBus;
    page.InitYourself(&sheetBus, 1);
    // A bare notifier plays the sheet here. The button goes to this one page with the category and
    // code the sheet uses, so the whole path through CompletionRoutine is exercised and not just a
    // handler.
    auto send = [&](intptr_t button) { sheetBus.NotifyAndKeepListener(&page, 0x100, 0x1000, button, nullptr); };
    send(CLCDPropertyPage::kForward);
    send(CLCDPropertyPage::kForward);
    EXPECT_EQ(page.GetValueChosen(), 3);
    send(CLCDPropertyPage::kCancel);
    EXPECT_EQ(page.GetValueChosen(), 1);
    EXPECT_EQ(page.GetValueText(), "IDS_LCDALGORITHMMANUALHIGHPRIORITY");

    send(CLCDPropertyPage::kForward);
    send(CLCDPropertyPage::kOK);
    send(CLCDPropertyPage::kCancel);
    EXPECT_EQ(page.GetValueChosen(), 2);
    EXPECT_EQ(page.GetInitialValueToUse(), 2);

    // Taken down, it no longer listens to the sheet.
    page.PrepareForTakeDown();
    EXPECT_FALSE(sheetBus.HasListener(&page));
}

TEST(PropertyPage, StepsWrapOrStopAtTheEnds)
{
    // The algorithm page has the values 0 to 3 and wraps; the brightness page has 0 to 2 and stops
    // at its ends. A start outside the range must come back into it with a single step: 9 forward
    // gives 0 on the first and 7 forward gives 2 on the second.
    struct Row {
        const char* name;
        // A factory instead of a page, since each row needs a fresh one and the two kinds share
        // only the base type.
        std::function<std::unique_ptr<CLCDPropertyPage>()> make;
        int start;
        int button;
        int expected;
    };
    auto algorithm = [] {
        auto page = std::make_unique<CLCDPropertyPageAlgorithm160x43>();
        page->InitYourself(nullptr, 0);
        return std::unique_ptr<CLCDPropertyPage>(std::move(page));
    };
    auto brightness = [] {
        auto page = std::make_unique<CLCDPropertyPageBrightness160x43>();
        page->InitYourself(nullptr, 0);
        return std::unique_ptr<CLCDPropertyPage>(std::move(page));
    };
    const Row rows[] = {
        {"title-value forward from the last wraps", algorithm, 3, CLCDPropertyPage::kForward, 0},
        {"title-value backward from the first wraps", algorithm, 0, CLCDPropertyPage::kBackward, 3},
        {"title-value forward from above the range wraps", algorithm, 9, CLCDPropertyPage::kForward, 0},
        {"title-value backward from below the range wraps", algorithm, -4, CLCDPropertyPage::kBackward, 3},
        {"progress forward from the last stays", brightness, 2, CLCDPropertyPage::kForward, 2},
        {"progress backward from the first stays", brightness, 0, CLCDPropertyPage::kBackward, 0},
        {"progress forward from above the range stops at the last", brightness, 7, CLCDPropertyPage::kForward, 2},
        {"progress backward from below the range stops at the first", brightness, -3, CLCDPropertyPage::kBackward,
         0},
    };
    for (const Row& row : rows) {
        std::unique_ptr<CLCDPropertyPage> page = row.make();
        // SetInitialValue moves the chosen value too, and it accepts a start beyond the range, so
        // the step below begins at exactly row.start.
        page->SetInitialValue(row.start);
        page->CompletionRoutine(0x100, 0x1000, row.button, nullptr);
        EXPECT_EQ(page->GetValueChosen(), row.expected) << row.name;
    }
}

TEST(PropertyPage, ProgressBarShowsWhereTheValueLies)
{
    CLCDPropertyPageBrightness160x43 brightness;
    brightness.InitYourself(nullptr, 0);
    brightness.YouAreBeingShown();
    // At the lowest value the bar stands at 0.03 and not at 0, on a range whose upper end is the
    // last value, 2.
    EXPECT_FLOAT_EQ(brightness.ProgressBar().GetPos(), 0.03f);
    EXPECT_EQ(brightness.ProgressBar().GetRange().nMax, 2);

    CLCDPropertyPageSwitchTime160x43 switchTime;
    switchTime.InitYourself(nullptr, 20);
    switchTime.YouAreBeingShown();
    // Seconds run from 1 to 20 while the bar counts from 0, so the position is the value less one:
    // 20 seconds give 19, the end of the range.
    EXPECT_FLOAT_EQ(switchTime.ProgressBar().GetPos(), 19.0f);
    EXPECT_EQ(switchTime.ProgressBar().GetRange().nMax, 19);

    // The first showing takes the initial value back, whatever was chosen
    // in between.
    CLCDPropertyPageContrast160x43 contrast;
    contrast.InitYourself(nullptr, 0);
    contrast.SetInitialValue(2);
    contrast.SetValueChosen(1);
    contrast.YouAreBeingShown();
    EXPECT_EQ(contrast.GetValueChosen(), 2);
    EXPECT_EQ(contrast.GetValueText(), "IDS_HIGH");
}

TEST(SettingPages, RecordAndPageValuesTranslate)
{
    // A record's algorithm and alerts, the text the page shows for them, and what is stored back
    // after an optional step. The page splits algorithm 1 in two by its alerts: 0 is page value 0,
    // anything else page value 1. Algorithms 2 and 3 are page values 2 and 3.
    struct Row {
        int algorithm, alerts;
        const char* shown;
        int step; // 0: none, 1 forward, -1 backward
        const char* after;
        int storedAlgorithm, storedAlerts;
    };
    // Storing either manual choice rewrites alerts as 0 or 1, so {1, 7} comes back as {1, 1} even
    // without a step. Storing automatic or trellis leaves alerts alone: {1, 5} stepped forward
    // becomes {2, 5}. The first row also wraps, from page value 3 to 0.
    const Row rows[] = {
        {3, 0, "IDS_LCDALGORITHMTRELLIS", 1, "IDS_LCDALGORITHMMANUAL", 1, 0},
        {1, 7, "IDS_LCDALGORITHMMANUALHIGHPRIORITY", 0, "IDS_LCDALGORITHMMANUALHIGHPRIORITY", 1, 1},
        {1, 0, "IDS_LCDALGORITHMMANUAL", 1, "IDS_LCDALGORITHMMANUALHIGHPRIORITY", 1, 1},
        {1, 5, "IDS_LCDALGORITHMMANUALHIGHPRIORITY", 1, "IDS_LCDALGORITHMAUTOMATIC", 2, 5},
        {2, 4, "IDS_LCDALGORITHMAUTOMATIC", 1, "IDS_LCDALGORITHMTRELLIS", 3, 4},
    };
    for (const Row& row : rows) {
        CLCDPropertyPageAlgorithm160x43 page;
        page.InitYourself(nullptr, CLCDAlgorithm::PageValueFromRecord(row.algorithm, row.alerts, 0));
        EXPECT_EQ(page.GetValueText(), row.shown) << row.algorithm << "/" << row.alerts;
        if (row.step)
            page.CompletionRoutine(0x100, 0x1000, row.step > 0 ? CLCDPropertyPage::kForward
                                                                : CLCDPropertyPage::kBackward,
                                   nullptr);
        EXPECT_EQ(page.GetValueText(), row.after);
        // StorePageValue changes these in place and may leave alerts untouched, so they have to
        // start as the record's own values.
        int algorithm = row.algorithm, alerts = row.alerts;
        CLCDAlgorithm::StorePageValue(page.GetValueChosen(), algorithm, alerts);
        EXPECT_EQ(algorithm, row.storedAlgorithm) << row.algorithm << "/" << row.alerts;
        EXPECT_EQ(alerts, row.storedAlerts) << row.algorithm << "/" << row.alerts;
    }
    // An algorithm the page does not know keeps the page's value; a page
    // value without a row changes nothing in the record.
    EXPECT_EQ(CLCDAlgorithm::PageValueFromRecord(9, 0, 2), 2);
    int algorithm = 3, alerts = 1;
    CLCDAlgorithm::StorePageValue(7, algorithm, alerts);
    EXPECT_EQ(algorithm, 3);
    EXPECT_EQ(alerts, 1);
}

TEST(SettingPages, SwitchTimeSpeaksSeconds)
{
    // The bar is the seconds less one, held between 0.03 and 19. A delay of 25 is shown as it is,
    // with the bar at its end, until a button is pressed; forward then brings it to 20. A delay of
    // 0 with backward likewise ends at 1.
    struct Row {
        int delay;
        int button; // 0: none
        int seconds;
        const char* text;
        float bar;
    };
    const Row rows[] = {
        {20, CLCDPropertyPage::kForward, 20, "20 IDS_SECOND", 19.0f},
        {1, CLCDPropertyPage::kBackward, 1, "1 IDS_SECOND", 0.03f},
        {5, 0, 5, "5 IDS_SECOND", 4.0f},
        {25, 0, 25, "25 IDS_SECOND", 19.0f},
        {25, CLCDPropertyPage::kForward, 20, "20 IDS_SECOND", 19.0f},
        {0, CLCDPropertyPage::kBackward, 1, "1 IDS_SECOND", 0.03f},
    };
    for (const Row& row : rows) {
        CLCDPropertyPageSwitchTime160x43 page;
        page.InitYourself(nullptr, row.delay);
        page.YouAreBeingShown();
        if (row.button)
            page.CompletionRoutine(0x100, 0x1000, row.button, nullptr);
        EXPECT_EQ(page.GetValueChosen(), row.seconds) << row.delay;
        EXPECT_EQ(page.GetValueText(), row.text) << row.delay;
        EXPECT_FLOAT_EQ(page.ProgressBar().GetPos(), row.bar) << row.delay;
    }
}

TEST(SettingPages, LevelsAndQuickSwitchReadAsTheirTexts)
{
    CLCDPropertyPageBrightness160x43 brightness;
    // The level is cut down to a whole number, not rounded: 1.9 gives page value 1, where rounding
    // would give 2.
    brightness.InitYourself(nullptr, CLCDBrightness::PageValueFromLevel(1.9f));
    brightness.YouAreBeingShown();
    EXPECT_EQ(brightness.GetValueChosen(), 1);
    EXPECT_EQ(brightness.GetValueText(), "IDS_MEDIUM");
    EXPECT_FLOAT_EQ(static_cast<float>(brightness.GetValueChosen()), 1.0f);

    CLCDPropertyPageQuickSwitch160x43 quickSwitch;
    quickSwitch.InitYourself(nullptr, 1);
    // Two values that wrap: 1 is enabled, forward goes round to 0, disabled, and forward again
    // returns to 1. The text is read before each step, and is there although the page was never
    // shown.
    const char* expected[] = {"IDS_LCDENABLED", "IDS_LCDDISABLED", "IDS_LCDENABLED"};
    for (const char* text : expected) {
        EXPECT_EQ(quickSwitch.GetValueText(), text);
        quickSwitch.CompletionRoutine(0x100, 0x1000, CLCDPropertyPage::kForward, nullptr);
    }

    // A value without a text leaves the text shown before.
    CLCDPropertyPageContrast160x43 contrast;
    contrast.InitYourself(nullptr, 2);
    contrast.YouAreBeingShown();
    contrast.SetValueChosen(8);
    // GetValueText answers with a null string for 8, since it looks up the chosen value and not
    // what the widget last drew.
    EXPECT_TRUE(contrast.GetValueText().isNull());
}

TEST(SettingPages, ColourPicturesAnimateFasterThanMonochromeOnes)
{
    ManualWidgetClock clock(5000);
    CLCDPropertyPageQuickSwitch160x43 mono;
    mono.InitYourself(nullptr, 0);
    CLCDPropertyPageQuickSwitch320x240 color;
    color.InitYourself(nullptr, 0);
    // Needed for the checks below: a strip with a single frame could never reach frame 1.
    ASSERT_GT(mono.PictureWidget().GetFrameCount(), 1u);
    ASSERT_GT(color.PictureWidget().GetFrameCount(), 1u);
    // The picture and drawing surface of one page, held by reference, so the pages must outlive
    // the row. `before` is the last offset from the clock's 5000 that still shows frame 0, and
    // `at` is the first that shows frame 1.
    struct Row {
        CLCDAnimatedBitmap& picture;
        CLCDGfxBase& gfx;
        uint32_t before, at;
    };
    // The strip advances when it is drawn.
    auto frameAt = [](const Row& row, uint32_t time) {
        row.picture.OnUpdate(5000 + time);
        row.gfx.BeginDraw();
        row.picture.OnDraw(row.gfx);
        row.gfx.EndDraw();
        return row.picture.GetCurrentFrame();
    };
    for (const Row& row : {Row {mono.PictureWidget(), *mono.GetGfx(), 321, 322},
                           Row {color.PictureWidget(), *color.GetGfx(), 79, 80}}) {
        // The order matters, because the strip carries its state from one draw to the next: the
        // draw at `before` must leave it on frame 0, and the draw one unit later must move it on.
        EXPECT_EQ(frameAt(row, row.before), 0u) << row.at;
        EXPECT_EQ(frameAt(row, row.at), 1u) << row.at;
    }
}
