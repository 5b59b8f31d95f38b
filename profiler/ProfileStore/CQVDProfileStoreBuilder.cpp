/*
 * Turns profile documents into the model's profiles and back into XML. Reading is driven by
 * tokens: ProfileReader follows the element depth, feeds the shared factories as elements start
 * and end, and passes assignments and key events to create_assignment and create_event, which
 * report and drop what they cannot use. The factories are shared, so g_ReadingLock is held from a
 * profile's start tag to its end tag. Writing runs from AddProfile down through an add_ method for
 * each kind of element. The mouse button and play mode tables serve both directions, so changing
 * them alters what existing files mean.
 */
#include "ProfileStore/CQVDProfileStoreBuilder.h"

#include "Model/Interface/IQVD_AssignmentFactory.h"
#include "Model/Interface/IQVD_Event.h"
#include "Model/Interface/IQVD_EventFactory.h"
#include "Model/Interface/IQVD_GameKey.h"
#include "Model/Interface/IQVD_KeyboardModel.h"
#include "Model/Interface/IQVD_MacroFactory.h"
#include "Model/Interface/IQVD_Profile.h"
#include "Model/Interface/IQVD_ProfileFactory.h"
#include "Model/Shared/CKeyboardModel.h"
#include "ProfileMgr/IQVD_ProfileMgr.h"
#include "Utilities/KeyCodes.h"

#include "platform/Assert.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace {

const QString kProfiles = QStringLiteral("profiles");
const QString kProfile = QStringLiteral("profile");
const QString kMacros = QStringLiteral("macros");
const QString kMacro = QStringLiteral("macro");
const QString kAssignments = QStringLiteral("assignments");
const QString kAssignment = QStringLiteral("assignment");
const QString kEvent = QStringLiteral("event");
const QString kType = QStringLiteral("type");
// Written on every profile, whatever revision it was read with.
const QString kWrittenRevision = QStringLiteral("3.01");
// Given to a profile whose revision attribute is absent or empty.
const QString kDefaultRevision = QStringLiteral("1.00");

// The reader's factories each hold one product under construction, so two
// readings (the main thread's and the device-flash worker's) take turns.
std::mutex g_ReadingLock;

struct MacroType
{
    // Matched exactly, case included, by BeginMacro. The text is a literal, so a view of it stays
    // valid after the parser has moved on.
    const char* word;
    MACRO_FAMILY family;
};

// In the order the writer tests the families.
constexpr MacroType kMacroTypes[] = {
    {"function", QVDM_FUNCTION}, {"shell", QVDM_SHELL},         {"singlekey", QVDM_SINGLE_KEY},
    {"textblock", QVDM_TEXTBLOCK}, {"multikey", QVDM_MULTI_KEY}, {"multimacro", QVDM_MULTI_MACRO},
    {"mouse", QVDM_MOUSE},         {"joystick", QVDM_JOYSTICK},
};

// One row per button name. The reader looks up a code by name and direction, the writer looks up
// the name by either code. The wheel has a single code for both directions.
struct MouseButton
{
    const char* name;
    std::uint32_t press;
    std::uint32_t release;
};

// The file's own pairing, kept for the files already written: "middle"
// names the right-button codes and "right" the other-button codes.
constexpr MouseButton kMouseButtons[] = {
    {"left", kCGEventLeftMouseDown, kCGEventLeftMouseUp},
    {"middle", kCGEventRightMouseDown, kCGEventRightMouseUp},
    {"right", kCGEventOtherMouseDown, kCGEventOtherMouseUp},
    {"wheel", kCGEventScrollWheel, kCGEventScrollWheel},
};

// Indexed by the ASSIGNMENT_PLAYMODE value. Slot 0 has no word, so both the reader's loop and the
// writer's range check must start at QVDAPM_ONESHOT.
constexpr const char* kPlayModeWords[] = {nullptr, "oneshot", "repeat", "toggle", "cycle"};

// Text that is no number gives 0, as does empty text; callers that must tell a real 0 from a bad
// value have to parse for themselves, as KeyCodeOf does.
std::int32_t toInt(QStringView text)
{
    return text.trimmed().toInt();
}

// A negative number does not fit and gives 0 as well.
std::uint32_t toUInt(QStringView text)
{
    return text.trimmed().toUInt();
}

// "/Applications/Game.app" gives "Game.app"; a path without a slash is returned whole.
QString lastPathComponent(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? path : path.mid(slash + 1);
}

// "/Applications/Game.app" gives "/Applications", "/Game.app" gives "/" and "Game.app" gives the
// empty string.
QString withoutLastPathComponent(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0)
        return QString(QStringLiteral(""));
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

QString textOf(const IQVD_String& value)
{
    return value.c_str();
}

// Thrown inside the reader when an element must be skipped.
struct SkipElement
{
    // Ends up after the macro's type and name in the text that EndMacro reports.
    QString reason;
};

} // namespace

CQVDProfileStoreBuilder::CQVDProfileStoreBuilder() = default;
CQVDProfileStoreBuilder::~CQVDProfileStoreBuilder() = default;

// --- conversions ---

GAMEKEY_CODE CQVDProfileStoreBuilder::XML2GameKey(QStringView text)
{
    // At most seven bytes of UTF-8: "P" and the digits of the key's number,
    // then anything.
    if (text.isEmpty() || text.size() > 7)
        return GAMEKEY_CODE_NONE;
    // The size check above counts UTF-16 units, which equal bytes only for ASCII. "P1ééé" has five
    // units but eight bytes and is refused here. Plain ASCII skips the conversion.
    const bool ascii = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (!ascii && text.toUtf8().size() > 7)
        return GAMEKEY_CODE_NONE;
    if (text.front() != u'P')
        return GAMEKEY_CODE_NONE;
    int number = 0;
    qsizetype digits = 1;
    // At most six digits can follow the "P", so the number stays within 999999 and cannot overflow
    // an int. The loop stops at the first other character: "P12x" is read as 12.
    for (; digits < text.size() && text[digits] >= u'0' && text[digits] <= u'9'; ++digits)
        number = number * 10 + (text[digits].unicode() - u'0');
    // Codes count from 0 while the names count from 1, so "P12" gives 11. A bare "P" leaves digits
    // at 1 and is no key.
    return digits > 1 ? number - 1 : GAMEKEY_CODE_NONE;
}

// Leaves shiftState as it was when the text is not exactly "1", "2" or "3".
bool CQVDProfileStoreBuilder::XML2ShiftState(QStringView text, GAMEKEY_SHIFTSTATE& shiftState)
{
    if (text == QLatin1String("1"))
        shiftState = GAMEKEYSHIFTSTATE_M1;
    else if (text == QLatin1String("2"))
        shiftState = GAMEKEYSHIFTSTATE_M2;
    else if (text == QLatin1String("3"))
        shiftState = GAMEKEYSHIFTSTATE_M3;
    else
        return false;
    return true;
}

// Case does not matter, and a missing or unknown word falls back to one-shot, so an assignment is
// not lost over its play mode.
ASSIGNMENT_PLAYMODE CQVDProfileStoreBuilder::XML2PlayMode(QStringView text)
{
    for (std::uint32_t mode = QVDAPM_ONESHOT; mode <= QVDAPM_CYCLE; ++mode) {
        if (text.compare(QLatin1String(kPlayModeWords[mode]), Qt::CaseInsensitive) == 0)
            return ASSIGNMENT_PLAYMODE(mode);
    }
    return QVDAPM_ONESHOT;
}

