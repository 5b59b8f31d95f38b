// The script's text on the LCD, as the script's worker thread posts it, on
// the fake LCD link with the widget clock moved by hand.
#include "LCDUI/CScriptLCD.h"
#include "LCDUI/ZKLCDPageKit.h"
#include "LCDUI/ZKLCDResources.h"

#include "Model/Interface/CQVD_NotificationDispatcher.h"
#include "Model/Interface/NotificationIds.h"
#include "Model/Interface/ScriptLCDRecord.h"
#include "Utilities/ProfilerIdentity.h"
#include "platform/StringTable.h"
#include "platform/UserDefaults.h"

#include "FakeLcd.h"
#include "LCDGfx.h"
#include "TestHome.h"
#include "WidgetClock.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Runs CScriptLCD against a fake LCD link, a clock moved by hand and the real notification
// dispatcher. A test calls start(), sends text through lcdMessage() or log(), moves time with
// tick(), and then reads the kept text, the pages, or the frames that reached the fake devices.
// start() has to come first, since the helpers that look at pages go through the script pointer.
// Time stands still between ticks, so a text's end can be checked to the millisecond.
class ScriptLCD : public testing::Test
{
protected:
    // The string table is set before any test creates a CScriptLCD, so its strings can be looked
    // up by the time start() initializes one.
    ScriptLCD() { platform::StringTable::setMainTable(platform::StringTable::load(kProfilerProgramName)); }

    // The setting is written before the object that receives the settings is built. The new object
    // is also built before the assignment destroys an old one, so tests that start more than once
    // call script.reset() in between; otherwise two would exist for a moment.
    void start(bool logOn)
    {
        settings.setValue("ScriptLCDOutput", logOn);
        script = std::make_unique<CScriptLCD>(&settings);
        script->Initialize();
        tick(0);
    }
    void TearDown() override { script.reset(); }

    // The clock moves before the notification goes out, so whoever handles the tick sees the new
    // time. tick(0) lets pending work run without any time passing.
    void tick(std::uint32_t ms)
    {
        clock.advance(ms);
        bus.SendNotification(NOTIFY_LCD_TICK, nullptr, nullptr);
    }
    // As the script's thread does: posted, delivered on the main thread.
    void post(std::uint32_t id, const void* data, std::uint32_t size)
    {
        // The size is in bytes, not in UTF-16 units. Queueing and delivery both happen in this
        // call, so a test can check the effect as soon as it returns.
        bus.PostNotification(id, data, size);
        bus.ProcessPostNotifications();
    }
    void lcdMessage(const QString& text, std::uint32_t ms)
    {
        // The record is zeroed because the copy below brings no terminating zero. The text
        // therefore has to be shorter than record.text. Each unit takes two bytes, so "ab" copies
        // 4.
        QVD_SCRIPT_OUTPUT_LCD record{};
        std::memcpy(record.text, text.utf16(), static_cast<size_t>(text.size()) * 2);
        record.duration = ms;
        post(NOTIFY_SCRIPT_LCD_MESSAGE, &record, sizeof record);
    }
    void log(const QString& text)
    {
        std::vector<char16_t> units(text.utf16(), text.utf16() + text.size());
        // The terminating zero counts in the posted size: "1\n" becomes three units, 6 bytes.
        units.push_back(0);
        post(NOTIFY_SCRIPT_LOG_TO_LCD, units.data(), static_cast<std::uint32_t>(units.size() * 2));
    }
    void toggle(bool on)
    {
        std::uint8_t flag = on ? 1 : 0;
        // The context points to a local variable, which is enough because the notification is sent
        // directly and not queued.
        bus.SendNotification(NOTIFY_SCRIPT_LCD_OUTPUT_TOGGLED, nullptr, &flag);
    }

