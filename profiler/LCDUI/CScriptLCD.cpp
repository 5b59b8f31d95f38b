/*
 * Shows script output on a monochrome and a colour LCD. Messages and log texts arrive as
 * notifications in CScriptLCD, are appended to one bounded text, and UpdateDisplay lays that text
 * out anew for both pages: the last four non-empty lines in monochrome, the whole scrollable text
 * in colour. The scripting outputs raise their screen priority while a page is shown and lower it
 * when idle. Initialize must run first, since it opens the connection and registers for the
 * notifications; the pages themselves are built when an LCD opens or a text first has to be shown.
 */
#include "LCDUI/CScriptLCD.h"

#include "LCDUI/ZKLCDPageKit.h"
#include "LCDUI/ZKLCDResources.h"

#include "LCDFonts.h"

#include "Model/Interface/CQVD_NotificationDispatcher.h"
#include "Model/Interface/NotificationIds.h"
#include "Model/Interface/ScriptLCDRecord.h"
#include "platform/UserDefaults.h"

#include "qvLcd.h"

#include <QByteArray>

#include <algorithm>
#include <cmath>

namespace {
constexpr std::uint32_t kScriptDisplayName = 4033;

// A zero-terminated UTF-16 text of at most `limit` units.
QString textOf(const char16_t* units, qsizetype limit)
{
    // The limit is tested before the unit is read, so a text that fills its buffer without a
    // terminator is not overrun: "abcdef" with limit 4 gives "abcd".
    qsizetype length = 0;
    while (length < limit && units[length] != u'\0')
        ++length;
    return QString::fromUtf16(units, length);
}
} // namespace

// ------------------------------------------------------------ monochrome

CLCDLuaScriptingScreen::CLCDLuaScriptingScreen()
{
    // A new page starts expired and gets its time from UpdateDisplay.
    SetExpiration(0);
}

