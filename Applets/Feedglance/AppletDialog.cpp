/*
 * Shows the selected feed item on a monochrome and a colour LCD page and turns soft buttons into
 * steps through the feeds. OnInitDialog connects and puts up the pages, then updateFeeds supplies
 * the feeds. Button presses, the item change timer and load answers may each move the selection
 * held by the feed manager; they then call updateDisplay, which refills both pages from that
 * selection and sends them. The pages share one selection, so a press on one LCD moves the other
 * too.
 */
#include "AppletDialog.h"

#include "qvLcdLoader.h"

#include "platform/desktop/DesktopOpener.h"

#include <QDebug>
#include <QUrl>

#include <cstdio>
#include <limits>

namespace {

constexpr uint32_t kMonoNext = 0x1;
constexpr uint32_t kMonoSecond = 0x2;
constexpr uint32_t kMonoOpen = 0x4;
constexpr uint32_t kMonoRead = 0x8;

// The colour page's description box (290 by at most 141 pixels of 11-point
// text) holds well under this many characters; the rest is cut at its
// bottom anyway, so a long description is laid out only this far.
constexpr qsizetype kShownDescriptionLength = 4096;

} // namespace

AppletDialog::AppletDialog() = default;

AppletDialog::~AppletDialog()
{
    // No callback may reach the dialog once it starts going, and neither
    // output may draw a page that goes before it.
    m_LCDConnection.Shutdown();
    // Members are destroyed in reverse order of declaration, so both screens go before
    // m_LCDConnection. The outputs have to let go of the pages here, while the pages still exist.
    for (CLCDOutput* output : {m_LCDConnection.MonoOutput(), m_LCDConnection.ColorOutput()}) {
        if (output) {
            output->ForgetShownPage();
            output->RemoveAll();
        }
    }
}

bool AppletDialog::OnInitDialog(Controller* controller)
{
    m_controller = controller;
    // friendlyName points into this array, so it has to stay alive until Initialize has returned.
    const QByteArray name = FeedglanceText("LCD_Title").toUtf8();
    qvLcdConnectContext context{};
    context.friendlyName = name.constData();
    context.persistent = 1;
    context.autoStart = 1;
    context.onConfigure = {&LCDButtonDialog::OnConfigureCB, this};
    context.capabilities = QVLCD_CAPABILITY_MONOCHROME | QVLCD_CAPABILITY_COLOR;
    context.iconName = "LCDRSS.png";
    const qvLcdSoftbuttonsChangedContext buttons{&LCDButtonDialog::OnButtonCB, this};
    if (!m_LCDConnection.Initialize(context, &buttons)) {
        std::fputs(m_LCDConnection.GetConnectionId() == -1 && CLCDConnection::InitCount() == 0
                       ? "Could not find the lib\n"
                       : "Could not connect to Vistrel\n",
                   stderr);
        return false;
    }

    m_pLCDOutputBW = m_LCDConnection.MonoOutput();
    m_pLCDOutputCL = m_LCDConnection.ColorOutput();
    Q_ASSERT_X(m_pLCDOutputBW, "AppletDialog", "NULL != m_pLCDOutputBW");
    Q_ASSERT_X(m_pLCDOutputCL, "AppletDialog", "NULL != m_pLCDOutputCL");
    m_pLCDOutputBW->AddPage(&m_ScreenBW);
    m_ScreenBW.Initialize();
    m_ScreenBW.SetEmptyFeed(false);
    m_ScreenBW.UpdateScreen();
    m_ScreenBW.SetExpiration(std::numeric_limits<uint32_t>::max());
    m_pLCDOutputBW->ShowPage(&m_ScreenBW, true);

    m_pLCDOutputCL->AddPage(&m_ScreenCL);
    m_ScreenCL.Initialize();
    m_ScreenCL.SetEmptyFeed(false);
    m_ScreenCL.UpdateScreen();
    m_ScreenCL.SetExpiration(std::numeric_limits<uint32_t>::max());
    m_ScreenCL.SetChannel(FeedglanceText("LCD_Title"), m_ScreenCL.GetXoffsetLogo());
    m_pLCDOutputCL->ShowPage(&m_ScreenCL, true);

    // The connection opened every LCD listed already; one that comes later
    // is opened when Vistrel reports it.
    m_bColorOpened = m_pLCDOutputCL->IsOpened();
    m_bMonoOpened = m_pLCDOutputBW->IsOpened();

    updateDisplay();
    m_LCDConnection.Update(1);
    return true;
}