    // Looks on connection 0. The test whose LCDs arrive late has its own lookup, which takes the
    // newest connection instead.
    std::int32_t mono() const { return lcd.device(lcd.connection(0).handle, kFakeLcdMono); }
    std::int32_t color() const { return lcd.device(lcd.connection(0).handle, kFakeLcdColor); }
    // False both when there is no output of that type and when the output has no page showing, so
    // a false alone does not tell the two apart.
    bool shown(std::int32_t type)
    {
        CLCDOutput* output = type == kFakeLcdMono ? script->Connection().MonoOutput()
                                                   : script->Connection().ColorOutput();
        return output && output->GetShowingPage() != nullptr;
    }
    // Lines count from 1 at the top, and a line without text reads as a single space, not as an
    // empty string.
    QStringList monoLines() const
    {
        QStringList lines;
        for (int n = 1; n <= 4; ++n)
            lines << script->MonoPage().GetLine(n);
        return lines;
    }
    void pressColour(std::uint32_t button)
    {
        // Press and release each get their own tick, so calling this repeatedly gives separate
        // presses and not one button held down.
        lcd.Press(color(), button);
        tick(0);
        lcd.Press(color(), 0);
        tick(0);
    }

    // Members are destroyed in reverse order. script comes last because it holds on to the
    // settings it was given and works with the link, clock and dispatcher above it.
    FakeLcd lcd;
    ManualWidgetClock clock{70000};
    CQVD_NotificationDispatcher& bus = *CQVD_NotificationDispatcher::GetInstance();
    platform::UserDefaults settings{QString()};
    std::unique_ptr<CScriptLCD> script;
};

// Records whether each notification carried a context: the tests read non-null as a page coming up
// and null as a page going away. Unregistering in the destructor keeps the dispatcher from calling
// an object that is gone.
struct Notices final : IQVD_Object {
    Notices() { RegisterForNotification(NOTIFY_SCRIPT_LCD_SHOWN); }
    ~Notices() override { UnregisterForAllNotifications(); }
    void OnNotification(std::uint32_t, IQVD_Object*, void* context) override { seen.push_back(context != nullptr); }
    std::vector<bool> seen;
};

} // namespace

TEST_F(ScriptLCD, ConnectsUnderItsOwnName)
{
    start(false);
    const FakeLcdConnection& connection = lcd.connection(0);
    EXPECT_EQ(connection.friendlyName, ZKLCDString(4033).toStdString());
    // The comparison above takes both sides from the string table; this literal pins the actual
    // wording as well.
    EXPECT_EQ(connection.friendlyName, "Halvex Scripting Display");
    EXPECT_EQ(connection.autoStart, 3);
    EXPECT_EQ(connection.capabilities, 3u);
    EXPECT_EQ(connection.iconName, "icon.icns");
}

TEST_F(ScriptLCD, LogTextOnlyWhileTheOutputIsOn)
{
    start(false);
    log("hidden\n");
    EXPECT_FALSE(shown(kFakeLcdMono));
    EXPECT_TRUE(script->GetText().isEmpty());
    // LCD messages get through although log output is off. Neither text has a line break, so the
    // second continues the first and both pages read "ab".
    lcdMessage("a", 2000);
    lcdMessage("b", 2000);
    EXPECT_EQ(monoLines(), (QStringList{"ab", " ", " ", " "}));
    EXPECT_EQ(script->ColorPage().GetText(), "ab");
    EXPECT_TRUE(shown(kFakeLcdMono));
    EXPECT_TRUE(shown(kFakeLcdColor));
}

TEST_F(ScriptLCD, TheLastFourLinesShowOldestAtTheTop)
{
    start(true);
    // Six lines for four places: 1 and 2 scroll off the mono page while the colour page keeps
    // them. The break after 6 must not use up a place, or the page would read 4, 5, 6 and a blank.
    for (int i = 1; i <= 6; ++i)
        log(QStringLiteral("%1\n").arg(i));
    EXPECT_EQ(monoLines(), (QStringList{"3", "4", "5", "6"}));
    EXPECT_EQ(script->ColorPage().GetText(), "1\n2\n3\n4\n5\n6\n");
}