int32_t CLCDLuaScriptingScreen::Initialize()
{
    for (int i = 0; i < 4; ++i) {
        // The line tops are 0, 10, 20 and 30; at a height of 16 each box reaches 6 into the next.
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
    // Scrolls up by one line: A B C D with E becomes B C D E. Copying has to run from the top, or
    // a line would be overwritten before it has moved up.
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

qreal CLCDScriptText::HeightOf(const QString& text) const
{
    // At least 1, so that margins wider than the widget still leave a valid rectangle. The height
    // of 1.0e6 only gives the wrapped text room to be measured in full.
    const qreal width = std::max<qreal>(GetWidth() - GetLeftMargin() - GetRightMargin(), 1);
    const qreal height = lcdfonts::metrics(m_font).boundingRect(QRectF(0, 0, width, 1.0e6), TextFlags(true), text).height();
    // Whole pixels, as the widget measures itself: lines keep their pitch.
    return std::ceil(height - 1.0e-6);
}

int32_t CLCDLuaScriptingColorScreen::Initialize()
{
    // Its alignment value is none of the paragraph alignments: left.
    zklcd::place(m_text, 5, 32, 310, 200, zklcd::TextStyle{.points = 12, .wordWrap = true});
    // A window 200 high onto a logical area of 2000; scrolling moves the logical origin.
    m_text.SetLogicalSize(QSizeF(310, 2000));
    AddObject(&m_text);
    return 0;
}

qreal CLCDLuaScriptingColorScreen::paragraphHeight(QStringView paragraph)
{
    // Script output repeats itself; the cache is bounded all the same.
    constexpr qsizetype kKeptHeights = 2048;
    // The text alone is the key, which holds as long as font and width stay as Initialize set
    // them. If either were to change, m_heights would have to be emptied.
    const QString key = paragraph.toString();
    if (const auto found = m_heights.constFind(key); found != m_heights.cend())
        return *found;
    // A full cache is dropped as a whole before the insertion, so it never holds more than 2048
    // heights.
    if (m_heights.size() >= kKeptHeights)
        m_heights.clear();
    return *m_heights.insert(key, m_text.HeightOf(key));
}

void CLCDLuaScriptingColorScreen::SetText(const QString& text)
{
    m_wholeText = text;
    m_paragraphs.clear();
    // Paragraphs wrap on their own, each from its own line start, so the
    // whole text is as high as its paragraphs together. The line break that
    // ends the last line (log text comes so) opens no empty line below it:
    // the end in view is the last line written.
    qreal top = 0;
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        // "ab\ncd\n" gives two paragraphs: after the second break start is 6, the size of the
        // text, and the loop ends. An empty text has start 0 and still gives one empty paragraph.
        if (end < 0 && start == text.size() && start > 0)
            break;
        const qsizetype length = (end < 0 ? text.size() : end) - start;
        const qreal height = paragraphHeight(QStringView(text).sliced(start, length));
        m_paragraphs.push_back(Paragraph{start, length, top, height});
        top += height;
        if (end < 0)
            break;
        start = end + 1;
    }
    m_textHeight = top;
    const qreal box = m_text.GetHeight();
    // Puts the end of the text in view: 500 high in a box of 200 gives -300, while a text that
    // fits stays at 0.
    m_offset = m_textHeight > box ? box - m_textHeight : 0;
    showTextInView();
}

// Gives the widget only the paragraphs near the view and shifts its origin to make up for those
// left out. With offset -300, a box of 200 and paragraphs 15 high, the view runs from 280 to 520;
// the first paragraph kept has its top at 270, so the origin becomes -30.
void CLCDLuaScriptingColorScreen::showTextInView()
{
    // A line more on either side, for the glyphs that reach past their line.
    const qreal margin = 20;
    const qreal viewTop = -m_offset - margin;
    const qreal viewBottom = -m_offset + m_text.GetHeight() + margin;
    const auto first = std::find_if(m_paragraphs.begin(), m_paragraphs.end(),
                                    [&](const Paragraph& p) { return p.top + p.height > viewTop; });
    // Reached when there are no paragraphs, as when a button is pressed after Clear.
    if (first == m_paragraphs.end()) {
        m_text.SetText(QStringLiteral(""));
        m_text.SetLogicalOrigin(QPointF(m_text.GetLogicalOrigin().x(), m_offset));
        return;
    }
    auto last = first;
    while (last + 1 != m_paragraphs.end() && (last + 1)->top < viewBottom)
        ++last;
    // Cut from the whole text in one piece, so the line breaks between the paragraphs stay in.
    const qsizetype end = last->start + last->length;
    m_text.SetText(m_wholeText.sliced(first->start, end - first->start));
    m_text.SetLogicalOrigin(QPointF(m_text.GetLogicalOrigin().x(), m_offset + first->top));
}

void CLCDLuaScriptingColorScreen::Clear()
{
    // The measured heights are kept, as they depend on a paragraph's wording and not on the text
    // it stood in.
    m_wholeText.clear();
    m_paragraphs.clear();
    m_text.SetText(QStringLiteral(""));
    m_textHeight = 0;
    m_offset = 0;
    m_text.SetLogicalOrigin(QPointF(m_text.GetLogicalOrigin().x(), 0));
}

void CLCDLuaScriptingColorScreen::SetExpiration(uint32_t timeout)
{
    // Remembered so that OnLCDButtonDown can start the same time again.
    m_duration = timeout;
    CLCDPage::SetExpiration(timeout);
}

void CLCDLuaScriptingColorScreen::OnLCDButtonDown(int buttons)
{
    if (buttons == kUpButton)
        m_offset = std::min<qreal>(0, m_offset + kStep);
    else if (buttons == kDownButton)
        m_offset = std::max<qreal>(m_text.GetHeight() - m_textHeight, m_offset - kStep);
    showTextInView();
    // A press of any button restarts the page's time, so a text being read does not vanish midway.
    CLCDPage::SetExpiration(m_duration);
}

// ---------------------------------------------------------------- output

void CLCDOutputScripting::OnPageShown(CLCDCollection*)
{
    SetScreenPriority(kAlertPriority);
    // The context is a mere flag, 1 for shown and null for idle; receivers must not dereference
    // it.
    SendNotification(NOTIFY_SCRIPT_LCD_SHOWN, reinterpret_cast<void*>(1));
}

void CLCDOutputScripting::OnEnteringIdle()
{
    SetScreenPriority(kDefaultPriority);
    SendNotification(NOTIFY_SCRIPT_LCD_SHOWN, nullptr);
}

// Supplying the scripting output here is what brings OnPageShown and OnEnteringIdle into play. The
// connection's member owns it; the caller gets a plain pointer.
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
    // First of all, so that no tick or message reaches the object while it is being taken down.
    UnregisterForAllNotifications();
    Shutdown();
    // The outputs let go of the pages here, before the members are destroyed.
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
    // Has to live until the connection is initialized, as the context points into it.
    const QByteArray name = m_applicationName.toUtf8();
    qvLcdConnectContext context{};
    context.friendlyName = name.constData();
    context.autoStart = 3;
    context.capabilities = 3; // both kinds of LCD
    context.connection = -1;
    context.iconName = "icon.icns";
    m_connection.Initialize(context);
    if (m_connection.AnyOutputOpened())
        pages();
    for (std::uint32_t id : {NOTIFY_SCRIPT_LOG_CLEAR, NOTIFY_SCRIPT_LCD_MESSAGE, NOTIFY_SCRIPT_LCD_OUTPUT_TOGGLED,
                             NOTIFY_SCRIPT_LCD_CLEAR, NOTIFY_SCRIPT_LOG_TO_LCD, NOTIFY_LCD_TICK})
        RegisterForNotification(id);
    // Governs log texts only; script messages are shown whatever its value. Without settings the
    // log stays off the LCD.
    m_enabled = m_settings && m_settings->boolean(QStringLiteral("ScriptLCDOutput"));
    return 1;
}