// Anything but "lhc", an absent attribute included, means the keyboard.
ASSIGNMENT_FAMILY CQVDProfileStoreBuilder::XML2AssignmentFamily(QStringView text)
{
    return text.compare(QLatin1String("lhc"), Qt::CaseInsensitive) == 0 ? QVDAF_LHC : QVDAF_KEYBOARD;
}

MACRO_FUNCTION CQVDProfileStoreBuilder::XML2MacroFunction(QStringView text)
{
    const std::int32_t number = toInt(text);
    // Checked before the cast, so no MACRO_FUNCTION outside the range from QVDMF_BROWSER to
    // QVDMF_SHIFT_M3 is made from a file's number.
    return number >= std::int32_t(QVDMF_BROWSER) && number <= std::int32_t(QVDMF_SHIFT_M3) ? MACRO_FUNCTION(number)
                                                                                        : QVDMF_NONE;
}

// kCGEventNull stands for an unknown name; create_event takes it as the sign to skip the event.
std::uint32_t CQVDProfileStoreBuilder::XML2MouseButton(QStringView text, bool press)
{
    for (const MouseButton& button : kMouseButtons) {
        if (text.compare(QLatin1String(button.name), Qt::CaseInsensitive) == 0)
            return press ? button.press : button.release;
    }
    return kCGEventNull;
}

// --- reading ---

// The attributes of the element just started, read where the parser keeps
// them: looked up and compared without a copy.
class CQVDProfileStoreBuilder::Attributes
{
public:
    // Made from the list that StartElement was handed and used within that call. What must last
    // longer is copied out with text() or toString().
    explicit Attributes(AttributeList attributes) : m_Attributes(attributes) {}

    // Null when absent. Names match exactly.
    QStringView view(QLatin1StringView name) const
    {
        // A linear search; the first attribute of the name wins.
        for (const Attribute& attribute : m_Attributes) {
            if (attribute.name == name)
                return attribute.value;
        }
        return {};
    }
    // A string of the model's; "" when absent.
    QString text(QLatin1StringView name) const
    {
        // An absent attribute gives a null view and so a null string, which is replaced so that
        // the model gets an empty string instead.
        QString value = view(name).toString();
        return value.isNull() ? QStringLiteral("") : value;
    }

private:
    AttributeList m_Attributes;
};

namespace {

constexpr QLatin1StringView kTypeName("type");

// An assignment element's values, applied when its profile ends.
struct AssignmentText
{
    // Owned copies, since these wait until EndProfile, long after the attributes they came from
    // were handed over.
    QString gameKey;
    QString shiftState;
    QString family;
    QString macroGuid;
    QString playMode;
};

// A macro element being read.
struct Macro
{
    QString name;
    // Points into kMacroTypes, not into the parser's text, so it is still good when EndMacro
    // reports the macro.
    QLatin1StringView type; // the family's word
    QString guid;
    MACRO_FAMILY family = QVDM_NULL;
    // Counts every event element directly under the macro, usable or not. EndMacro refuses a shell
    // or function macro unless this is 1.
    qsizetype events = 0;
    // The one event of a shell or function macro.
    QString shellCommand;
    // Only the first event fills these three; later ones are merely counted.
    QString shellFolder;
    QString function;
    std::unique_ptr<CXMLNode> textBlock;
    // Stays unset when no delay event came, and then EndMacro sets no delay on the text block at
    // all.
    std::optional<QString> lastDelay;
};

} // namespace

// Makes the profiles of a document token by token, without a tree of the
// whole document: each profile element becomes a profile when it ends, each
// macro is delivered when its element ends, and the texts that take an
// element's whole content (description, target, script, a text block) are
// gathered as their text alone, whatever elements lie under them. A profile
// takes the first of each of its parts and only the elements directly under
// their parent, wherever the file puts them; its assignments are applied
// after its macros.
class CQVDProfileStoreBuilder::ProfileReader : public CXMLDomBuilder::TokenHandler
{
public:
    ProfileReader(CQVDProfileStoreBuilder& builder, std::vector<IQVD_Profile*>& profiles)
        : m_Builder(builder), m_Profiles(profiles)
    {
    }
    // A document that broke off leaves its last profile and macro unfinished.
    ~ProfileReader() override
    {
        // Both products are dropped here while m_ProfileLock is still held: the lock is a member,
        // so it is released only after this body has run. Releasing it earlier would let another
        // reading start on factories that still hold this one's leftovers.
        if (m_MacroUnderConstruction) {
            IQVD_MacroFactory::GetInstance()->AbortProduct();
            IQVD_EventFactory::GetInstance()->AbortProduct();
        }
        // The lock is owned exactly while a profile element is open, so it also tells whether the
        // document broke off inside one.
        if (m_ProfileLock.owns_lock())
            IQVD_ProfileFactory::GetInstance()->AbortProduct();
    }

    void StartElement(QStringView name, AttributeList attributes) override;
    void EndElement() override;
    void Characters(QStringView text, bool blank) override
    {
        // Text outside a gathered element, such as the white space between elements, is dropped.
        if (m_Capture)
            m_Capture->Characters(text, blank);
    }

private:
    // Where the element just started lies: the root is at depth 1, its
    // profiles at 2, their parts at 3, macros and assignments at 4 and the
    // events of a macro at 5.
    enum : int { kProfileDepth = 2, kPartDepth = 3, kItemDepth = 4, kEventDepth = 5 };
    // Which list the elements at kItemDepth belong to. It is None between the parts and inside a
    // repeated macros or assignments element, whose content is thereby ignored.
    enum class Part { None, Macros, Assignments };
    // The texts gathered whole.
    enum class Capture { Description, Target, Script, TextBlock };

    void BeginProfile(const Attributes& attributes);
    void EndProfile();
    void BeginMacro(const Attributes& attributes);
    void MacroEvent(const Attributes& attributes);
    void EndMacro();
    void Assignment(const Attributes& attributes);
    QString MacroGuidText(const Attributes& attributes);
    void BeginCapture(Capture what, QStringView name, AttributeList attributes);
    void EndCapture();

    CQVDProfileStoreBuilder& m_Builder;
    std::vector<IQVD_Profile*>& m_Profiles;
    // The number of elements open now, counted inside gathered and skipped elements too, so that
    // start and end tags stay paired.
    int m_Depth = 0;

    // The profile under construction, while its element lasts.
    std::unique_lock<std::mutex> m_ProfileLock;
    // Set when the factory refused to begin. The lock is held even so, until the element ends.
    bool m_SkipProfile = false; // its element is not read
    QString m_Revision;
    QString m_Lock;
    std::unique_ptr<CXMLNode> m_Description;
    std::unique_ptr<CXMLNode> m_Target;
    std::unique_ptr<CXMLNode> m_Script;
    // The Seen flags are set at the start tag, to let only the first element of each name in.
    // m_MacrosRead waits for the end tag, because only then can an assignment be applied at once.
    bool m_MacrosSeen = false;
    bool m_MacrosRead = false; // to the end of their element
    bool m_AssignmentsSeen = false;
    Part m_Part = Part::None;
    std::vector<AssignmentText> m_Assignments;
    // The GUIDs of the profile's macros as read: an assignment naming one
    // shares its text instead of holding a copy of its own. Assignments
    // come in the order of their macros, so the search starts after the
    // last one found.
    std::vector<QString> m_MacroGuids;
    // May equal the number of GUIDs after the last one was found; MacroGuidText wraps it.
    std::size_t m_NextMacroGuid = 0;

