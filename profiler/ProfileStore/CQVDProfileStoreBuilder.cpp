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

namespace {

const QString kProfiles = QStringLiteral("profiles");
const QString kProfile = QStringLiteral("profile");
const QString kMacros = QStringLiteral("macros");
const QString kMacro = QStringLiteral("macro");
const QString kAssignments = QStringLiteral("assignments");
const QString kAssignment = QStringLiteral("assignment");
const QString kEvent = QStringLiteral("event");
const QString kType = QStringLiteral("type");
const QString kWrittenRevision = QStringLiteral("3.01");
const QString kDefaultRevision = QStringLiteral("1.00");

// The reader's factories each hold one product under construction, so two
// readings (the main thread's and the device-flash worker's) take turns.
std::mutex g_ReadingLock;

struct MacroType
{
    const char* word;
    MACRO_FAMILY family;
};

// In the order the writer tests the families.
constexpr MacroType kMacroTypes[] = {
    {"function", QVDM_FUNCTION}, {"shell", QVDM_SHELL},         {"singlekey", QVDM_SINGLE_KEY},
    {"textblock", QVDM_TEXTBLOCK}, {"multikey", QVDM_MULTI_KEY}, {"multimacro", QVDM_MULTI_MACRO},
    {"mouse", QVDM_MOUSE},         {"joystick", QVDM_JOYSTICK},
};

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

constexpr const char* kPlayModeWords[] = {nullptr, "oneshot", "repeat", "toggle", "cycle"};

std::int32_t toInt(const QString& text)
{
    return text.trimmed().toInt();
}

std::uint32_t toUInt(const QString& text)
{
    return text.trimmed().toUInt();
}

QString lastPathComponent(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? path : path.mid(slash + 1);
}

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
    QString reason;
};

} // namespace

CQVDProfileStoreBuilder::CQVDProfileStoreBuilder() = default;
CQVDProfileStoreBuilder::~CQVDProfileStoreBuilder() = default;

// --- conversions ---

GAMEKEY_CODE CQVDProfileStoreBuilder::XML2GameKey(const QString& text)
{
    // At most seven bytes of UTF-8: "P" and the digits of the key's number,
    // then anything.
    if (text.isEmpty() || text.size() > 7)
        return GAMEKEY_CODE_NONE;
    const bool ascii = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (!ascii && text.toUtf8().size() > 7)
        return GAMEKEY_CODE_NONE;
    if (text.front() != u'P')
        return GAMEKEY_CODE_NONE;
    int number = 0;
    qsizetype digits = 1;
    for (; digits < text.size() && text[digits] >= u'0' && text[digits] <= u'9'; ++digits)
        number = number * 10 + (text[digits].unicode() - u'0');
    return digits > 1 ? number - 1 : GAMEKEY_CODE_NONE;
}

bool CQVDProfileStoreBuilder::XML2ShiftState(const QString& text, GAMEKEY_SHIFTSTATE& shiftState)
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

ASSIGNMENT_PLAYMODE CQVDProfileStoreBuilder::XML2PlayMode(const QString& text)
{
    for (std::uint32_t mode = QVDAPM_ONESHOT; mode <= QVDAPM_CYCLE; ++mode) {
        if (text.compare(QLatin1String(kPlayModeWords[mode]), Qt::CaseInsensitive) == 0)
            return ASSIGNMENT_PLAYMODE(mode);
    }
    return QVDAPM_ONESHOT;
}

ASSIGNMENT_FAMILY CQVDProfileStoreBuilder::XML2AssignmentFamily(const QString& text)
{
    return text.compare(QLatin1String("lhc"), Qt::CaseInsensitive) == 0 ? QVDAF_LHC : QVDAF_KEYBOARD;
}

MACRO_FUNCTION CQVDProfileStoreBuilder::XML2MacroFunction(const QString& text)
{
    const std::int32_t number = toInt(text);
    return number >= std::int32_t(QVDMF_BROWSER) && number <= std::int32_t(QVDMF_SHIFT_M3) ? MACRO_FUNCTION(number)
                                                                                        : QVDMF_NONE;
}

