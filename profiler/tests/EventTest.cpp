/*
 * Checks how the event factory turns separately given parts into key, delay, mouse and Unicode
 * events, and how it copies, refuses and guards them. Tables drive most tests: a row lists the
 * parts, give() passes them to the factory, and answersOf() reads the finished event back for
 * comparison with the expected answers. The factory handles one construction at a time and each
 * part may be given once, so every row begins a new construction. Products fetched from the
 * factory are either destroyed by the test or added to a sequence.
 */
#include "ModelFactories.h"

#include "Model/Shared/CEventSequence.h"
#include "Model/Shared/CMacroEvents.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using ET = IQVD_Event::EVENT_TYPE;

// The parts a caller gives the event factory; unset parts are not given.
struct Parts
{
    // Optional, because 0 is a valid value, for instance as a scan code, and so cannot mean "not
    // given". The defaults let a row name just the parts it needs.
    std::optional<std::uint32_t> type = std::nullopt;
    std::optional<std::int32_t> code = std::nullopt;
    std::optional<std::uint32_t> delay = std::nullopt;
    std::optional<std::uint32_t> kind = std::nullopt;
    std::optional<tagPOINT> position = std::nullopt;
    std::optional<std::int32_t> wheel = std::nullopt;
    // Not optional: give() passes the button every time, 0 included.
    std::int32_t button = 0;
};

// What an event answers.
struct Answers
{
    std::uint32_t type;
    bool keyDown, keyUp;
    std::int32_t code;
    bool isDelay;
    std::uint32_t delay;
    bool mouse, mouseDown, mouseUp, mouseMove;
    std::uint32_t kind;
    tagPOINT position;
    std::int32_t wheel, button;
    // Tells which concrete class was built; two records are equal when they are the same object.
    const CDynamicTypeInfo* record;
};

// Fills Answers by position, so the calls must stay in the order of its fields. Several neighbours
// share a type, and a swap would compile unnoticed.
Answers answersOf(const IQVD_Event& e)
{
    return {e.GetEventType(), e.IsKeyDown(), e.IsKeyUp(), e.GetScanCode(), e.IsDelay(), e.GetDelay(),
            e.IsMouse(), e.IsMouseDown(), e.IsMouseUp(), e.IsMouseMove(), e.GetMouseEvent(), e.GetMousePos(),
            e.GetWheelDelta(), e.GetButtonNo(), e.GetRuntimeClass()};
}

// Compares field by field so that a failure names the answer that differs, while the trace adds
// the row it belongs to.
void expectAnswers(const Answers& actual, const Answers& expected, const std::string& row)
{
    SCOPED_TRACE(row);
    EXPECT_EQ(actual.type, expected.type);
    EXPECT_EQ(actual.keyDown, expected.keyDown);
    EXPECT_EQ(actual.keyUp, expected.keyUp);
    EXPECT_EQ(actual.code, expected.code);
    EXPECT_EQ(actual.isDelay, expected.isDelay);
    EXPECT_EQ(actual.delay, expected.delay);
    EXPECT_EQ(actual.mouse, expected.mouse);
    EXPECT_EQ(actual.mouseDown, expected.mouseDown);
    EXPECT_EQ(actual.mouseUp, expected.mouseUp);
    EXPECT_EQ(actual.mouseMove, expected.mouseMove);
    EXPECT_EQ(actual.kind, expected.kind);
    EXPECT_EQ(actual.position, expected.position);
    EXPECT_EQ(actual.wheel, expected.wheel);
    EXPECT_EQ(actual.button, expected.button);
    EXPECT_EQ(actual.record, expected.record) << actual.record->GetName().toStdString();
}

// Starts a construction and passes on the parts that are set. The mouse kind must come before the
// wheel delta, which is refused until the wheel kind is known. The result is that of SetMouseEvent
// when a kind is given, otherwise that of BeginConstruction.
std::uint32_t give(CEventFactory& factory, const Parts& parts)
{
    std::uint32_t result = factory.BeginConstruction();
    factory.SetButtonNo(parts.button);
    // The cast lets rows pass numbers outside the enumeration, such as 0 and 8, as a profile file
    // could.
    if (parts.type)
        factory.SetEventType(static_cast<ET>(*parts.type));
    if (parts.code)
        factory.SetScanCode(*parts.code);
    if (parts.delay)
        factory.SetDelay(*parts.delay);
    if (parts.kind)
        result = factory.SetMouseEvent(*parts.kind);
    if (parts.position)
        factory.SetMousePos(*parts.position);
    if (parts.wheel)
        factory.SetWheelDelta(*parts.wheel);
    return result;
}

