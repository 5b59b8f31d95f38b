#pragma once

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QSet>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>

class QNetworkReply;
class QTimer;

namespace feeds {

// What one transfer may take: its size and its whole time, from the first
// request to the last byte, redirects included.
struct FetchLimits {
    qint64 maxBytes;
    std::chrono::milliseconds timeLimit;
};

inline constexpr FetchLimits kFeedLimits{8 * 1024 * 1024, std::chrono::seconds(30)};
inline constexpr FetchLimits kLogoLimits{2 * 1024 * 1024, std::chrono::seconds(30)};
inline constexpr FetchLimits kThumbnailLimits{2 * 1024 * 1024, std::chrono::seconds(15)};
inline constexpr int kMaximumRedirects = 5;

// Why a fetch failed, for what the user is told.
enum class FetchFailure {
    None,
    Refused,     // not an http or https address, or a redirect that is not followed
    TooLarge,
    TimedOut,
    Status,      // the server answered with an error status
    Unreachable, // no connection, or it broke
};

struct FetchResult {
    bool ok = false;
    QByteArray body;
    QString error; // why it failed, for the log
    QUrl url;      // where the body came from, after redirects
    FetchFailure failure = FetchFailure::None;
    int status = 0; // the HTTP status of a FetchFailure::Status
};

// Fetches feeds and pictures for the applets without blocking the thread
// that asks: each fetch answers later, on that thread's event loop. Only
// http and https addresses are opened, also after a redirect (at most
// kMaximumRedirects, never from https to http); a transfer that grows past
// its size cap or outlasts its time cap fails.
class FeedFetcher : public QObject {
    Q_OBJECT

public:
    using Done = std::function<void(const FetchResult&)>;
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    explicit FeedFetcher(QObject* parent = nullptr);
    ~FeedFetcher() override;

    // The fetcher of the main thread.
    static FeedFetcher& shared();

    // Starts a fetch and returns its ticket; `done` runs once, later, never
    // inside this call.
    // `headers` go with every request of the fetch (redirects included).
    quint64 fetch(const QUrl& address, FetchLimits limits, Done done, Headers headers = {});
    // Drops a running fetch; its `done` never runs.
    void cancel(quint64 ticket);

    static bool isFetchable(const QUrl& address);

private:
    struct Transfer;

    void startRequest(quint64 ticket, const QUrl& address);
    void onReadyRead(quint64 ticket);
    void onFinished(quint64 ticket);
    void finish(quint64 ticket, FetchResult result);

    QNetworkAccessManager mNetwork;
    QHash<quint64, Transfer*> mTransfers;
    quint64 mNextTicket = 1;
};

// Pictures fetched once and kept decoded, for pages that draw the same
// thumbnails on every frame: `picture` answers at once, with nothing until
// the picture has arrived. An address that gave no picture gives nothing
// until it leaves the cache.
class PictureCache : public QObject {
    Q_OBJECT

public:
    explicit PictureCache(qint64 maxBytes = 32 * 1024 * 1024, FetchLimits limits = kThumbnailLimits,
                          QObject* parent = nullptr);
    static PictureCache& shared();

    QImage picture(const QString& address);

signals:
    void pictureArrived(const QString& address);

private:
    FetchLimits mLimits;
    qint64 mMaxBytes;
    qint64 mBytes = 0;
    QHash<QString, QImage> mPictures;
    QList<QString> mOrder; // oldest first
    QSet<QString> mPending;
};

// A picture from fetched bytes; null for bytes that are no picture or whose
// picture would need more than `allocationLimitMB` to decode.
QImage decodePicture(const QByteArray& bytes, int allocationLimitMB = 64);

} // namespace feeds
