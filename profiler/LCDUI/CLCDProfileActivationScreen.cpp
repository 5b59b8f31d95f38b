/*
 * Builds the pages for a profile or macro activation, for a busy device and for the credits, the
 * first two also in colour. Initialize places the widgets and adds them to the page, setters
 * change their content, and OnUpdate brings state-dependent texts up to date before handing over
 * to CLCDPage. The colour pages replace the base Initialize completely, so they also override the
 * methods that would write to the monochrome widgets. The credits page drives itself by stepping
 * through a table whenever its line has finished.
 */
#include "LCDUI/CLCDProfileActivationScreen.h"

#include "LCDUI/ZKLCDResources.h"

using zklcd::place;
using zklcd::TextStyle;

namespace {
constexpr std::uint32_t kProfileHeading = 1160;
constexpr std::uint32_t kMacroHeading = 3200;
constexpr std::uint32_t kBusyMessage = 4533;
constexpr std::uint32_t kColourBusyMessage = 4655;
} // namespace

// ----------------------------------------------------------- activation

CLCDProfileActivationScreen::CLCDProfileActivationScreen()
{
    SetExpiration(0);
}

int32_t CLCDProfileActivationScreen::Initialize()
{
    m_lockPicture = ZKLCDPicture(QStringLiteral("LCD_Locked.ico"));

    m_heading.Initialize();
    m_heading.SetOrigin(5, 5);
    m_heading.SetSize(160, 38);
    m_heading.SetAlignment(CLCDText::kAlignCenter);
    m_heading.SetFontWeight(900);
    m_heading.SetFontFaceName(QStringLiteral("Verdana"));
    m_heading.SetFontPointSize(10);
    m_heading.SetText(ZKLCDString(kProfileHeading));

    zklcd::placeIcon(m_lockIcon, 144, 28, 16, 16, m_lockPicture);
    m_lockIcon.Show(false);

    m_nameLine.Initialize();
    m_nameLine.SetOrigin(0, 22);
    m_nameLine.SetSize(160, 20);
    m_nameLine.SetStartDelay(1000);
    m_nameLine.SetAlignment(CLCDText::kAlignCenter);
    m_nameLine.SetFontFaceName(QStringLiteral("Verdana"));
    m_nameLine.SetFontPointSize(10);
    m_nameLine.SetGapText(QStringLiteral("         "));
    m_nameLine.ResetUpdate();

    AddObject(&m_heading);
    AddObject(&m_nameLine);
    AddObject(&m_lockIcon);
    return 0;
}

QString CLCDProfileActivationScreen::headingText() const
{
    return ZKLCDString(m_isProfile ? kProfileHeading : kMacroHeading);
}

void CLCDProfileActivationScreen::OnUpdate(uint32_t timestamp)
{
    // The setters change only m_isProfile; the heading follows here, at the next update. After
    // SetActivateMacroName, for example, it changes from string 1160 to string 3200.
    m_heading.SetText(headingText());
    CLCDPage::OnUpdate(timestamp);
}

bool CLCDProfileActivationScreen::HasExpired() const
{
    return m_name.isEmpty() || CLCDPage::HasExpired();
}

void CLCDProfileActivationScreen::SetActivateName(const QString& name)
{
    m_nameLine.SetText(name);
    m_name = name;
}

void CLCDProfileActivationScreen::SetActivateProfileName(const QString& name, bool locked)
{
    // This call is virtual: on the colour page it writes the colour name widget, so the profile
    // and macro setters serve both forms.
    SetActivateName(name);
    m_isProfile = true;
    m_lockIcon.Show(locked);
}

void CLCDProfileActivationScreen::SetActivateMacroName(const QString& name)
{
    SetActivateName(name);
    m_isProfile = false;
}