    // The macro element being read, within the profile's first macros.
    std::optional<Macro> m_Macro;
    // True from BeginConstruction until EndMacro delivers or aborts, so the destructor knows
    // whether there is something to abort. It differs from m_Macro, which is also set for macros
    // of unknown type and for shell and function macros not yet begun.
    bool m_MacroUnderConstruction = false;

    // An element whose whole content is gathered, from its start tag on.
    std::optional<CXMLDomBuilder::TextCapture> m_Capture;
    // Has a meaning only while m_Capture is set.
    Capture m_CaptureOf = Capture::Description;
    // The depth of the gathered element itself; the end tag at this depth finishes the gathering,
    // those deeper belong to its content.
    int m_CaptureDepth = 0;
};

// Decides by depth and name what an element is. The root's name is not looked at, and an element
// in the wrong place or of an unknown name is passed over together with what lies under it,
// because its children meet no matching state at their own depth.
void CQVDProfileStoreBuilder::ProfileReader::StartElement(QStringView name, AttributeList attributes)
{
    ++m_Depth;
    // Must come before the depth switch: an element called "event" or "macro" inside a description
    // is content, not structure.
    if (m_Capture) {
        m_Capture->StartElement(name, attributes);
        return;
    }
    // The lock is taken by BeginProfile, so this is false under a depth 2 element that is no
    // profile, and under a profile the factory refused.
    const bool inProfile = m_ProfileLock.owns_lock() && !m_SkipProfile;
    switch (m_Depth) {
    case kProfileDepth:
        if (name == kProfile)
            BeginProfile(Attributes(attributes));
        break;
    case kPartDepth:
        if (!inProfile)
            break;
        // A repeated part matches its name but not its second condition, so it falls through the
        // chain and is ignored. For macros and assignments std::exchange tests and sets the flag
        // in one step: the first element finds false and opens the part, a second finds true and
        // leaves m_Part at None.
        if (name == QLatin1StringView("description") && !m_Description)
            BeginCapture(Capture::Description, name, attributes);
        else if (name == QLatin1StringView("target") && !m_Target)
            BeginCapture(Capture::Target, name, attributes);
        else if (name == QLatin1StringView("script") && !m_Script)
            BeginCapture(Capture::Script, name, attributes);
        else if (name == kMacros && !std::exchange(m_MacrosSeen, true))
            m_Part = Part::Macros;
        else if (name == kAssignments && !std::exchange(m_AssignmentsSeen, true))
            m_Part = Part::Assignments;
        break;
    case kItemDepth:
        if (!inProfile)
            break;
        if (m_Part == Part::Macros && name == kMacro) {
            BeginMacro(Attributes(attributes));
        } else if (m_Part == Part::Assignments && name == kAssignment) {
            Assignment(Attributes(attributes));
        }
        break;
    case kEventDepth:
        // A macro of unknown type still has an m_Macro, with the family QVDM_NULL, so that its
        // events land here and are dropped without a report for each.
        if (!m_Macro || m_Macro->family == QVDM_NULL)
            break;
        if (name == kEvent)
            MacroEvent(Attributes(attributes));
        else if (name == QLatin1StringView("textblock") && m_Macro->family == QVDM_TEXTBLOCK && !m_Macro->textBlock)
            BeginCapture(Capture::TextBlock, name, attributes);
        break;
    default:
        break;
    }
}

void CQVDProfileStoreBuilder::ProfileReader::EndElement()
{
    // The depth of the element that ends; m_Depth already holds its parent's. This must happen
    // before the early returns, or the depths of all later elements would be off.
    const int depth = m_Depth--;
    if (m_Capture) {
        m_Capture->EndElement();
        // For a target at depth 3, the end tag of a child at depth 4 only goes to the capture; the
        // one at depth 3 closes it.
        if (depth == m_CaptureDepth)
            EndCapture();
        return;
    }
    if (!m_ProfileLock.owns_lock())
        return;
    if (depth == kProfileDepth) {
        // Runs for the profile's own end tag alone: another element at this depth never took the
        // lock and has returned above.
        EndProfile();
    } else if (depth == kPartDepth) {
        // m_Part is Macros only within the first macros element, so the end of any other part
        // leaves the flag as it was.
        m_MacrosRead = m_MacrosRead || m_Part == Part::Macros;
        m_Part = Part::None;
    }
    else if (depth == kItemDepth && m_Macro)
        EndMacro();
}

// The element's own start tag is handed on as well, which makes it the root of what is gathered
// and keeps its attributes for later, such as the target's prompt.
void CQVDProfileStoreBuilder::ProfileReader::BeginCapture(Capture what, QStringView name,
                                                          AttributeList attributes)
{
    m_Capture.emplace();
    m_CaptureOf = what;
    m_CaptureDepth = m_Depth;
    m_Capture->StartElement(name, attributes);
}

void CQVDProfileStoreBuilder::ProfileReader::EndCapture()
{
    // Taken out before the reset, which destroys the capture.
    std::unique_ptr<CXMLNode> element = m_Capture->TakeRoot();
    m_Capture.reset();
    switch (m_CaptureOf) {
    case Capture::Description: m_Description = std::move(element); break;
    case Capture::Target: m_Target = std::move(element); break;
    case Capture::Script: m_Script = std::move(element); break;
    // m_Macro is still set here: the text block lies under the macro, so it ends first.
    case Capture::TextBlock: m_Macro->textBlock = std::move(element); break;
    }
}

// Takes the reading lock and opens the profile in the factory. Description, target and script are
// not known yet and are set by EndProfile, once their elements have been gathered.
void CQVDProfileStoreBuilder::ProfileReader::BeginProfile(const Attributes& attributes)
{
    // Held until the profile's element ends.
    m_ProfileLock = std::unique_lock(g_ReadingLock);
    IQVD_ProfileFactory& profiles = *IQVD_ProfileFactory::GetInstance();
    // On a refusal the rest of the element is passed over and EndProfile only releases the lock.
    m_SkipProfile = profiles.BeginConstruction() != QVD_OK;
    if (m_SkipProfile)
        return;
    // Problem() puts this GUID in front of what it reports until EndProfile clears it.
    m_Builder.m_CurrentProfile = attributes.text(QLatin1StringView("guid"));
    m_Revision = attributes.text(QLatin1StringView("revision"));
    m_Lock = attributes.text(QLatin1StringView("lock"));
    profiles.SetSID(m_Builder.m_CurrentProfile);
    profiles.SetName(attributes.text(QLatin1StringView("name")));
}