TEST_F(ScriptLCD, TextsStayForTheirTimeAndAButtonRestartsIt)
{
    start(true);
    struct Case {
        const char* what;
        bool isLog;
        std::uint32_t ms;
    };
    for (const Case& c : {Case{"log", true, 5000}, Case{"LCD message", false, 2000}}) {
        SCOPED_TRACE(c.what);
        if (c.isLog)
            log("text\n");
        else
            lcdMessage("text", c.ms);
        // One millisecond short of the time the page must still be there, and at the exact time it
        // must be gone. For a log text that is 4999 and 5000; the log post carries no duration of
        // its own.
        tick(c.ms - 1);
        EXPECT_TRUE(shown(kFakeLcdMono));
        EXPECT_TRUE(shown(kFakeLcdColor));
        tick(1);
        EXPECT_FALSE(shown(kFakeLcdMono));
        EXPECT_FALSE(shown(kFakeLcdColor));
    }
    // A colour button restarts the colour page's time.
    lcdMessage("again", 2000);
    // Counted from the message, the button comes at 1500 and the next check at 3499. The mono page
    // ended at 2000, while the colour page, restarted at 1500, lasts until 3500.
    tick(1500);
    pressColour(0x100);
    tick(1999);
    EXPECT_TRUE(shown(kFakeLcdColor));
    EXPECT_FALSE(shown(kFakeLcdMono));
    tick(1);
    EXPECT_FALSE(shown(kFakeLcdColor));
}

TEST_F(ScriptLCD, ColourButtonsMoveTheText)
{
    start(true);
    const CLCDLuaScriptingColorScreen& page = script->ColorPage();
    // Short: at the top; down moves it to the bottom of the box, up back.
    lcdMessage("short", 60000);
    EXPECT_EQ(page.GetTextOffset(), 0);
    pressColour(CLCDLuaScriptingColorScreen::kDownButton);
    // The offset is where the text's top lies in the box. With a box of 200 and a text of 20, say,
    // the bottom position would be 180.
    EXPECT_EQ(page.GetTextOffset(), page.GetBoxHeight() - page.GetTextHeight());
    EXPECT_GT(page.GetTextOffset(), 0);
    pressColour(CLCDLuaScriptingColorScreen::kUpButton);
    EXPECT_EQ(page.GetTextOffset(), 0);

    // Long: its end in view; up moves 20 px towards the start, to the top.
    for (int i = 0; i < 30; ++i)
        log(QStringLiteral("line %1\n").arg(i));
    // Negative for a text taller than the box, as its start lies above the top edge. The assertion
    // below leaves room for a whole 20 px step before the top is reached.
    const qreal end = page.GetBoxHeight() - page.GetTextHeight();
    ASSERT_LT(end, -40);
    EXPECT_EQ(page.GetTextOffset(), end);
    pressColour(CLCDLuaScriptingColorScreen::kUpButton);
    EXPECT_EQ(page.GetTextOffset(), end + 20);
    pressColour(CLCDLuaScriptingColorScreen::kDownButton);
    EXPECT_EQ(page.GetTextOffset(), end);
    // Already at the end, so another press down must not scroll past it.
    pressColour(CLCDLuaScriptingColorScreen::kDownButton);
    EXPECT_EQ(page.GetTextOffset(), end);
    // A hundred presses ask for up to 2000 px; the offset has to stop at 0 and not turn positive.
    for (int i = 0; i < 100; ++i)
        pressColour(CLCDLuaScriptingColorScreen::kUpButton);
    EXPECT_EQ(page.GetTextOffset(), 0);
}