std::uint32_t CQVDProfileStoreBuilder::XML2MouseButton(const QString& text, bool press)
{
    for (const MouseButton& button : kMouseButtons) {
        if (text.compare(QLatin1String(button.name), Qt::CaseInsensitive) == 0)
            return press ? button.press : button.release;
    }
    return kCGEventNull;
}

// --- reading ---

int CQVDProfileStoreBuilder::GetProfileCount() const
{
    return GetRoot() ? int(get_collection(GetRoot(), kProfile).size()) : 0;
}

void CQVDProfileStoreBuilder::Problem(const QString& text)
{
    m_ReadProblems.append(m_CurrentProfile.isEmpty() ? text : QStringLiteral("profile %1: %2").arg(m_CurrentProfile, text));
}

IQVD_Profile* CQVDProfileStoreBuilder::GetProfileAt(int index)
{
    const QList<CXMLNode*> profiles = get_collection(GetRoot(), kProfile);
    QVD_ASSERT(0 <= index && index < profiles.size());
    std::lock_guard lock(g_ReadingLock);
    return create_profile(profiles[index]);
}

IQVD_Profile* CQVDProfileStoreBuilder::create_profile(CXMLNode* element)
{
    IQVD_ProfileFactory& profiles = *IQVD_ProfileFactory::GetInstance();
    if (profiles.BeginConstruction() != QVD_OK)
        return nullptr;
    m_CurrentProfile = get_attribute(element, QStringLiteral("guid"), false).c_str();
    profiles.SetSID(m_CurrentProfile);
    const QString name = get_attribute(element, QStringLiteral("name"), false).c_str();
    profiles.SetName(name);
    profiles.SetDescription(textOf(get_child_text(element, QStringLiteral("description"))));
    profiles.SetName(name);
    const QString revision = get_attribute(element, QStringLiteral("revision"), false).c_str();
    profiles.SetRevision(revision.isEmpty() ? kDefaultRevision : revision);
    profiles.SetProcessLocked(get_attribute(element, QStringLiteral("lock"), false).c_str() == QLatin1String("1"));

    if (const CXMLNode* target = element->firstChildElement(QStringLiteral("target"))) {
        profiles.SetTarget(textOf(get_node_text(target)));
        profiles.SetTargetPrompt(get_attribute(target, QStringLiteral("prompt")).is_empty() ? TARGETPROMPT_NONE
                                                                                           : TARGETPROMPT_LCD);
    }
    if (const CXMLNode* script = element->firstChildElement(QStringLiteral("script"))) {
        const QByteArray utf8 = script->stringValue().toUtf8();
        profiles.SetScript(utf8.constData());
    }
    for (CXMLNode* macro : get_collection(element->firstChildElement(kMacros), kMacro))
        create_macro(macro);
    for (CXMLNode* assignment : get_collection(element->firstChildElement(kAssignments), kAssignment))
        create_assignment(assignment);
    m_CurrentProfile.clear();
    return profiles.GetProduct();
}

