#pragma once

#include "Feedglance/RSSItem.h"
#include "LCDBitmap.h"
#include "LCDCollection.h"
#include "LCDPopup.h"
#include "LCDText.h"
#include "RSSLCDPaginateText.h"

#include <QImage>
#include <QString>

// Feedglance's two LCD pages. The LCD dialog fills them from the feeds on
// every display update; the pages only lay out.

// What both pages share: whether the selected feed has nothing to show.
class CLCDRssScreen : public CLCDPage {
public:
    void SetEmptyFeed(bool empty) { m_bEmptyFeed = empty; }
    bool IsEmptyFeed() const { return m_bEmptyFeed; }

protected:
    bool m_bEmptyFeed = false;
};

// What the monochrome page's text is.
enum ITEM_TYPE : int { kItemTitle = 0, kItemDescription = 1 };

// The monochrome page (160 by 43): the item as text paged in 33 pixels and,
// along the bottom, a picture above each soft button: next item,
// description or next page, open in the browser, mark read.
class CLCDRssScreenBW : public CLCDRssScreen {
public:
    CLCDRssScreenBW();

    using CLCDPage::Initialize;
    int32_t Initialize() override;
    virtual void UpdateScreen();

    void SetPaginateText(const QString& text);
    // What the page says while there is no item.
    void SetMsg(const QString& message);
    void SetItem(const RSSItem* item) { m_pItem = item; }
    void SetItemType(ITEM_TYPE type) { m_it = type; }
    ITEM_TYPE ItemType() const { return m_it; }
    bool GoNextPageForCurItem();
    void GoFirstPageForCurItem();
    // The second button: the next page of the text, from the title's last
    // page to the description, from the description's last page back to
    // the title. True while the description is shown.
    bool SecondButtonPressed(const RSSItem* item);

    RSSLCDPaginateText& PaginateText() { return m_Paginate_Text; }
    // The picture above the second button, by file name.
    const QString& SecondIconName() const { return m_secondIconName; }
    const CLCDIcon& Icon(int button) const { return m_Icons[button]; }
    const CLCDText& EmptyText() const { return m_Text; }
    const CLCDIcon& RSSIcon() const { return m_RSS_Icon; }

private:
    void SetSecondIcon(const QString& name);

    RSSLCDPaginateText m_Paginate_Text;
    const RSSItem* m_pItem = nullptr;
    ITEM_TYPE m_it = kItemTitle;
    CLCDIcon m_Icons[4];
    CLCDText m_Text;
    CLCDIcon m_RSS_Icon;
    QString m_secondIconName;
    bool m_built = false;
};

// The colour page (320 by 240): a header with the feed's logo or the RSS
// icon and the feed's title over a shadow, the item's title, a separator
// and the description; for a feed without unread items a large RSS picture
// and a message; the configure popup over everything.
class CLCDRssScreenCL : public CLCDRssScreen {
public:
    CLCDRssScreenCL();

    using CLCDPage::Initialize;
    int32_t Initialize() override;
    virtual void UpdateScreen();

    void UseDefaultLogo();
    // The logo's size; shrunk (zoom below 1) only past 300 pixels wide.
    void SetLogo(const QImage& logo, int width, int height);
    // The logo's right edge.
    int GetXoffsetLogo() const;
    // True when the title is wider than its box.
    bool SetChannel(const QString& title, int x);
    // Call in this order: title, separator, description; each starts below
    // the one before.
    void SetNewsTitle(const QString& title);
    void SetSeparator(bool on);
    void SetNews(const QString& text);
    void SetMsg(const QString& message);
    void SetPopupMenu(bool shown);

    int NextBlockTop() const { return m_y; }
    float LogoZoom() const { return m_logoZoom; }
    const CLCDBitmap& Logo() const { return m_logo; }
    const CLCDBitmap& RSSBitmap() const { return m_rss_bitmap; }
    const CLCDBitmap& Separator() const { return m_separator; }
    const CLCDText& Channel() const { return m_channel; }
    const CLCDText& ChannelShadow() const { return m_channelshadow; }
    const CLCDText& NewsTitle() const { return m_news_title; }
    const CLCDText& News() const { return m_news; }
    const CLCDText& Msg() const { return m_Msg; }
    const CLCDPopup& Menu() const { return m_menu; }

private:
    int m_y = 0;
    CLCDBitmap m_background;
    CLCDBitmap m_header;
    CLCDBitmap m_logo;
    CLCDBitmap m_rss_bitmap;
    CLCDText m_channel;
    CLCDText m_channelshadow;
    CLCDText m_news_title;
    CLCDBitmap m_separator;
    bool m_bHasSeparator = false;
    CLCDText m_Msg;
    CLCDText m_news;
    CLCDPopup m_menu;
    float m_logoZoom = 1.0f;
    bool m_built = false;
};

// A picture of Feedglance's by file name, loaded once.
QImage FeedglancePicture(const QString& name);
// A text of Feedglance's table by key.
QString FeedglanceText(const char* key);