// The colour page lays out only the paragraphs in view; what it draws is
// what the whole text would show at each position, drawn as one.
TEST_F(ScriptLCD, TheColourPageDrawsItsViewAsTheWholeTextWould)
{
    start(true);
    QString text;
    // Goes 500 units past what is kept, so the start must be cut. Paragraphs 3, 10, 17 and so on
    // are empty and the others are long enough to wrap, which mixes the heights the page has to
    // add up.
    for (int i = 0; text.size() < CScriptLCD::kKeptText + 500; ++i)
        text += i % 7 == 3 ? QStringLiteral("\n")
                           : QStringLiteral("line %1 has words enough to wrap past the edge of the box, %1\n").arg(i);
    log(text);
    log(QStringLiteral("the last line\n"));
    CLCDLuaScriptingColorScreen& page = script->ColorPage();
    EXPECT_EQ(page.GetText(), script->GetText());
    // The text in view must stay a small part of the thousands of units kept; a page that laid out
    // everything would still draw correctly but fail here.
    EXPECT_LT(page.GetTextInView().size(), 1500);

    // The line break that ends the text opens no line of its own.
    ASSERT_TRUE(script->GetText().endsWith(QLatin1Char('\n')));
    CLCDText whole;
    zklcd::place(whole, 5, 32, 310, 200, zklcd::TextStyle{.points = 12, .wordWrap = true},
                 script->GetText().chopped(1));
    whole.SetLogicalSize(QSizeF(310, 2000));
    whole.CalculateExtent(false);
    EXPECT_EQ(page.GetTextHeight(), whole.GetVExtent().height());
    CLCDPage reference;
    reference.AddObject(&whole);
    // Each call draws on a fresh, cleared surface, so the result depends on the drawn object
    // alone. The pixels are copied out because the surface ends with the call.
    const auto draw = [](CLCDCollection& drawn) {
        CLCDGfxColor gfx;
        gfx.Initialize();
        gfx.BeginDraw();
        gfx.ClearScreen();
        drawn.OnDraw(gfx);
        gfx.EndDraw();
        return std::vector<std::uint8_t>(gfx.GetLCDScreen(), gfx.GetLCDScreen() + gfx.GetLCDScreenLength());
    };
    int presses = 0;
    // These are running totals, not counts per round: going from 1 to 7 presses six more times.
    // The last round is meant to reach the top, which is checked after the loop.
    for (int upTo : {0, 1, 7, 60, 1000}) {
        for (; presses < upTo; ++presses)
            page.OnLCDButtonDown(CLCDLuaScriptingColorScreen::kUpButton);
        // Moves the reference to the page's own offset, so the comparison covers what is drawn
        // there and not how far a press scrolls.
        whole.SetLogicalOrigin(QPointF(whole.GetLogicalOrigin().x(), page.GetTextOffset()));
        EXPECT_TRUE(draw(page) == draw(reference)) << "after " << upTo << " presses, at " << page.GetTextOffset();
    }
    EXPECT_EQ(page.GetTextOffset(), 0);
    // The text is a local of this test, so it is taken out of the page before either is destroyed.
    reference.RemoveAll();
}

// Log text ends each line with a line break; the colour page keeps the last
// line written at the bottom of the box, not an empty one under it.
TEST_F(ScriptLCD, ALineBreakAtTheEndOpensNoEmptyLastLine)
{
    start(true);
    CLCDLuaScriptingColorScreen& page = script->ColorPage();
    // Clears first, so the height belongs to this text alone and not to what earlier rows left
    // behind.
    const auto heightOf = [&](const QString& text) {
        script->ClearLCD();
        log(text);
        return page.GetTextHeight();
    };
    const qreal one = heightOf(QStringLiteral("1"));
    ASSERT_GT(one, 0);
    const struct
    {
        const char* text;
        // One final break is ignored and each other break starts a line. "1\n2\n\n" counts as
        // "1\n2\n", which is three lines, while "\n" alone still takes one.
        int lines;
    } rows[] = {
        {"1\n", 1}, {"1\n2", 2}, {"1\n2\n", 2}, {"1\n2\n\n", 3}, {"\n", 1}, {"\n\n", 2},
    };
    for (const auto& row : rows)
        EXPECT_EQ(heightOf(QString::fromLatin1(row.text)), row.lines * one)
            << QByteArray(row.text).toPercentEncoding().constData();

    // A long text: its last line touches the box's bottom.
    script->ClearLCD();
    for (int i = 1; i <= 20; ++i)
        log(QStringLiteral("%1\n").arg(i));
    EXPECT_EQ(page.GetTextHeight(), 20 * one);
    EXPECT_EQ(page.GetTextOffset(), page.GetBoxHeight() - 20 * one);
    EXPECT_TRUE(page.GetTextInView().endsWith(QLatin1String("\n20")));
}