void CQVDProfileStoreBuilder::create_macro(CXMLNode* element)
{
    IQVD_ProfileFactory& profiles = *IQVD_ProfileFactory::GetInstance();
    IQVD_MacroFactory& macros = *IQVD_MacroFactory::GetInstance();
    const QString name = get_attribute(element, QStringLiteral("name"), false).c_str();
    const QString type = get_attribute(element, kType, false).c_str();
    MACRO_FAMILY family = QVDM_NULL;
    for (const MacroType& candidate : kMacroTypes) {
        if (type == QLatin1String(candidate.word))
            family = candidate.family;
    }
    if (family == QVDM_NULL) {
        Problem(QStringLiteral("macro \"%1\" of unknown type \"%2\" skipped").arg(name, type));
        return;
    }
    const QList<CXMLNode*> events = get_collection(element, kEvent);
    try {
        if ((family == QVDM_SHELL || family == QVDM_FUNCTION) && events.size() != 1)
            throw SkipElement{QStringLiteral("needs exactly one event, has %1").arg(events.size())};

        macros.BeginConstruction();
        profiles.ConnectMacroFactory(macros);
        macros.SetName(name);
        macros.SetSID(get_attribute(element, QStringLiteral("guid"), false).c_str());
        macros.SetMacroFamily(family);
        switch (family) {
        case QVDM_SHELL:
            macros.SetShellCmd(get_attribute(events[0], QStringLiteral("shellcmd"), false).c_str(),
                               get_attribute(events[0], QStringLiteral("shelldir"), false).c_str());
            break;
        case QVDM_FUNCTION: {
            // An unknown number keeps the macro as function 0, which plays
            // nothing, so that the assignments bound to it stay.
            macros.SetFunction(XML2MacroFunction(get_attribute(events[0], QStringLiteral("functionid"), false).c_str()));
            break;
        }
        case QVDM_SINGLE_KEY:
            // A "key" event that names no usable key sets the key -1 (no
            // key) and keeps the modifiers; without one the macro keeps no
            // key and no modifiers. Either way the macro and its
            // assignments stay.
            for (const CXMLNode* event : events) {
                const QString eventType = get_attribute(event, kType, false).c_str();
                if (eventType == QLatin1String("key")) {
                    macros.SetSingleKeyScanCode(KeyCodeOf(event));
                } else if (eventType == QLatin1String("modifier")) {
                    const std::int32_t code = KeyCodeOf(event);
                    if (code >= 0)
                        macros.AddSingleKeyModifier(ScanCode2ModifierBit(code));
                }
            }
            break;
        case QVDM_MULTI_KEY:
            for (CXMLNode* event : events) {
                bool usable = true;
                create_event(event, usable);
            }
            break;
        case QVDM_MULTI_MACRO:
            for (const CXMLNode* event : events)
                macros.AddMacroGuid(get_attribute(event, QStringLiteral("macroguid"), false).c_str());
            break;
        case QVDM_TEXTBLOCK: {
            const CXMLNode* block = element->firstChildElement(QStringLiteral("textblock"));
            const bool unicode = block && get_attribute(block, QStringLiteral("unicodeplayback")).c_str().compare(
                                              QLatin1String("1"), Qt::CaseInsensitive) == 0;
            macros.SetTextBlock(block ? block->stringValue() : QString(QStringLiteral("")), unicode);
            macros.SetName(name);
            const CXMLNode* lastDelay = nullptr;
            for (const CXMLNode* event : events) {
                if (get_attribute(event, kType, false).c_str().compare(QLatin1String("delay"), Qt::CaseInsensitive) == 0)
                    lastDelay = event;
            }
            if (lastDelay)
                macros.SetTextBlockDelay(toUInt(get_attribute(lastDelay, QStringLiteral("delay"), false).c_str()));
            break;
        }
        default:
            break;
        }
        const std::uint32_t result = macros.DeliverProduct();
        if (result != QVD_OK)
            throw SkipElement{QStringLiteral("refused by the model (0x%1)").arg(result, 8, 16, QChar(u'0'))};
    } catch (const SkipElement& skip) {
        macros.AbortProduct();
        IQVD_EventFactory::GetInstance()->AbortProduct();
        Problem(QStringLiteral("%1 macro \"%2\" skipped: %3").arg(type, name, skip.reason));
    }
}

std::int32_t CQVDProfileStoreBuilder::KeyCodeOf(const CXMLNode* element)
{
    const QString scanCode = element->attribute(QStringLiteral("scancode"));
    std::int32_t code = -1;
    if (!scanCode.isEmpty()) {
        bool ok = false;
        code = scanCode.trimmed().toInt(&ok);
        if (!ok)
            return -1;
    } else {
        code = KeyName2ScanCode(element->attribute(QStringLiteral("keyname")));
    }
    return code >= 0 && code < kKeyCodeCount ? code : -1;
}