// Does not call the base version, so m_heading and m_nameLine are neither set up nor added here.
// Only the lock icon and its picture are shared with the monochrome page.
int32_t CLCDProfileActivationColorScreen::Initialize()
{
    m_lockPicture = ZKLCDPicture(QStringLiteral("LCD_Locked.ico"));
    place(m_colorHeading, 19, 50, 280, 50,
          TextStyle{.points = 14, .weight = 5000, .alignment = CLCDText::kAlignCenter, .wordWrap = true},
          ZKLCDString(kProfileHeading));
    m_frame.Initialize(ZKLCDString(zklcd::kColourTitle), 5000, 90);
    // Starts with an empty picture; SetGameExeIcon supplies the program's icon later at the same
    // 64 by 64 size.
    zklcd::placeIcon(m_targetIcon, 128, 104, 64, 64, QImage(), 64, 64);
    zklcd::placeIcon(m_lockIcon, 144, 28, 24, 24, m_lockPicture);
    m_lockIcon.Show(false);
    place(m_colorName, 19, 181, 280, 59,
          TextStyle{.points = 14, .weight = 5000, .alignment = CLCDText::kAlignCenter, .wordWrap = true});
    m_colorName.SetLineBreakMode(CLCDText::kBreakByTruncatingTail);

    // The frame is added in two parts around the heading, target icon and name; the lock icon
    // comes after both parts.
    m_frame.AddBehind(*this);
    AddObject(&m_colorHeading);
    AddObject(&m_targetIcon);
    AddObject(&m_colorName);
    m_frame.AddInFront(*this);
    AddObject(&m_lockIcon);
    return 0;
}

void CLCDProfileActivationColorScreen::OnUpdate(uint32_t timestamp)
{
    m_colorHeading.SetText(headingText());
    // Goes straight to CLCDPage, because the base version would set the text of the unused
    // monochrome heading.
    CLCDPage::OnUpdate(timestamp);
}

void CLCDProfileActivationColorScreen::SetActivateName(const QString& name)
{
    m_colorName.SetText(name);
    // The base setter is not called, so the name must be stored here too: HasExpired treats an
    // empty m_name as an expired page.
    m_name = name;
}

void CLCDProfileActivationColorScreen::SetGameExeIcon(const QImage& picture)
{
    m_targetIcon.SetIcon(picture, 64, 64);
}

// ----------------------------------------------------------------- busy

CLCDProfilesToGoScreen::CLCDProfilesToGoScreen()
{
    SetExpiration(0);
}

int32_t CLCDProfilesToGoScreen::Initialize()
{
    // Weight 700 in the library's default face.
    place(m_deviceName, 38, 0, 122, 14, TextStyle{.face = QString(), .points = 10, .weight = 700});
    // Its alignment value is none of the paragraph alignments: left.
    place(m_message, 38, 15, 123, 29, TextStyle{.points = 10}, ZKLCDString(kBusyMessage));
    m_busy.SetBitmap(ZKLCDPicture(QStringLiteral("progress.bmp")));
    m_busy.Initialize();
    m_busy.SetOrigin(0, 5);
    m_busy.SetSize(32, 32);
    // The bitmap is a strip of animation steps, each 32 pixels wide like the widget itself.
    m_busy.SetSubpicWidth(32);
    m_busy.SetAnimationRate(100);
    AddObject(&m_message);
    AddObject(&m_deviceName);
    AddObject(&m_busy);
    return 0;
}

void CLCDProfilesToGoScreen::SetDeviceName(const QString& name)
{
    m_deviceName.SetText(name);
    m_busy.ResetUpdate();
}

int32_t CLCDProfilesToGoColorScreen::Initialize()
{
    place(m_deviceName, 19, 50, 280, 50, TextStyle{.points = 14, .weight = 700});
    m_frame.Initialize(ZKLCDString(zklcd::kColourTitle), 900, 90, true);
    place(m_message, 19, 181, 280, 59,
          TextStyle{.points = 12, .weight = 700, .alignment = CLCDText::kAlignCenter, .wordWrap = true},
          ZKLCDString(kColourBusyMessage));
    const QImage busy = ZKLCDPicture(QStringLiteral("busy_tiled.png"));
    m_colorBusy.SetBitmap(busy);
    m_colorBusy.Initialize();
    m_colorBusy.SetOrigin(136, 115);
    m_colorBusy.SetSize(48, 48);
    m_colorBusy.SetAlpha(true);
    // The logical size is that of the whole strip, while the widget shows one 48 pixel wide step
    // of it at a time.
    m_colorBusy.SetLogicalSize(QSizeF(busy.width(), busy.height()));
    m_colorBusy.SetSubpicWidth(48);
    m_colorBusy.SetAnimationRate(70);

    m_frame.AddBehind(*this);
    AddObject(&m_deviceName);
    AddObject(&m_message);
    m_frame.AddInFront(*this);
    AddObject(&m_colorBusy);
    return 0;
}

void CLCDProfilesToGoColorScreen::SetDeviceName(const QString& name)
{
    // Leaves the animation alone: m_busy is not part of the colour page, and m_colorBusy simply
    // runs on.
    m_deviceName.SetText(name);
}