bool AppletDialog::updateFeeds(const QVariantList& feeds, bool showFeedIcon)
{
    // The feeds start loading inside the constructor, before the handler below is set. That works
    // because answers come later on the main thread and the manager looks the handler up when one
    // arrives. The assignment destroys the old manager, whose feeds cancel their pending fetches;
    // feed and item pointers taken earlier end with it.
    m_FeedManager = std::make_unique<RSSFeedManager>(feeds, m_feedLimits);
    m_loadsAnswered = 0;
    // Loads answer later: each redraws the LCDs as it arrives.
    m_FeedManager->setFeedLoadedHandler([this](RSSFeed&, bool) {
        ++m_loadsAnswered;
        // Moves the selection off an empty feed once another has items. If feed 0 is still loading
        // when feed 1 answers with items, the selection goes from 0 to 1 and stays there when feed
        // 0 answers.
        RSSFeed* feed = selectedFeed();
        if (feed && feed->isEmpty())
            m_FeedManager->selectNextNonEmptyFeed();
        updateDisplay();
    });
    m_bShowFeedIcon = showFeedIcon;
    return true;
}

QVariantList AppletDialog::getFeedInfos() const
{
    return m_FeedManager ? m_FeedManager->getAllFeedInfos() : QVariantList();
}

void AppletDialog::reloadFeeds()
{
    if (m_FeedManager)
        m_FeedManager->reloadFeeds();
}

RSSFeed* AppletDialog::selectedFeed() const
{
    return m_FeedManager ? m_FeedManager->getSelectedFeed() : nullptr;
}

// The result points into the feed's own item list. A load answer or removeCurrentItem() changes
// that list, so ask again after either instead of keeping the pointer.
const RSSItem* AppletDialog::selectedItem() const
{
    const RSSFeed* feed = selectedFeed();
    return feed ? feed->getSelectedItem() : nullptr;
}

// The item change timer starts over here, so an item brought up by a button late in the interval
// still gets a full one. Both pages are filled before the one Update call that sends them.
void AppletDialog::updateDisplay()
{
    if (m_controller)
        m_controller->resetRSSItemChangeTimer();
    updateCLDisplay();
    updateBWDisplay();
    m_LCDConnection.Update(1);
}

void AppletDialog::updateCLDisplay()
{
    if (m_LCDConnection.ColorOutput())
        m_bColorOpened = true;
    if (!m_bColorOpened)
        return;
    CLCDRssScreenCL& screen = m_ScreenCL;
    RSSFeed* feed = selectedFeed();
    const RSSItem* item = feed ? feed->getSelectedItem() : nullptr;
    // No item can mean no manager, no feeds, or a selected feed with nothing unread. In the other
    // branch the item proves that feed is not null.
    if (!item) {
        screen.UseDefaultLogo();
        screen.SetEmptyFeed(true);
        screen.SetChannel(FeedglanceText("LCD_Title"), screen.GetXoffsetLogo());
        screen.SetMsg(emptyMessage());
    } else {
        screen.SetEmptyFeed(false);
        const QImage& logo = feed->feedLogo();
        // Scales the logo to 24 pixels high and keeps its proportions: 100 by 48 gives 100 / (48 /
        // 24.0) = 50 wide. The 24.0 keeps the factor fractional, so a height of 30 divides by 1.25
        // and not by 1. The height test keeps zero out of the divisor.
        if (!logo.isNull() && logo.height() > 0 && m_bShowFeedIcon)
            screen.SetLogo(logo, static_cast<int>(logo.width() / (logo.height() / 24.0)), 24);
        else
            screen.UseDefaultLogo();
        screen.SetChannel(feed->title(), screen.GetXoffsetLogo());
        screen.SetNewsTitle(item->title);
        const bool hasDescription = !item->description.isEmpty();
        screen.SetSeparator(hasDescription);
        screen.SetNews(hasDescription ? item->description.left(kShownDescriptionLength) : QString());
    }
    screen.SetPopupMenu(m_bMenuShown);
    screen.UpdateScreen();
}

