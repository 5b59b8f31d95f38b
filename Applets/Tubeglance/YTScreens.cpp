/*
 * Builds three 320 by 240 LCD pages for browsing and playing videos: a list of standard feeds, the
 * entries of one feed, and the running video. Initialize places the widgets and hands them to the
 * page as raw pointers, with the menu made last, so an existing menu marks a page as built.
 * SetChannel then fills the two list pages, while the video page takes its state from
 * updateVideoInfos and startPlayback. OnButton offers a press to the overlay menu first, then
 * changes the page's own state and answers a YTCommand code for the caller to carry out.
 * UpdateScreen is meant for one call per frame, because the thumbnail turns, sliding panels and
 * fades count calls, not time.
 */
#include "Tubeglance/YTScreens.h"

#include "Tubeglance/YTFeed.h"
#include "Tubeglance/TubeglanceResources.h"

#include "LCDButtonDialog.h"
#include "platform/Language.h"

#include "FeedFetching/FeedFetcher.h"

#include <algorithm>

namespace {

using Button = LCDButtonDialog;

void Place(CLCDBase& widget, int x, int y, int width, int height)
{
    widget.SetOrigin(x, y);
    widget.SetSize(width, height);
}

void Picture(CLCDBitmap& bitmap, const char* name, bool alpha = true)
{
    bitmap.SetBitmap(TubeglancePicture(QLatin1String(name)));
    bitmap.SetAlpha(alpha);
}

// lineBreak comes last and has a default, so a brace list may leave it out and get word wrapping.
struct TextStyle {
    int weight;
    int size;
    QColor colour;
    int backgroundMode;
    bool wrap;
    int lineBreak = CLCDText::kBreakByWordWrapping;
};

void Style(CLCDText& text, const TextStyle& style)
{
    text.SetFontFaceName(QStringLiteral("Helvetica"));
    text.SetFontWeight(style.weight);
    text.SetFontPointSize(style.size);
    text.SetFontColor(style.colour);
    text.SetBackgroundMode(style.backgroundMode);
    text.SetAlignment(CLCDText::kAlignLeft);
    text.SetWordWrap(style.wrap);
    text.SetLineBreakMode(style.lineBreak);
}

// A text to show: SetText keeps the old text for a null one.
QString Shown(const QString& text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

// The pages' header: the title in white over its black shadow, one pixel
// lower and to the right.
void MakeHeaderTitle(CLCDPage& page, CLCDText& title, CLCDText& shadow)
{
    // The shadow goes to the page first so that the title is drawn over it.
    for (CLCDText* text : {&shadow, &title}) {
        const bool isShadow = text == &shadow;
        Place(*text, isShadow ? 66 : 65, isShadow ? 6 : 5, 250, 26);
        Style(*text, {900, 15, isShadow ? QColor(Qt::black) : QColor(Qt::white), CLCDBase::kTransparent, false,
                      CLCDText::kBreakByTruncatingTail});
        page.AddObject(text);
    }
}

// Sets the header; true when it is wider than its widget.
bool SetHeaderTitle(CLCDText& title, CLCDText& shadow, const QString& text)
{
    for (CLCDText* widget : {&shadow, &title}) {
        widget->SetText(Shown(text));
        widget->CalculateExtent(true);
    }
    // The extent is only current after the CalculateExtent call above. Both texts have the same
    // size and font, so measuring the title is enough.
    return title.GetHExtent().width() > title.GetWidth();
}

// The background has to be the first object added, as it fills the whole screen and the later
// widgets lie on it.
void MakeBackground(CLCDPage& page, CLCDBitmap& background, CLCDBitmap& header, CLCDBitmap& logo)
{
    Place(background, 0, 0, 320, 240);
    Picture(background, "bkgnd_youtube.png");
    Place(header, 0, 0, 320, 30);
    Picture(header, "header_teal.png");
    Place(logo, 0, 0, 60, 30);
    Picture(logo, "logo_youtube.png");
    for (CLCDBitmap* bitmap : {&background, &header, &logo})
        page.AddObject(bitmap);
}

// The feed page asks for the play-all item, the video page does not. It goes in before the
// settings, which stay last either way.
QList<OverlayMenuItem> EntryMenu(bool withPlayAll)
{
    QList<OverlayMenuItem> items{{TubeglanceText("MORE_FROM_THIS"), YTCommand::kMoreFromThis},
                                 {TubeglanceText("RELATED"), YTCommand::kRelated},
                                 {TubeglanceText("COPY_TO_CLIPBOARD"), YTCommand::kCopyToClipboard},
                                 {TubeglanceText("OPEN_IN_BROWSER"), YTCommand::kOpenInBrowser}};
    if (withPlayAll)
        items.append({TubeglanceText("PLAY_ALL"), YTCommand::kPlayAll});
    items.append({TubeglanceText("CONFIGURE"), YTCommand::kConfigure});
    return items;
}

// Menu button, and the buttons a shown menu takes alike on every page:
// true when the press was the menu's.
bool MenuTakes(CLCDOverlayMenu& menu, uint32_t button, int& answer)
{
    // The answer is reset before anything else, so a press the menu takes without choosing an item
    // gives the page kNone to return.
    answer = YTCommand::kNone;
    if (button == Button::kMenu) {
        menu.showMenu(!menu.isVisible());
        return true;
    }
    if (!menu.isVisible())
        return false;
    switch (button) {
    case Button::kCancel: menu.showMenu(false); break;
    case Button::kOK:
        // The menu is hidden before its selection is read, so hiding it must leave the selection
        // as it was.
        menu.showMenu(false);
        answer = menu.getSelectedItemCmd();
        break;
    case Button::kUp: menu.prevMenuItem(); break;
    case Button::kDown: menu.nextMenuItem(); break;
    default: break;
    }
    // A visible menu swallows left, right and unknown buttons too. Otherwise the page beneath
    // would act on them, for instance by seeking in the video.
    return true;
}

} // namespace

QString FormatMinutesSeconds(unsigned long seconds)
{
    // Minutes are not carried into hours: 3725 seconds give 3725 / 60 = 62 and a rest of 5, so
    // "62:05".
    return QString::asprintf("%02lu:%02lu", seconds / 60, seconds % 60);
}

// The standard-feeds page.

CLCDScreenYTStandardFeeds::CLCDScreenYTStandardFeeds() = default;

CLCDScreenYTStandardFeeds::~CLCDScreenYTStandardFeeds()
{
    // The menu was made with a pointer to this page, so it goes while the page is still whole.
    // RemoveAll then drops the page's pointers to the widgets before the members themselves are
    // destroyed.
    m_pMenu.reset();
    RemoveAll();
}

QString CLCDScreenYTStandardFeeds::GetCurrentLanguage()
{
    return platform::GetCurrentLanguage();
}

int32_t CLCDScreenYTStandardFeeds::Initialize()
{
    if (m_pMenu)
        return 0; // built already
    MakeBackground(*this, m_BackgroundBitmap, m_HeaderBitmap, m_LogoBitmap);
    MakeHeaderTitle(*this, m_TitleText, m_TitleShadowText);
    const QString language = GetCurrentLanguage();
    // Hungarian, Dutch and Polish get 17 points instead of 20 for the feed lines.
    const bool smaller = language == QLatin1String("hu") || language == QLatin1String("nl") ||
                         language == QLatin1String("pl");
    for (int i = 0; i < kRows; ++i) {
        auto line = std::make_unique<CLCDText>();
        // The nine lines lie 22 pixels apart, from y = 35 to y = 35 + 22 * 8 = 211, so the last
        // ends at 231, inside the screen.
        Place(*line, 5, 35 + 22 * i, 310, 20);
        Style(*line, {900, smaller ? 17 : 20, Qt::white, CLCDBase::kOpaque, false});
        // A placeholder that stands until SetChannel writes the real title.
        line->SetText(QStringLiteral("[[feedMgr getFeedAt:%1] title]").arg(i));
        AddObject(line.get());
        // The page keeps only the raw pointer, the array owns the line. Moving the unique_ptr
        // leaves the line's address unchanged, so that pointer stays good.
        m_ppFeedTitles[static_cast<size_t>(i)] = std::move(line);
    }
    Place(m_RowHighlight, 0, 34, 320, 22);
    Picture(m_RowHighlight, "highlight_broad.png");
    m_RowHighlight.SetAlphaValue(0.5f);
    AddObject(&m_RowHighlight);
    Place(m_MessageText, 20, 80, 280, 100);
    Style(m_MessageText, {900, 20, Qt::white, CLCDBase::kTransparent, true});
    // This has to follow Style, which sets the alignment to the left.
    m_MessageText.SetAlignment(CLCDText::kAlignCenter);
    m_MessageText.SetText(TubeglanceText("NO_VIDEO_SERVICE"));
    m_MessageText.Show(false);
    AddObject(&m_MessageText);

    m_pMenu = std::make_unique<CLCDOverlayMenu>(
        this, 0,
        QList<OverlayMenuItem>{{TubeglanceText("FEED_FILTER_TODAY"), YTCommand::kFilterToday},
                               {TubeglanceText("FEED_FILTER_THISWEEK"), YTCommand::kFilterThisWeek},
                               {TubeglanceText("FEED_FILTER_THISMONTH"), YTCommand::kFilterThisMonth},
                               {TubeglanceText("FEED_FILTER_ALLTIME"), YTCommand::kFilterAllTime},
                               {QStringLiteral("-"), YTCommand::kNone},
                               {TubeglanceText("CONFIGURE"), YTCommand::kConfigure}});
    m_pMenu->showMenu(false);
    return 0;
}

// Initialize must have run, since the lines written here are created there. A null feed list, or
// one with fewer than nine feeds, leaves the remaining lines empty instead of showing old titles.
bool CLCDScreenYTStandardFeeds::SetChannel(const YTFeedManager* feeds, const QString& filterName)
{
    static const QString kStringStdFeedTitle = TubeglanceText("STANDARD_FEEDS");
    // The arg call with two texts fills both places in one pass, so a percent sign followed by a
    // digit in the title is not taken for a place to fill.
    const bool wide = SetHeaderTitle(m_TitleText, m_TitleShadowText,
                                     QStringLiteral("%1 - %2").arg(kStringStdFeedTitle, filterName));
    for (int i = 0; i < kRows; ++i) {
        const YTFeed* feed = feeds ? feeds->getFeedAt(i) : nullptr;
        CLCDText& line = *m_ppFeedTitles[static_cast<size_t>(i)];
        line.SetText(Shown(feed ? feed->title() : QString()));
        // The missing-service state is applied again here, so filling the list does not bring
        // lines back over the message.
        line.Show(!m_bServiceMissing);
    }
    return wide;
}

// The state is kept as well as applied, because SetChannel and OnButton consult it later.
// Initialize must have run, as the lines are used without a check.
void CLCDScreenYTStandardFeeds::SetServiceMissing(bool missing)
{
    m_bServiceMissing = missing;
    for (const auto& line : m_ppFeedTitles)
        line->Show(!missing);
    m_RowHighlight.Show(!missing);
    m_MessageText.Show(missing);
}

int CLCDScreenYTStandardFeeds::OnButton(uint32_t button)
{
    int answer = YTCommand::kNone;
    if (m_pMenu && MenuTakes(*m_pMenu, button, answer))
        return answer;
    // This stands after the menu's turn, so the menu and its settings item can still be reached
    // without a service.
    if (m_bServiceMissing)
        return YTCommand::kNone; // no feed to choose or open
    switch (button) {
    case Button::kRight:
    case Button::kOK: return YTCommand::kOpenFeed;
    case Button::kDown:
        // The selection stops at both ends and does not wrap. A press there answers kNone, so the
        // caller sees a move only when the row really changed.
        if (m_nSelectedRow + 1 > kRows - 1)
            return YTCommand::kNone;
        ++m_nSelectedRow;
        // The highlight starts one pixel above its line and is 22 high, the distance between
        // lines. Row 8 puts it at 34 + 176 = 210.
        m_RowHighlight.SetOrigin(0, 34 + 22 * m_nSelectedRow);
        return YTCommand::kFeedDown;
    case Button::kUp:
        if (m_nSelectedRow - 1 < 0)
            return YTCommand::kNone;
        --m_nSelectedRow;
        m_RowHighlight.SetOrigin(0, 34 + 22 * m_nSelectedRow);
        return YTCommand::kFeedUp;
    default: return YTCommand::kNone;
    }
}

// The feed-view page.

CLCDScreenYTFeedView::CLCDScreenYTFeedView()
    : m_pictureWatch(std::make_unique<QObject>())
{
    // The watch object is the connection's context, so destroying it ends the connection. The
    // handler only sets a flag, and the drawing waits for the next UpdateScreen, so several
    // pictures arriving between two frames cost one redraw.
    QObject::connect(&feeds::PictureCache::shared(), &feeds::PictureCache::pictureArrived, m_pictureWatch.get(),
                     [this](const QString& address) {
                         if (showsThumbnail(address))
                             m_bThumbnailArrived = true;
                     });
}

CLCDScreenYTFeedView::~CLCDScreenYTFeedView()
{
    // The watch goes first, so that no arriving picture can call into a page that is being taken
    // apart.
    m_pictureWatch.reset();
    m_pMenu.reset();
    RemoveAll();
}

int32_t CLCDScreenYTFeedView::Initialize()
{
    if (m_pMenu)
        return 0; // built already
    MakeBackground(*this, m_BackgroundBitmap, m_HeaderBitmap, m_LogoBitmap);
    MakeHeaderTitle(*this, m_TitleText, m_TitleShadowText);
    const TextStyle small{400, 11, Qt::white, CLCDBase::kTransparent, false};
    for (size_t r = 0; r < kRows; ++r) {
        // The three rows start at 31, 101 and 171, and the 70 pixel step is the one
        // updateScrollbarAndEntries uses for the highlight. The two must change together.
        const int y = 31 + 70 * static_cast<int>(r);
        // Both thumbnails share one place, and the second is added later so that it covers the
        // first. The fade in displayEntries depends on this order.
        for (CLCDBitmap* thumb : {&m_Thumb1[r], &m_Thumb2[r]}) {
            Place(*thumb, 0, y, 93, 70);
            thumb->SetBackgroundColor(QColor(Qt::black));
            AddObject(thumb);
        }
        Place(m_EntryTitle[r], 95, y, 218, 50);
        Style(m_EntryTitle[r], {400, 16, Qt::white, CLCDBase::kTransparent, true});
        m_EntryTitle[r].SetText(QStringLiteral("Video title"));
        Place(m_EntryDuration[r], 95, y + 55, 35, 13);
        Style(m_EntryDuration[r], small);
        m_EntryDuration[r].SetText(QStringLiteral("  :  "));
        Place(m_EntryViews[r], 130, y + 55, 83, 13);
        Style(m_EntryViews[r], small);
        m_EntryViews[r].SetText(QStringLiteral("Views:"));
        Place(m_EntryAuthor[r], 213, y + 55, 107, 13);
        Style(m_EntryAuthor[r], {400, 11, Qt::white, CLCDBase::kTransparent, false, CLCDText::kBreakByTruncatingTail});
        m_EntryAuthor[r].SetText(QStringLiteral("Author:"));
        m_EntryAuthor[r].CalculateExtent(true);
        for (CLCDText* text : {&m_EntryTitle[r], &m_EntryDuration[r], &m_EntryViews[r], &m_EntryAuthor[r]})
            AddObject(text);
    }
    Place(m_ScrollBase, 311, 30, 9, 210);
    Picture(m_ScrollBase, "vscroll_base.png", false);
    // The scroll thumb has three pieces: two end caps of 4 pixels and a middle that is stretched
    // to the length needed. The places given here last only until updateScrollbarAndEntries sets
    // them.
    Place(m_ScrollThumbTop, 312, 30, 7, 4);
    Picture(m_ScrollThumbTop, "vscroll_thumb_top.png");
    Place(m_ScrollThumbMid, 312, 34, 7, 4);
    Picture(m_ScrollThumbMid, "vscroll_thumb_mid.png");
    Place(m_ScrollThumbBottom, 312, 38, 7, 4);
    Picture(m_ScrollThumbBottom, "vscroll_thumb_bottom.png");
    Place(m_ScrollHilite, 311, 30, 9, 210);
    Picture(m_ScrollHilite, "vscroll_hilite.png");
    // The highlight ends at x = 310, just short of the scroll bar at 311. It is added after the
    // rows, so its low alpha lets them show through.
    Place(m_EntryHighlight, 0, 31, 310, 70);
    Picture(m_EntryHighlight, "highlight_broad.png");
    m_EntryHighlight.SetAlphaValue(0.3f);
    for (CLCDBitmap* bitmap :
         {&m_ScrollBase, &m_ScrollThumbTop, &m_ScrollThumbMid, &m_ScrollThumbBottom, &m_ScrollHilite, &m_EntryHighlight})
        AddObject(bitmap);

    m_pMenu = std::make_unique<CLCDOverlayMenu>(this, 0, EntryMenu(true));
    m_pMenu->showMenu(false);
    return 0;
}

bool CLCDScreenYTFeedView::SetChannel(YTFeed* feed)
{
    // The page keeps the pointer without owning the feed, and later frames and buttons use it. The
    // feed must therefore live until another one, or null, is set here.
    m_pFeed = feed;
    const bool hasEntries = feed && feed->itemCount() > 0;
    const bool wide = SetHeaderTitle(m_TitleText, m_TitleShadowText,
                                     hasEntries ? feed->title() : QStringLiteral("No video available"));
    // With both thumbnails in use, a zero count makes the next displayEntries draw without being
    // forced, so the new feed's rows appear on the next frame.
    m_nThumbTicks = 0;
    if (feed)
        feed->selectFirstItem();
    // The previous selection and the highlight are cleared before the call below, which compares
    // against them. Left over from another feed, they would make it move the highlight off the
    // first row.
    m_nFirstRow = m_nPrevSelected = 0;
    m_nHighlightRow = 0;
    m_nFirstRow = updateScrollbarAndEntries(feed ? static_cast<unsigned>(feed->getSelectedItemIndex()) : 0,
                                            feed ? static_cast<unsigned>(feed->itemCount()) : 0);
    // Its message stands on a cleared list from the first picture on: no
    // rows of the feed before, no placeholders.
    if (!hasEntries)
        hideEntries();
    return wide;
}

bool CLCDScreenYTFeedView::UpdateScreen(bool force)
{
    // The flag is read and cleared in one go, so an arrived picture causes a single redraw.
    const bool arrived = std::exchange(m_bThumbnailArrived, false);
    return displayEntries(m_nFirstRow, force || arrived);
}

void CLCDScreenYTFeedView::setThumbnailOptions(bool loadMultiple, bool smoothBlending)
{
    m_bLoadMultiple = loadMultiple;
    m_bSmoothBlending = smoothBlending;
}

// The highlight moves by one row per call, however far the selection went, so callers must report
// the selection step by step. With five entries, selecting 1 and then 2 moves the highlight to row
// 2. Selecting 3 would need row 3, so the highlight stays on row 2 and the first row becomes 1,
// which puts entry 3 under it.
unsigned CLCDScreenYTFeedView::updateScrollbarAndEntries(unsigned selected, unsigned count)
{
    if (m_nPrevSelected > selected)
        --m_nHighlightRow;
    else if (m_nPrevSelected < selected)
        ++m_nHighlightRow;
    m_nPrevSelected = selected;
    if (m_nHighlightRow > kRows - 1) {
        m_nHighlightRow = kRows - 1;
        m_nFirstRow = std::min(m_nFirstRow + 1, count > 0 ? count - 1 : 0);
    } else if (m_nHighlightRow < 0) {
        m_nHighlightRow = 0;
        m_nFirstRow = m_nFirstRow > 0 ? m_nFirstRow - 1 : 0;
    }
    m_EntryHighlight.SetOrigin(0, 70 * m_nHighlightRow + 31);
    if (count == 0)
        return m_nFirstRow; // no bar to place: it is hidden with the rows

    // The thumb is as much of the track as three rows are of the feed, and
    // the whole track for three entries or fewer.
    constexpr float kTrack = 202;
    // With ten entries the height is 3 / 10 * 202 = 60.6. The last entry then gives 210 - 68.6 =
    // 141.4, so position 141, with the two caps of 4 counted in the 68.6. A single entry stays at
    // 0, which also avoids dividing by count - 1 = 0.
    const float height = std::min(3.0f / static_cast<float>(count) * kTrack, kTrack);
    const int position =
        count > 1 ? static_cast<int>(static_cast<float>(selected) / static_cast<float>(count - 1) *
                                     (210.0f - (height + 4 + 4)))
                  : 0;
    m_ScrollThumbTop.SetOrigin(312, position + 30);
    m_ScrollThumbMid.SetSize(7, static_cast<int>(height));
    m_ScrollThumbMid.SetOrigin(312, position + 34);
    // Position is a whole number, so cutting off the sum's fraction gives the same pixel as adding
    // the cut height. In the example the middle runs from 175 to 235 and the cap starts at 235,
    // without a gap.
    m_ScrollThumbBottom.SetOrigin(312, static_cast<int>(static_cast<float>(position) + 30 + height + 4));
    return m_nFirstRow;
}

void CLCDScreenYTFeedView::showRow(size_t row, bool shown)
{
    for (CLCDBase* widget : std::initializer_list<CLCDBase*>{&m_Thumb1[row], &m_Thumb2[row], &m_EntryTitle[row],
                                                             &m_EntryDuration[row], &m_EntryViews[row],
                                                             &m_EntryAuthor[row]})
        widget->Show(shown);
}

void CLCDScreenYTFeedView::showScrollbar(bool shown)
{
    for (CLCDBitmap* bitmap :
         {&m_ScrollBase, &m_ScrollHilite, &m_ScrollThumbTop, &m_ScrollThumbMid, &m_ScrollThumbBottom, &m_EntryHighlight})
        bitmap->Show(shown);
}

bool CLCDScreenYTFeedView::hideEntries()
{
    // Visibility is read before anything is hidden. The first call on a filled page thus answers
    // true and later ones false, so displayEntries reports a cleared list once and not on every
    // frame.
    bool shown = m_EntryHighlight.IsVisible();
    for (size_t r = 0; r < kRows; ++r) {
        shown = shown || m_EntryTitle[r].IsVisible();
        showRow(r, false);
    }
    showScrollbar(false);
    return shown;
}

bool CLCDScreenYTFeedView::showsThumbnail(const QString& address) const
{
    if (!m_pFeed)
        return false;
    for (unsigned r = 0; r < kRows; ++r) {
        const YTItem* entry = m_pFeed->getItemAtIndex(static_cast<int>(m_nFirstRow + r));
        // Both addresses count, whichever picture is on top at the moment, since the turning rows
        // use the two of them. Rows past the feed's end give a null entry and are skipped.
        if (entry && (entry->image1URL() == address || entry->image2URL() == address))
            return true;
    }
    return false;
}

// Advances the thumbnail clock by one per call, even when nothing is drawn, so extra calls in a
// frame make the pictures turn faster. The rows are filled only when forced, on a turn, during a
// fade or at a zero count.
bool CLCDScreenYTFeedView::displayEntries(unsigned first, bool force)
{
    if (!m_pFeed || m_pFeed->itemCount() == 0)
        return hideEntries() || force;
    // Every 165 frames the two thumbnails change places; a smooth fade
    // takes the last 15 of them.
    constexpr int kTurnFrames = 165;
    constexpr int kFadeStart = 150;
    constexpr float kFadeStep = 0.0625f;
    if (m_bLoadMultiple) {
        if (m_nThumbTicks == 0)
            force = true;
        // The fade has uncovered the lower picture by now. Swapping the roles puts that same
        // picture on top at full alpha, so the turn itself does not jump, and the other one waits
        // underneath for the next turn.
        if (m_nThumbTicks > kTurnFrames - 1) {
            m_nThumbTicks = 0;
            m_bUseImg1 = !m_bUseImg1;
            m_fBlend = 0;
            force = true;
        }
        if (m_bSmoothBlending && m_nThumbTicks >= kFadeStart) {
            // Counts 150 to 164 make 15 steps, so the blend reaches 15 * 0.0625 = 0.9375 and the
            // upper picture is down to 0.0625 when the turn comes.
            m_fBlend += kFadeStep;
            force = true;
        }
        ++m_nThumbTicks;
    } else {
        // Resetting the clock here means that switching both thumbnails on again starts with a
        // full period and an immediate draw.
        m_nThumbTicks = 0;
        m_fBlend = 0;
        m_bUseImg1 = true;
    }
    if (!force)
        return false;

    for (size_t r = 0; r < kRows; ++r) {
        const YTItem* entry = m_pFeed->getItemAtIndex(static_cast<int>(first + r));
        // A feed with fewer entries left than rows hides the spare ones, so they do not keep the
        // text of entries shown earlier.
        showRow(r, entry != nullptr);
        if (!entry)
            continue;
        if (m_bLoadMultiple) {
            m_Thumb1[r].SetBitmap(m_bUseImg1 ? entry->image1() : entry->image2());
            m_Thumb2[r].SetBitmap(m_bUseImg1 ? entry->image2() : entry->image1());
            m_Thumb1[r].SetAlphaValue(1.0f);
            m_Thumb2[r].SetAlphaValue(m_bSmoothBlending ? 1.0f - m_fBlend : 1.0f);
        } else {
            m_Thumb1[r].SetBitmap(entry->image1());
            m_Thumb1[r].SetAlphaValue(1.0f);
            m_Thumb2[r].SetAlphaValue(0);
            // showRow has just made both thumbnails visible, so the upper one is hidden again
            // after it.
            m_Thumb2[r].Show(false);
        }
        m_EntryTitle[r].SetText(Shown(entry->title()));
        m_EntryDuration[r].SetText(FormatMinutesSeconds(entry->numVideoDuration()));
        m_EntryViews[r].SetText(QStringLiteral("Views:%1").arg(entry->numVideoViews()));
        m_EntryAuthor[r].SetText(QStringLiteral("Author:%1").arg(entry->author()));
    }
    showScrollbar(true);
    return true;
}

int CLCDScreenYTFeedView::OnButton(uint32_t button)
{
    int answer = YTCommand::kNone;
    if (m_pMenu && MenuTakes(*m_pMenu, button, answer))
        return answer;
    switch (button) {
    case Button::kUp:
    case Button::kDown:
        if (m_pFeed) {
            if (button == Button::kUp)
                m_pFeed->selectPrevItem();
            else
                m_pFeed->selectNextItem();
            // Only the highlight and scroll bar move at once. The rows' pictures and text follow
            // with the next displayEntries that draws, which is also why no command is answered
            // for the caller.
            m_nFirstRow = updateScrollbarAndEntries(static_cast<unsigned>(m_pFeed->getSelectedItemIndex()),
                                                    static_cast<unsigned>(m_pFeed->itemCount()));
        }
        return YTCommand::kNone;
    case Button::kOK: return YTCommand::kPlayEntry;
    case Button::kCancel: return YTCommand::kFeedViewBack;
    default: return YTCommand::kNone;
    }
}

// The video page.

CLCDScreenYTVideoView::CLCDScreenYTVideoView()
{
    // The null picture leaves the video widget alone. Since nothing is moving yet, the call just
    // sets the panels to their resting places.
    UpdateScreen(QImage());
}

CLCDScreenYTVideoView::~CLCDScreenYTVideoView()
{
    m_pMenu.reset();
    RemoveAll();
}

int32_t CLCDScreenYTVideoView::Initialize()
{
    if (m_pMenu)
        return 0; // built already
    Place(m_VideoPicture, 0, 0, 320, 240);
    Picture(m_VideoPicture, "selector_small.png", false);
    Place(m_StatusPaused, 116, 76, 88, 88);
    Picture(m_StatusPaused, "status_paused.png");
    // Both symbols start fully transparent, and fadePlayStatus later raises the alpha of the one
    // that applies.
    m_StatusPaused.SetAlphaValue(0);
    Place(m_StatusPlaying, 116, 76, 88, 88);
    Picture(m_StatusPlaying, "status_playing.png");
    m_StatusPlaying.SetAlphaValue(0);
    // The bars and the main panel start below y = 240, the screen's lower edge, and
    // fadeVideoControl moves them up together.
    Place(m_BarLoading, -120, 245, 412, 15);
    Picture(m_BarLoading, "bar_loading.png");
    Place(m_BarPlaying, -120, 246, 207, 13);
    Picture(m_BarPlaying, "bar_playing.png");
    Place(m_PanelMain, 0, 240, 320, 24);
    Picture(m_PanelMain, "panel_main.png");
    Place(m_HiliteMain, 0, 240, 320, 24);
    Picture(m_HiliteMain, "hilite_main.png");
    // Wide enough for "00:00/00:00" in the LCD's face, which runs wider than
    // the one the panel was first drawn for.
    Place(m_TimeText, 5, 246, 80, 17);
    Style(m_TimeText, {400, 13, Qt::white, CLCDBase::kTransparent, false});
    m_TimeText.SetText(QStringLiteral("00:00/00:00"));
    m_TimeText.CalculateExtent(true);
    Place(m_BlacktopVolume, 300, 268, 9, 50);
    Picture(m_BlacktopVolume, "blacktop_volume.png");
    Place(m_BarVolume, 300, 326, 9, 58);
    Picture(m_BarVolume, "bar_volume.png");
    Place(m_PanelVolume, 288, 240, 32, 87);
    Picture(m_PanelVolume, "panel_volume.png");
    Place(m_HiliteVolume, 288, 240, 32, 87);
    Picture(m_HiliteVolume, "hilite_volume.png");
    // The order is the drawing order: the picture at the bottom, then the symbols, then the bars
    // beneath the panels that frame them, with the time above the main panel.
    for (CLCDBase* widget : std::initializer_list<CLCDBase*>{
             &m_VideoPicture, &m_StatusPaused, &m_StatusPlaying, &m_BarLoading, &m_BarPlaying, &m_PanelMain,
             &m_HiliteMain, &m_TimeText, &m_BlacktopVolume, &m_BarVolume, &m_PanelVolume, &m_HiliteVolume})
        AddObject(widget);
    // The volume panel shows only once a volume button raises it; until
    // then its bar would stand alone at the screen's edge.
    showVolume(false);

    m_pMenu = std::make_unique<CLCDOverlayMenu>(this, 0, EntryMenu(false));
    m_pMenu->showMenu(false);
    return 0;
}

void CLCDScreenYTVideoView::UpdateScreen(const QImage& picture)
{
    // Without a new picture the last one stays up, while the animations below still advance.
    if (!picture.isNull())
        m_VideoPicture.SetBitmap(picture);
    fadeVideoControl();
    fadeVolumeControl();
    fadePlayStatus();
}

// Shows the playing symbol and raises the control panel with a fresh count, so playback opens with
// both in view. The volume panel is not touched.
void CLCDScreenYTVideoView::startPlayback()
{
    m_bPaused = false;
    m_bStatusFading = true;
    m_bControlMoving = true;
    m_nControlDirection = -1;
    m_nControlTicks = 0;
}

void CLCDScreenYTVideoView::updateVideoInfos(float duration, float currentTime, int totalBytes, int loadedBytes,
                                             int volume)
{
    // The bar picture is 58 pixels high, so volume 100 gives 58 pixels and volume 50 gives 29.
    m_fVolumePixels = static_cast<float>(volume) * 0.58f;
    m_fLoadedFraction = totalBytes > 0 ? std::clamp(static_cast<float>(loadedBytes) / totalBytes, 0.0f, 1.0f) : 0;
    m_fPlayedFraction = duration > 0 ? std::clamp(currentTime / duration, 0.0f, 1.0f) : 0;
    const int current = currentTime > 0 ? static_cast<int>(currentTime) : 0;
    const int total = duration > 0 ? static_cast<int>(duration) : 0;
    // Fractions of a second are dropped and negative times count as 0: 75.9 of 200 seconds gives
    // "01:15/03:20".
    m_TimeText.SetText(QString::asprintf("%02i:%02i/%02i:%02i", current / 60, current % 60, total / 60, total % 60));
}

// Slides the panel one pixel per frame between offset 0, hidden, and -24, fully up. It takes 24
// frames to arrive and one more to notice it, which sets the shown flag and starts the count. The
// flag stays set during the way down and clears only at 0.
void CLCDScreenYTVideoView::fadeVideoControl()
{
    constexpr int kUp = -24;
    int& o = m_nControlOffset;
    if (m_bControlMoving) {
        if (o <= kUp) {
            if (m_nControlDirection == -1) {
                m_bControlShown = true;
                m_bControlMoving = false;
                o = kUp;
            } else {
                o += m_nControlDirection;
            }
        } else if (o >= 0 && m_nControlDirection == 1) {
            m_bControlShown = false;
            m_bControlMoving = false;
            o = 0;
        } else {
            o += m_nControlDirection;
        }
    }
    m_BarLoading.SetOrigin(static_cast<int>(200 * m_fLoadedFraction) - 120, o + 245);
    // The bar is 207 wide, so its right end travels from x = 87 to 287, just clear of the time
    // text and the volume panel. Half played gives 100 - 120 = -20, with the end at 187.
    m_BarPlaying.SetOrigin(static_cast<int>(200 * m_fPlayedFraction) - 120, o + 246);
    m_PanelMain.SetOrigin(0, o + 240);
    m_HiliteMain.SetOrigin(0, o + 240);
    m_TimeText.SetOrigin(5, o + 246);
    // The increment comes last in the condition, so frames are counted only while the panel is up
    // and at rest.
    if (m_bControlShown && !m_bControlMoving && ++m_nControlTicks > kControlFrames - 1) {
        m_nControlDirection = 1;
        m_bControlMoving = true;
        m_nControlTicks = 0;
    }
}

void CLCDScreenYTVideoView::showVolume(bool shown)
{
    for (CLCDBitmap* bitmap : {&m_PanelVolume, &m_HiliteVolume, &m_BarVolume, &m_BlacktopVolume})
        bitmap->Show(shown);
}

// Moves like the control panel but two pixels per frame, between -24, level with the top of the
// raised control panel, and -87, its full height. The widgets are hidden on reaching -24 again.
void CLCDScreenYTVideoView::fadeVolumeControl()
{
    constexpr int kUp = -87;
    constexpr int kLowest = -24;
    int& v = m_nVolumeOffset;
    if (m_bVolumeMoving) {
        if (v <= kUp && m_nVolumeDirection == -1) {
            m_bVolumeShown = true;
            m_bVolumeMoving = false;
        } else if (v >= kLowest && m_nVolumeDirection == 1) {
            m_bVolumeShown = false;
            m_bVolumeMoving = false;
            showVolume(false);
        } else {
            // The shown flag is clear only on the way up, so the widgets are made visible there
            // and need nothing on the way down.
            if (!m_bVolumeShown) {
                showVolume(true);
                m_HiliteVolume.SetAlpha(true);
            }
            // The first step from the initial offset 0 jumps straight to -24. Later the steps of 2
            // run to -86 and then -88, which is held at -87. On the way down -23 is held at -24.
            v = std::min(v + 2 * m_nVolumeDirection, kLowest);
            if (v <= kUp)
                v = kUp;
        }
    }
    m_PanelVolume.SetOrigin(288, v + 240);
    m_HiliteVolume.SetOrigin(288, v + 240);
    // The dark cover above the bar ends where the bar begins: v + 240 + 83 - pixels equals v + 323
    // - pixels. Fully up at volume 50 the bar starts at -87 + 323 - 29 = 207, and the cover runs
    // from 153 for 54 pixels, also to 207. These numbers have to change together.
    m_BarVolume.SetOrigin(300, static_cast<int>(static_cast<float>(v) + 323 - m_fVolumePixels));
    m_BlacktopVolume.SetOrigin(300, v + 240);
    m_BlacktopVolume.SetSize(9, static_cast<int>(83 - m_fVolumePixels));
    if (m_bVolumeShown && !m_bVolumeMoving && ++m_nVolumeTicks > kVolumeFrames - 1) {
        m_nVolumeDirection = 1;
        m_bVolumeMoving = true;
        m_nVolumeTicks = 0;
    }
}

// Runs the fade of the symbol for the current state and clears the other one. Pausing raises its
// alpha by 0.05 a frame, playing lowers its own by 0.02. The two values are separate and go back
// to their start only when a fade ends, so one cut short by OK resumes where it stopped.
void CLCDScreenYTVideoView::fadePlayStatus()
{
    if (!m_bStatusFading)
        return;
    if (m_bPaused) {
        m_StatusPaused.SetAlphaValue(m_fPausedAlpha);
        m_StatusPlaying.SetAlphaValue(0);
        m_fPausedAlpha += 0.05f;
        if (m_fPausedAlpha >= 1.0f) {
            m_fPausedAlpha = 0;
            m_bStatusFading = false;
        }
    } else {
        m_StatusPaused.SetAlphaValue(0);
        m_StatusPlaying.SetAlphaValue(m_fPlayingAlpha);
        m_fPlayingAlpha -= 0.02f;
        // Fifty steps of 0.02 leave a rounding rest above 0.
        if (m_fPlayingAlpha <= 1e-4f) {
            m_fPlayingAlpha = 1.0f;
            m_bStatusFading = false;
        }
    }
}

// Turns the panel upwards from wherever it is, even in the middle of sliding away. The frame count
// is left to the callers.
void CLCDScreenYTVideoView::raiseControl()
{
    m_bControlMoving = true;
    m_nControlDirection = -1;
}

int CLCDScreenYTVideoView::OnButton(uint32_t button)
{
    int answer = YTCommand::kNone;
    if (m_pMenu && MenuTakes(*m_pMenu, button, answer))
        return answer;
    switch (button) {
    case Button::kCancel: return YTCommand::kVideoBack;
    case Button::kOK:
        // The page flips its own pause state before the caller acts on kTogglePlay, so the two
        // stay in step only if the caller toggles the player once per answer.
        m_bPaused = !m_bPaused;
        m_bStatusFading = true;
        raiseControl();
        return YTCommand::kTogglePlay;
    case Button::kLeft:
    case Button::kRight:
        raiseControl();
        // A volume panel that is already up gets its time anew, but seeking does not raise a
        // hidden one.
        if (m_bVolumeShown)
            m_nVolumeTicks = 0;
        m_nControlTicks = 0;
        return button == Button::kLeft ? YTCommand::kRewind : YTCommand::kForward;
    case Button::kUp:
    case Button::kDown:
        raiseControl();
        m_bVolumeMoving = true;
        m_nVolumeDirection = -1;
        m_nVolumeTicks = 0;
        // While the control panel is down its count is already 0, as it is cleared when the slide
        // down begins.
        if (m_bControlShown)
            m_nControlTicks = 0;
        return button == Button::kUp ? YTCommand::kVolumeUp : YTCommand::kVolumeDown;
    default: return YTCommand::kNone;
    }
}
