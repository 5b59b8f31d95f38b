// The script functions of the engine as a script calls them: their
// argument errors, the bytes of what they post, the simulated devices they
// reach, dates, and the environment a script lives in.

#include "ScriptEngineFixture.h"

#include <QDateTime>

#include <array>

namespace {

// Takes ints so that values above 0x7F, such as 0xE8, can stand in a braced list; the cast then
// keeps the low eight bits.
QByteArray Bytes(std::initializer_list<int> bytes)
{
    QByteArray data;
    for (int byte : bytes)
        data.append(static_cast<char>(byte));
    return data;
}

// A notification 63 record: the text's units, zeros to 1024 bytes, then the
// duration, as literal bytes.
QByteArray LcdRecord(const QByteArray& asciiText, std::array<int, 4> duration)
{
    // Each ASCII character becomes one UTF-16 unit, low byte first, by following it with a zero
    // byte.
    QByteArray data;
    for (char c : asciiText)
        data.append(c).append('\0');
    // "Hi" fills 4 bytes, so 1020 zeros follow. The text may have at most 511 characters if a zero
    // unit is to remain at its end: 511 take 1022 bytes and leave two.
    data.append(QByteArray(1024 - data.size(), '\0'));
    for (int byte : duration)
        data.append(static_cast<char>(byte));
    return data;
}

} // namespace

TEST_F(ScriptEngineTest, ArgumentErrorsNameTheCallingLine)
{
    RunScript(R"lua(local cases = {
  function() AbortMacro(1) end,
  function() PlayMacro({}) end,
  function() GetMKeyState("pad") end,
  function() GetDate("") end,
  function() OutputLCDMessage() end,
  function() SetMKeyState(4) end,
  function() SetMKeyState(0, "kb") end,
  function() SetMKeyState(2, "mouse") end,
  function() SetBacklightColor("1", 2, 3) end,
  function() SetBacklightColor(1, 2) end,
  function() PlayMacro("a", "b") end,
  function() OutputLCDMessage("a", {}) end,
  function() SetBacklightColor(1, 2, 3, 4) end,
}
for _, case in ipairs(cases) do
  local ok, message = pcall(case)
  OutputLogMessage("%s @%d", message, CurrentLine)
end
)lua");
    EXPECT_EQ(WaitForLog(13), (QStringList{
                                  "Lua Error (2): invalid argument count @2",
                                  "Lua Error (3): invalid argument @3",
                                  "Lua Error (4): invalid parameter (unknown family) @4",
                                  "Lua Error (5): 'date' format too long @5",
                                  "Lua Error (6): invalid argument count @6",
                                  "Lua Error (7): invalid argument @7",
                                  "Lua Error (8): invalid argument @8",
                                  "Lua Error (9): invalid parameter (unknown family) @9",
                                  "Lua Error (10): invalid argument @10",
                                  "Lua Error (11): invalid argument count @11",
                                  "Lua Error (12): invalid argument count @12",
                                  "Lua Error (13): invalid argument @13",
                                  "Lua Error (14): invalid argument @14",
                              }));
}

TEST_F(ScriptEngineTest, PostsCarryTheirPayloadsByteForByte)
{
    // AbortMacro comes last, so its post marks the end of the script's output for the wait below.
    RunScript(R"lua(OutputLCDMessage("Hi")
OutputLCDMessage("Hi", 5000)
OutputLCDMessage(string.rep("x", 600))
PlayMacro("Mac")
PlayMacro("caf\195\169")
OutputLogMessage("%d%%", 5)
OutputLogMessage("bad \255!")
OutputDebugMessage("%s", "nowhere")
ClearLog() ClearLCD() AbortMacro()
)lua");
    ASSERT_TRUE(WaitForPost(NOTIFY_SCRIPT_ABORT_MACRO));
    const std::vector<std::uint32_t> ids = Posts().Ids();
    // In script order: three LCD messages, two macros, two log lines, then the log clear, the LCD
    // clear and the abort. OutputDebugMessage adds no entry between the second 64 and the 67.
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{63, 63, 63, 61, 61, 64, 64, 67, 68, 62}));
    const auto lcd = Posts().Of(NOTIFY_SCRIPT_LCD_MESSAGE);
    ASSERT_EQ(lcd.size(), 3u);
    // Without a duration the script gets 1000, which is 0x03E8 and so E8 03 with the low byte
    // first; the 5000 of the next record is 0x1388.
    EXPECT_EQ(lcd[0].data, LcdRecord("Hi", {0xE8, 0x03, 0, 0}));
    EXPECT_EQ(lcd[1].data, LcdRecord("Hi", {0x88, 0x13, 0, 0}));
    // The 600 characters are cut to 511, so the last unit of the 1024 bytes stays zero.
    EXPECT_EQ(lcd[2].data, LcdRecord(QByteArray(511, 'x'), {0xE8, 0x03, 0, 0}));
    const auto macros = Posts().Of(NOTIFY_SCRIPT_PLAY_MACRO);
    ASSERT_EQ(macros.size(), 2u);
    EXPECT_EQ(macros[0].data, Bytes({'M', 0, 'a', 0, 'c', 0, 0, 0}));
    // Five bytes of UTF-8, four units: the payload is still (5 + 1) x 2.
    EXPECT_EQ(macros[1].data, Bytes({'c', 0, 'a', 0, 'f', 0, 0xE9, 0, 0, 0, 0, 0}));
    const auto log = Posts().Of(NOTIFY_SCRIPT_LOG_OUTPUT);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].data, Bytes({'5', 0, '%', 0, 0, 0}));
    // The byte 255 is not valid UTF-8 and arrives as the replacement character U+FFFD, bytes FD
    // FF; the text after it is kept.
    EXPECT_EQ(log[1].data, Bytes({'b', 0, 'a', 0, 'd', 0, ' ', 0, 0xFD, 0xFF, '!', 0, 0, 0}));
    for (std::uint32_t id : {NOTIFY_SCRIPT_LOG_CLEAR, NOTIFY_SCRIPT_LCD_CLEAR, NOTIFY_SCRIPT_ABORT_MACRO})
        EXPECT_TRUE(Posts().Of(id).at(0).data.isEmpty()) << id;
}