void AppletDialog::updateBWDisplay()
{
    if (m_LCDConnection.MonoOutput())
        m_bMonoOpened = true;
    if (!m_bMonoOpened)
        return;
    const RSSFeed* feed = selectedFeed();
    const RSSItem* item = feed ? feed->getSelectedItem() : nullptr;
    m_ScreenBW.SetEmptyFeed(item == nullptr);
    if (!item)
        m_ScreenBW.SetMsg(emptyMessage());
    if (item) {
        m_ScreenBW.SetItem(item);
        QString text;
        if (m_bShowDescription) {
            text = item->description;
        } else {
            // A nickname "UN" and a title "Report" give "<UN>Report". The title is added after
            // arg() has run, so a "%1" inside it stays as it is.
            text = feed->nickName().isEmpty() ? item->title
                                              : QStringLiteral("<%1>").arg(feed->nickName()) + item->title;
        }
        m_ScreenBW.SetPaginateText(text);
        m_ScreenBW.SetItemType(m_bShowDescription ? kItemDescription : kItemTitle);
    } else {
        m_ScreenBW.SetItem(nullptr);
    }
    m_ScreenBW.UpdateScreen();
}

namespace {

// One line for a feed whose load failed: which feed, and why.
QString failureLine(const RSSFeed& feed)
{
    const char* key = "Feed_Failed";
    switch (feed.loadFailure()) {
    case feeds::FetchFailure::Status: {
        // 404 and 410 get a text of their own; a 500, for example, becomes Feed_Server_Error. Name
        // and status go into one arg() call, which fills both places in a single pass, so a "%2"
        // in a feed's name is left alone.
        const int status = feed.loadFailureStatus();
        return FeedglanceText(status == 404 || status == 410 ? "Feed_Not_Found" : "Feed_Server_Error")
            .arg(feed.shownName(), QString::number(status));
    }
    case feeds::FetchFailure::TimedOut: key = "Feed_Timed_Out"; break;
    case feeds::FetchFailure::Unreachable: key = "Feed_Unreachable"; break;
    case feeds::FetchFailure::TooLarge: key = "Feed_Too_Large"; break;
    case feeds::FetchFailure::Refused: key = "Feed_Refused"; break;
    case feeds::FetchFailure::None:
        if (feed.loadFailureStatus() == RSSFeed::kNotAFeed)
            key = "Feed_Not_A_Feed";
        break;
    }
    return FeedglanceText(key).arg(feed.shownName());
}

} // namespace

QString AppletDialog::emptyMessage() const
{
    if (!m_FeedManager || m_FeedManager->feedCount() == 0)
        return FeedglanceText("No_Feeds");
    // Goes through the whole feed list, not just the selected feed. A feed whose first load has
    // not answered does not count as failed, so No_Unread_News also shows while first loads run.
    QStringList failures;
    for (int index = 0; index < m_FeedManager->feedCount(); ++index) {
        if (const RSSFeed* feed = m_FeedManager->getFeedAt(index); feed->loadFailed())
            failures.append(failureLine(*feed));
    }
    return failures.isEmpty() ? FeedglanceText("No_Unread_News") : failures.join(QLatin1Char('\n'));
}

void AppletDialog::stepToNextItem()
{
    RSSFeed* feed = selectedFeed();
    if (!feed)
        return;
    // selectedItemIsLast() is false for an empty feed, hence the second test. The feed being left
    // keeps its index, so kLeft from the next feed's first item comes back to this one's last.
    if (feed->selectedItemIsLast() || feed->isEmpty())
        m_FeedManager->selectNextFeed();
    else
        feed->selectNextItem();
    if (RSSFeed* now = selectedFeed(); now && now->isEmpty())
        m_FeedManager->selectNextNonEmptyFeed();
}

void AppletDialog::OnItemChangeTimer()
{
    RSSFeed* feed = selectedFeed();
    if (feed) {
        if (feed->selectedItemIsLast() || feed->isEmpty()) {
            // The left feed starts from its first item when it comes round.
            feed->selectNextItem();
            // With a single feed of three items, index 2 has just wrapped to 0 and this call wraps
            // to the same feed, so the round starts again at its first item.
            m_FeedManager->selectNextFeed();
        } else {
            feed->selectNextItem();
        }
        if (RSSFeed* now = selectedFeed(); now && now->isEmpty())
            m_FeedManager->selectNextNonEmptyFeed();
    }
    m_bShowDescription = false;
    updateDisplay();
}

