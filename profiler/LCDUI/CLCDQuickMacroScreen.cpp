/*
 * Shows the progress of a quick-macro recording on two LCD pages, a monochrome one and a colour
 * one derived from it. Notifications go through setStatus, which picks the status text and sets
 * the recording flag. Key events go through keyName, used by both pages, and then into four
 * shifting lines or one growing text. State 0 has to come before the keys of a new recording,
 * because it clears the modifiers that keyName toggles and, on the colour page, the collected
 * text.
 */
#include "LCDUI/CLCDQuickMacroScreen.h"

#include "LCDUI/ZKLCDResources.h"

#include "EDM/DeviceEvents.h"
#include "Utilities/KeyCodes.h"

#include <vector>

using zklcd::place;
using zklcd::TextStyle;

namespace {
constexpr std::uint32_t kArmed = 1151;
constexpr std::uint32_t kRecording = 1152;
constexpr std::uint32_t kDone = 1153;
constexpr std::uint32_t kAborted = 1154;
constexpr std::uint32_t kColourArmed = 4653;
constexpr std::uint32_t kColourHeading = 4652;
constexpr std::uint32_t kUpPrefix = 4675;
constexpr std::uint32_t kDownPrefix = 4680;

int gDiff = 0;
} // namespace

CLCDQuickMacroScreen::CLCDQuickMacroScreen()
{
    SetExpiration(0);
}

int32_t CLCDQuickMacroScreen::Initialize()
{
    m_keyDown = ZKLCDPicture(QStringLiteral("LCD_Key_Down.ico"));
    m_keyUp = ZKLCDPicture(QStringLiteral("LCD_Key_Up_.ico"));
    m_lampOn = ZKLCDPicture(QStringLiteral("lcdmron.bmp"));
    m_lampOff = ZKLCDPicture(QStringLiteral("lcdmroff.bmp"));

    place(m_status, 5, 5, 160, 38, TextStyle{.points = 10, .alignment = CLCDText::kAlignCenter});
    AddObject(&m_status);
    for (int i = 0; i < 4; ++i) {
        // Rows are 10 pixels apart but 13 high, so they overlap; the transparent background keeps
        // one row from painting over its neighbour.
        place(m_lines[i], 15, 10 * i, 150, 13, TextStyle{.points = 9, .backgroundMode = CLCDBase::kTransparent});
        m_lines[i].Show(false);
        zklcd::placeIcon(m_keyIcons[i], 0, 10 * i - 2, 16, 16, QImage());
        m_keyIcons[i].Show(false);
        AddObject(&m_lines[i]);
        AddObject(&m_keyIcons[i]);
    }
    m_lamp.Initialize();
    m_lamp.SetOrigin(120, 5);
    m_lamp.SetSize(32, 32);
    m_lamp.SetBitmap(m_lampOn);
    m_lamp.SetBackgroundMode(CLCDBase::kTransparent);
    m_lamp.Show(false);
    AddObject(&m_lamp);
    return 0;
}

QString CLCDQuickMacroScreen::keyName(const QVD_EVENT& event, int limit, bool& down)
{
    std::vector<char16_t> buffer(static_cast<size_t>(limit), u'\0');
    ScanCode2TextName(static_cast<int>(event.data), buffer.data(), limit);
    int length = 0;
    while (length < limit && buffer[static_cast<size_t>(length)] != u'\0')
        ++length;
    QString name = QString::fromUtf16(buffer.data(), length);
    if (name.size() == 1)
        name = name.toUpper();
    // The event type is ignored for a modifier and the set decides: the first event for a name
    // inserts it and reports down, the second removes it and reports up. Each event must therefore
    // arrive exactly once.
    if (IsKeyAModifier(static_cast<std::uint16_t>(event.data))) {
        down = !m_heldModifiers.contains(name);
        if (down)
            m_heldModifiers.insert(name);
        else
            m_heldModifiers.remove(name);
    } else {
        down = event.type != NOTIFY_KEYBOARD_UP;
    }
    return name;
}

void CLCDQuickMacroScreen::SetQuickMacroEvent(const QVD_EVENT* event)
{
    if (!event)
        return;
    bool down = true;
    const QString name = keyName(*event, 32, down);
    // The copy runs from the last row towards the first, so each row is read before it is
    // overwritten; the key in row 3 drops out.
    for (int i = 3; i > 0; --i) {
        m_lines[i].SetText(m_lines[i - 1].GetText());
        m_keyIcons[i].SetIcon(m_keyIcons[i - 1].GetIcon(), 16, 16);
    }
    m_lines[0].SetText(name);
    m_keyIcons[0].SetIcon(down ? m_keyDown : m_keyUp, 16, 16);
    ShowMacroEvents(true);
    m_status.Show(false);
}

void CLCDQuickMacroScreen::setStatus(std::uint32_t state, std::uint32_t armedText)
{
    switch (state) {
    case 0:
        m_status.SetText(ZKLCDString(armedText));
        m_recording = false;
        // A modifier left odd by the last recording starts this one released.
        m_heldModifiers.clear();
        break;
    case 1:
        m_status.SetText(ZKLCDString(kRecording));
        m_recording = true;
        break;
    case 2:
    case 3:
        m_status.SetText(ZKLCDString(state == 2 ? kDone : kAborted));
        m_recording = false;
        // A virtual call: the monochrome page wipes its rows here, while the colour page only
        // hides its list.
        ShowMacroEvents(false);
        break;
    default:
        return;
    }
    m_status.Show(true);
}