const CDynamicTypeInfo* const kKey = &CKeyEvent::CKeyEvent_TYPE;
const CDynamicTypeInfo* const kDelay = &CDelayEvent::CDelayEvent_TYPE;
const CDynamicTypeInfo* const kMouse = &CMouseEvent::CMouseEvent_TYPE;
const CDynamicTypeInfo* const kUnicode = &CUnicodeEvent::CUnicodeEvent_TYPE;

struct BuildRow
{
    const char* name;
    Parts parts;
    Answers expected;
};

const std::vector<BuildRow>& buildRows()
{
    // Expected values follow the field order of Answers. An event without a scan code answers -1
    // for it. A position that is not kept reads {-1, -1} on mouse events, while key events answer
    // {0, 0}. For mouse events the kind outweighs the type: type 4 with kind 25 comes out as a
    // press, type 3. The move given as type 5 comes out as type 4 but is not a release. A Unicode
    // event counts as key up.
    static const std::vector<BuildRow> rows = {
        {"key down", {.type = 1, .code = 0},
         {1, true, false, 0, false, 0, false, false, false, false, 0, {0, 0}, 0, 0, kKey}},
        {"key up", {.type = 2, .code = 49},
         {2, false, true, 49, false, 0, false, false, false, false, 0, {0, 0}, 0, 0, kKey}},
        {"delay", {.type = 6, .delay = 250},
         {6, false, false, -1, true, 250, false, false, false, false, 0, {-1, -1}, 0, 0, kDelay}},
        {"unicode", {.type = 7, .code = 0xE9},
         {7, false, true, 0xE9, false, 0, false, false, false, false, 0, {0, 0}, 0, 0, kUnicode}},
        {"left press keeps its button, not its position", {.type = 3, .kind = 1, .position = tagPOINT{5, 6}, .button = 1},
         {3, false, false, -1, false, 0, true, true, false, false, 1, {-1, -1}, 0, 1, kMouse}},
        {"the kind decides the type, not the type given", {.type = 4, .kind = 25, .button = 3},
         {3, false, false, -1, false, 0, true, true, false, false, 25, {-1, -1}, 0, 3, kMouse}},
        {"right release", {.type = 4, .kind = 4},
         {4, false, false, -1, false, 0, true, false, true, false, 4, {-1, -1}, 0, 0, kMouse}},
        {"wheel: both press and release", {.type = 5, .kind = 22, .position = tagPOINT{10, 20}, .wheel = -120, .button = 2},
         {5, false, false, -1, false, 0, true, true, true, false, 22, {10, 20}, -120, 0, kMouse}},
        {"move", {.type = 5, .kind = 5, .position = tagPOINT{7, 8}},
         {4, false, false, -1, false, 0, true, false, false, true, 5, {7, 8}, 0, 0, kMouse}},
        {"position without a kind", {.type = 5, .position = tagPOINT{3, 4}},
         {4, false, false, -1, false, 0, true, false, false, false, 0, {3, 4}, 0, 0, kMouse}},
        {"wheel delta refused for another kind", {.type = 3, .kind = 1, .wheel = 7},
         {3, false, false, -1, false, 0, true, true, false, false, 1, {-1, -1}, 0, 0, kMouse}},
    };
    return rows;
}

} // namespace

using EventFactory = ModelTest;

TEST_F(EventFactory, BuildsTheEventThePartsDescribe)
{
    for (const BuildRow& row : buildRows()) {
        give(m_EventFactory, row.parts);
        ASSERT_EQ(m_EventFactory.BuildProduct(), QVD_OK) << row.name;
        // The second call answers 1 instead of QVD_OK and leaves the product in place, so it can
        // still be fetched.
        EXPECT_EQ(m_EventFactory.BuildProduct(), 1u) << row.name << ": built once only";
        IQVD_Event* event = m_EventFactory.GetProduct();
        ASSERT_NE(event, nullptr);
        expectAnswers(answersOf(*event), row.expected, row.name);
        // The event belongs to the test once fetched, so it is given back before the next row.
        m_EventFactory.Destroy(event);
    }
}