// Completes the profile from the gathered parts, takes it from the factory and brings the reader
// back to its starting state, so that the next profile element inherits nothing.
void CQVDProfileStoreBuilder::ProfileReader::EndProfile()
{
    if (m_SkipProfile) {
        m_SkipProfile = false;
        m_ProfileLock.unlock();
        return;
    }
    IQVD_ProfileFactory& profiles = *IQVD_ProfileFactory::GetInstance();
    profiles.SetDescription(textOf(IQVD_String(m_Description ? m_Description->stringValue() : QString())));
    profiles.SetRevision(m_Revision.isEmpty() ? kDefaultRevision : m_Revision);
    profiles.SetProcessLocked(m_Lock == QLatin1StringView("1"));
    // Without a target element neither the target nor the prompt is set. With one, any prompt that
    // is not empty counts as the LCD prompt; the value itself is not compared.
    if (m_Target) {
        profiles.SetTarget(textOf(m_Builder.get_node_text(m_Target.get())));
        profiles.SetTargetPrompt(m_Builder.get_attribute(m_Target.get(), QStringLiteral("prompt")).is_empty()
                                     ? TARGETPROMPT_NONE
                                     : TARGETPROMPT_LCD);
    }
    if (m_Script) {
        // A named variable, because constData() points into it and must stay valid during the
        // call.
        const QByteArray utf8 = m_Script->stringValue().toUtf8();
        profiles.SetScript(utf8.constData());
    }
    // Those that were met before the macros had been read to their end, in the order of the file.
    // They must be in before GetProduct() takes the profile.
    for (const AssignmentText& assignment : m_Assignments)
        m_Builder.create_assignment(assignment.gameKey, assignment.shiftState, assignment.family,
                                    assignment.macroGuid, assignment.playMode);
    m_Assignments.clear();
    m_Builder.m_CurrentProfile.clear();
    // A null product adds nothing to the list, yet the reader is reset just the same.
    if (IQVD_Profile* profile = profiles.GetProduct())
        m_Profiles.push_back(profile);
    // Not before GetProduct(): until then the shared factory holds this reader's profile. What
    // follows touches only the reader's own members.
    m_ProfileLock.unlock();
    m_Description.reset();
    m_Target.reset();
    m_Script.reset();
    m_MacrosSeen = m_MacrosRead = m_AssignmentsSeen = false;
    m_Part = Part::None;
    // A GUID may be looked up only among the macros of its own profile, so the list and its search
    // position start again together.
    m_MacroGuids.clear();
    m_NextMacroGuid = 0;
}

// Starts a macro from its attributes. Shell and function macros are only remembered, the others
// are opened in the factory now, because MacroEvent feeds it their events directly.
void CQVDProfileStoreBuilder::ProfileReader::BeginMacro(const Attributes& attributes)
{
    Macro& macro = m_Macro.emplace();
    macro.name = attributes.text(QLatin1StringView("name"));
    const QStringView type = attributes.view(kTypeName);
    for (const MacroType& candidate : kMacroTypes) {
        if (type == QLatin1StringView(candidate.word)) {
            macro.family = candidate.family;
            macro.type = QLatin1StringView(candidate.word);
        }
    }
    // m_Macro stays set with QVDM_NULL, which makes StartElement ignore the events and EndMacro
    // drop the macro without a second report.
    if (macro.family == QVDM_NULL) {
        m_Builder.Problem(QStringLiteral("macro \"%1\" of unknown type \"%2\" skipped").arg(macro.name, type));
        return;
    }
    macro.guid = attributes.text(QLatin1StringView("guid"));
    // Noted before it is known whether the model accepts the macro. The list only saves copies of
    // the text and says nothing about which macros exist.
    m_MacroGuids.push_back(macro.guid);
    // A shell or function macro is made once its element shows that it has
    // its one event; the others take their events as they come.
    if (macro.family == QVDM_SHELL || macro.family == QVDM_FUNCTION)
        return;
    IQVD_MacroFactory& macros = *IQVD_MacroFactory::GetInstance();
    macros.BeginConstruction();
    // From here on a document that breaks off must abort this macro; see the destructor.
    m_MacroUnderConstruction = true;
    IQVD_ProfileFactory::GetInstance()->ConnectMacroFactory(macros);
    macros.SetName(macro.name);
    macros.SetSID(macro.guid);
    macros.SetMacroFamily(macro.family);
}

// Passes an assignment on at once when the macros are complete, without copying the four short
// texts, and otherwise stores it for EndProfile.
void CQVDProfileStoreBuilder::ProfileReader::Assignment(const Attributes& attributes)
{
    const QStringView gameKey = attributes.view(QLatin1StringView("gamekey"));
    const QStringView shiftState = attributes.view(QLatin1StringView("shiftstate"));
    const QStringView family = attributes.view(QLatin1StringView("family"));
    const QStringView playMode = attributes.view(QLatin1StringView("playmode"));
    // Files put the assignments after the macros; where a file does not,
    // they wait for the profile's end, so that what is reported keeps the
    // order of macros first.
    if (m_MacrosRead)
        m_Builder.create_assignment(gameKey, shiftState, family, MacroGuidText(attributes), playMode);
    else
        m_Assignments.push_back({gameKey.toString(), shiftState.toString(), family.toString(),
                                 MacroGuidText(attributes), playMode.toString()});
}

// Finds the macro's GUID text as already held, searching once around the list from
// m_NextMacroGuid. The returned QString shares its data with the list's entry, so many assignments
// cost no further copies of the text.
QString CQVDProfileStoreBuilder::ProfileReader::MacroGuidText(const Attributes& attributes)
{
    const QStringView guid = attributes.view(QLatin1StringView("macroguid"));
    if (!guid.isEmpty()) {
        for (std::size_t looked = 0; looked < m_MacroGuids.size(); ++looked) {
            // With three GUIDs and a start at 2, the places tried are 2, 0 and 1. A start at 3,
            // left after the last one was found, becomes 0. The loop does not run for an empty
            // list, so there is no division by zero.
            const std::size_t index = (m_NextMacroGuid + looked) % m_MacroGuids.size();
            if (m_MacroGuids[index] == guid) {
                m_NextMacroGuid = index + 1;
                return m_MacroGuids[index];
            }
        }
    }
    // Reached for a GUID that none of the macros read so far has, and for a missing one. The
    // assignment is still made, with a copy of its own.
    return attributes.text(QLatin1StringView("macroguid"));
}

// Handles one event element of a macro of known type. Depending on the family it goes straight
// into the open macro, is kept in m_Macro for EndMacro, or is ignored.
void CQVDProfileStoreBuilder::ProfileReader::MacroEvent(const Attributes& attributes)
{
    Macro& macro = *m_Macro;
    IQVD_MacroFactory& macros = *IQVD_MacroFactory::GetInstance();
    // The count goes up for every family, but only the first event of a shell or function macro is
    // kept. A second one makes EndMacro refuse the macro, so its values are not needed.
    if (macro.events++ == 0 && (macro.family == QVDM_SHELL || macro.family == QVDM_FUNCTION)) {
        macro.shellCommand = attributes.text(QLatin1StringView("shellcmd"));
        macro.shellFolder = attributes.text(QLatin1StringView("shelldir"));
        macro.function = attributes.text(QLatin1StringView("functionid"));
    }
    switch (macro.family) {
    case QVDM_SINGLE_KEY: {
        // A "key" event that names no usable key sets the key -1 (no key)
        // and keeps the modifiers; without one the macro keeps no key and no
        // modifiers. Either way the macro and its assignments stay.
        const QStringView type = attributes.view(kTypeName);
        if (type == QLatin1StringView("key")) {
            macros.SetSingleKeyScanCode(KeyCodeOf(attributes));
        } else if (type == QLatin1StringView("modifier")) {
            const std::int32_t code = KeyCodeOf(attributes);
            // A modifier without a usable key is left out and not reported, while the other
            // modifiers stay.
            if (code >= 0)
                macros.AddSingleKeyModifier(ScanCode2ModifierBit(code));
        }
        break;
    }
    case QVDM_MULTI_KEY: {
        // The answer is not needed here: create_event has already reported an unusable event, and
        // the sequence goes on without it.
        bool usable = true;
        m_Builder.create_event(attributes, usable);
        break;
    }
    case QVDM_MULTI_MACRO:
        // Added in the order of the events, which is the order in which add_multimacro_macro
        // writes them.
        macros.AddMacroGuid(attributes.text(QLatin1StringView("macroguid")));
        break;
    case QVDM_TEXTBLOCK:
        // Each delay event replaces the one before, so the last in the file counts.
        if (attributes.view(kTypeName).compare(QLatin1StringView("delay"), Qt::CaseInsensitive) == 0)
            macro.lastDelay = attributes.text(QLatin1StringView("delay"));
        break;
    default:
        break;
    }
}