CScriptLCD::Pages& CScriptLCD::pages()
{
    if (m_pages)
        return *m_pages;
    m_pages = std::make_unique<Pages>();
    if (CLCDOutput* mono = m_connection.MonoOutput())
        mono->AddPage(&m_pages->mono);
    if (CLCDOutput* color = m_connection.ColorOutput())
        color->AddPage(&m_pages->color);
    return *m_pages;
}

void CScriptLCD::OnLCDUpdate()
{
    // An LCD that came is opened first, and has the pages before anything
    // is drawn.
    if (!m_pages) {
        m_connection.ProcessEvents();
        if (m_connection.AnyOutputOpened())
            pages();
    }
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
            // The size is in bytes, so 20 posted bytes allow 10 units. A size of 0 leaves
            // kKeptText as the only bound besides the terminator.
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
        // While the log is off, the text can only come from script messages, and clearing the log
        // leaves those alone.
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
    // The search starts one before the cut, so a line beginning exactly there is kept whole. If 10
    // were kept, "abcd\nefgh\nij" would have cut 2, find the break at 4 and leave "efgh\nij".
    // Without a break the text is cut at the limit itself.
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
    // Switching the log off empties the whole text, script messages included, since both share
    // m_text.
    ClearLCD();
    if (m_pages) {
        m_pages->mono.SetExpiration(0);
        m_pages->color.SetExpiration(0);
    }
    // The LCD goes back at once, not at the next tick.
    OnLCDUpdate();
}

void CScriptLCD::UpdateDisplay(std::uint32_t ms)
{
    Pages& built = pages();
    built.color.SetText(m_text);
    built.color.SetExpiration(ms);
    if (CLCDOutput* color = m_connection.ColorOutput()) {
        // Raised on each update, because OnEnteringIdle may have put it back to the default.
        color->SetScreenPriority(CLCDOutputScripting::kAlertPriority);
        color->ShowPage(&built.color, true);
    }

    // The monochrome page shows the last four non-empty lines; a text
    // without a line break stands on line 1.
    built.mono.Clear();
    // These are views into m_text, which must not change until toString has copied them below.
    QStringView lines[4];
    int found = 0;
    // Walks from the end to the start, skipping empty lines: "a\n\nb\n" yields "b", then "a", and
    // stops as end becomes -1. The test for end > 0 matters because a search from -1 would begin
    // at the last character again.
    for (qsizetype end = m_text.size(); found < 4 && end >= 0;) {
        const qsizetype start = end > 0 ? m_text.lastIndexOf(QLatin1Char('\n'), end - 1) + 1 : 0;
        if (start < end)
            lines[found++] = QStringView(m_text).sliced(start, end - start);
        end = start - 1;
    }
    for (int line = 1; line <= found; ++line)
        built.mono.SetLine(lines[found - line].toString(), line);
    built.mono.SetExpiration(ms);
    if (CLCDOutput* mono = m_connection.MonoOutput()) {
        mono->SetScreenPriority(CLCDOutputScripting::kAlertPriority);
        mono->ShowPage(&built.mono, true);
    }
}

void CScriptLCD::ClearLCD()
{
    // Emptied even when no pages exist, or the next message would bring the old text back with it.
    m_text.clear();
    // Pages not built yet are empty and expired already.
    if (!m_pages)
        return;
    m_pages->mono.Clear();
    m_pages->mono.SetExpiration(0);
    if (CLCDOutput* mono = m_connection.MonoOutput())
        mono->ShowPage(&m_pages->mono, true);
    m_pages->color.Clear();
    m_pages->color.SetExpiration(0);
    if (CLCDOutput* color = m_connection.ColorOutput())
        color->ShowPage(&m_pages->color, true);
}
