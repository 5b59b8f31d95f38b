/*
 * Fetches Atom answers, turns them into items and keeps the list of feeds with its selection.
 * YTFeedManager makes a YTFeed, whose constructor starts the fetch. When the answer comes,
 * parseYTFeedDocument reads it into a YTFeedDocument, and the feed clears its ticket, appends the
 * entries and calls the ready handler last. A failed fetch ends the same way, but with no entries.
 * Items and feeds are selected by index, not by pointer.
 */
#include "Tubeglance/YTFeed.h"

#include "FeedFetching/FeedFetcher.h"
#include "platform/XmlLimits.h"

#include <QXmlStreamReader>

#include <algorithm>

namespace {

// Limits the root element's name in className; the reader's error text may still be added after
// it.
constexpr int kLongestLoggedName = 64;

// The service's Atom shape: every element the applet reads, in one place.
// Feed and entry elements are Atom's; the media group's are matched by
// their local names, whatever namespace prefix the service uses.
namespace Shape {
const QLatin1String kFeed("feed");
const QLatin1String kEntry("entry");
const QLatin1String kTitle("title");
const QLatin1String kAuthor("author");
const QLatin1String kAuthorName("name");
const QLatin1String kAuthorAddress("uri");
const QLatin1String kMediaGroup("group");
const QLatin1String kVideoId("videoid");
const QLatin1String kDuration("duration");
const QLatin1String kDurationSeconds("seconds");
const QLatin1String kThumbnail("thumbnail");
const QLatin1String kThumbnailAddress("url");
const QLatin1String kStatistics("statistics");
const QLatin1String kViewCount("viewCount");
} // namespace Shape

// Reads one entry; the reader stands on its start element.
YTItem readEntry(QXmlStreamReader& xml, platform::XmlLimits::TextBudget& budget)
{
    // Depth counts the open elements, the entry itself being 1, and path holds their local names.
    // The loop ends when the entry's own end tag brings depth to 0, so the reader is left on that
    // tag.
    YTItem item;
    bool authorSeen = false;
    int thumbnails = 0;
    int depth = 1;
    QStringList path{QStringLiteral("entry")};
    QString text;
    while (depth > 0 && !xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement: {
            ++depth;
            path.append(xml.name().toString());
            // Cleared at every start and end tag, so at an end tag it holds just the characters
            // since the tag before.
            text.clear();
            const QXmlStreamAttributes attributes = xml.attributes();
            // A missing or non-numeric attribute converts to 0, the same as an item's initial
            // value.
            if (xml.name() == Shape::kDuration && path.contains(Shape::kMediaGroup))
                item.setDuration(attributes.value(Shape::kDurationSeconds).toULong());
            else if (xml.name() == Shape::kThumbnail && path.contains(Shape::kMediaGroup)) {
                const QString url = attributes.value(Shape::kThumbnailAddress).toString();
                // The first two thumbnails are kept, in document order; later ones are only
                // counted.
                if (++thumbnails == 1)
                    item.setImage1URL(url);
                else if (thumbnails == 2)
                    item.setImage2URL(url);
            } else if (xml.name() == Shape::kStatistics)
                item.setViews(attributes.value(Shape::kViewCount).toULong());
            break;
        }
        case QXmlStreamReader::Characters:
            // The budget is shared with the caller, so it limits the document's text and not each
            // entry's. The raised error makes atEnd() true, which ends this loop and the caller's;
            // the half-read item is then thrown away with the rest.
            if (!budget.take(xml.text().size()))
                xml.raiseError(QStringLiteral("too much text"));
            else
                text.append(xml.text());
            break;
        case QXmlStreamReader::EndElement: {
            // Path and depth step back first, so below they describe the parent. At the end of a
            // name inside the entry's author, depth is 2 and parent is "author".
            const QString name = path.takeLast();
            --depth;
            const QString parent = path.isEmpty() ? QString() : path.last();
            // The depth test takes only the entry's own title; one inside the media group ends at
            // depth 2 and is passed over.
            if (depth == 1 && name == Shape::kTitle)
                item.setTitle(text.trimmed());
            else if (name == Shape::kVideoId && path.contains(Shape::kMediaGroup))
                item.setVideoID(text.trimmed());
            else if (parent == Shape::kAuthor && !authorSeen && name == Shape::kAuthorName)
                item.setAuthor(text.trimmed());
            else if (parent == Shape::kAuthor && !authorSeen && name == Shape::kAuthorAddress)
                item.setLink(text.trimmed());
            else if (name == Shape::kAuthor && depth == 1)
                authorSeen = true; // only the first author counts
            text.clear();
            break;
        }
        default:
            break;
        }
    }
    return item;
}

} // namespace

