// The engine's life with a profile: activation, script events from the
// simulated devices, errors and their reports, aborting a script that will
// not end, and the limits of the script's environment.

#include "ScriptEngineFixture.h"

#include <QFileInfo>

#include <atomic>
#include <cstring>
#include <latch>
#include <unistd.h>

namespace {

constexpr const char* kLogEvents = R"lua(
OutputLogMessage("main")
function OnEvent(event, arg, family)
  OutputLogMessage("%s %d %s", event, arg, family)
end
)lua";

std::uint32_t Word(const QByteArray& data)
{
    std::uint32_t word = 0;
    if (data.size() == sizeof word)
        std::memcpy(&word, data.constData(), sizeof word);
    return word;
}

} // namespace

TEST_F(ScriptEngineTest, OnEventGetsActivationRunScriptKeysAndMKeysInOrder)
{
    Assign(m_profile, RunScriptMacro(), 1);
    Assign(m_profile, RunScriptMacro(), 1, GAMEKEYSHIFTSTATE_M1, QVDAF_LHC);
    Assign(m_profile, KeyMacro(kA), 2);
    RunScript(kLogEvents);
    EXPECT_EQ(WaitForLog(2), (QStringList{"main", "PROFILE_ACTIVATED 0 "}));

    PKey(m_keyboard, 1, true);
    PKey(m_keyboard, 1, false);
    PKey(m_keyboard, 2, true); // a macro key: not the script's
    PKey(m_keyboard, 2, false);
    PKey(m_gameboard, 1, true);
    PKey(m_gameboard, 1, false);
    MKey(m_gameboard, 2, true);
    MKey(m_gameboard, 2, false);
    PKey(m_gameboard, 1, true); // in M2 the gameboard's P1 has no script
    PKey(m_keyboard, 1, true);
    EXPECT_EQ(WaitForLog(9).mid(2), (QStringList{"P_PRESSED 1 kb", "P_RELEASED 1 kb", "P_PRESSED 1 lhc",
                                                "P_RELEASED 1 lhc", "M_PRESSED 2 lhc", "M_RELEASED 2 lhc",
                                                "P_PRESSED 1 kb"}));

    // Leaving the profile reaches the old script before the new one runs.
    m_profile->SetScriptContent("function OnEvent() end OutputLogMessage('second main')");
    LeaveProfile();
    IQVD_ProfileMgr::GetInstance()->ActivateProfile(m_profile);
    EXPECT_EQ(WaitForLog(11).mid(9), (QStringList{"PROFILE_DEACTIVATED 0 ", "second main"}));
}

TEST_F(ScriptEngineTest, EventsDuringACallFollowInOrder)
{
    RunScript(R"lua(
function OnEvent(event, arg, family)
  if event == "M_PRESSED" then Sleep(300) end
  OutputLogMessage("%s %d", event, arg)
end
)lua");
    WaitForLog(1);
    // Straight into the engine's queue, as its notifications hand them on.
    Engine().InvokeEvent(QVE_M_PRESSED, 3u << 16 | QVDAF_KEYBOARD);
    Engine().InvokeEvent(QVE_M_RELEASED, 3u << 16 | QVDAF_KEYBOARD);
    Engine().InvokeEvent(QVE_M_PRESSED, 1u << 16 | QVDAF_KEYBOARD);
    EXPECT_EQ(WaitForLog(4), (QStringList{"PROFILE_ACTIVATED 0", "M_PRESSED 3", "M_RELEASED 3", "M_PRESSED 1"}));
}

TEST_F(ScriptEngineTest, ErrorsAreReportedWithTheirLineAndTheScriptGoesOn)
{
    // A syntax error: 69 with the bytes read, and nothing runs.
    RunScript("OutputLogMessage('x')\nlocal = 1\n", Text::AsItIs);
    ASSERT_TRUE(WaitForPost(NOTIFY_SCRIPT_LOAD_FAILED));
    EXPECT_EQ(Word(Posts().Of(NOTIFY_SCRIPT_LOAD_FAILED).front().data), 30u) << "up to the character after '='";
    EXPECT_EQ(Posts().Of(NOTIFY_SCRIPT_LOAD_FAILED).front().data.size(), 4);
    EXPECT_EQ(Engine().GetVMState(), LVMS_IDLE);

    // An error in the main chunk: 70 with "CurrentLine", the log text, and
    // no activation event.
    RunScript("function OnEvent() OutputLogMessage('event') end\n\nAbortMacro(1)\n");
    ASSERT_TRUE(WaitForPost(NOTIFY_SCRIPT_RUNTIME_ERROR));
    EXPECT_EQ(Word(Posts().Of(NOTIFY_SCRIPT_RUNTIME_ERROR).front().data), 3u);
    EXPECT_EQ(WaitForLog(1), (QStringList{"Script returned code 2.\nLUA: Lua Error (3): invalid argument count\n"}));
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !Engine().IsRunning(); }));
    EXPECT_EQ(Engine().GetVMState(), LVMS_FINAL);
    MKey(m_keyboard, 1, true);
    EXPECT_EQ(Posts().Log().size(), 1);

    // An error in OnEvent: reported as the message and a newline; the next
    // event still arrives. Lua's own errors report the last argument line.
    RunScript(R"lua(
function OnEvent(event, arg)
  if event == "M_PRESSED" then error("broken", 0) end
  OutputLogMessage("%s", event)
end
)lua");
    WaitForLog(1);
    MKey(m_keyboard, 2, true);
    MKey(m_keyboard, 2, false);
    EXPECT_EQ(WaitForLog(3), (QStringList{"PROFILE_ACTIVATED", "broken\n", "M_RELEASED"}));
    EXPECT_EQ(Word(Posts().Of(NOTIFY_SCRIPT_RUNTIME_ERROR).at(0).data), 0u);
}