void CQVDProfileStoreBuilder::create_event(CXMLNode* element, bool& usable)
{
    IQVD_MacroFactory& macros = *IQVD_MacroFactory::GetInstance();
    IQVD_EventFactory& events = *IQVD_EventFactory::GetInstance();
    macros.ConnectEventFactory(events);
    // Compared and converted only: read in place, without a copy into a
    // string value of the model's.
    const QString type = element->attribute(kType);
    usable = true;
    if (type == QLatin1String("keyup") || type == QLatin1String("keydown")) {
        const std::int32_t code = KeyCodeOf(element);
        if (code < 0) {
            Problem(QStringLiteral("%1 event without a known key skipped").arg(type));
            usable = false;
            return;
        }
        events.BeginConstruction();
        events.SetEventType(type == QLatin1String("keydown") ? IQVD_Event::ET_KEYDOWN : IQVD_Event::ET_KEYUP);
        events.SetScanCode(code);
    } else if (type == QLatin1String("delay")) {
        events.BeginConstruction();
        events.SetEventType(IQVD_Event::ET_DELAY);
        events.SetDelay(toUInt(element->attribute(QStringLiteral("delay"))));
    } else if (type == QLatin1String("mousedown") || type == QLatin1String("mouseup")) {
        const bool press = type == QLatin1String("mousedown");
        const QString button = get_attribute(element, QStringLiteral("mousebutton"), false).c_str();
        const std::uint32_t kind = XML2MouseButton(button, press);
        if (kind == kCGEventNull) {
            Problem(QStringLiteral("%1 event with mouse button \"%2\" skipped").arg(type, button));
            usable = false;
            return;
        }
        events.BeginConstruction();
        events.SetButtonNo(toInt(get_attribute(element, QStringLiteral("mousebuttonno"), false).c_str()));
        events.SetEventType(press ? IQVD_Event::ET_MOUSEDOWN : IQVD_Event::ET_MOUSEUP);
        events.SetMouseEvent(kind);
        if (button == QLatin1String("wheel"))
            events.SetWheelDelta(toInt(get_attribute(element, QStringLiteral("mousewheeldelta"), false).c_str()));
    } else if (type == QLatin1String("mousemove")) {
        events.BeginConstruction();
        events.SetEventType(IQVD_Event::ET_MOUSEWHEEL);
        // Marked as a move, so that writing it back gives a move again.
        events.SetMouseEvent(kCGEventMouseMoved);
        const QString dx = get_attribute(element, QStringLiteral("dx"), false).c_str();
        const QString dy = get_attribute(element, QStringLiteral("dy"), false).c_str();
        if (!dx.isEmpty() && !dy.isEmpty())
            events.SetMousePos(tagPOINT{toInt(dx), toInt(dy)});
    } else if (type == QLatin1String("key") || type == QLatin1String("modifier") || type == QLatin1String("macro")) {
        return; // no event in a key sequence
    } else {
        Problem(QStringLiteral("event of unknown type \"%1\" skipped").arg(type));
        usable = false;
        return;
    }
    if (events.DeliverProduct() != QVD_OK) {
        events.AbortProduct();
        Problem(QStringLiteral("%1 event refused by the model, skipped").arg(type));
        usable = false;
    }
}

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
    return family == QVDAF_LHC ? static_cast<const IQVD_KeyboardModel*>(gameboard) : keyboard;
}

void CQVDProfileStoreBuilder::create_assignment(CXMLNode* element)
{
    IQVD_ProfileFactory& profiles = *IQVD_ProfileFactory::GetInstance();
    IQVD_AssignmentFactory& assignments = *IQVD_AssignmentFactory::GetInstance();
    const QString gameKeyText = get_attribute(element, QStringLiteral("gamekey"), false).c_str();
    const QString shiftText = get_attribute(element, QStringLiteral("shiftstate"), false).c_str();
    const ASSIGNMENT_FAMILY family = XML2AssignmentFamily(get_attribute(element, QStringLiteral("family"), false).c_str());
    // "P31" would find the script key by its code, but the script key's
    // assignment is the profile script's own and is never stored; taking it
    // from a file would write back a key name no reader accepts.
    const GAMEKEY_CODE code = XML2GameKey(gameKeyText);
    IQVD_GameKey* gameKey =
        code == GAMEKEY_CODE_SCRIPT ? nullptr : KeyboardModelOf(family)->GetGameKeyByCode(code);
    GAMEKEY_SHIFTSTATE shiftState = GAMEKEYSHIFTSTATE_M1;
    if (!gameKey) {
        Problem(QStringLiteral("assignment of unknown game key \"%1\" skipped").arg(gameKeyText));
        return;
    }
    if (!XML2ShiftState(shiftText, shiftState)) {
        Problem(QStringLiteral("assignment of %1 with shift state \"%2\" skipped").arg(gameKeyText, shiftText));
        return;
    }
    profiles.ConnectAssignmentFactory(assignments);
    assignments.BeginConstruction();
    assignments.SetFamily(family);
    assignments.SetGameKey(gameKey);
    assignments.SetShiftState(shiftState);
    assignments.SetMacroGuid(get_attribute(element, QStringLiteral("macroguid"), false).c_str());
    assignments.SetPlayMode(XML2PlayMode(get_attribute(element, QStringLiteral("playmode"), false).c_str()));
    if (assignments.DeliverProduct() != QVD_OK) {
        assignments.AbortProduct();
        Problem(QStringLiteral("assignment of %1 refused by the model, skipped").arg(gameKeyText));
    }
}

