#pragma once

#include "Feedglance/RSSItem.h"
#include "Feedglance/RSSReader.h"

#include "FeedFetching/FeedFetcher.h"

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <vector>

// One subscribed feed: its unread items, its read list (links, compared
// without case) and the selected item. Loads run in the background; the
// feed changes when they answer, on the main thread.
class RSSFeed {
public:
    // From a feed dictionary {"url", "nick", "readItems"}; missing keys give
    // empty values. Loads fetch within `limits`.
    explicit RSSFeed(const QVariantMap& dictionary, feeds::FetchLimits limits = feeds::kFeedLimits);
    ~RSSFeed();
    RSSFeed(const RSSFeed&) = delete;
    RSSFeed& operator=(const RSSFeed&) = delete;

    // Starts fetching and reading the feed and returns at once; `done` runs
    // later with whether the feed could be read. A load already running is
    // replaced.
    void loadFeed(std::function<void(bool loaded)> done = {});
    // Drops read items from the list; with `pruneReadList`, also forgets read
    // links the feed no longer carries (only after a complete read).
    void prepareItems(bool pruneReadList);

    // Why the last load gave no feed: its fetch's failure, or kNotAFeed for
    // a body that is no feed; None after a load that read it (and before
    // the first answers).
    static constexpr int kNotAFeed = -1;
    feeds::FetchFailure loadFailure() const { return mLoadFailure; }
    // The HTTP status of a FetchFailure::Status, or kNotAFeed.
    int loadFailureStatus() const { return mLoadFailureStatus; }
    bool loadFailed() const { return mLoadFailure != feeds::FetchFailure::None || mLoadFailureStatus == kNotAFeed; }
    // What the user knows the feed by: its nickname, else its title, else
    // its address's host, else the address.
    QString shownName() const;

    const QList<RSSItem>& getItems() const { return mRssItems; }
    const QString& title() const { return mTitle; }
    const QString& nickName() const { return mNickName; }
    const QString& feedURL() const { return mFeedURL; }
    const QStringList& readItems() const { return mReadRSSItems; }
    int itemCount() const { return static_cast<int>(mRssItems.size()); }
    bool isEmpty() const { return mRssItems.isEmpty(); }

    // Null when there are no items.
    const RSSItem* getSelectedItem() const;
    int getSelectedItemIndex() const { return mSelectedItem; }
    void selectNextItem();
    void selectPrevItem();
    bool selectedItemIsLast() const;
    bool selectedItemIsFirst() const;
    // Marks the selected item read; the next one takes its place.
    void removeCurrentItem();

    // Stores the logo's address and fetches it; a logo that fails keeps the
    // previous one.
    void feedLogoURL(const QString& address);
    const QString& feedLogoURL() const { return mFeedLogoURL; }
    const QImage& feedLogo() const { return mFeedLogoImg; }

    QVariantMap getFeedDictionary() const;

private:
    void clampSelection();
    void loaded(const feeds::FetchResult& result);

    QList<RSSItem> mRssItems;
    QStringList mReadRSSItems;
    QString mTitle;
    QString mNickName;
    QString mFeedURL;
    feeds::FetchLimits mLimits;
    RSSReader mReader;
    int mSelectedItem = 0;
    QString mFeedLogoURL;
    QImage mFeedLogoImg;

    quint64 mFeedTicket = 0;
    quint64 mLogoTicket = 0;
    std::function<void(bool)> mLoadDone;
    feeds::FetchFailure mLoadFailure = feeds::FetchFailure::None;
    int mLoadFailureStatus = 0;
};

// The subscribed feeds in order and the selected one.
class RSSFeedManager {
public:
    // Adds and starts loading every feed dictionary of the list.
    explicit RSSFeedManager(const QVariantList& feeds = {}, feeds::FetchLimits limits = feeds::kFeedLimits);

    // Keeps the feed whatever its first load gives: one that fails now may
    // load at the next reload, and stays subscribed meanwhile.
    void addFeedWithDictionary(const QVariantMap& dictionary);
    // Null out of range.
    RSSFeed* getFeedAt(int index) const;
    RSSFeed* getSelectedFeed() const { return getFeedAt(mSelectedFeed); }
    int getSelectedFeedIndex() const { return mSelectedFeed; }
    void selectNextFeed();
    void selectPrevFeed();
    void selectNextNonEmptyFeed();
    int feedCount() const { return static_cast<int>(mRssFeeds.size()); }
    void reloadFeeds();
    QVariantList getAllFeedInfos() const;

    // Runs after each feed's load has answered.
    void setFeedLoadedHandler(std::function<void(RSSFeed&, bool)> handler) { mFeedLoaded = std::move(handler); }

private:
    void load(RSSFeed& feed);

    feeds::FetchLimits mLimits;
    std::vector<std::unique_ptr<RSSFeed>> mRssFeeds;
    int mSelectedFeed = 0;
    std::function<void(RSSFeed&, bool)> mFeedLoaded;
};
