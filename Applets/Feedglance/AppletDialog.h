#pragma once

#include "Feedglance/RSSFeed.h"
#include "LCDButtonDialog.h"
#include "LCDConnection.h"
#include "RSSScreens.h"

#include <QVariantList>

#include <functional>
#include <memory>

class QUrl;

// Feedglance's LCD side: one connection to Vistrel serving the monochrome
// and the colour LCD at once, a page on each, and the feeds. Soft buttons
// are queued by the client library's thread and handled by OnTimer on the
// main thread; each handled button is one step through the feeds.
class AppletDialog : public LCDButtonDialog {
public:
    // The application controller as the dialog reaches it.
    class Controller {
    public:
        virtual ~Controller() = default;
        virtual void openConfigWindow() = 0;
        virtual void resetRSSItemChangeTimer() = 0;
    };

    AppletDialog();
    ~AppletDialog() override;

    // Connects and shows both pages; false (with a message on standard
    // error) without the client library or Vistrel.
    bool OnInitDialog(Controller* controller);
    // A new feed list from feed dictionaries; each feed redraws the LCDs
    // when its load answers.
    bool updateFeeds(const QVariantList& feeds, bool showFeedIcon);
    // The limits of the feeds' fetches from the next feed list on.
    void setFeedLimits(feeds::FetchLimits limits) { m_feedLimits = limits; }
    // The loaded feeds with their current read lists.
    QVariantList getFeedInfos() const;
    void reloadFeeds();

    void updateDisplay();
    void updateCLDisplay();
    void updateBWDisplay();
    // One automatic step to the next item.
    void OnItemChangeTimer();
    // Only http and https links go to the browser; false for any other.
    bool openCurrentRSSItemInBrowser();
    void checkButtonPressesColor(uint32_t button);
    void checkButtonPressesMono(uint32_t button);
    // Handles every queued button and sends both pages after each.
    void OnTimer();

    RSSFeedManager* feedManager() const { return m_FeedManager.get(); }
    CLCDConnection& connection() { return m_LCDConnection; }
    CLCDRssScreenBW& screenBW() { return m_ScreenBW; }
    CLCDRssScreenCL& screenCL() { return m_ScreenCL; }
    bool menuShown() const { return m_bMenuShown; }
    bool showDescription() const { return m_bShowDescription; }
    // Feed loads answered since the feed list was made.
    int loadsAnswered() const { return m_loadsAnswered; }

    // Whether an item's link may go to the browser.
    static bool IsBrowsable(const QUrl& url);

protected:
    void OnConfigure() override;

private:
    // The selected feed's item; null without feeds or items.
    RSSFeed* selectedFeed() const;
    const RSSItem* selectedItem() const;
    // What both pages say while no item shows: the feeds whose last load
    // failed, one line each, else that nothing is unread or subscribed.
    QString emptyMessage() const;
    // After the last item the next feed (the left one keeps its last item
    // selected), then past empty feeds.
    void stepToNextItem();
    // Opens the item, then marks it read only when its page was opened (a
    // link that may not be opened, or no browser, leaves it unread).
    void openAndMarkRead();

    CLCDConnection m_LCDConnection;
    CLCDOutput* m_pLCDOutputBW = nullptr;
    CLCDRssScreenBW m_ScreenBW;
    CLCDOutput* m_pLCDOutputCL = nullptr;
    CLCDRssScreenCL m_ScreenCL;
    std::unique_ptr<RSSFeedManager> m_FeedManager;
    bool m_bMenuShown = false;
    bool m_bColorOpened = false;
    bool m_bMonoOpened = false;
    bool m_bShowDescription = false;
    bool m_bShowFeedIcon = false;
    Controller* m_controller = nullptr;
    int m_loadsAnswered = 0;
    feeds::FetchLimits m_feedLimits = feeds::kFeedLimits;
};