TEST_F(EventFactory, WheelDeltaNeedsTheWheelKindFirst)
{
    m_EventFactory.BeginConstruction();
    m_EventFactory.SetEventType(IQVD_Event::ET_MOUSEWHEEL);
    // The event type alone does not make this a wheel event; the delta is refused until the kind
    // is set.
    EXPECT_EQ(m_EventFactory.SetWheelDelta(-120), QVD_E_FAIL);
    m_EventFactory.SetMouseEvent(kCGEventScrollWheel);
    // GetProduct completes the construction itself when BuildProduct has not been called.
    IQVD_Event* event = m_EventFactory.GetProduct();
    ASSERT_NE(event, nullptr);
    // The refused delta was dropped, not kept for later, so the wheel event reports 0.
    EXPECT_EQ(event->GetWheelDelta(), 0);
    m_EventFactory.Destroy(event);
}

// Event types and mouse kinds come from profile files: parts that do not
// make an event are refused with a result, never with an assertion.
TEST_F(EventFactory, RefusesPartsThatMakeNoEvent)
{
    // Presses and releases need a known kind. This is stricter than type 5, which is built from a
    // position alone in the table above.
    const std::vector<std::pair<const char*, Parts>> rows = {
        {"type 0", {.type = 0, .code = 1}},
        {"type 8", {.type = 8, .code = 1}},
        {"no type", {.code = 1}},
        {"key without code", {.type = 1}},
        {"delay without length", {.type = 6}},
        {"press without kind", {.type = 3}},
        {"press of unknown kind", {.type = 3, .kind = 7}},
        {"release of kind 0", {.type = 4, .kind = 0}},
    };
    for (const auto& [name, parts] : rows) {
        give(m_EventFactory, parts);
        EXPECT_EQ(m_EventFactory.BuildProduct(), QVD_E_INVALIDARG) << name;
        EXPECT_EQ(m_EventFactory.GetProduct(), nullptr) << name;
        // A failed build also ends the construction, which leaves the factory ready for the next
        // row.
        EXPECT_FALSE(m_EventFactory.IsConstructing()) << name;
    }
    m_EventFactory.BeginConstruction();
    EXPECT_EQ(m_EventFactory.SetMouseEvent(99), QVD_E_INVALIDARG);
    // Giving the kind a second time would normally trip an assertion. It is allowed here because
    // the first one was refused and so never recorded.
    EXPECT_EQ(m_EventFactory.SetMouseEvent(kCGEventLeftMouseUp), QVD_OK) << "a refused kind counts as not given";
    // Ends the construction that was opened only to try the setter, without making an event.
    m_EventFactory.AbortProduct();

    CMouseEvent event;
    event.SetMouseEvent(kCGEventRightMouseDown);
    EXPECT_EQ(event.SetMouseEvent(23), QVD_E_INVALIDARG);
    EXPECT_EQ(event.GetMouseEvent(), kCGEventRightMouseDown) << "an unknown kind is never stored";
}

TEST_F(EventFactory, CopiesCarryWhatTheirKindBuilds)
{
    struct CopyRow
    {
        const char* name;
        Parts source;
        Answers expected;
    };
    // A copy carries over only what its kind of event keeps, so it can differ from its source. The
    // last row shows this: an event built from position {3, 4} without a kind holds that position,
    // but its copy answers {-1, -1}.
    const std::vector<CopyRow> rows = {
        {"key up", {.type = 2, .code = 12},
         {2, false, true, 12, false, 0, false, false, false, false, 0, {0, 0}, 0, 0, kKey}},
        {"delay", {.type = 6, .delay = 40},
         {6, false, false, -1, true, 40, false, false, false, false, 0, {-1, -1}, 0, 0, kDelay}},
        {"unicode", {.type = 7, .code = 0x263A},
         {7, false, true, 0x263A, false, 0, false, false, false, false, 0, {0, 0}, 0, 0, kUnicode}},
        {"press: kind and button", {.type = 3, .kind = 25, .button = 4},
         {3, false, false, -1, false, 0, true, true, false, false, 25, {-1, -1}, 0, 4, kMouse}},
        {"wheel: kind, delta and position, no button", {.type = 5, .kind = 22, .position = tagPOINT{1, 2}, .wheel = 3, .button = 2},
         {5, false, false, -1, false, 0, true, true, true, false, 22, {1, 2}, 3, 0, kMouse}},
        {"move keeps its position", {.type = 5, .kind = 5, .position = tagPOINT{7, 8}},
         {4, false, false, -1, false, 0, true, false, false, true, 5, {7, 8}, 0, 0, kMouse}},
        {"mouse event without a kind stays without one", {.type = 5, .position = tagPOINT{3, 4}},
         {4, false, false, -1, false, 0, true, false, false, false, 0, {-1, -1}, 0, 0, kMouse}},
    };
    for (const CopyRow& row : rows) {
        give(m_EventFactory, row.source);
        IQVD_Event* source = m_EventFactory.GetProduct();
        ASSERT_NE(source, nullptr) << row.name;
        ASSERT_EQ(m_EventFactory.BeginConstructionCopy(source), QVD_OK) << row.name;
        // The copy is finished as soon as BeginConstructionCopy returns, hence the "already built"
        // answer of 1.
        EXPECT_EQ(m_EventFactory.BuildProduct(), 1u) << row.name << ": a copy is built";
        IQVD_Event* copy = m_EventFactory.GetProduct();
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy, source);
        expectAnswers(answersOf(*copy), row.expected, row.name);
        m_EventFactory.Destroy(source);
        m_EventFactory.Destroy(copy);
    }
    EXPECT_EQ(m_EventFactory.BeginConstructionCopy(nullptr), QVD_E_INVALIDARG);
}