TEST_F(ScriptEngineTest, BinaryChunksAreRefusedAsProfileScripts)
{
    RunScript("\x1bLua\x51", Text::AsItIs);
    ASSERT_TRUE(WaitForPost(NOTIFY_SCRIPT_LOAD_FAILED));
    EXPECT_EQ(Engine().GetVMState(), LVMS_IDLE);
}

// A script that will not end is aborted about a second after its profile is
// left; what it holds and its state are gone, and the next script runs.
class ScriptAbort : public ScriptEngineTest, public testing::WithParamInterface<const char*>
{
};

TEST_P(ScriptAbort, ALoopingOrSleepingScriptIsAbortedWhenItsProfileIsLeft)
{
    // The abort reaching the script is the point here, not how long the
    // engine waits for it: a loaded machine may leave the aborted worker
    // without a turn for longer than the usual second, and a worker given up
    // reports nothing.
    Engine().SetAbortGrace(60'000);
    RunScript(GetParam());
    ASSERT_EQ(WaitForLog(1), QStringList{"looping"});
    LeaveProfile();
    ASSERT_TRUE(WaitForPost(NOTIFY_SCRIPT_RUNTIME_ERROR));
    // The running call is aborted, and so is the deactivation's call that
    // was queued behind it, at its first instruction.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !Engine().GetLuaState(); }));
    CQVD_NotificationDispatcher::GetInstance()->ProcessPostNotifications();
    const QStringList log = Posts().Log();
    ASSERT_GE(log.size(), 2);
    for (const QString& line : log.mid(1))
        EXPECT_TRUE(line.contains(QLatin1String(CLuaState::kAbortMessage))) << line.toStdString();
    EXPECT_FALSE(Engine().IsRunning());
    EXPECT_EQ(Engine().GetLuaState(), nullptr);
    EXPECT_EQ(Engine().AbandonedWorkerCount(), 0u);

    RunScript(kLogEvents);
    EXPECT_EQ(WaitForLog(2), (QStringList{"main", "PROFILE_ACTIVATED 0 "}));
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, ScriptAbort,
    testing::Values(
        "function OnEvent(e) OutputLogMessage('looping') while true do end end",
        "function OnEvent(e) OutputLogMessage('looping') Sleep(600000) end",
        "function OnEvent(e) OutputLogMessage('looping') while true do pcall(function() while true do end end) end end",
        "OutputLogMessage('looping') while true do Sleep(-5) end"));

TEST_F(ScriptEngineTest, AWorkerStuckInsideALibraryCallIsGivenUpAndClosesItsOwnState)
{
    std::latch release(1);
    Engine().SetExtraFunctions([&](lua_State* L) {
        lua_pushlightuserdata(L, &release);
        lua_pushcclosure(L, [](lua_State* state) {
            static_cast<std::latch*>(lua_touserdata(state, lua_upvalueindex(1)))->wait();
            return 0;
        }, 1);
        lua_setglobal(L, "Stuck");
    });
    RunScript("function OnEvent(e) OutputLogMessage('stuck') Stuck() end");
    ASSERT_EQ(WaitForLog(1), QStringList{"stuck"});
    LeaveProfile();
    EXPECT_EQ(Engine().AbandonedWorkerCount(), 1u);
    EXPECT_EQ(Engine().GetLuaState(), nullptr);

    // The next activation has a fresh state and worker of its own.
    Engine().SetExtraFunctions({});
    RunScript(kLogEvents);
    EXPECT_EQ(WaitForLog(2), (QStringList{"main", "PROFILE_ACTIVATED 0 "}));

    release.count_down();
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return Engine().AbandonedWorkerCount() == 0; }));
    EXPECT_EQ(Posts().Of(NOTIFY_SCRIPT_RUNTIME_ERROR).size(), 0u) << "a script given up reports nothing";
}