void CQVDProfileStoreBuilder::ProfileReader::EndMacro()
{
    // Moved out and reset first, so that no path below, a refusal included, leaves a finished
    // macro behind for the next element.
    const Macro macro = std::move(*m_Macro);
    m_Macro.reset();
    if (macro.family == QVDM_NULL)
        return;
    IQVD_MacroFactory& macros = *IQVD_MacroFactory::GetInstance();
    try {
        if (macro.family == QVDM_SHELL || macro.family == QVDM_FUNCTION) {
            // Checked before BeginConstruction, so a macro with no event or with two never enters
            // the factory. The handler below aborts all the same and reports the count.
            if (macro.events != 1)
                throw SkipElement{QStringLiteral("needs exactly one event, has %1").arg(macro.events)};
            macros.BeginConstruction();
            m_MacroUnderConstruction = true;
            IQVD_ProfileFactory::GetInstance()->ConnectMacroFactory(macros);
            macros.SetName(macro.name);
            macros.SetSID(macro.guid);
            macros.SetMacroFamily(macro.family);
            if (macro.family == QVDM_SHELL)
                macros.SetShellCmd(macro.shellCommand, macro.shellFolder);
            else
                // An unknown number keeps the macro as function 0, which
                // plays nothing, so that the assignments bound to it stay.
                macros.SetFunction(XML2MacroFunction(macro.function));
        } else if (macro.family == QVDM_TEXTBLOCK) {
            // Without a textblock element the macro has an empty text and plays without Unicode.
            const bool unicode = macro.textBlock
                && m_Builder.get_attribute(macro.textBlock.get(), QStringLiteral("unicodeplayback"))
                           .c_str()
                           .compare(QLatin1String("1"), Qt::CaseInsensitive)
                    == 0;
            macros.SetTextBlock(macro.textBlock ? macro.textBlock->stringValue() : QString(QStringLiteral("")),
                                unicode);
            // BeginMacro has set this name already; it is given again after the text so that the
            // element's name is the last one set.
            macros.SetName(macro.name);
            if (macro.lastDelay)
                macros.SetTextBlockDelay(toUInt(*macro.lastDelay));
        }
        // Cleared before delivery: from here the macro is either delivered or aborted in the
        // handler below, and the destructor must not abort it once more.
        m_MacroUnderConstruction = false;
        const std::uint32_t result = macros.DeliverProduct();
        // The result is shown as eight hexadecimal digits, so 5 would read 0x00000005.
        if (result != QVD_OK)
            throw SkipElement{QStringLiteral("refused by the model (0x%1)").arg(result, 8, 16, QChar(u'0'))};
    } catch (const SkipElement& skip) {
        m_MacroUnderConstruction = false;
        // Empties both factories, so that the next macro starts clean and the profile goes on
        // without this one.
        macros.AbortProduct();
        IQVD_EventFactory::GetInstance()->AbortProduct();
        m_Builder.Problem(QStringLiteral("%1 macro \"%2\" skipped: %3").arg(macro.type, macro.name, skip.reason));
    }
}

void CQVDProfileStoreBuilder::Problem(const QString& text)
{
    // Outside a profile, and in one that has no GUID, the text stands alone.
    m_ReadProblems.append(m_CurrentProfile.isEmpty() ? text : QStringLiteral("profile %1: %2").arg(m_CurrentProfile, text));
}

bool CQVDProfileStoreBuilder::ReadProfiles(const void* bytes, std::uint32_t size, std::vector<IQVD_Profile*>& profiles)
{
    // Refused before any parsing. The problems of an earlier reading are cleared here too, since
    // ReadProfilesFrom, which does so otherwise, is not reached.
    if (!bytes || size == 0 || size > kMaximumDocumentSize) {
        m_ReadProblems.clear();
        m_CurrentProfile.clear();
        return false;
    }
    return ReadProfilesFrom(profiles, [&](ProfileReader& reader) {
        // Borrowed, not copied: the parser reads the caller's bytes in place.
        return ReadDocument(QByteArray::fromRawData(static_cast<const char*>(bytes), qsizetype(size)), reader);
    });
}

// Takes the same path as reading bytes; only the source of the tokens differs.
bool CQVDProfileStoreBuilder::ReadProfiles(const Recording& recording, std::vector<IQVD_Profile*>& profiles)
{
    return ReadProfilesFrom(profiles, [&](ProfileReader& reader) { return Replay(recording, reader); });
}

// The part common to both kinds of reading: handTokens feeds the document to the reader it is
// given and returns whether the document was complete. Profiles are appended to the caller's list
// only on success; on failure the list is as it was.
template <typename HandTokens>
bool CQVDProfileStoreBuilder::ReadProfilesFrom(std::vector<IQVD_Profile*>& profiles, HandTokens&& handTokens)
{
    m_ReadProblems.clear();
    m_CurrentProfile.clear();
    // Collected apart from the caller's list, so that a failure can destroy exactly the profiles
    // made by this reading.
    std::vector<IQVD_Profile*> read;
    bool complete = false;
    {
        // The inner scope ends the reader before the result is judged. Its destructor aborts an
        // unfinished profile and gives the lock back, and that must be over before finished
        // profiles are destroyed.
        ProfileReader reader(*this, read);
        complete = handTokens(reader);
    }
    if (!complete) {
        // A document that does not parse to its end gives no profile at all.
        for (IQVD_Profile* profile : read)
            IQVD_ProfileFactory::GetInstance()->Destroy(profile);
        // A failed document reports no problems either, not even those found before it broke off.
        m_ReadProblems.clear();
        m_CurrentProfile.clear();
        return false;
    }
    // Added after whatever the caller's list already holds.
    profiles.insert(profiles.end(), read.begin(), read.end());
    return true;
}

// Gives the key code of an event, or -1 for none. A scancode attribute that is not empty decides
// alone: if it is malformed or out of range, the key name is not tried. So " 12 " gives 12, while
// "abc" gives -1 even beside a valid keyname.
std::int32_t CQVDProfileStoreBuilder::KeyCodeOf(const Attributes& attributes)
{
    const QStringView scanCode = attributes.view(QLatin1StringView("scancode"));
    std::int32_t code = -1;
    if (!scanCode.isEmpty()) {
        bool ok = false;
        code = scanCode.trimmed().toInt(&ok);
        if (!ok)
            return -1;
    } else {
        code = KeyName2ScanCode(attributes.view(QLatin1StringView("keyname")));
    }
    // The same limits hold for codes found by name. kKeyCodeCount itself is already outside.
    return code >= 0 && code < kKeyCodeCount ? code : -1;
}