TEST_F(ScriptEngineTest, BacklightColoursReachTheSimulatedDevices)
{
    // With this macro on P1, pressing the key reaches OnEvent as P_PRESSED, and each press runs
    // the next entry of steps.
    Assign(m_profile, RunScriptMacro(), 1);
    RunScript(R"lua(local steps = {
  function() SetBacklightColor(255, 255, 255) end,
  function() SetBacklightColor(300, 0, 0) end,
  function() SetBacklightColor(0, 0, 255, "KB") end,
  function() SetBacklightColor(0, 255, 0, "lhc") end,
  function() SetBacklightColor(-1, 256.9, 7.99, "kb") end,
}
local n = 0
function OnEvent(event)
  if event ~= "P_PRESSED" then return end
  n = n + 1
  steps[n]()
  OutputLogMessage("step %d", n)
end
)lua");
    using Rgb = std::array<int, 3>;
    struct Row
    {
        Rgb keyboard;
        Rgb gameboard;
    };
    // The rows are cumulative: a device not addressed keeps its colour from the row before. Full
    // white is held as 90, 255, 110. Other values lose their fraction and wrap to a byte: 300
    // gives 44, -1 gives 255, 256.9 gives 0 and 7.99 gives 7.
    const Row rows[] = {
        {{90, 255, 110}, {90, 255, 110}},
        {{44, 0, 0}, {44, 0, 0}},
        {{44, 0, 0}, {44, 0, 0}}, // "KB" is no family here
        {{44, 0, 0}, {0, 255, 0}},
        {{255, 0, 7}, {0, 255, 0}},
    };
    const auto colour = [&](std::uint32_t device) {
        const Brightness light = State(device).keyBacklight;
        return Rgb{light.value[0], light.value[1], light.value[2]};
    };
    int step = 0;
    for (const Row& row : rows) {
        ++step;
        PKey(m_keyboard, 1, true);
        PKey(m_keyboard, 1, false);
        // The script logs after its call, so this line shows that the call returned without an
        // error, even for "KB". The plug-ins must then be idle before the colours are read, or the
        // previous step's could still be there.
        ASSERT_EQ(WaitForLog(step).size(), step);
        m_keyboardPlugIn->WaitIdle();
        m_gameboardPlugIn->WaitIdle();
        EXPECT_EQ(colour(m_keyboard), row.keyboard) << "step " << step;
        EXPECT_EQ(colour(m_gameboard), row.gameboard) << "step " << step;
    }
}

TEST_F(ScriptEngineTest, MKeyStatesAreSetAndReadByFamily)
{
    Assign(m_profile, RunScriptMacro(), 1);
    // SetMKeyState itself brings about the M_RELEASED event that is logged. The family is accepted
    // as "LHC" but reported as "lhc", and GetMKeyState already gives the new state inside the
    // handler.
    RunScript(R"lua(
function OnEvent(event, arg, family)
  if event == "P_PRESSED" then SetMKeyState(2, "LHC") end
  if event == "P_RELEASED" then SetMKeyState(3, "kb") end
  if event == "M_RELEASED" then
    OutputLogMessage("%s %d %s now %d", event, arg, family, GetMKeyState(family))
  end
end
)lua");
    PKey(m_keyboard, 1, true);
    EXPECT_EQ(WaitForLog(1), QStringList{"M_RELEASED 2 lhc now 2"});
    EXPECT_EQ(m_controller->getCurrentShiftState(m_gameboard), GAMEKEYSHIFTSTATE_M2);
    // Naming a family leaves the other device's state alone.
    EXPECT_EQ(m_controller->getCurrentShiftState(m_keyboard), GAMEKEYSHIFTSTATE_M1);
    PKey(m_keyboard, 1, false);
    EXPECT_EQ(WaitForLog(2).mid(1), QStringList{"M_RELEASED 3 kb now 3"});
}

