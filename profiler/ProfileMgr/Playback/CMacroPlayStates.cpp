/*
 * Plays the macros that need no step list: a single key with modifiers, a shell command, a
 * built-in function, and joystick and mouse macros. Each SetMacro checks the macro's class and
 * refuses a wrong one with QVD_E_INVALIDARG. A single key goes down in Initialize and stays down
 * until ReleaseTrigger, while shell commands and functions are carried out within Initialize.
 */
#include "ProfileMgr/Playback/CMacroPlayStates.h"

#include "Model/Shared/CMacros.h"
#include "ProfileMgr/Playback/PlaybackServices.h"
#include "ProfileMgr/Playback/PlaybackServicesInternal.h"
#include "Utilities/KeyCodes.h"

#include "platform/Assert.h"
#include "platform/desktop/DesktopOpener.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <array>
#include <utility>

using platform::DesktopOpener;

namespace {

// The modifier-set bit of each entry of the engine's modifier table, in its
// order: left Control, left Shift, left Alt, left GUI, then the right ones.
constexpr std::array<std::size_t, 8> kModifierBitOfEntry = {
    CMacroSingleKeyPlayState::kControl,      CMacroSingleKeyPlayState::kShift,
    CMacroSingleKeyPlayState::kOption,       CMacroSingleKeyPlayState::kCommand,
    CMacroSingleKeyPlayState::kRightControl, CMacroSingleKeyPlayState::kRightShift,
    CMacroSingleKeyPlayState::kRightOption,  CMacroSingleKeyPlayState::kRightCommand,
};

// The order in which modifiers go down and come up, with the key each posts.
constexpr std::array<std::pair<std::size_t, int>, 8> kModifierPostingOrder = {{
    {CMacroSingleKeyPlayState::kShift, 0x38},
    {CMacroSingleKeyPlayState::kRightShift, 0x3C},
    {CMacroSingleKeyPlayState::kControl, 0x3B},
    {CMacroSingleKeyPlayState::kRightControl, 0x3E},
    {CMacroSingleKeyPlayState::kOption, 0x3A},
    {CMacroSingleKeyPlayState::kRightOption, 0x3D},
    {CMacroSingleKeyPlayState::kCommand, 0x37},
    {CMacroSingleKeyPlayState::kRightCommand, 0x36},
}};

// Paths longer than this are not taken for paths.
constexpr qsizetype kMaxPathBytes = 512;

} // namespace

std::uint32_t CMacroSingleKeyPlayState::SetMacro(IQVD_Macro* macro)
{
    QVD_ASSERT(NULL != macro);
    auto* singleKey = QVD_DynamicCast<CMacroSingleKey>(static_cast<IQVD_Object*>(macro));
    if (!singleKey)
        return QVD_E_INVALIDARG;
    m_nKeyCode = singleKey->GetSingleKeyScanCode();
    // Counts the key itself plus one for each modifier: a key with left Control and left Shift
    // gives 3.
    m_dwEventCount = 1;
    m_Modifiers.reset();
    const std::uint16_t bits = singleKey->GetSingleKeyModifier();
    // The entry number also indexes kModifierBitOfEntry, so the engine's table must keep that
    // array's order and have no more than its 8 entries.
    for (int entry = 0; entry < GetModifierCount(); ++entry) {
        if (bits & ScanCode2ModifierBit(GetModiferByNo(entry))) {
            m_Modifiers.set(kModifierBitOfEntry[static_cast<std::size_t>(entry)]);
            ++m_dwEventCount;
        }
    }
    return QVD_OK;
}

// Follows kModifierPostingOrder, not the engine's table: left Control with left Shift is posted as
// 0x38, then 0x3B. Without a poster or modifiers it does nothing.
void CMacroSingleKeyPlayState::PostModifiers(bool down)
{
    const auto poster = PlaybackServices::Poster();
    if (!poster || m_Modifiers.none())
        return;
    for (const auto& [bit, key] : kModifierPostingOrder) {
        if (!m_Modifiers.test(bit))
            continue;
        if (down)
            poster->keyDown(key);
        else
            poster->keyUp(key);
    }
}

std::uint32_t CMacroSingleKeyPlayState::Initialize(std::uint32_t)
{
    // Modifiers go down before the key, so that the key press arrives with them already held.
    PostModifiers(true);
    if (const auto poster = PlaybackServices::Poster()) {
        if (m_nKeyCode == kCapsLockKeyCode) {
            // The Caps Lock object is shared through PlaybackServices, so it is used under its
            // mutex.
            std::lock_guard lock(PlaybackServices::CapsLockMutex());
            PlaybackServices::SingleKeyCapsLock().Post(*poster);
        } else {
            poster->keyDown(m_nKeyCode);
        }
    }
    // SetMacro counts at least the key, so a state that took a macro stays unfinished until
    // ReleaseTrigger.
    m_bDone = m_dwEventCount == 0;
    return QVD_OK;
}

void CMacroSingleKeyPlayState::ReleaseTrigger()
{
    PostModifiers(false);
    // Initialize posts no keyDown of its own for Caps Lock, so there is none to match with a keyUp
    // here.
    if (m_nKeyCode != kCapsLockKeyCode) {
        if (const auto poster = PlaybackServices::Poster())
            poster->keyUp(m_nKeyCode);
    }
    m_bDone = true;
    UnbindFromGamekey();
}