// -------------------------------------------------------------- credits

const std::vector<const char*>& CLCDCreditsScreen::Credits()
{
    // The order matters: a heading stays up for the names after it until the next heading. Of
    // several headings in a row only the last is seen, since ProcessNextNode moves on until it
    // finds a name.
    static const std::vector<const char*> credits = {
        "@Halvex Zentrik",
        "@Profiles and macros",
        "The profiler team",
        "@LCD pages",
        "The display team",
        "@Devices",
        "The device team",
        "@Testing",
        "Everyone who tried the early builds",
        "@Thanks",
        "You, for playing with us",
    };
    return credits;
}

QString CLCDCreditsScreen::ClosingLine()
{
    return QStringLiteral("Halvex Zentrik - made with care by the whole team");
}

CLCDCreditsScreen::CLCDCreditsScreen()
{
    SetExpiration(0);
}

int32_t CLCDCreditsScreen::Initialize()
{
    place(m_title, 33, 0, 127, 22, TextStyle{.face = QStringLiteral("Comic Sans MS"), .points = 9});
    m_title.Invert(true);
    m_line.Initialize();
    m_line.SetOrigin(33, 30);
    m_line.SetSize(127, 20);
    m_line.SetSpeed(1);
    m_line.SetScrollDirection(CLCDScrollingText::SCROLL_HORZ);
    m_line.SetStartDelay(0);
    m_line.SetEndDelay(kNameDelay);
    // OnUpdate waits for IsScrollingDone to move on, so the line must run once and stop.
    m_line.EnableRepeat(false);
    m_line.SetFontFaceName(QStringLiteral("Small Fonts"));
    m_line.SetFontPointSize(7);
    zklcd::placeIcon(m_icon, 80, 0, 32, 32, QImage(), 32, 32);
    m_icon.Show(false);
    m_picture.Initialize();
    m_picture.SetOrigin(0, 5);
    m_picture.SetSize(32, 32);
    m_picture.SetSubpicWidth(32);
    m_picture.SetAnimationRate(1000);
    AddObject(&m_title);
    AddObject(&m_line);
    AddObject(&m_icon);
    AddObject(&m_picture);
    // Loads the first name at once, so the page has a heading and a line before its first update.
    ProcessNextNode();
    return 0;
}

// Advances to the next name, taking along any headings before it. From m_next 0 the first call
// passes entries 0 and 1, both headings, shows entry 2 and leaves m_next at 3. With the 11 entries
// of the table, five calls show the five names, the sixth shows the closing line and the seventh
// starts over.
void CLCDCreditsScreen::ProcessNextNode()
{
    const auto& credits = Credits();
    while (true) {
        if (m_next >= credits.size()) {
            // The icon's visibility doubles as the closing flag. ResetUpdate hides it and calls
            // back into this method with m_next at 0, so the recursion ends at the first name; a
            // table without any name would never end it.
            if (m_icon.IsVisible()) {
                ResetUpdate();
                return;
            }
            m_icon.Show(true);
            m_title.Show(false);
            // The longer delay applies to the closing line only; ResetUpdate puts the name delay
            // back.
            m_line.SetEndDelay(kClosingDelay);
            m_line.SetText(ClosingLine());
            m_line.ResetUpdate();
            return;
        }
        const QString entry = QString::fromUtf8(credits[m_next]);
        ++m_next;
        if (entry.startsWith(QLatin1Char('@'))) {
            m_title.SetText(entry.mid(1));
            continue;
        }
        m_line.SetText(entry);
        m_line.ResetUpdate();
        return;
    }
}

void CLCDCreditsScreen::OnUpdate(uint32_t timestamp)
{
    // Done before the page update, so a new line already takes part in this tick.
    if (m_line.IsScrollingDone())
        ProcessNextNode();
    CLCDPage::OnUpdate(timestamp);
}

void CLCDCreditsScreen::ResetUpdate()
{
    m_next = 0;
    m_line.SetStartDelay(0);
    m_line.SetEndDelay(kNameDelay);
    // Must be hidden again, or the next end of the table would restart without showing the closing
    // line.
    m_icon.Show(false);
    m_line.Show(true);
    m_title.Show(true);
    ProcessNextNode();
}

void CLCDCreditsScreen::OnLCDButtonDown(int)
{
    // Any button skips ahead without waiting for the line; on the closing line it restarts the
    // credits.
    ProcessNextNode();
}