bool AppletDialog::IsBrowsable(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

bool AppletDialog::openCurrentRSSItemInBrowser()
{
    const RSSItem* item = selectedItem();
    if (!item)
        return false;
    // Spaces or line breaks around the link would make strict parsing reject it, so they are
    // trimmed first.
    const QUrl url(item->link.trimmed(), QUrl::StrictMode);
    if (!IsBrowsable(url)) {
        qWarning().noquote() << "Feedglance: not opening the item's link, which is not a web address:" << item->link;
        return false;
    }
    return platform::DesktopOpener::shared().openUrl(url);
}

// A successful open means an item was selected, so selectedFeed() is not null when it is
// dereferenced.
void AppletDialog::openAndMarkRead()
{
    // An item whose page did not open (a link that may not be opened, or no
    // browser took it) stays unread.
    if (openCurrentRSSItemInBrowser())
        selectedFeed()->removeCurrentItem();
}

void AppletDialog::checkButtonPressesColor(uint32_t button)
{
    if (!m_bColorOpened || !m_FeedManager)
        return;
    RSSFeed* feed = selectedFeed();
    switch (button) {
    case kLeft:
        if (feed) {
            // From the first item the step goes to the previous feed, at whatever item that feed
            // had selected. Unlike kRight, it does not pass over empty feeds.
            if (feed->selectedItemIsFirst() || feed->isEmpty())
                m_FeedManager->selectPrevFeed();
            else
                feed->selectPrevItem();
        }
        m_bShowDescription = false;
        break;
    case kRight:
        stepToNextItem();
        m_bShowDescription = false;
        break;
    case kOK:
        if (m_bMenuShown) {
            m_bMenuShown = false;
            if (m_controller)
                m_controller->openConfigWindow();
        } else {
            openAndMarkRead();
        }
        m_bShowDescription = false;
        break;
    case kCancel:
        if (m_bMenuShown)
            m_bMenuShown = false;
        else if (feed)
            feed->removeCurrentItem();
        break;
    case kUp:
        m_FeedManager->selectPrevFeed();
        break;
    case kDown:
        m_FeedManager->selectNextFeed();
        break;
    case kMenu:
        m_bMenuShown = !m_bMenuShown;
        break;
    default:
        // An unknown code leaves without a redraw, and so without restarting the item change
        // timer.
        return;
    }
    updateDisplay();
}

void AppletDialog::checkButtonPressesMono(uint32_t button)
{
    if (!m_bMonoOpened || !m_FeedManager)
        return;
    RSSFeed* feed = selectedFeed();
    switch (button) {
    case kMonoNext:
        stepToNextItem();
        m_bShowDescription = false;
        break;
    case kMonoSecond:
        if (const RSSItem* item = selectedItem())
            m_bShowDescription = m_ScreenBW.SecondButtonPressed(item);
        break;
    case kMonoOpen:
        openAndMarkRead();
        break;
    case kMonoRead:
        if (feed)
            feed->removeCurrentItem();
        break;
    default:
        return;
    }
    updateDisplay();
}

void AppletDialog::OnTimer()
{
    // An LCD that came since is opened and shown at once; otherwise a tick
    // without buttons sends nothing.
    const int32_t mono = m_LCDConnection.MonoDevice();
    const int32_t colour = m_LCDConnection.ColorDevice();
    m_LCDConnection.ProcessEvents();
    if (mono != m_LCDConnection.MonoDevice() || colour != m_LCDConnection.ColorDevice())
        updateDisplay();
    uint32_t button = 0;
    while (TakeButton(button)) {
        // Both handlers get the code, and one whose switch does not list it returns without a
        // change. The colour handler runs first, so the monochrome one starts from the selection
        // it left.
        checkButtonPressesColor(button);
        checkButtonPressesMono(button);
        m_ScreenCL.UpdateScreen();
        m_ScreenBW.UpdateScreen();
        m_LCDConnection.Update(1);
    }
}

void AppletDialog::OnConfigure()
{
    if (m_controller)
        m_controller->openConfigWindow();
}