void CLCDQuickMacroScreen::SetQuickMacroNotification(std::uint32_t state)
{
    setStatus(state, kArmed);
}

void CLCDQuickMacroScreen::ShowMacroEvents(bool show)
{
    for (int i = 0; i < 4; ++i) {
        m_lines[i].Show(show);
        m_keyIcons[i].Show(show);
        // Hiding also empties the rows, so the next recording starts from blank lines instead of
        // shifting old keys down.
        if (!show) {
            m_lines[i].SetText(QStringLiteral(""));
            m_keyIcons[i].SetIcon(QImage(), 16, 16);
        }
    }
    m_lamp.Show(show);
}

bool CLCDQuickMacroScreen::IsEventLineDown(int index) const
{
    // Two null images compare equal, so the null test keeps an empty row from counting as down if
    // the key-down picture is null too.
    return !m_keyIcons[index].GetIcon().isNull() && m_keyIcons[index].GetIcon() == m_keyDown;
}

bool CLCDQuickMacroScreen::IsLampOn() const
{
    return m_lamp.GetBitmap() == m_lampOn;
}

void CLCDQuickMacroScreen::ToggleQuickMacroLED(bool on)
{
    m_lamp.SetBitmap(on ? m_lampOn : m_lampOff);
}

// --------------------------------------------------------------- colour

int CLCDQuickMacroColorScreen::Diff()
{
    return gDiff;
}

int32_t CLCDQuickMacroColorScreen::Initialize()
{
    const TextStyle big{.points = 14, .weight = 5000, .alignment = CLCDText::kAlignCenter, .wordWrap = true};
    place(m_heading, 19, 50, 280, 50, big, ZKLCDString(kColourHeading));
    m_frame.Initialize(ZKLCDString(zklcd::kColourTitle), 5000, 90);
    zklcd::placeIcon(m_targetIcon, 128, 104, 64, 64, QImage(), 64, 64);
    place(m_status, 19, 181, 280, 59, big);
    place(m_list, 12, 100, 296, 126, TextStyle{.points = 12, .weight = 5000, .wordWrap = true});
    m_list.SetBackgroundMode(CLCDBase::kOpaque);
    m_list.SetBackgroundColor(zklcd::kBlack);
    m_list.Show(false);
    m_list.SetLogicalSize(QSizeF(296, kContentHeight));
    m_upPrefix = ZKLCDString(kUpPrefix);
    m_downPrefix = ZKLCDString(kDownPrefix);

    // Added from back to front; the opaque list comes last because, at y 100 to 226, it lies over
    // the target icon and part of the status text.
    m_frame.AddBehind(*this);
    AddObject(&m_heading);
    AddObject(&m_targetIcon);
    AddObject(&m_status);
    m_frame.AddInFront(*this);
    AddObject(&m_list);
    return 0;
}

void CLCDQuickMacroColorScreen::SetQuickMacroEvent(const QVD_EVENT* event)
{
    if (!event)
        return;
    QVD_EVENT lowWord = *event;
    lowWord.data &= 0xFFFF;
    bool down = true;
    const QString name = keyName(lowWord, 64, down);
    addEvent((down ? m_downPrefix : m_upPrefix) + name + QLatin1Char('\n'));
}

void CLCDQuickMacroColorScreen::addEvent(const QString& line)
{
    m_eventsText += line;
    m_list.SetText(QStringLiteral(" "));
    m_list.SetText(m_eventsText);
    m_list.CalculateExtent(false);
    double extent = m_list.GetVExtent().height();
    if (extent > kContentHeight) {
        // The list starts over with the newest key alone, once.
        m_eventsText = line;
        m_list.SetText(QStringLiteral(" "));
        m_list.SetText(m_eventsText);
        m_list.CalculateExtent(false);
        extent = m_list.GetVExtent().height();
        gDiff = 0;
        m_freeSpace = 0.0;
    }
    const double height = m_list.GetHeight();
    const double freeSpace = static_cast<double>(static_cast<float>(height - extent));
    const double change = freeSpace - getOffsetValue();
    // Only growth beyond 19 pixels counts; the large positive change on the first line is capped
    // to zero.
    double correction = 19.0 + change;
    if (correction > 0)
        correction = 0;
    gDiff = static_cast<int>(gDiff + correction);
    setOffsetValue(freeSpace);
    const double total = extent + gDiff;
    const double y = height - total > 0 ? 0 : static_cast<double>(static_cast<int>(height - total));
    m_list.SetLogicalOrigin(QPointF(m_list.GetLogicalOrigin().x(), y));
    m_list.Show(true);
}

void CLCDQuickMacroColorScreen::SetQuickMacroNotification(std::uint32_t state)
{
    // Done and aborted hide the list but keep its text; of the states only arming empties it, and
    // the reset of gDiff reaches the other colour pages too.
    if (state == 0) {
        m_eventsText.clear();
        gDiff = 0;
        m_freeSpace = 0.0;
    }
    setStatus(state, kColourArmed);
}

// Does not call the base version, whose rows and lamp this page's Initialize never sets up.
void CLCDQuickMacroColorScreen::ShowMacroEvents(bool show)
{
    m_list.Show(show);
}

void CLCDQuickMacroColorScreen::SetGameExeIcon(const QImage& picture)
{
    m_targetIcon.SetIcon(picture, 64, 64);
}