TEST_F(ScriptEngineTest, GetDateGivesTablesAndTextsInLocalTimeAndUtc)
{
    const std::int64_t when = 1'700'000'000; // 2023-11-14 22:13:20 UTC, a Tuesday
    RunScript(R"lua(
local function fields(t)
  return string.format("%d-%d-%d %d:%d:%d w%d y%d dst=%s", t.year, t.month, t.day, t.hour, t.min, t.sec,
                       t.wday, t.yday, tostring(t.isdst))
end
OutputLogMessage(fields(GetDate("!*t", 1700000000)))
OutputLogMessage(fields(GetDate("*t", 1700000000)))
OutputLogMessage(GetDate("!%Y-%m-%d %H:%M:%S", 1700000000.9))
OutputLogMessage(GetDate("!%d", 0))
OutputLogMessage("%d", GetDate("*t").month)
OutputLogMessage("%s", type(GetDate()))
)lua");
    // The expected local time comes from Qt, so the test holds in whatever time zone it runs.
    const QDateTime local = QDateTime::fromSecsSinceEpoch(when);
    const QStringList log = WaitForLog(6);
    ASSERT_EQ(log.size(), 6);
    // Lua counts weekdays from Sunday as 1, so Tuesday is 3; 14 November is day 304 + 14 = 318.
    EXPECT_EQ(log[0], "2023-11-14 22:13:20 w3 y318 dst=false");
    EXPECT_TRUE(log[1].startsWith(local.toString("yyyy-M-d H:m:s")));
    // The .9 of the time given is dropped, not rounded up to second 21.
    EXPECT_EQ(log[2], "2023-11-14 22:13:20");
    EXPECT_EQ(log[3], "01");
    // A text that is no number converts to 0 and fails the range check.
    const int month = log[4].toInt();
    EXPECT_TRUE(month >= 1 && month <= 12) << month;
    EXPECT_EQ(log[5], "string");
}

TEST_F(ScriptEngineTest, TheEnvironmentHoldsNoWayOut)
{
    // The flag given makes each reader hand over one piece and then nothing, which ends the load.
    // The first load leaves it true, so the second reader tests it the other way round and sets it
    // back. The debug keys are sorted because pairs promises no order.
    RunScript(R"lua(
local names = {"os", "io", "package", "require", "dofile", "loadfile", "Script", "module"}
for _, name in ipairs(names) do OutputLogMessage("%s=%s", name, type(_G[name])) end
local keys = {}
for key in pairs(debug) do keys[#keys + 1] = key end
table.sort(keys)
OutputLogMessage("debug: %s", table.concat(keys, ","))
local chunk = string.dump(function() return 1 end)
OutputLogMessage("loadstring: %s", select(2, loadstring(chunk)))
local given = false
OutputLogMessage("load: %s", select(2, load(function() if not given then given = true return chunk end end)))
OutputLogMessage("text: %d %d", loadstring("return 1 + 1")(), load(function() if given then given = false return "return 3" end end)())
local ok, message = pcall(string.rep, "x", 2^30)
OutputLogMessage("rep: %s %s", tostring(ok), message)
OutputLogMessage("after: %s", string.rep("y", 3))
string.format = nil
OutputLogMessage("%s", "format kept")
)lua");
    // Eight names and seven further lines make 15. The failed string.rep leaves the state usable,
    // and OutputLogMessage still formats after the script has removed string.format.
    EXPECT_EQ(WaitForLog(15, 60'000), (QStringList{"os=nil", "io=nil", "package=nil", "require=nil", "dofile=nil",
                                           "loadfile=nil", "Script=nil", "module=nil", "debug: getinfo,traceback",
                                           "loadstring: attempt to load a binary chunk",
                                           "load: attempt to load a binary chunk", "text: 2 3",
                                           "rep: false not enough memory", "after: yyy", "format kept"}));
}

TEST_F(ScriptEngineTest, RunningOutOfMemoryIsAScriptError)
{
    // The outer table keeps all the inner ones reachable, so the collector cannot free them and
    // the allocation must fail in the end.
    RunScript(R"lua(local t = {}
while true do t[#t + 1] = {#t, #t, #t, #t, #t, #t, #t, #t} end
)lua");
    ASSERT_TRUE(WaitForPost(NOTIFY_SCRIPT_RUNTIME_ERROR));
    // Code 4 is Lua's LUA_ERRMEM, where an ordinary run-time error gives 2.
    EXPECT_EQ(WaitForLog(1), QStringList{"Script returned code 4.\nLUA: not enough memory\n"});
    // The profiler goes on: the next script runs.
    RunScript("OutputLogMessage('%d', GetRunningTime() >= 0 and 1 or 0)");
    EXPECT_EQ(WaitForLog(1), QStringList{"1"});
}