// At quit the engine gives up a worker stuck in a library call and goes;
// the worker, once free, touches nothing of the gone program and ends.
TEST_F(ScriptEngineTest, AWorkerStuckAtQuitEndsAfterTheProgramHasGone)
{
    static std::latch release(1);
    static std::atomic<pid_t> worker{0};
    Engine().SetExtraFunctions([](lua_State* L) {
        lua_register(L, "Stuck", [](lua_State*) {
            worker = gettid();
            release.wait();
            return 0;
        });
    });
    RunScript("function OnEvent(e) OutputLogMessage('stuck') Stuck() OutputLogMessage('after') end");
    ASSERT_EQ(WaitForLog(1), QStringList{"stuck"});
    Stop();
    release.count_down();
    const QString task = QStringLiteral("/proc/self/task/%1").arg(worker.load());
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return !QFileInfo::exists(task); }));
}

// Scripts that reach for library functions that would run script code with
// hooks off or hold the worker inside one call: each gets an error or a
// bounded answer instead, leaving its profile ends its worker (none is given
// up to spin on), and the next script runs.
struct UnhookedAttack
{
    const char* name;
    const char* script;
    const char* firstLine;
};

void PrintTo(const UnhookedAttack& attack, std::ostream* out)
{
    *out << attack.name;
}

class ScriptUnhookedAttack : public ScriptEngineTest, public testing::WithParamInterface<UnhookedAttack>
{
};

TEST_P(ScriptUnhookedAttack, FailsInTheScriptAndItsWorkerEndsWhenItsProfileIsLeft)
{
    RunScript(GetParam().script);
    ASSERT_EQ(WaitForLog(1), QStringList{GetParam().firstLine});
    LeaveProfile();
    // A worker given up on a busy machine is fine once it has ended; one
    // spinning where the abort cannot reach it never does.
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return Engine().AbandonedWorkerCount() == 0; }));
    EXPECT_FALSE(Engine().IsRunning());

    RunScript(kLogEvents);
    EXPECT_EQ(WaitForLog(2), (QStringList{"main", "PROFILE_ACTIVATED 0 "}));
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, ScriptUnhookedAttack,
    testing::Values(
        UnhookedAttack{"GetInfoOptions", R"lua(
local results = {}
for _, call in ipairs({{1, ">S"}, {1, ">"}, {1, "S>"}, {1, "q"}, {print, ">S"},
                       {coroutine.create(function() end), 1, ">u"}, {1, "Sl"}, {print, "f"}}) do
  results[#results + 1] = tostring((pcall(debug.getinfo, unpack(call))))
end
local original
string.gsub("a", "a", function() original = debug.getinfo(2, "f").func end)
OutputLogMessage("%s; %s", table.concat(results, " "), tostring(original == string.gsub))
)lua", "false false false false false false true true; true"},
        UnhookedAttack{"LoopingFinalizer", R"lua(
local made = pcall(function()
  getmetatable(newproxy(true)).__gc = function() while true do end end
end)
setmetatable({}, {__gc = function() while true do end end})
collectgarbage()
OutputLogMessage("newproxy %s", tostring(made))
)lua", "newproxy false"},
        UnhookedAttack{"LoopingHandlerAfterAbort", R"lua(
OutputLogMessage("handled %s", select(2, xpcall(function() error("x", 0) end, function(m) return m .. "!" end)))
function OnEvent(event)
  if event == "PROFILE_ACTIVATED" then
    xpcall(function() while true do end end, function() while true do end end)
  end
end
)lua", "handled x!"},
        UnhookedAttack{"LoopingHandler", R"lua(
OutputLogMessage("looping")
function OnEvent(event)
  if event == "PROFILE_ACTIVATED" then xpcall(error, function() while true do end end) end
end
)lua", "looping"},
        UnhookedAttack{"BacktrackingPatterns", R"lua(
local long = string.rep("a", 100000)
local refused = 0
for _, search in ipairs({
    function() return string.find(long, ".-.-.-.-.-.-b") end,
    function() return long:match("(.-)(.-)(.-)x$") end,
    function() return string.gsub(long, "a*a*a*b", "") end,
    function() for _ in long:gmatch("a-a-a-b") do end end,
    function() return long:find(string.rep("a", 5000) .. "b", 1, true) end}) do
  local ok, message = pcall(search)
  if not ok and message:find("pattern too complex", 1, true) then refused = refused + 1 end
end
local spaced = string.rep("ab ", 10000)
OutputLogMessage("refused %d, trim '%s', squeezed %d, found %d, empty %d", refused,
                 ("  hello world  "):match("^%s*(.-)%s*$"), #spaced:gsub("%s+", ""),
                 select(2, spaced:find("b a", 1, true)), #string.rep("", 1e15))
)lua", "refused 5, trim 'hello world', squeezed 20000, found 4, empty 0"}),
    [](const testing::TestParamInfo<UnhookedAttack>& info) { return std::string(info.param.name); });