// --- writing ---

CXMLNode* CQVDProfileStoreBuilder::get_profiles_node(bool)
{
    return GetRoot() ? GetRoot() : CreateRoot(kProfiles);
}

bool CQVDProfileStoreBuilder::AddProfile(IQVD_Profile* profile, const void*)
{
    QVD_ASSERT(NULL != profile);
    if (!IsXmlHeaderWritten())
        add_xml_header();
    add_profile(profile);
    return true;
}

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

void CQVDProfileStoreBuilder::add_profile(IQVD_Profile* profile)
{
    CXMLNode* element = create_element(get_profiles_node(false), kProfile);
    IQVD_String text;
    if (profile->GetGUID(text) == QVD_OK)
        set_attribute(element, QStringLiteral("guid"), text.c_str());
    if (profile->GetName(text) == QVD_OK)
        set_attribute(element, QStringLiteral("name"), text.c_str());
    set_attribute(element, QStringLiteral("revision"), kWrittenRevision);
    set_attribute(element, QStringLiteral("lock"), QString(profile->GetProcessLocked() ? u'1' : u'0'));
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
        if (assignment && assignment->GetShiftState() != GAMEKEYSHIFTSTATE_SCRIPTING)
            add_assignment(assignments, *assignment);
    }

    IQVD_String target;
    profile->GetTarget(target);
    CXMLNode* targetElement = create_element(element, QStringLiteral("target"), target.c_str());
    if (profile->GetTargetPrompt() == TARGETPROMPT_LCD)
        set_attribute(targetElement, QStringLiteral("prompt"), QStringLiteral("lcd"));
    CXMLNode* signature = create_element(element, QStringLiteral("signature"));
    const QString path = target.c_str();
    set_attribute(signature, QStringLiteral("key"), withoutLastPathComponent(path));
    set_attribute(signature, QStringLiteral("subkey"), QStringLiteral(""));
    set_attribute(signature, QStringLiteral("value"), lastPathComponent(path));
    set_attribute(signature, QStringLiteral("executable"), lastPathComponent(path));
    set_attribute(signature, QStringLiteral("platform"), QStringLiteral("osx"));

    const char* script = profile->GetScriptContent();
    create_element(element, QStringLiteral("script"),
                   QString::fromUtf8(script ? script : "", script ? qsizetype(profile->GetScriptLength()) : 0));
}

void CQVDProfileStoreBuilder::add_macro(CXMLNode* macros, IQVD_Macro* macro)
{
    CXMLNode* element = create_element(macros, kMacro);
    IQVD_String text;
    if (macro->GetName(text) == QVD_OK)
        set_attribute(element, QStringLiteral("name"), text.c_str());
    if (macro->GetSID(text) == QVD_OK)
        set_attribute(element, QStringLiteral("guid"), text.c_str());
    const auto setType = [&](const char* word) { set_attribute(element, kType, QString::fromLatin1(word)); };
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
        setType("mouse");
    } else if (QVD_DynamicCast<IQVD_MacroJoystick>(macro)) {
        setType("joystick");
    }
}

void CQVDProfileStoreBuilder::add_function_macro(CXMLNode* element, const IQVD_MacroFunction& macro)
{
    CXMLNode* event = create_element(element, kEvent);
    set_attribute(event, kType, QStringLiteral("function"));
    set_attribute(event, QStringLiteral("functionid"), int(macro.GetFunction()));
}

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
    const QString name = ScanCode2KeyName(code);
    if (name.isEmpty())
        event->setAttribute(QStringLiteral("scancode"), QString::number(code));
    else
        event->setAttribute(QStringLiteral("keyname"), name);
}

} // namespace