std::uint32_t CMacroSingleKeyPlayState::Abort()
{
    ReleaseTrigger();
    return QVD_OK;
}

std::uint32_t CMacroSingleKeyPlayState::Shutdown()
{
    // Keeps a key that was already released from being posted up a second time.
    if (!m_bDone)
        ReleaseTrigger();
    return QVD_OK;
}

std::uint32_t CMacroShellPlayState::SetMacro(IQVD_Macro* macro)
{
    QVD_ASSERT(NULL != macro);
    auto* shell = QVD_DynamicCast<CMacroShell>(static_cast<IQVD_Object*>(macro));
    if (!shell)
        return QVD_E_INVALIDARG;
    m_Command = shell->GetShell();
    m_Directory = shell->GetShellDir();
    return QVD_OK;
}

// Tries the readings in turn and opens the first that fits: an existing path as given, the same
// inside m_Directory, an address with a scheme, and last a text containing www with the http
// scheme put in front. The result is QVD_OK even if none fits.
std::uint32_t CMacroShellPlayState::Initialize(std::uint32_t)
{
    // The command names an existing file or folder, by itself or inside the
    // macro's folder; or it is an address.
    QString path;
    // The limit counts UTF-8 bytes, not characters: 300 two-byte characters make 600 and are not
    // looked up. A relative command is looked up from the process's current folder.
    if (!m_Command.isEmpty() && m_Command.toUtf8().size() < kMaxPathBytes && QFileInfo::exists(m_Command))
        path = QFileInfo(m_Command).absoluteFilePath();
    if (path.isEmpty() && !m_Command.isEmpty()) {
        // Cleaning removes dot and dot-dot parts, so the length check below sees the shortened
        // path.
        const QString inFolder = QDir::cleanPath(m_Directory + QLatin1Char('/') + m_Command);
        if (inFolder.toUtf8().size() < kMaxPathBytes && QFileInfo::exists(inFolder))
            path = QFileInfo(inFolder).absoluteFilePath();
    }
    if (!path.isEmpty()) {
        DesktopOpener::shared().openUrl(QUrl::fromLocalFile(path));
        return QVD_OK;
    }
    const QUrl url(m_Command, QUrl::StrictMode);
    // The scheme test is needed because a plain word is a valid relative URL too.
    if (url.isValid() && !url.scheme().isEmpty()) {
        DesktopOpener::shared().openUrl(url);
    } else if (m_Command.contains(QStringLiteral("www"))) {
        const QUrl web(QStringLiteral("http://") + m_Command, QUrl::StrictMode);
        if (web.isValid())
            DesktopOpener::shared().openUrl(web);
    }
    return QVD_OK;
}

std::uint32_t CMacroFunctionPlayState::SetMacro(IQVD_Macro* macro)
{
    QVD_ASSERT(NULL != macro);
    auto* function = QVD_DynamicCast<CMacroFunction>(static_cast<IQVD_Object*>(macro));
    if (!function)
        return QVD_E_INVALIDARG;
    m_eFunction = function->GetFunction();
    return QVD_OK;
}

std::uint32_t CMacroFunctionPlayState::Initialize(std::uint32_t)
{
    // Covers every function below, the shift-state switches included.
    if (!PlaybackServices::ShouldLaunchAssignment())
        return QVD_OK;
    using Application = DesktopOpener::Application;
    switch (m_eFunction) {
    case QVDMF_BROWSER:
        DesktopOpener::shared().launchApplication(Application::WebBrowser);
        break;
    case QVDMF_EMAIL:
        DesktopOpener::shared().launchApplication(Application::Email);
        break;
    case QVDMF_MEDIA_PLAYER:
        DesktopOpener::shared().launchApplication(Application::MediaPlayer);
        break;
    case QVDMF_CALCULATOR:
        DesktopOpener::shared().launchApplication(Application::Calculator);
        break;
    case QVDMF_HOME_FOLDER: {
        const QString home = qEnvironmentVariable("HOME");
        // An unset HOME gives an empty string, and then nothing is opened.
        if (!home.isEmpty())
            DesktopOpener::shared().openUrl(QUrl::fromLocalFile(home));
        break;
    }
    case QVDMF_SHIFT_M1:
    case QVDMF_SHIFT_M2:
    case QVDMF_SHIFT_M3:
        // The offset from QVDMF_SHIFT_M1 becomes the shift state, M1 giving 0, so the three
        // functions must keep the order of the GAMEKEY_SHIFTSTATE values, without gaps.
        PlaybackServices::SwitchShiftState(static_cast<GAMEKEY_SHIFTSTATE>(m_eFunction - QVDMF_SHIFT_M1));
        break;
    default:
        // The run-script function is served by the profile script.
        break;
    }
    return QVD_OK;
}

// Nothing of the macro is kept; on a failed cast the factory destroys the new state and reports
// failure.
std::uint32_t CMacroJoystickPlayState::SetMacro(IQVD_Macro* macro)
{
    QVD_ASSERT(NULL != macro);
    return QVD_DynamicCast<CMacroJoystick>(static_cast<IQVD_Object*>(macro)) ? QVD_OK : QVD_E_INVALIDARG;
}

std::uint32_t CMacroMousePlayState::SetMacro(IQVD_Macro* macro)
{
    QVD_ASSERT(NULL != macro);
    return QVD_DynamicCast<CMacroMouse>(static_cast<IQVD_Object*>(macro)) ? QVD_OK : QVD_E_INVALIDARG;
}
