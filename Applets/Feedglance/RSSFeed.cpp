/*
 * Holds the feeds with their unread items, read links and selections, and keeps them current from
 * background fetches. A load runs from loadFeed through the shared fetcher to loaded, which parses
 * the body, drops read items, clamps the selection and then reports through the manager to its
 * handler. Marking an item read moves its link to the read list, which the feed dictionaries carry
 * out for saving and bring back at the next start.
 */
#include "Feedglance/RSSFeed.h"

#include "FeedFetching/FeedFetcher.h"

#include <QUrl>

RSSFeed::RSSFeed(const QVariantMap& dictionary, feeds::FetchLimits limits)
    : mReadRSSItems(dictionary.value(QStringLiteral("readItems")).toStringList())
    , mNickName(dictionary.value(QStringLiteral("nick")).toString())
    , mFeedURL(dictionary.value(QStringLiteral("url")).toString())
    , mLimits(limits)
{
}

RSSFeed::~RSSFeed()
{
    feeds::FeedFetcher::shared().cancel(mFeedTicket);
    feeds::FeedFetcher::shared().cancel(mLogoTicket);
}

void RSSFeed::loadFeed(std::function<void(bool)> done)
{
    // The callback of a load replaced here is dropped without being called, so one answer arrives
    // for the newest load.
    feeds::FeedFetcher::shared().cancel(mFeedTicket);
    mLoadDone = std::move(done);
    mFeedTicket = feeds::FeedFetcher::shared().fetch(
        QUrl(mFeedURL), mLimits,
        [this](const feeds::FetchResult& result) { loaded(result); });
}

void RSSFeed::loaded(const feeds::FetchResult& result)
{
    mFeedTicket = 0;
    // The old items go before the outcome is known: a failed reload leaves the feed empty, while
    // its title, logo and read list remain.
    mRssItems.clear();
    bool readable = false;
    mLoadFailure = result.failure;
    mLoadFailureStatus = result.status;
    if (result.ok) {
        RSSReader::Result read = mReader.parseXMLFeed(result.body);
        readable = read.readable;
        if (readable) {
            mRssItems = std::move(read.items);
            if (!read.title.isEmpty())
                mTitle = read.title;
            if (!read.logoURL.isEmpty() && read.logoURL != mFeedLogoURL)
                feedLogoURL(read.logoURL);
            prepareItems(read.complete);
        } else {
            mLoadFailureStatus = kNotAFeed;
        }
    }
    clampSelection();
    // Runs last because the handler reads the items, selection and failure state set above. The
    // callback is moved out first, so it may itself call loadFeed, which stores a new one.
    if (auto done = std::move(mLoadDone))
        done(readable);
}

void RSSFeed::prepareItems(bool pruneReadList)
{
    auto isRead = [this](const RSSItem& item) {
        return !item.link.isNull() && mReadRSSItems.contains(item.link, Qt::CaseInsensitive);
    };
    // Pruning has to come before read items are dropped, as it looks for read links among the
    // loaded items. With items A and B and read links A and C, it forgets C, then A leaves the
    // list and B remains. The other way round A would be forgotten too, and be unread again after
    // the next load.
    if (pruneReadList) {
        mReadRSSItems.removeIf([this](const QString& link) {
            for (const RSSItem& item : std::as_const(mRssItems))
                if (!item.link.isNull() && item.link.compare(link, Qt::CaseInsensitive) == 0)
                    return false;
            return true;
        });
    }
    mRssItems.removeIf(isRead);
    clampSelection();
}

void RSSFeed::clampSelection()
{
    // With index 2 and two items left, the index becomes 1. An empty list gives -1 here, which the
    // second test lifts to 0.
    if (mSelectedItem >= itemCount())
        mSelectedItem = itemCount() - 1;
    if (mSelectedItem < 0)
        mSelectedItem = 0;
}

QString RSSFeed::shownName() const
{
    if (!mNickName.isEmpty())
        return mNickName;
    if (!mTitle.isEmpty())
        return mTitle;
    const QString host = QUrl(mFeedURL).host();
    return host.isEmpty() ? mFeedURL : host;
}