TEST_F(EventFactory, SequenceCopyIsDeep)
{
    CEventSequence source, copy;
    for (const Parts& parts : {Parts{.type = 1, .code = 0}, Parts{.type = 6, .delay = 250}, Parts{.type = 2, .code = 0}}) {
        give(m_EventFactory, parts);
        source.AddObject(m_EventFactory.GetProduct());
    }
    // Puts an entry into the target first: the count of 3 after copying, not 4, shows that
    // CopyFrom replaces the old content. The null entry must not upset it.
    copy.AddObject(nullptr);
    EXPECT_EQ(copy.CopyFrom(source), QVD_OK);
    ASSERT_EQ(copy.GetCount(), 3);
    // Three events in the source and three in the copy: none is shared.
    EXPECT_EQ(m_EventFactory.GetLiveCount(), 6u);
    // Emptying the source before reading the copy shows that the copy does not depend on the
    // source's events.
    source.RemoveAll();
    EXPECT_EQ(source.GetCount(), 0);
    EXPECT_EQ(copy.GetByNo(0)->GetEventType(), IQVD_Event::ET_KEYDOWN);
    EXPECT_EQ(copy.GetByNo(1)->GetDelay(), 250u);
    EXPECT_EQ(copy.GetByNo(2)->GetEventType(), IQVD_Event::ET_KEYUP);
    EXPECT_TRUE(copy.IsDelay(1));
    EXPECT_FALSE(copy.IsDelay(2));
    EXPECT_FALSE(copy.IsDelay(3)) << "no event there";
    // Clearing the target before reading the source would lose everything here, as both are the
    // same sequence.
    EXPECT_EQ(copy.CopyFrom(copy), QVD_OK) << "copying into itself keeps the events";
    EXPECT_EQ(copy.GetCount(), 3);
    copy.RemoveAll();
}

TEST(EventFactoryDeathTest, APartGivenTwiceIsAProgrammingError)
{
    using Setter = std::function<void(CEventFactory&)>;
    // Pairs each setter with the condition its assertion prints, so a death for some other reason
    // does not pass.
    const std::vector<std::pair<Setter, const char*>> rows = {
        {[](CEventFactory& f) { f.SetEventType(IQVD_Event::ET_KEYUP); }, "0 == (m_dwComponents & EFC_EVENTTYPE)"},
        {[](CEventFactory& f) { f.SetScanCode(1); }, "0 == (m_dwComponents & EFC_SCANCODE)"},
        {[](CEventFactory& f) { f.SetDelay(1); }, "0 == (m_dwComponents & EFC_DELAY)"},
        {[](CEventFactory& f) { f.SetMouseEvent(kCGEventScrollWheel); }, "0 == (m_dwComponents & EFC_MOUSEEVENT)"},
        {[](CEventFactory& f) { f.SetMousePos({1, 1}); }, "0 == (m_dwComponents & EFC_MOUSEPOS)"},
        {[](CEventFactory& f) { f.SetWheelDelta(1); }, "0 == (m_dwComponents & EFC_WHEELDELTA)"},
    };
    for (const auto& [setter, text] : rows) {
        // The statement runs in a child process, so the abort does not end the test run. The first
        // setter call has to succeed and mark its part as given; the second one then fails. A
        // wheel delta is accepted only after the wheel kind, so that row alone, found by "WHEEL"
        // in its text, sets the kind beforehand.
        EXPECT_DEATH(
            {
                CEventFactory factory;
                factory.BeginConstruction();
                if (std::string(text).find("WHEEL") != std::string::npos)
                    factory.SetMouseEvent(kCGEventScrollWheel);
                setter(factory);
                setter(factory);
            },
            assertionPattern(text))
            << text;
    }
}