// Adds one event to the multi-key macro that is open in the factory. usable comes back false for
// an event that was reported and dropped. Each branch checks its values before BeginConstruction,
// so the early returns leave nothing in the event factory to abort.
void CQVDProfileStoreBuilder::create_event(const Attributes& attributes, bool& usable)
{
    IQVD_MacroFactory& macros = *IQVD_MacroFactory::GetInstance();
    IQVD_EventFactory& events = *IQVD_EventFactory::GetInstance();
    macros.ConnectEventFactory(events);
    // Compared and converted only: read in place, without a copy into a
    // string value of the model's.
    const QStringView type = attributes.view(kTypeName);
    usable = true;
    if (type == QLatin1StringView("keyup") || type == QLatin1StringView("keydown")) {
        const std::int32_t code = KeyCodeOf(attributes);
        if (code < 0) {
            Problem(QStringLiteral("%1 event without a known key skipped").arg(type));
            usable = false;
            return;
        }
        events.BeginConstruction();
        events.SetEventType(type == QLatin1StringView("keydown") ? IQVD_Event::ET_KEYDOWN : IQVD_Event::ET_KEYUP);
        events.SetScanCode(code);
    } else if (type == QLatin1StringView("delay")) {
        events.BeginConstruction();
        events.SetEventType(IQVD_Event::ET_DELAY);
        // Text that is no number, or a negative one, becomes a delay of 0; the event is kept.
        events.SetDelay(attributes.view(QLatin1StringView("delay")).trimmed().toUInt());
    } else if (type == QLatin1StringView("mousedown") || type == QLatin1StringView("mouseup")) {
        const bool press = type == QLatin1StringView("mousedown");
        const QString button = attributes.text(QLatin1StringView("mousebutton"));
        const std::uint32_t kind = XML2MouseButton(button, press);
        // The name in the report is the file's own text, which is why the button was taken as a
        // string and not just compared.
        if (kind == kCGEventNull) {
            Problem(QStringLiteral("%1 event with mouse button \"%2\" skipped").arg(type, button));
            usable = false;
            return;
        }
        events.BeginConstruction();
        events.SetButtonNo(toInt(attributes.text(QLatin1StringView("mousebuttonno"))));
        events.SetEventType(press ? IQVD_Event::ET_MOUSEDOWN : IQVD_Event::ET_MOUSEUP);
        events.SetMouseEvent(kind);
        if (button == QLatin1String("wheel"))
            events.SetWheelDelta(toInt(attributes.text(QLatin1StringView("mousewheeldelta"))));
    } else if (type == QLatin1StringView("mousemove")) {
        events.BeginConstruction();
        events.SetEventType(IQVD_Event::ET_MOUSEWHEEL);
        // Marked as a move, so that writing it back gives a move again.
        events.SetMouseEvent(kCGEventMouseMoved);
        const QString dx = attributes.text(QLatin1StringView("dx"));
        const QString dy = attributes.text(QLatin1StringView("dy"));
        // The position is set only when both parts are there; with one missing the event is still
        // delivered, without a position from the file.
        if (!dx.isEmpty() && !dy.isEmpty())
            events.SetMousePos(tagPOINT{toInt(dx), toInt(dy)});
    } else if (type == QLatin1StringView("key") || type == QLatin1StringView("modifier")
               || type == QLatin1StringView("macro")) {
        // Known types that belong to other macro families. They are passed over without a report,
        // and usable stays true.
        return; // no event in a key sequence
    } else {
        Problem(QStringLiteral("event of unknown type \"%1\" skipped").arg(type));
        usable = false;
        return;
    }
    // One delivery for all the branches above. After a refusal the abort clears the factory for
    // the next event.
    if (events.DeliverProduct() != QVD_OK) {
        events.AbortProduct();
        Problem(QStringLiteral("%1 event refused by the model, skipped").arg(type));
        usable = false;
    }
}

// Finds the key layout to look game keys up in, from the running profile manager if there is one.
// The fallback models are created on first use and not freed, so pointers to their keys stay valid
// for the life of the process.
const IQVD_KeyboardModel* CQVDProfileStoreBuilder::KeyboardModelOf(ASSIGNMENT_FAMILY family)
{
    if (IQVD_ProfileMgr::HasInstance())
        return IQVD_ProfileMgr::GetInstance()->GetKeyboardModel(family);
    // Without a profile manager (tools, tests, the fuzzer) the reader keeps
    // its own models, built once.
    static const auto* const keyboard = [] {
        auto* model = new CKeyboardModel;
        model->Initialize();
        return model;
    }();
    static const auto* const gameboard = [] {
        auto* model = new CKeyboardModelZephyr;
        model->Initialize();
        return model;
    }();
    // The two models have different classes; the cast gives both branches of the choice one
    // pointer type.
    return family == QVDAF_LHC ? static_cast<const IQVD_KeyboardModel*>(gameboard) : keyboard;
}

// Checks an assignment's texts and delivers it to the profile under construction. An unknown game
// key or shift state drops it with a report, whereas an unknown family or play mode falls back to
// its default. The macro GUID is passed on without a check that such a macro exists.
void CQVDProfileStoreBuilder::create_assignment(QStringView gameKeyText, QStringView shiftText,
                                                QStringView familyText, const QString& macroGuid,
                                                QStringView playMode)
{
    IQVD_ProfileFactory& profiles = *IQVD_ProfileFactory::GetInstance();
    IQVD_AssignmentFactory& assignments = *IQVD_AssignmentFactory::GetInstance();
    const ASSIGNMENT_FAMILY family = XML2AssignmentFamily(familyText);
    // "P31" would find the script key by its code, but the script key's
    // assignment is the profile script's own and is never stored; taking it
    // from a file would write back a key name no reader accepts.
    const GAMEKEY_CODE code = XML2GameKey(gameKeyText);
    // A null key stands for both cases, the script key and a code the layout does not have, and
    // both are reported as unknown.
    IQVD_GameKey* gameKey =
        code == GAMEKEY_CODE_SCRIPT ? nullptr : KeyboardModelOf(family)->GetGameKeyByCode(code);
    GAMEKEY_SHIFTSTATE shiftState = GAMEKEYSHIFTSTATE_M1;
    if (!gameKey) {
        Problem(QStringLiteral("assignment of unknown game key \"%1\" skipped").arg(gameKeyText));
        return;
    }
    // Both checks come before BeginConstruction, so a skipped assignment has nothing to abort.
    if (!XML2ShiftState(shiftText, shiftState)) {
        Problem(QStringLiteral("assignment of %1 with shift state \"%2\" skipped").arg(gameKeyText, shiftText));
        return;
    }
    profiles.ConnectAssignmentFactory(assignments);
    assignments.BeginConstruction();
    assignments.SetFamily(family);
    assignments.SetGameKey(gameKey);
    assignments.SetShiftState(shiftState);
    assignments.SetMacroGuid(macroGuid);
    assignments.SetPlayMode(XML2PlayMode(playMode));
    if (assignments.DeliverProduct() != QVD_OK) {
        assignments.AbortProduct();
        Problem(QStringLiteral("assignment of %1 refused by the model, skipped").arg(gameKeyText));
    }
}

// --- writing ---

CXMLNode* CQVDProfileStoreBuilder::get_profiles_node(bool)
{
    // Creates the root on the first call and returns that same node afterwards, so several
    // profiles end up under one element.
    return GetRoot() ? GetRoot() : CreateRoot(kProfiles);
}

// The header goes in once, before the first profile. Returns true in every case; a null profile is
// a caller's error.
bool CQVDProfileStoreBuilder::AddProfile(IQVD_Profile* profile, const void*)
{
    QVD_ASSERT(NULL != profile);
    if (!IsXmlHeaderWritten())
        add_xml_header();
    add_profile(profile);
    return true;
}

