#include "LCDUI/CScriptLCD.h"

#include "LCDUI/ZKLCDPageKit.h"
#include "LCDUI/ZKLCDResources.h"

#include "Model/Interface/CQVD_NotificationDispatcher.h"
#include "Model/Interface/NotificationIds.h"
#include "Model/Interface/ScriptLCDRecord.h"
#include "platform/UserDefaults.h"

#include "qvLcd.h"

#include <QByteArray>

#include <algorithm>

namespace {
constexpr std::uint32_t kScriptDisplayName = 4033;

// A zero-terminated UTF-16 text of at most `limit` units.
QString textOf(const char16_t* units, qsizetype limit)
{
    qsizetype length = 0;
    while (length < limit && units[length] != u'\0')
        ++length;
    return QString::fromUtf16(units, length);
}
} // namespace

// ------------------------------------------------------------ monochrome

CLCDLuaScriptingScreen::CLCDLuaScriptingScreen()
{
    SetExpiration(0);
}

int32_t CLCDLuaScriptingScreen::Initialize()
{
    for (int i = 0; i < 4; ++i) {
        zklcd::place(m_lines[i], 0, 10 * i, 160, 16, zklcd::TextStyle{.points = 9}, QStringLiteral(" "));
        m_lines[i].SetSpeed(6);
        AddObject(&m_lines[i]);
    }
    return 0;
}

void CLCDLuaScriptingScreen::SetLine(const QString& text, int n)
{
    if (n >= 1 && n <= 4)
        m_lines[n - 1].SetText(text);
}

void CLCDLuaScriptingScreen::SetText(const QString& text)
{
    for (int i = 0; i < 3; ++i)
        m_lines[i].SetText(m_lines[i + 1].GetText());
    m_lines[3].SetText(text);
}

void CLCDLuaScriptingScreen::Clear()
{
    for (CLCDScrollingText& line : m_lines)
        line.SetText(QStringLiteral(" "));
}

// ---------------------------------------------------------------- colour

int32_t CLCDLuaScriptingColorScreen::Initialize()
{
    // Its alignment value is none of the paragraph alignments: left.
    zklcd::place(m_text, 5, 32, 310, 200, zklcd::TextStyle{.points = 12, .wordWrap = true});
    m_text.SetLogicalSize(QSizeF(310, 2000));
    AddObject(&m_text);
    return 0;
}

void CLCDLuaScriptingColorScreen::SetText(const QString& text)
{
    m_text.SetText(QStringLiteral(""));
    m_text.SetText(text);
    m_text.CalculateExtent(false);
    m_textHeight = m_text.GetVExtent().height();
    const qreal box = m_text.GetHeight();
    m_text.SetLogicalOrigin(QPointF(m_text.GetLogicalOrigin().x(), m_textHeight > box ? box - m_textHeight : 0));
}

void CLCDLuaScriptingColorScreen::Clear()
{
    m_text.SetText(QStringLiteral(""));
    m_textHeight = 0;
    m_text.SetLogicalOrigin(QPointF(m_text.GetLogicalOrigin().x(), 0));
}

void CLCDLuaScriptingColorScreen::SetExpiration(uint32_t timeout)
{
    m_duration = timeout;
    CLCDPage::SetExpiration(timeout);
}

void CLCDLuaScriptingColorScreen::OnLCDButtonDown(int buttons)
{
    const QPointF origin = m_text.GetLogicalOrigin();
    if (buttons == kUpButton)
        m_text.SetLogicalOrigin(QPointF(origin.x(), std::min<qreal>(0, origin.y() + kStep)));
    else if (buttons == kDownButton)
        m_text.SetLogicalOrigin(
            QPointF(origin.x(), std::max<qreal>(m_text.GetHeight() - m_textHeight, origin.y() - kStep)));
    CLCDPage::SetExpiration(m_duration);
}

// ---------------------------------------------------------------- output

void CLCDOutputScripting::OnPageShown(CLCDCollection*)
{
    SetScreenPriority(kAlertPriority);
    SendNotification(NOTIFY_SCRIPT_LCD_SHOWN, reinterpret_cast<void*>(1));
}

void CLCDOutputScripting::OnEnteringIdle()
{
    SetScreenPriority(kDefaultPriority);
    SendNotification(NOTIFY_SCRIPT_LCD_SHOWN, nullptr);
}

CLCDOutput* CLCDConnectionScripting::AllocMonoOutput()
{
    m_pMonoOutput = std::make_unique<CLCDOutputScripting>();
    return m_pMonoOutput.get();
}

CLCDOutput* CLCDConnectionScripting::AllocColorOutput()
{
    m_pColorOutput = std::make_unique<CLCDOutputScripting>();
    return m_pColorOutput.get();
}

// ------------------------------------------------------------ controller

CScriptLCD::CScriptLCD(platform::UserDefaults* settings) : m_settings(settings) {}

CScriptLCD::~CScriptLCD()
{
    UnregisterForAllNotifications();
    Shutdown();
    for (CLCDOutput* output : {m_connection.MonoOutput(), m_connection.ColorOutput()}) {
        if (output) {
            output->ForgetShownPage();
            output->RemoveAll();
        }
    }
}