YTFeedDocument parseYTFeedDocument(const QByteArray& document)
{
    YTFeedDocument result;
    QXmlStreamReader xml(document);
    platform::XmlLimits::TextBudget budget;
    bool rootSeen = false;
    int depth = 0;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        // Comes before the root element, so a document with its own declarations is refused before
        // any of its content is read.
        if (token == QXmlStreamReader::DTD && platform::XmlLimits::declaresInternalSubset(xml)) {
            xml.raiseError(QStringLiteral("documents that declare entities are refused"));
            break;
        }
        if (token == QXmlStreamReader::Characters && !budget.take(xml.text().size())) {
            xml.raiseError(QStringLiteral("too much text"));
            break;
        }
        if (token == QXmlStreamReader::EndElement) {
            --depth;
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        ++depth;
        // The root decides the kind: an entry is read and ends the parse, a feed goes on to its
        // children, and anything else returns at once as kOther with its name.
        if (!rootSeen) {
            rootSeen = true;
            // Element names are XML names: nothing in them can upset a log
            // line, but one may be long.
            result.className = xml.qualifiedName().left(kLongestLoggedName).toString();
            if (xml.name() == Shape::kEntry) {
                result.kind = YTFeedDocument::Kind::kEntry;
                result.entries.append(readEntry(xml, budget));
                break;
            }
            if (xml.name() != Shape::kFeed)
                return result; // not the service's shape
            result.kind = YTFeedDocument::Kind::kFeed;
            continue;
        }
        if (depth == 2 && xml.name() == Shape::kEntry) {
            result.entries.append(readEntry(xml, budget));
            // readEntry has already consumed the entry's end tag, so the loop won't see it and
            // depth is lowered here. Without this, the next entry would be at depth 3 and be
            // skipped.
            --depth;
        } else if (depth == 2 && xml.name() == Shape::kTitle && result.title.isEmpty()) {
            result.title = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
            // readElementText also stops on the end tag, so the same correction is needed.
            --depth;
        }
    }
    // An error discards the entries read so far, so a feed cut off halfway yields none. Resetting
    // result also returns kind to kOther, and className becomes, say, "feed (unreadable: too much
    // text)".
    if (!rootSeen || xml.hasError()) {
        const QString what = rootSeen ? result.className : QStringLiteral("no XML");
        result = {};
        result.className = xml.hasError() && rootSeen
                               ? QStringLiteral("%1 (unreadable: %2)").arg(what, xml.errorString())
                               : what;
    }
    return result;
}

QImage YTItem::image1() const
{
    return downLoadImage(mThumbImage1URLString);
}

QImage YTItem::image2() const
{
    return downLoadImage(mThumbImage2URLString);
}

QImage YTItem::downLoadImage(const QString& address)
{
    return feeds::PictureCache::shared().picture(address);
}

YTFeed::YTFeed(const QUrl& address, const QString& title, bool standardFeed, const Headers& identity)
    : mTitle(title)
    , mStandardFeed(standardFeed)
{
    // Since the answer never comes inside this call, the owner still has time to set a ready
    // handler after construction.
    fetchEntriesFor(address, identity);
}

YTFeed::~YTFeed()
{
    // The fetch's callback holds a bare this, so a pending fetch must be cancelled before the feed
    // goes.
    if (mEntriesFetchTicket != 0)
        feeds::FeedFetcher::shared().cancel(mEntriesFetchTicket);
}

void YTFeed::fetchEntriesFor(const QUrl& address, const Headers& identity)
{
    setEntriesFetchTicket(0);
    // The ticket is known only once fetch returns; the answer comes later,
    // never inside the call.
    setEntriesFetchTicket(feeds::FeedFetcher::shared().fetch(
        address, feeds::kFeedLimits,
        [this](const feeds::FetchResult& result) {
            const quint64 ticket = entriesFetchTicket();
            if (result.ok)
                entryListFetchTicketFinishedWithFeed(ticket, parseYTFeedDocument(result.body));
            else
                entryListFetchTicketFailedWithError(ticket, result.error);
        },
        identity));
}

void YTFeed::entryListFetchTicketFinishedWithFeed(quint64, const YTFeedDocument& answer)
{
    // Cleared before the ready handler runs, so a feed destroyed from that handler has no fetch
    // left to cancel.
    setEntriesFetchTicket(0);
    switch (answer.kind) {
    case YTFeedDocument::Kind::kFeed:
        // A title given by the maker wins; the service's own only fills an empty one.
        if (mTitle.isEmpty() && !answer.title.isEmpty())
            mTitle = answer.title;
        processDataYTFeed(answer);
        break;
    case YTFeedDocument::Kind::kEntry:
        if (!answer.entries.isEmpty())
            processDataYTEntry(answer.entries.front());
        break;
    case YTFeedDocument::Kind::kOther:
        qWarning("Unhandled class %s", qPrintable(answer.className));
        break;
    }
    becameReady();
}

// Drops the error text: to the ready handler, a failed feed looks like one without videos.
void YTFeed::entryListFetchTicketFailedWithError(quint64, const QString&)
{
    setEntriesFetchTicket(0);
    becameReady();
}

void YTFeed::processDataYTFeed(const YTFeedDocument& feed)
{
    mYtItems.append(feed.entries);
}

void YTFeed::processDataYTEntry(const YTItem& entry)
{
    mYtItems.append(entry);
}

void YTFeed::becameReady()
{
    mFeedDidLoad = true;
    // The handler is moved to a local before it runs, so it may set a new one or destroy the feed;
    // nothing here touches a member afterwards.
    if (auto ready = std::move(mReady))
        ready();
}