// Uses a builder of its own, so it leaves the state of any other builder alone. Null entries in
// the list are passed over.
QByteArray CQVDProfileStoreBuilder::ProfilesDocument(std::span<IQVD_Profile* const> profiles)
{
    CQVDProfileStoreBuilder builder;
    builder.EnablePrettyPrint(true);
    builder.Initialize();
    for (IQVD_Profile* profile : profiles) {
        if (profile)
            builder.AddProfile(profile);
    }
    return builder.SaveToBuffer();
}

// Writes one profile with macros before assignments, the order in which the reader can apply each
// assignment as soon as it comes.
void CQVDProfileStoreBuilder::add_profile(IQVD_Profile* profile)
{
    CXMLNode* element = create_element(get_profiles_node(false), kProfile);
    // Reused for one getter after another. An attribute is written only when its getter succeeded,
    // since otherwise the text could be the previous getter's.
    IQVD_String text;
    if (profile->GetGUID(text) == QVD_OK)
        set_attribute(element, QStringLiteral("guid"), text.c_str());
    if (profile->GetName(text) == QVD_OK)
        set_attribute(element, QStringLiteral("name"), text.c_str());
    set_attribute(element, QStringLiteral("revision"), kWrittenRevision);
    set_attribute(element, QStringLiteral("lock"), QString(profile->GetProcessLocked() ? u'1' : u'0'));
    // A null string is replaced by an empty one for the element's text.
    if (profile->GetDescription(text) == QVD_OK)
        create_element(element, QStringLiteral("description"), text.c_str().isNull() ? QStringLiteral("") : text.c_str());

    CXMLNode* macros = create_element(element, kMacros);
    for (int n = 0; n < profile->GetMacroCount(); ++n) {
        if (IQVD_Macro* macro = profile->GetMacroByNo(n))
            add_macro(macros, macro);
    }
    CXMLNode* assignments = create_element(element, kAssignments);
    for (int n = 0; n < profile->GetAssignmentCount(); ++n) {
        const IQVD_Assignment* assignment = profile->GetAssignmentByNo(n);
        // The script key's assignment belongs to the script and is left out. It has none of the
        // three shift states that add_assignment can write.
        if (assignment && assignment->GetShiftState() != GAMEKEYSHIFTSTATE_SCRIPTING)
            add_assignment(assignments, *assignment);
    }

    IQVD_String target;
    profile->GetTarget(target);
    CXMLNode* targetElement = create_element(element, QStringLiteral("target"), target.c_str());
    // Written only for the LCD prompt. The absence of the attribute is what reads back as no
    // prompt.
    if (profile->GetTargetPrompt() == TARGETPROMPT_LCD)
        set_attribute(targetElement, QStringLiteral("prompt"), QStringLiteral("lcd"));
    // Derived wholly from the target's path and ignored by the reader in this code. For
    // "/Applications/Game.app" the key is "/Applications", and value and executable are both
    // "Game.app".
    CXMLNode* signature = create_element(element, QStringLiteral("signature"));
    const QString path = target.c_str();
    set_attribute(signature, QStringLiteral("key"), withoutLastPathComponent(path));
    set_attribute(signature, QStringLiteral("subkey"), QStringLiteral(""));
    set_attribute(signature, QStringLiteral("value"), lastPathComponent(path));
    set_attribute(signature, QStringLiteral("executable"), lastPathComponent(path));
    set_attribute(signature, QStringLiteral("platform"), QStringLiteral("osx"));

    const char* script = profile->GetScriptContent();
    // A null script gives an empty element. Otherwise the stated length decides how much is taken,
    // not a terminating zero.
    create_element(element, QStringLiteral("script"),
                   QString::fromUtf8(script ? script : "", script ? qsizetype(profile->GetScriptLength()) : 0));
}

// Writes the attributes common to all macros, then the type word and the content of the first
// class that the macro can be cast to. The words must stay equal to those in kMacroTypes, or the
// reader will skip the macro as unknown.
void CQVDProfileStoreBuilder::add_macro(CXMLNode* macros, IQVD_Macro* macro)
{
    CXMLNode* element = create_element(macros, kMacro);
    IQVD_String text;
    if (macro->GetName(text) == QVD_OK)
        set_attribute(element, QStringLiteral("name"), text.c_str());
    if (macro->GetSID(text) == QVD_OK)
        set_attribute(element, QStringLiteral("guid"), text.c_str());
    const auto setType = [&](const char* word) { set_attribute(element, kType, QString::fromLatin1(word)); };
    // The order of the tests matters if a macro answers to more than one of these interfaces: the
    // first match decides. It is the order of kMacroTypes.
    if (const auto* function = QVD_DynamicCast<IQVD_MacroFunction>(macro)) {
        setType("function");
        add_function_macro(element, *function);
    } else if (const auto* shell = QVD_DynamicCast<IQVD_MacroShell>(macro)) {
        setType("shell");
        add_shell_macro(element, *shell);
    } else if (const auto* singleKey = QVD_DynamicCast<IQVD_MacroSingleKey>(macro)) {
        setType("singlekey");
        add_singlekey_macro(element, *singleKey);
    } else if (const auto* textBlock = QVD_DynamicCast<IQVD_MacroTextBlock>(macro)) {
        setType("textblock");
        add_textblock_macro(element, *textBlock);
    } else if (const auto* multiKey = QVD_DynamicCast<IQVD_MacroMultiKey>(macro)) {
        setType("multikey");
        add_multikey_macro(element, *multiKey);
    } else if (const auto* multiMacro = QVD_DynamicCast<IQVD_MacroMultiMacro>(macro)) {
        setType("multimacro");
        add_multimacro_macro(element, *multiMacro);
    } else if (QVD_DynamicCast<IQVD_MacroMouse>(macro)) {
        // Mouse and joystick macros have only their type written, with no events.
        setType("mouse");
    } else if (QVD_DynamicCast<IQVD_MacroJoystick>(macro)) {
        setType("joystick");
    }
}

// Writes exactly one event, the number that EndMacro requires for this family.
void CQVDProfileStoreBuilder::add_function_macro(CXMLNode* element, const IQVD_MacroFunction& macro)
{
    CXMLNode* event = create_element(element, kEvent);
    set_attribute(event, kType, QStringLiteral("function"));
    set_attribute(event, QStringLiteral("functionid"), int(macro.GetFunction()));
}

// One event here too, for the same reason; command and folder are attributes of it.
void CQVDProfileStoreBuilder::add_shell_macro(CXMLNode* element, const IQVD_MacroShell& macro)
{
    CXMLNode* event = create_element(element, kEvent);
    set_attribute(event, kType, QStringLiteral("shell"));
    set_attribute(event, QStringLiteral("shellcmd"), macro.GetShell());
    set_attribute(event, QStringLiteral("shelldir"), macro.GetShellDir());
}

namespace {

// A key by its name, or by its code when it has none.
void setKeyAttribute(CXMLNode* event, std::int32_t code)
{
    // KeyCodeOf accepts either attribute, so a key without a name survives writing and reading by
    // its number.
    const QString name = ScanCode2KeyName(code);
    if (name.isEmpty())
        event->setAttribute(QStringLiteral("scancode"), QString::number(code));
    else
        event->setAttribute(QStringLiteral("keyname"), name);
}

} // namespace