void CQVDProfileStoreBuilder::add_singlekey_macro(CXMLNode* element, const IQVD_MacroSingleKey& macro)
{
    // Without key and modifiers nothing is written, so that the macro reads
    // back with the name it has rather than an empty keystroke text.
    if (macro.GetSingleKeyScanCode() < 0 && macro.GetSingleKeyModifier() == 0)
        return;
    CXMLNode* key = create_element(element, kEvent);
    set_attribute(key, kType, QStringLiteral("key"));
    setKeyAttribute(key, macro.GetSingleKeyScanCode());
    const std::uint16_t modifiers = macro.GetSingleKeyModifier();
    for (int n = 0; n < GetModifierCount(); ++n) {
        const int code = GetModiferByNo(n);
        if (modifiers & ScanCode2ModifierBit(code)) {
            CXMLNode* modifier = create_element(element, kEvent);
            set_attribute(modifier, kType, QStringLiteral("modifier"));
            setKeyAttribute(modifier, code);
        }
    }
}

void CQVDProfileStoreBuilder::add_textblock_macro(CXMLNode* element, const IQVD_MacroTextBlock& macro)
{
    CXMLNode* block = create_element(element, QStringLiteral("textblock"), macro.GetText().c_str());
    set_attribute(block, QStringLiteral("unicodeplayback"), QString(macro.IsUnicodePlayback() ? u'1' : u'0'));
    if (macro.GetDelay() != 0) {
        CXMLNode* delay = create_element(element, kEvent);
        set_attribute(delay, kType, QStringLiteral("delay"));
        set_attribute(delay, QStringLiteral("delay"), QString::number(macro.GetDelay()));
    }
}

void CQVDProfileStoreBuilder::add_multikey_macro(CXMLNode* element, const IQVD_MacroMultiKey& macro)
{
    if (const IQVD_EventSequence* sequence = macro.GetEventSequence()) {
        for (const IQVD_Event* event : *sequence) {
            if (event)
                add_event(element, *event);
        }
    }
}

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
        if ((kind & 5u) == 5u) {
            set_attribute(element, kType, QStringLiteral("mousemove"));
            set_attribute(element, QStringLiteral("dx"), int(event.GetMousePos().x));
            set_attribute(element, QStringLiteral("dy"), int(event.GetMousePos().y));
            return;
        }
        set_attribute(element, kType, event.IsMouseDown() ? QStringLiteral("mousedown") : QStringLiteral("mouseup"));
        set_attribute(element, QStringLiteral("mousebuttonno"), int(event.GetButtonNo()));
        for (const MouseButton& button : kMouseButtons) {
            if (kind == button.press || kind == button.release) {
                set_attribute(element, QStringLiteral("mousebutton"), QString::fromLatin1(button.name));
                if (kind == kCGEventScrollWheel)
                    set_attribute(element, QStringLiteral("mousewheeldelta"), int(event.GetWheelDelta()));
                break;
            }
        }
    }
}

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
    switch (assignment.GetShiftState()) {
    case GAMEKEYSHIFTSTATE_M1: set_attribute(element, QStringLiteral("shiftstate"), QStringLiteral("1")); break;
    case GAMEKEYSHIFTSTATE_M2: set_attribute(element, QStringLiteral("shiftstate"), QStringLiteral("2")); break;
    case GAMEKEYSHIFTSTATE_M3: set_attribute(element, QStringLiteral("shiftstate"), QStringLiteral("3")); break;
    default: QVD_UNHANDLED_SWITCH(); break;
    }
    if (assignment.GetMacroSID(text) == QVD_OK)
        set_attribute(element, QStringLiteral("macroguid"), text.c_str());
    const ASSIGNMENT_PLAYMODE playMode = assignment.GetPlayMode();
    if (playMode >= QVDAPM_ONESHOT && playMode <= QVDAPM_CYCLE)
        set_attribute(element, QStringLiteral("playmode"), QString::fromLatin1(kPlayModeWords[playMode]));
    else
        QVD_UNHANDLED_SWITCH();
    switch (assignment.GetFamily()) {
    case QVDAF_KEYBOARD: set_attribute(element, QStringLiteral("family"), QStringLiteral("keyboard")); break;
    case QVDAF_LHC: set_attribute(element, QStringLiteral("family"), QStringLiteral("lhc")); break;
    default: QVD_UNHANDLED_SWITCH(); break;
    }
}