int CScriptLCD::Initialize()
{
    if (m_initialized)
        return 1;
    m_initialized = true;
    m_applicationName = ZKLCDString(kScriptDisplayName);
    const QByteArray name = m_applicationName.toUtf8();
    qvLcdConnectContext context{};
    context.friendlyName = name.constData();
    context.autoStart = 3;
    context.capabilities = 3; // both kinds of LCD
    context.connection = -1;
    context.iconName = "icon.icns";
    m_connection.Initialize(context);
    if (CLCDOutput* mono = m_connection.MonoOutput())
        mono->AddPage(&m_monoPage);
    if (CLCDOutput* color = m_connection.ColorOutput())
        color->AddPage(&m_colorPage);
    for (std::uint32_t id : {NOTIFY_SCRIPT_LOG_CLEAR, NOTIFY_SCRIPT_LCD_MESSAGE, NOTIFY_SCRIPT_LCD_OUTPUT_TOGGLED,
                             NOTIFY_SCRIPT_LCD_CLEAR, NOTIFY_SCRIPT_LOG_TO_LCD, NOTIFY_LCD_TICK})
        RegisterForNotification(id);
    m_enabled = m_settings && m_settings->boolean(QStringLiteral("ScriptLCDOutput"));
    return 1;
}

void CScriptLCD::OnLCDUpdate()
{
    m_connection.Update(1);
}

void CScriptLCD::Shutdown()
{
    m_connection.Shutdown();
}

void CScriptLCD::OnNotification(std::uint32_t id, IQVD_Object*, void* context)
{
    switch (id) {
    case NOTIFY_LCD_TICK:
        OnLCDUpdate();
        break;
    case NOTIFY_SCRIPT_LCD_MESSAGE:
        if (context)
            OnLCDMessage(*static_cast<const QVD_SCRIPT_OUTPUT_LCD*>(context));
        break;
    case NOTIFY_SCRIPT_LOG_TO_LCD:
        // A posted text is read no further than it was posted, and never
        // past the bound.
        if (context) {
            const std::uint32_t posted = CQVD_NotificationDispatcher::GetInstance()->GetDeliveredPostSize();
            const qsizetype limit = posted ? std::min<qsizetype>(posted / sizeof(char16_t), kKeptText) : kKeptText;
            OnLogMessage(textOf(static_cast<const char16_t*>(context), limit));
        }
        break;
    case NOTIFY_SCRIPT_LCD_OUTPUT_TOGGLED:
        if (context)
            OnToggleScriptLog(*static_cast<const std::uint8_t*>(context) != 0);
        break;
    case NOTIFY_SCRIPT_LOG_CLEAR:
        if (m_enabled)
            ClearLCD();
        break;
    case NOTIFY_SCRIPT_LCD_CLEAR:
        ClearLCD();
        break;
    default:
        break;
    }
}

void CScriptLCD::append(const QString& text)
{
    m_text += text;
    if (m_text.size() <= kKeptText)
        return;
    // The oldest text goes, from a line start on.
    const qsizetype cut = m_text.size() - kKeptText;
    const qsizetype lineStart = m_text.indexOf(QLatin1Char('\n'), cut - 1);
    m_text.remove(0, lineStart >= 0 ? lineStart + 1 : cut);
}

void CScriptLCD::OnLCDMessage(const QVD_SCRIPT_OUTPUT_LCD& record)
{
    append(textOf(record.text, static_cast<qsizetype>(std::size(record.text))));
    UpdateDisplay(record.duration);
}

void CScriptLCD::OnLogMessage(const QString& text)
{
    if (!m_enabled)
        return;
    append(text);
    UpdateDisplay(kLogDuration);
}

void CScriptLCD::OnToggleScriptLog(bool enabled)
{
    m_enabled = enabled;
    if (enabled)
        return;
    ClearLCD();
    m_monoPage.SetExpiration(0);
    m_colorPage.SetExpiration(0);
    // The LCD goes back at once, not at the next tick.
    OnLCDUpdate();
}

void CScriptLCD::UpdateDisplay(std::uint32_t ms)
{
    m_colorPage.SetText(m_text);
    m_colorPage.SetExpiration(ms);
    if (CLCDOutput* color = m_connection.ColorOutput()) {
        color->SetScreenPriority(CLCDOutputScripting::kAlertPriority);
        color->ShowPage(&m_colorPage, true);
    }

    m_monoPage.Clear();
    const QStringList pieces = m_text.split(QLatin1Char('\n'));
    if (pieces.size() == 1) {
        if (!pieces.front().isEmpty())
            m_monoPage.SetLine(pieces.front(), 1);
    } else {
        int line = 0;
        for (const QString& piece : pieces) {
            if (piece.isEmpty())
                continue;
            if (line < 4)
                m_monoPage.SetLine(piece, ++line);
            else
                m_monoPage.SetText(piece);
        }
    }
    m_monoPage.SetExpiration(ms);
    if (CLCDOutput* mono = m_connection.MonoOutput()) {
        mono->SetScreenPriority(CLCDOutputScripting::kAlertPriority);
        mono->ShowPage(&m_monoPage, true);
    }
}

void CScriptLCD::ClearLCD()
{
    m_text.clear();
    m_monoPage.Clear();
    m_monoPage.SetExpiration(0);
    if (CLCDOutput* mono = m_connection.MonoOutput())
        mono->ShowPage(&m_monoPage, true);
    m_colorPage.Clear();
    m_colorPage.SetExpiration(0);
    if (CLCDOutput* color = m_connection.ColorOutput())
        color->ShowPage(&m_colorPage, true);
}