TEST_F(ScriptLCD, ShownPagesTakeTheAlertPriorityAndSay39)
{
    start(true);
    Notices notices;
    lcdMessage("hello", 1000);
    tick(0);
    // Stops the test here if nothing was sent, since back() below needs at least one frame.
    ASSERT_GT(lcd.SentCount(mono()), 0u);
    EXPECT_EQ(lcd.Sent(mono()).back()->priority, 255u);
    EXPECT_EQ(lcd.Sent(color()).back()->priority, 255u);
    // One notice for each of the two LCDs as its page comes up, then one more for each when the
    // 1000 ms are over. The outputs' priority then falls from 255 back to 128.
    EXPECT_EQ(notices.seen, (std::vector<bool>{true, true}));
    tick(1000);
    EXPECT_EQ(notices.seen, (std::vector<bool>{true, true, false, false}));
    EXPECT_EQ(script->Connection().MonoOutput()->GetScreenPriority(), 128u);
    EXPECT_EQ(script->Connection().ColorOutput()->GetScreenPriority(), 128u);
}

TEST_F(ScriptLCD, Clearing)
{
    struct Case {
        const char* what;
        bool logOn;
        std::uint32_t id;
        bool clears;
    };
    // The log's clear counts only while log output is on, whereas the LCD's own clear works
    // regardless. The 60000 ms keep the text from running out by itself, so an empty text can only
    // come from the clear.
    for (const Case& c : {Case{"log clear, output on", true, NOTIFY_SCRIPT_LOG_CLEAR, true},
                          Case{"log clear, output off", false, NOTIFY_SCRIPT_LOG_CLEAR, false},
                          Case{"LCD clear, output off", false, NOTIFY_SCRIPT_LCD_CLEAR, true}}) {
        SCOPED_TRACE(c.what);
        start(c.logOn);
        lcdMessage("text", 60000);
        post(c.id, nullptr, 0);
        EXPECT_EQ(script->GetText().isEmpty(), c.clears);
        tick(0);
        EXPECT_EQ(shown(kFakeLcdMono), !c.clears);
        script.reset();
    }

    // Switching the output off clears and hands the LCD back at once.
    start(true);
    Notices notices;
    log("text\n");
    // Unlike the cases above, no tick comes between this and the checks: the pages must be gone
    // when the call returns.
    toggle(false);
    EXPECT_FALSE(script->IsEnabled());
    EXPECT_TRUE(script->GetText().isEmpty());
    EXPECT_FALSE(shown(kFakeLcdMono));
    EXPECT_FALSE(shown(kFakeLcdColor));
    ASSERT_FALSE(notices.seen.empty());
    EXPECT_FALSE(notices.seen.back());
    log("hidden\n");
    EXPECT_TRUE(script->GetText().isEmpty());
}

TEST_F(ScriptLCD, KeepsTheLastEightKiBFromALineStart)
{
    start(true);
    // With its break the line has 100 units, so 10000 are written in total. For a limit of 8192,
    // 81 whole lines or 8100 units would stay; a remainder would mean the cut fell inside a line.
    const QString line = QString(99, QLatin1Char('x')) + QLatin1Char('\n');
    for (int i = 0; i < 100; ++i)
        log(line);
    EXPECT_LE(script->GetText().size(), CScriptLCD::kKeptText);
    EXPECT_GT(script->GetText().size(), CScriptLCD::kKeptText - line.size());
    EXPECT_EQ(script->GetText().size() % line.size(), 0);
    // A log text posted without its terminating zero is read no further
    // than it was posted.
    const char16_t unterminated[] = {u'e', u'n', u'd'};
    post(NOTIFY_SCRIPT_LOG_TO_LCD, unterminated, sizeof unterminated);
    // The break before "end" also shows that the new text follows the last kept line without
    // disturbing it.
    EXPECT_TRUE(script->GetText().endsWith("\nend"));
}