// Writes the key first and then one event for each modifier whose bit is set.
void CQVDProfileStoreBuilder::add_singlekey_macro(CXMLNode* element, const IQVD_MacroSingleKey& macro)
{
    // Without key and modifiers nothing is written, so that the macro reads
    // back with the name it has rather than an empty keystroke text.
    if (macro.GetSingleKeyScanCode() < 0 && macro.GetSingleKeyModifier() == 0)
        return;
    CXMLNode* key = create_element(element, kEvent);
    set_attribute(key, kType, QStringLiteral("key"));
    // Also written when there are modifiers but no key. A code of -1 that has no name goes out as
    // the scancode "-1", which KeyCodeOf turns back into -1.
    setKeyAttribute(key, macro.GetSingleKeyScanCode());
    const std::uint16_t modifiers = macro.GetSingleKeyModifier();
    for (int n = 0; n < GetModifierCount(); ++n) {
        const int code = GetModiferByNo(n);
        // The bits come from the same function that the reader uses to set them, so the set of
        // modifiers is rebuilt from the key codes. The events follow the order of the modifier
        // list, not the order in which they were added.
        if (modifiers & ScanCode2ModifierBit(code)) {
            CXMLNode* modifier = create_element(element, kEvent);
            set_attribute(modifier, kType, QStringLiteral("modifier"));
            setKeyAttribute(modifier, code);
        }
    }
}

// The text is the content of a textblock element, and the delay is a separate event beside it,
// where MacroEvent looks for it.
void CQVDProfileStoreBuilder::add_textblock_macro(CXMLNode* element, const IQVD_MacroTextBlock& macro)
{
    CXMLNode* block = create_element(element, QStringLiteral("textblock"), macro.GetText().c_str());
    set_attribute(block, QStringLiteral("unicodeplayback"), QString(macro.IsUnicodePlayback() ? u'1' : u'0'));
    // A delay of 0 is left out, and on reading the missing event means that no delay is set.
    if (macro.GetDelay() != 0) {
        CXMLNode* delay = create_element(element, kEvent);
        set_attribute(delay, kType, QStringLiteral("delay"));
        set_attribute(delay, QStringLiteral("delay"), QString::number(macro.GetDelay()));
    }
}

void CQVDProfileStoreBuilder::add_multikey_macro(CXMLNode* element, const IQVD_MacroMultiKey& macro)
{
    // A macro without a sequence is written without events, and null entries in a sequence are
    // passed over.
    if (const IQVD_EventSequence* sequence = macro.GetEventSequence()) {
        for (const IQVD_Event* event : *sequence) {
            if (event)
                add_event(element, *event);
        }
    }
}

// The counterpart of create_event: the type words and attribute names here must match the ones
// compared there. An event that is neither delay, key nor mouse becomes an element without
// attributes.
void CQVDProfileStoreBuilder::add_event(CXMLNode* parent, const IQVD_Event& event)
{
    CXMLNode* element = create_element(parent, kEvent);
    if (event.IsDelay()) {
        set_attribute(element, kType, QStringLiteral("delay"));
        set_attribute(element, QStringLiteral("delay"), QString::number(event.GetDelay()));
    } else if (event.IsKeyUp() || event.IsKeyDown()) {
        set_attribute(element, kType, event.IsKeyUp() ? QStringLiteral("keyup") : QStringLiteral("keydown"));
        setKeyAttribute(element, event.GetScanCode());
    } else if (event.IsMouse()) {
        const std::uint32_t kind = event.GetMouseEvent();
        // Tests for two bits rather than for one code. kCGEventMouseMoved is 5 and has both, while
        // the codes in kMouseButtons, 1 to 4, 22, 25 and 26, each lack at least one, so they go on
        // to the button branch below.
        if ((kind & 5u) == 5u) {
            set_attribute(element, kType, QStringLiteral("mousemove"));
            set_attribute(element, QStringLiteral("dx"), int(event.GetMousePos().x));
            set_attribute(element, QStringLiteral("dy"), int(event.GetMousePos().y));
            // A move has no button, so the button attributes are not written for it.
            return;
        }
        set_attribute(element, kType, event.IsMouseDown() ? QStringLiteral("mousedown") : QStringLiteral("mouseup"));
        set_attribute(element, QStringLiteral("mousebuttonno"), int(event.GetButtonNo()));
        for (const MouseButton& button : kMouseButtons) {
            // Either code finds the row, since the direction is already told by the type above.
            // For example, kCGEventRightMouseUp gives "middle", the name by which the reader finds
            // the same code again.
            if (kind == button.press || kind == button.release) {
                set_attribute(element, QStringLiteral("mousebutton"), QString::fromLatin1(button.name));
                // The delta is written for the wheel alone, the only button for which the reader
                // looks at it.
                if (kind == kCGEventScrollWheel)
                    set_attribute(element, QStringLiteral("mousewheeldelta"), int(event.GetWheelDelta()));
                break;
            }
        }
    }
}

// Writes the GUIDs of the macros and not their contents, one event for each entry in the order of
// the sequence. A GUID that occurs twice is written twice.
void CQVDProfileStoreBuilder::add_multimacro_macro(CXMLNode* element, const IQVD_MacroMultiMacro& macro)
{
    const CMacroSequence* sequence = macro.GetMacroSequence();
    if (!sequence)
        return;
    for (int n = 0; n < sequence->GetCount(); ++n) {
        CXMLNode* event = create_element(element, kEvent);
        set_attribute(event, kType, QStringLiteral("macro"));
        set_attribute(event, QStringLiteral("macroguid"), sequence->GetAt(n).c_str());
    }
}

void CQVDProfileStoreBuilder::add_assignment(CXMLNode* assignments, const IQVD_Assignment& assignment)
{
    CXMLNode* element = create_element(assignments, kAssignment);
    IQVD_String text;
    if (assignment.GetGameKeySID(text) == QVD_OK)
        set_attribute(element, QStringLiteral("gamekey"), text.c_str());
    // Only the three M states have a text in the file. add_profile has already left out the
    // scripting state, so the default is not expected to be reached from there.
    switch (assignment.GetShiftState()) {
    case GAMEKEYSHIFTSTATE_M1: set_attribute(element, QStringLiteral("shiftstate"), QStringLiteral("1")); break;
    case GAMEKEYSHIFTSTATE_M2: set_attribute(element, QStringLiteral("shiftstate"), QStringLiteral("2")); break;
    case GAMEKEYSHIFTSTATE_M3: set_attribute(element, QStringLiteral("shiftstate"), QStringLiteral("3")); break;
    default: QVD_UNHANDLED_SWITCH(); break;
    }
    if (assignment.GetMacroSID(text) == QVD_OK)
        set_attribute(element, QStringLiteral("macroguid"), text.c_str());
    const ASSIGNMENT_PLAYMODE playMode = assignment.GetPlayMode();
    // The check guards the table access: a value below QVDAPM_ONESHOT would meet the null word in
    // slot 0, and one above QVDAPM_CYCLE would lie past the words. Such an assignment is written
    // without a play mode and reads back as one-shot.
    if (playMode >= QVDAPM_ONESHOT && playMode <= QVDAPM_CYCLE)
        set_attribute(element, QStringLiteral("playmode"), QString::fromLatin1(kPlayModeWords[playMode]));
    else
        QVD_UNHANDLED_SWITCH();
    // The reader needs "lhc" spelled out, while "keyboard" is what it assumes for any other text.
    switch (assignment.GetFamily()) {
    case QVDAF_KEYBOARD: set_attribute(element, QStringLiteral("family"), QStringLiteral("keyboard")); break;
    case QVDAF_LHC: set_attribute(element, QStringLiteral("family"), QStringLiteral("lhc")); break;
    default: QVD_UNHANDLED_SWITCH(); break;
    }
}
