/*
 * Builds the two Feedglance pages, monochrome and colour, and switches their widgets between news
 * and an empty-feed message. Initialize makes the layout once; the setters then fill in the
 * content and UpdateScreen decides what is visible. The monochrome page has a single paged text
 * for both title and description, with m_it telling which rules apply to the second button. The
 * colour page stacks its texts downwards through m_y, so SetNewsTitle, SetSeparator and SetNews
 * must be called in that order.
 */
#include "RSSScreens.h"

#include "AppletEnvironment.h"

#include "platform/StringTable.h"

#include <QHash>

#include <algorithm>

namespace {

const QString kNextIcon = QStringLiteral("icon_next.png");
const QString kDescIcon = QStringLiteral("icon_desc.png");
const QString kBrowserIcon = QStringLiteral("icon_browser.png");
const QString kReadIcon = QStringLiteral("icon_read.png");
const QString kPageDownIcon = QStringLiteral("icon_page_down.png");
const QString kPageUpIcon = QStringLiteral("icon_page_up.png");
const QString kRssIconMono = QStringLiteral("RSS_BW.png");
const QString kRssIcon = QStringLiteral("icon_rss.png");

constexpr int kButtonIconWidth = 16;
constexpr int kButtonIconHeight = 10;
constexpr int kLogoSide = 24;
constexpr int kTitleTop = 35;

// The text widget keeps its text for a null string; a missing field shows
// nothing instead.
QString Shown(const QString& text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

// Settings shared by the texts of both pages; position, colour and visibility are left to the
// caller.
void SetUpText(CLCDText& text, const char* face, int points, int alignment, bool wrap)
{
    text.Initialize();
    text.SetFontFaceName(QLatin1String(face));
    text.SetFontPointSize(points);
    text.SetAlignment(alignment);
    text.SetWordWrap(wrap);
    text.SetBackgroundMode(CLCDBase::kTransparent);
}

void Place(CLCDBase& widget, int x, int y, int width, int height)
{
    widget.SetOrigin(x, y);
    widget.SetSize(width, height);
}

void SetUpPicture(CLCDBitmap& bitmap, const QString& name, int x, int y, int width, int height)
{
    Place(bitmap, x, y, width, height);
    bitmap.SetBitmap(FeedglancePicture(name));
    bitmap.SetAlpha(true);
    bitmap.Show(true);
}

} // namespace

// Each name is loaded once and kept for the life of the process, whatever the load returned. The
// cache has no lock, so calls must not overlap between threads.
QImage FeedglancePicture(const QString& name)
{
    static QHash<QString, QImage> loaded;
    const auto found = loaded.constFind(name);
    if (found != loaded.constEnd())
        return *found;
    const QImage image = applet::AppletPicture(QStringLiteral("Feedglance"), name);
    loaded.insert(name, image);
    return image;
}

QString FeedglanceText(const char* key)
{
    return platform::StringTable::mainTable().lookup(QLatin1String(key), QString());
}

// The monochrome page.

CLCDRssScreenBW::CLCDRssScreenBW() = default;

int32_t CLCDRssScreenBW::Initialize()
{
    // The output initialises a page it is given; the layout is made once.
    if (m_built)
        return 0;
    // Set before the work, so that a further call cannot add the same widgets twice.
    m_built = true;
    SetUpText(m_Paginate_Text, "Arial", 9, CLCDText::kAlignLeft, true);
    m_Paginate_Text.SetOrigin(0, 0);
    // The text ends at row 33, where the row of button icons begins.
    m_Paginate_Text.SetSize(160, 33);
    m_Paginate_Text.SetFontColor(Qt::white);
    m_Paginate_Text.SetCurPage(0);
    m_Paginate_Text.Show(true);
    AddObject(&m_Paginate_Text);

    SetUpText(m_Text, "Arial", 10, CLCDText::kAlignLeft, true);
    Place(m_Text, 50, 10, 100, 23);
    m_Text.SetText(FeedglanceText("No_Unread_News"));
    m_Text.Show(false);
    AddObject(&m_Text);

    // Reaches down to row 37 and so into the button icons; UpdateScreen never shows both together.
    Place(m_RSS_Icon, 10, 5, 32, 32);
    m_RSS_Icon.SetIcon(FeedglancePicture(kRssIconMono), 32, 32);
    m_RSS_Icon.Show(false);
    AddObject(&m_RSS_Icon);

    const QString pictures[4] = {kNextIcon, kDescIcon, kBrowserIcon, kReadIcon};
    for (int button = 0; button < 4; ++button) {
        // The icons stand 40 pixels apart, at x = 10, 50, 90 and 130.
        Place(m_Icons[button], 10 + 40 * button, 33, kButtonIconWidth, kButtonIconHeight);
        m_Icons[button].SetIcon(FeedglancePicture(pictures[button]), kButtonIconWidth, kButtonIconHeight);
        m_Icons[button].Show(true);
        AddObject(&m_Icons[button]);
    }
    // Must name the picture the loop gave to button 1, or SetSecondIcon would skip a change that
    // is needed.
    m_secondIconName = kDescIcon;
    return 0;
}

// Remembers the name shown, so that repeated updates do not set the same picture again.
void CLCDRssScreenBW::SetSecondIcon(const QString& name)
{
    if (m_secondIconName != name)
        m_Icons[1].SetIcon(FeedglancePicture(name), kButtonIconWidth, kButtonIconHeight);
    m_secondIconName = name;
}

// Changes the text alone: m_it and the icons stay as they were until UpdateScreen is called, which
// matches them to the new page count.
void CLCDRssScreenBW::SetPaginateText(const QString& text)
{
    m_Paginate_Text.SetText(Shown(text));
    m_Paginate_Text.CalculateExtent(true);
    m_Paginate_Text.DoPaginate();
}

void CLCDRssScreenBW::SetMsg(const QString& message)
{
    m_Text.SetText(Shown(message));
}

void CLCDRssScreenBW::UpdateScreen()
{
    // An empty feed takes precedence over m_it, and the page state is left alone.
    if (m_bEmptyFeed) {
        for (CLCDIcon& icon : m_Icons)
            icon.Show(false);
        m_Paginate_Text.Show(false);
        m_Text.Show(true);
        m_RSS_Icon.Show(true);
        return;
    }
    // In any other state the widgets stay as they are.
    if (m_it != kItemTitle && m_it != kItemDescription)
        return;
    const int pages = m_Paginate_Text.GetTotalPages();
    const int page = m_Paginate_Text.GetCurPage();
    if (m_it == kItemDescription) {
        // Of three pages, the first two show page down and the last, where 3 == 2 + 1, shows page
        // up. A description of one page has nowhere to go, so its button is hidden.
        if (pages > 1)
            SetSecondIcon(pages == page + 1 ? kPageUpIcon : kPageDownIcon);
        m_Icons[1].Show(pages > 1);
    } else {
        // No current item counts as having no description. With one, the button pages through a
        // long title first and offers the description on the title's last page.
        const bool hasDescription = m_pItem && !m_pItem->description.isEmpty();
        if (hasDescription)
            SetSecondIcon(pages < 2 || pages == page + 1 ? kDescIcon : kPageDownIcon);
        m_Icons[1].Show(hasDescription);
    }
    // The empty-feed branch hides all four icons, so the other three have to be shown again here.
    for (const int button : {0, 2, 3})
        m_Icons[button].Show(true);
    m_Paginate_Text.Show(true);
    m_Text.Show(false);
    m_RSS_Icon.Show(false);
}

bool CLCDRssScreenBW::GoNextPageForCurItem()
{
    const bool moved = m_Paginate_Text.GotoNextPage();
    if (moved)
        UpdateScreen();
    return moved;
}

// The state goes back to the title before the update, so that the title's icon rules apply. The
// text itself is not replaced.
void CLCDRssScreenBW::GoFirstPageForCurItem()
{
    m_it = kItemTitle;
    m_Paginate_Text.SetCurPage(0);
    UpdateScreen();
}

// Steps through the title's pages, then to the description, through its pages and back to the
// title. The result tells whether the item now stands at its description. When that changes, only
// the state is switched: putting in the matching text is left to the caller. A description of one
// page stays where it is.
bool CLCDRssScreenBW::SecondButtonPressed(const RSSItem* item)
{
    const int pages = m_Paginate_Text.GetTotalPages();
    const bool beforeLast = m_Paginate_Text.GetCurPage() < pages - 1;
    if (m_it == kItemTitle) {
        if (beforeLast)
            GoNextPageForCurItem();
        else if (item && !item->description.isEmpty())
            m_it = kItemDescription;
    } else if (m_it == kItemDescription && pages > 1) {
        if (beforeLast)
            GoNextPageForCurItem();
        else
            GoFirstPageForCurItem();
    }
    return m_it == kItemDescription;
}

// The colour page.

CLCDRssScreenCL::CLCDRssScreenCL() = default;

int32_t CLCDRssScreenCL::Initialize()
{
    // A second run would add every widget to the page again.
    if (m_built)
        return 0;
    m_built = true;
    m_y = 0;
    SetUpPicture(m_background, QStringLiteral("bkgnd_rss.png"), 0, 0, 320, 240);
    AddObject(&m_background);
    SetUpPicture(m_header, QStringLiteral("header_teal.png"), 0, 0, 320, 30);
    AddObject(&m_header);
    SetUpPicture(m_logo, kRssIcon, 3, 3, kLogoSide, kLogoSide);
    AddObject(&m_logo);

    // Shadow and title get the same font and truncation, so that their letters coincide; the
    // shadow is added first to lie beneath the title.
    for (CLCDText* channel : {&m_channelshadow, &m_channel}) {
        SetUpText(*channel, "Arial", 15, CLCDText::kAlignLeft, false);
        channel->SetFontWeight(900);
        channel->SetLineBreakMode(CLCDText::kBreakByTruncatingTail);
        AddObject(channel);
    }
    m_channelshadow.SetFontColor(QColor::fromRgbF(0, 0, 0, 1));
    m_channel.SetFontColor(QColor::fromRgbF(1, 1, 1, 1));

    SetUpText(m_news_title, "Arial", 13, CLCDText::kAlignLeft, true);
    Place(m_news_title, 5, kTitleTop, 310, 200);
    m_news_title.Show(true);
    AddObject(&m_news_title);

    // Only the size is fixed here: the position depends on the height of the news title and is set
    // by SetSeparator, as SetNews does for the news text.
    m_separator.SetSize(280, 2);
    m_separator.SetBitmap(FeedglancePicture(QStringLiteral("line.png")));
    m_separator.Show(false);
    AddObject(&m_separator);

    SetUpText(m_news, "Arial", 11, CLCDText::kAlignLeft, true);
    m_news.Show(true);
    AddObject(&m_news);

    SetUpPicture(m_rss_bitmap, QStringLiteral("LCDRSS.png"), 96, 56, 128, 128);
    AddObject(&m_rss_bitmap);

    SetUpText(m_Msg, "Arial", 14, CLCDText::kAlignCenter, true);
    Place(m_Msg, 0, 190, 300, 50);
    AddObject(&m_Msg);

    m_menu.Initialize(0);
    m_menu.Show(false);
    m_menu.SetBitmaps(FeedglancePicture(QStringLiteral("ok.png")), FeedglancePicture(QStringLiteral("cancel.png")));
    m_menu.SetText(Shown(QString()), FeedglanceText("Configure_Popup"), FeedglanceText("Cancel"));
    m_menu.SetPopupType(CLCDPopup::PB_TWO_ROWS);
    m_menu.SetAlpha(255, 255);
    AddObject(&m_menu);
    return 0;
}

void CLCDRssScreenCL::UpdateScreen()
{
    m_rss_bitmap.Show(m_bEmptyFeed);
    m_Msg.Show(m_bEmptyFeed);
    m_news_title.Show(!m_bEmptyFeed);
    m_news.Show(!m_bEmptyFeed);
    // The wish for a separator is kept in m_bHasSeparator, so the line returns once the feed is no
    // longer empty.
    m_separator.Show(m_bHasSeparator && !m_bEmptyFeed);
}

void CLCDRssScreenCL::UseDefaultLogo()
{
    m_logo.SetSize(kLogoSide, kLogoSide);
    // A feed's own logo may have left a smaller zoom behind, which would shrink the default icon
    // too.
    m_logo.SetZoomLevel(1.0f);
    m_logoZoom = 1.0f;
    m_logo.SetBitmap(FeedglancePicture(kRssIcon));
}

void CLCDRssScreenCL::SetLogo(const QImage& logo, int width, int height)
{
    m_logo.SetSize(width, height);
    m_logo.SetBitmap(logo);
    // Fits the logo into 300 by 24 pixels without enlarging it: 144 by 48 gives min(2.08, 0.5) =
    // 0.5, while 16 by 16 gives 1.5 and is held at 1. A zoom within 0.003 below 1 also counts as
    // 1. An empty size skips the division.
    float zoom = width > 0 && height > 0 ? std::min(300.0f / width, 24.0f / height) : 1.0f;
    if (zoom > 1.0f || 1.0f - zoom < 0.003f)
        zoom = 1.0f;
    m_logoZoom = zoom;
    m_logo.SetZoomLevel(zoom);
}

// The x just right of the logo; for the default icon 3 + 24 = 27.
int CLCDRssScreenCL::GetXoffsetLogo() const
{
    return static_cast<int>(m_logo.GetOrigin().x() + m_logo.GetSize().width());
}

// Both boxes move with x, but the title's right edge stays at 315: x = 27 puts it at 32 with a
// width of 283. The shadow lies one pixel to the right and below. True means that the title is
// wider than its box and is shown cut off.
bool CLCDRssScreenCL::SetChannel(const QString& title, int x)
{
    Place(m_channelshadow, x + 6, 6, 310 - x, 26);
    Place(m_channel, x + 5, 5, 310 - x, 26);
    for (CLCDText* channel : {&m_channelshadow, &m_channel}) {
        channel->SetText(Shown(title));
        channel->CalculateExtent(true);
    }
    return m_channel.GetHExtent().width() > m_channel.GetSize().width();
}

void CLCDRssScreenCL::SetNewsTitle(const QString& title)
{
    m_news_title.SetText(Shown(title));
    m_news_title.CalculateExtent(false);
    // Starts the stacking afresh for each item: a title 32 pixels high puts the next element at 35
    // + 32 + 7 = 74.
    m_y = static_cast<int>(kTitleTop + m_news_title.GetVExtent().height() + 7);
}

void CLCDRssScreenCL::SetSeparator(bool on)
{
    m_bHasSeparator = on;
    if (on) {
        m_separator.SetOrigin(10, m_y);
        // Makes room below the line, so a second call without a new title would move the news down
        // again.
        m_y += 7;
    }
}

void CLCDRssScreenCL::SetNews(const QString& text)
{
    m_news.SetOrigin(20, m_y);
    m_news.SetText(Shown(text));
    // The top follows m_y while the bottom stays at 230: from 81 the text gets 149 pixels.
    m_news.SetSize(290, 230 - m_y);
}

void CLCDRssScreenCL::SetMsg(const QString& message)
{
    m_Msg.SetText(Shown(message));
}

void CLCDRssScreenCL::SetPopupMenu(bool shown)
{
    m_menu.Show(shown);
}