// The pages are built when an LCD is first opened or a text is first shown:
// LCDs that come after the start show the script's text as LCDs there from
// the start do, whether the text came before them or after.
TEST_F(ScriptLCD, LCDsThatComeAfterTheStartShowTheText)
{
    const QString folder = testsupport::sourceFolder() + QStringLiteral("/profiler/LCDUI/tests/golden/");
    // The devices of the newest connection.
    const auto device = [this](std::int32_t type) {
        return lcd.link().connections.empty() ? -1 : lcd.device(lcd.link().connections.back().handle, type);
    };
    for (const bool textBefore : {true, false}) {
        SCOPED_TRACE(textBefore ? "text before the LCDs" : "text after the LCDs");
        // While this is set, start() finds no LCD to open, so no pages exist yet.
        lcd.link().vistrelGone = true;
        start(true);
        EXPECT_FALSE(script->PagesBuilt());
        if (textBefore)
            lcdMessage("Hello", 10000);
        lcd.link().vistrelGone = false;
        // Allows up to 40 ticks of 500 ms, 20 seconds on the moved clock, for the link to be found
        // again, and stops as soon as a colour device appears.
        for (int i = 0; i < 40 && device(kFakeLcdColor) < 0; ++i)
            tick(500);
        ASSERT_GE(device(kFakeLcdColor), 0);
        EXPECT_TRUE(script->PagesBuilt());
        if (!textBefore)
            lcdMessage("Hello", 10000);
        tick(0);
        // The same images are compared in ScreenshotsMatchTheGoldens, where the LCDs are there
        // from the start, so a match shows that arriving late makes no difference.
        for (const auto& [type, name] : {std::pair{kFakeLcdMono, "script-hello-mono.png"},
                                         std::pair{kFakeLcdColor, "script-hello-colour.png"}}) {
            const QImage frame = lcd.LastFrame(device(type)).convertToFormat(QImage::Format_RGB32);
            EXPECT_EQ(frame, QImage(folder + QLatin1String(name)).convertToFormat(QImage::Format_RGB32)) << name;
        }
        script.reset();
    }
}

TEST_F(ScriptLCD, ScreenshotsMatchTheGoldens)
{
    const QString folder = testsupport::sourceFolder() + QStringLiteral("/profiler/LCDUI/tests/golden/");
    // With this variable set to 1 the frames are written over the stored images and not compared,
    // so such a run says nothing about whether the drawing is right.
    const bool update = qEnvironmentVariableIntValue("SUITE_UPDATE_GOLDENS") == 1;
    const auto shot = [&](std::int32_t device, const char* name) {
        SCOPED_TRACE(name);
        const QImage frame = lcd.LastFrame(device).convertToFormat(QImage::Format_RGB32);
        // Leaves just this lambda, not the test, and keeps an empty frame from being saved or
        // compared.
        ASSERT_FALSE(frame.isNull());
        if (update) {
            EXPECT_TRUE(frame.save(folder + QLatin1String(name)));
            return;
        }
        EXPECT_EQ(frame, QImage(folder + QLatin1String(name)).convertToFormat(QImage::Format_RGB32));
    };
    start(true);
    // One message, as the end-to-end test's script writes it.
    lcdMessage("Hello", 2000);
    tick(0);
    shot(mono(), "script-hello-mono.png");
    shot(color(), "script-hello-colour.png");
    for (int i = 1; i <= 20; ++i)
        log(QStringLiteral("Script line number %1\n").arg(i));
    tick(0);
    shot(mono(), "script-mono.png");
    shot(color(), "script-colour.png");
}