const YTItem* YTFeed::getItemAtIndex(int index) const
{
    if (index < 0 || index >= itemCount())
        return nullptr;
    // Points into the feed's own list, so it is good only until the list changes or the feed is
    // destroyed.
    return &mYtItems.at(index);
}

const YTItem* YTFeed::getSelectedItem() const
{
    return getItemAtIndex(mSelectedItem);
}

void YTFeed::selectNextItem()
{
    // Stops at the last item without wrapping round; in an empty feed the index stays as it is.
    if (!mYtItems.isEmpty())
        mSelectedItem = std::min(mSelectedItem + 1, itemCount() - 1);
}

void YTFeed::selectPrevItem()
{
    if (!mYtItems.isEmpty())
        mSelectedItem = std::max(mSelectedItem - 1, 0);
}

std::unique_ptr<YTFeed> YTFeedManager::makeFeed(const QUrl& address, const QString& title, bool standardFeed) const
{
    return std::make_unique<YTFeed>(address, title, standardFeed, mIdentity);
}

void YTFeedManager::addFeed(const QUrl& address, const QString& title, bool standardFeed)
{
    auto feed = makeFeed(address, title, standardFeed);
    // Remembers which standard feed was selected, so removeLastFeed can return to it. Adding
    // doesn't itself select the new feed.
    if (const YTFeed* selected = getSelectedFeed(); selected && selected->isStandardFeed())
        mLastSelectedStdFeed = mSelectedFeed;
    mYtFeeds.push_back(std::move(feed));
}

void YTFeedManager::insertFeed(const QUrl& address, const QString& title, int index, bool standardFeed)
{
    auto feed = makeFeed(address, title, standardFeed);
    // An index outside the list appends instead of failing.
    if (index < 0 || index >= feedCount())
        mYtFeeds.push_back(std::move(feed));
    else
        mYtFeeds.insert(mYtFeeds.begin() + index, std::move(feed));
}

void YTFeedManager::removeFeedAt(int index)
{
    // Index 0 is refused along with those out of range, so this method can't empty the list.
    if (index <= 0 || index >= feedCount())
        return;
    mYtFeeds.erase(mYtFeeds.begin() + index);
    // With ten feeds and the last selected, removing it leaves nine and moves the selection from 9
    // to 8.
    if (mSelectedFeed >= feedCount())
        mSelectedFeed = feedCount() - 1;
}

void YTFeedManager::takeOutStandardFeeds()
{
    constexpr int kStandardFeeds = 9;
    if (feedCount() < kStandardFeeds)
        return;
    // Goes by position and not by isStandardFeed(), so the nine must still be at the front.
    // Erasing a feed destroys it, which cancels its running fetch.
    mYtFeeds.erase(mYtFeeds.begin(), mYtFeeds.begin() + kStandardFeeds);
}

void YTFeedManager::removeLastFeed()
{
    const YTFeed* selected = getSelectedFeed();
    if (!selected || selected->isStandardFeed())
        return;
    // Removes the selected feed, wherever it stands. With nine standard feeds and custom ones at 9
    // and 10, removing 10 selects 9; removing 9 steps to 8, a standard feed, so the selection
    // jumps to the remembered one instead.
    mYtFeeds.erase(mYtFeeds.begin() + mSelectedFeed);
    --mSelectedFeed;
    if (const YTFeed* now = getSelectedFeed(); now && now->isStandardFeed())
        mSelectedFeed = mLastSelectedStdFeed;
    // The remembered index may no longer fit the list, so it falls back to the last feed, or to 0
    // when none is left.
    if (mSelectedFeed < 0 || mSelectedFeed >= feedCount())
        mSelectedFeed = feedCount() > 0 ? feedCount() - 1 : 0;
}

YTFeed* YTFeedManager::getFeedAt(int index) const
{
    if (index < 0 || index >= feedCount())
        return nullptr;
    // The manager keeps ownership; the pointer dies with the feed's removal.
    return mYtFeeds[static_cast<std::size_t>(index)].get();
}

void YTFeedManager::selectNextFeed()
{
    if (!mYtFeeds.empty())
        mSelectedFeed = std::min(mSelectedFeed + 1, feedCount() - 1);
}

void YTFeedManager::selectPrevFeed()
{
    if (!mYtFeeds.empty())
        mSelectedFeed = std::max(mSelectedFeed - 1, 0);
}

void YTFeedManager::selectLastFeed()
{
    if (mYtFeeds.empty())
        return;
    // Has to come before the selection moves, or the place to return to would be lost.
    if (getSelectedFeed() && getSelectedFeed()->isStandardFeed())
        mLastSelectedStdFeed = mSelectedFeed;
    mSelectedFeed = feedCount() - 1;
}

void YTFeedManager::selectFirstFeed()
{
    if (mYtFeeds.empty())
        return;
    if (mYtFeeds.front()->isStandardFeed())
        mLastSelectedStdFeed = mSelectedFeed;
    mSelectedFeed = 0;
}
