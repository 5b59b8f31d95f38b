#pragma once

#include <QImage>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

// One video of a feed.
class YTItem {
public:
    void setTitle(const QString& value) { mTitle = value; }
    void setVideoID(const QString& value) { mVideoID = value; }
    void setLink(const QString& value) { mLink = value; }
    void setDescription(const QString& value) { mDescription = value; }
    void setAuthor(const QString& value) { mAuthor = value; }
    void setImage1URL(const QString& value) { mThumbImage1URLString = value; }
    void setImage2URL(const QString& value) { mThumbImage2URLString = value; }
    void setViews(unsigned long value) { mNumVideoViews = value; }
    void setDuration(unsigned long value) { mNumVideoDuration = value; }

    const QString& title() const { return mTitle; }
    const QString& videoID() const { return mVideoID; }
    const QString& link() const { return mLink; }
    const QString& description() const { return mDescription; }
    const QString& author() const { return mAuthor; }
    const QString& image1URL() const { return mThumbImage1URLString; }
    const QString& image2URL() const { return mThumbImage2URLString; }
    unsigned long numVideoViews() const { return mNumVideoViews; }
    unsigned long numVideoDuration() const { return mNumVideoDuration; }

    // The thumbnails, answered at once from the shared picture cache: null
    // until they have arrived (the cache then says so), or when they are no
    // pictures.
    QImage image1() const;
    QImage image2() const;
    // The thumbnail at an address, through the shared picture cache: asks
    // for it the first time, answers at once.
    static QImage downLoadImage(const QString& address);

private:
    QString mTitle;
    QString mLink;
    QString mDescription;
    QString mAuthor;
    QString mVideoID;
    QString mThumbImage1URLString;
    QString mThumbImage2URLString;
    unsigned long mNumVideoDuration = 0;
    unsigned long mNumVideoViews = 0;
};

// What a fetched video-service answer holds: a feed (its title and
// entries), a single entry (the answer to a single-video address, as the
// one element of `entries`), or something else, named in `className` (its
// root element, or why it could not be read) for the log.
struct YTFeedDocument {
    enum class Kind { kFeed, kEntry, kOther };
    Kind kind = Kind::kOther;
    QString className;
    QString title;
    QList<YTItem> entries;
};

YTFeedDocument parseYTFeedDocument(const QByteArray& document);

// A feed of videos: it fetches its entries the moment it is made and is
// ready once the fetch has ended, whatever the outcome.
class YTFeed {
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    // `identity`: the headers that tell the service who asks.
    YTFeed(const QUrl& address, const QString& title, bool standardFeed, const Headers& identity = {});
    ~YTFeed();
    YTFeed(const YTFeed&) = delete;
    YTFeed& operator=(const YTFeed&) = delete;

    const QList<YTItem>& getItems() const { return mYtItems; }
    const QString& title() const { return mTitle; }
    int itemCount() const { return static_cast<int>(mYtItems.size()); }
    // Null at or past the end.
    const YTItem* getItemAtIndex(int index) const;
    const YTItem* getSelectedItem() const;
    int getSelectedItemIndex() const { return mSelectedItem; }
    void selectNextItem();
    void selectPrevItem();
    void selectFirstItem() { mSelectedItem = 0; }
    bool isReady() const { return mFeedDidLoad; }
    bool isStandardFeed() const { return mStandardFeed; }

    // Runs once, when the feed becomes ready.
    void setReadyHandler(std::function<void()> handler) { mReady = std::move(handler); }

    // The fetch's ticket with the shared fetcher; 0 while none runs.
    quint64 entriesFetchTicket() const { return mEntriesFetchTicket; }
    void setEntriesFetchTicket(quint64 ticket) { mEntriesFetchTicket = ticket; }

    // How a fetch ends: with the service's answer, or with why it failed.
    // Either way the feed is ready from then on.
    void entryListFetchTicketFinishedWithFeed(quint64 ticket, const YTFeedDocument& answer);
    void entryListFetchTicketFailedWithError(quint64 ticket, const QString& error);
    void processDataYTFeed(const YTFeedDocument& feed);
    void processDataYTEntry(const YTItem& entry);

private:
    void fetchEntriesFor(const QUrl& address, const Headers& identity);
    void becameReady();

    QList<YTItem> mYtItems;
    QString mTitle;
    int mSelectedItem = 0;
    quint64 mEntriesFetchTicket = 0;
    bool mFeedDidLoad = false;
    bool mStandardFeed = false;
    std::function<void()> mReady;
};

// The feeds shown, in order: the standard feeds first, then a stack of
// custom ones (an author's videos, related videos), the last one selected.
class YTFeedManager {
public:
    // Sent with every feed made from now on.
    void setIdentity(YTFeed::Headers identity) { mIdentity = std::move(identity); }

    void addFeed(const QUrl& address, const QString& title, bool standardFeed);
    void insertFeed(const QUrl& address, const QString& title, int index, bool standardFeed);
    void removeFeedAt(int index);
    // With more than eight feeds, the nine at the front (the standard feeds
    // of a time filter) leave the list; the custom ones move up.
    void takeOutStandardFeeds();
    void removeLastFeed();
    // Null out of range.
    YTFeed* getFeedAt(int index) const;
    YTFeed* getSelectedFeed() const { return getFeedAt(mSelectedFeed); }
    int getSelectedFeedIndex() const { return mSelectedFeed; }
    void selectNextFeed();
    void selectPrevFeed();
    void selectLastFeed();
    void selectFirstFeed();
    int feedCount() const { return static_cast<int>(mYtFeeds.size()); }

private:
    std::unique_ptr<YTFeed> makeFeed(const QUrl& address, const QString& title, bool standardFeed) const;

    YTFeed::Headers mIdentity;
    std::vector<std::unique_ptr<YTFeed>> mYtFeeds;
    int mSelectedFeed = 0;
    int mLastSelectedStdFeed = 0;
};