const RSSItem* RSSFeed::getSelectedItem() const
{
    if (mSelectedItem < 0 || mSelectedItem >= itemCount())
        return nullptr;
    return &mRssItems.at(mSelectedItem);
}

void RSSFeed::selectNextItem()
{
    if (++mSelectedItem >= itemCount())
        mSelectedItem = 0;
}

void RSSFeed::selectPrevItem()
{
    if (--mSelectedItem < 0)
        mSelectedItem = isEmpty() ? 0 : itemCount() - 1;
}

bool RSSFeed::selectedItemIsLast() const
{
    return !isEmpty() && mSelectedItem + 1 == itemCount();
}

bool RSSFeed::selectedItemIsFirst() const
{
    return !isEmpty() && mSelectedItem == 0;
}

void RSSFeed::removeCurrentItem()
{
    const RSSItem* item = getSelectedItem();
    if (!item)
        return;
    // The link has to be copied before removeAt, which ends the item this pointer refers to. An
    // item without a link cannot be remembered, so it returns with the next load that carries it.
    if (!item->link.isNull())
        mReadRSSItems.append(item->link);
    mRssItems.removeAt(mSelectedItem);
    clampSelection();
}

void RSSFeed::feedLogoURL(const QString& address)
{
    mFeedLogoURL = address;
    feeds::FeedFetcher::shared().cancel(mLogoTicket);
    mLogoTicket = feeds::FeedFetcher::shared().fetch(QUrl(address), feeds::kLogoLimits,
                                                     [this](const feeds::FetchResult& result) {
                                                         mLogoTicket = 0;
                                                         if (!result.ok)
                                                             return;
                                                         QImage logo = feeds::decodePicture(result.body);
                                                         if (!logo.isNull())
                                                             mFeedLogoImg = std::move(logo);
                                                     });
}

QVariantMap RSSFeed::getFeedDictionary() const
{
    return {{QStringLiteral("url"), mFeedURL},
            {QStringLiteral("nick"), mNickName},
            {QStringLiteral("readItems"), mReadRSSItems}};
}

RSSFeedManager::RSSFeedManager(const QVariantList& feeds, feeds::FetchLimits limits)
    : mLimits(limits)
{
    for (const QVariant& feed : feeds)
        addFeedWithDictionary(feed.toMap());
}

void RSSFeedManager::addFeedWithDictionary(const QVariantMap& dictionary)
{
    mRssFeeds.push_back(std::make_unique<RSSFeed>(dictionary, mLimits));
    load(*mRssFeeds.back());
}

void RSSFeedManager::load(RSSFeed& feed)
{
    // Capturing the feed by reference holds while the list grows, because the vector stores
    // pointers and the feeds themselves do not move.
    feed.loadFeed([this, &feed](bool loaded) {
        if (mFeedLoaded)
            mFeedLoaded(feed, loaded);
    });
}

RSSFeed* RSSFeedManager::getFeedAt(int index) const
{
    if (index < 0 || index >= feedCount())
        return nullptr;
    return mRssFeeds[static_cast<std::size_t>(index)].get();
}

void RSSFeedManager::selectNextFeed()
{
    if (mRssFeeds.empty())
        return;
    if (++mSelectedFeed >= feedCount())
        mSelectedFeed = 0;
}

void RSSFeedManager::selectPrevFeed()
{
    if (mRssFeeds.empty())
        return;
    if (--mSelectedFeed < 0)
        mSelectedFeed = feedCount() - 1;
}

void RSSFeedManager::selectNextNonEmptyFeed()
{
    // The search starts after the selected feed and tries that feed last. With three feeds, 0
    // selected and only 2 filled, it steps to 1 and then stops at 2.
    const int start = mSelectedFeed;
    for (int step = 0; step < feedCount(); ++step) {
        selectNextFeed();
        if (!getSelectedFeed()->isEmpty())
            return;
    }
    mSelectedFeed = start;
}

void RSSFeedManager::reloadFeeds()
{
    for (auto& feed : mRssFeeds)
        load(*feed);
}

QVariantList RSSFeedManager::getAllFeedInfos() const
{
    QVariantList infos;
    for (const auto& feed : mRssFeeds)
        infos.append(feed->getFeedDictionary());
    return infos;
}
