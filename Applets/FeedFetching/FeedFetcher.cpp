#include "FeedFetcher.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <utility>

namespace feeds {

namespace {
// What a transfer holds between the network and the body at most.
constexpr qint64 kReadBufferBytes = 256 * 1024;
} // namespace

struct FeedFetcher::Transfer {
    Headers headers;
    FetchLimits limits;
    Done done;
    QUrl address;
    QNetworkReply* reply = nullptr;
    QTimer* deadline = nullptr;
    QByteArray body;
    int redirects = 0;
};

FeedFetcher::FeedFetcher(QObject* parent)
    : QObject(parent)
{
    // No disk cache: pictures are cached decoded by their users, feeds are
    // always fetched anew.
    mNetwork.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

FeedFetcher::~FeedFetcher()
{
    const auto tickets = mTransfers.keys();
    for (quint64 ticket : tickets)
        cancel(ticket);
}

namespace {
// The main thread's fetcher and picture cache: made on first use, ended
// with the application. The network access manager runs a thread of its
// own, which must be over before the process exits (leak checks and exit
// handlers would otherwise find it running, and Qt's statics gone under
// it).
FeedFetcher* gSharedFetcher = nullptr;
PictureCache* gSharedCache = nullptr;

void endSharedFetcher()
{
    delete std::exchange(gSharedFetcher, nullptr);
}

void endSharedCache()
{
    delete std::exchange(gSharedCache, nullptr);
}
} // namespace

FeedFetcher& FeedFetcher::shared()
{
    if (!gSharedFetcher) {
        gSharedFetcher = new FeedFetcher;
        qAddPostRoutine(endSharedFetcher);
    }
    return *gSharedFetcher;
}

bool FeedFetcher::isFetchable(const QUrl& address)
{
    const QString scheme = address.scheme().toLower();
    return address.isValid() && !address.host().isEmpty()
           && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

quint64 FeedFetcher::fetch(const QUrl& address, FetchLimits limits, Done done, Headers headers)
{
    const quint64 ticket = mNextTicket++;
    auto* transfer = new Transfer{std::move(headers), limits, std::move(done), address, nullptr, new QTimer(this), {}, 0};
    mTransfers.insert(ticket, transfer);
    if (!isFetchable(address)) {
        // Answered on a later turn of the loop, as every fetch is; until then
        // it can be cancelled like any other.
        QTimer::singleShot(0, this, [this, ticket] {
            finish(ticket, {false, {}, QStringLiteral("not an http or https address"), {}, FetchFailure::Refused});
        });
        return ticket;
    }
    transfer->deadline->setSingleShot(true);
    connect(transfer->deadline, &QTimer::timeout, this, [this, ticket] {
        finish(ticket, {false, {}, QStringLiteral("took too long"), {}, FetchFailure::TimedOut});
    });
    transfer->deadline->start(limits.timeLimit);
    startRequest(ticket, address);
    return ticket;
}

void FeedFetcher::startRequest(quint64 ticket, const QUrl& address)
{
    Transfer* transfer = mTransfers.value(ticket);
    QNetworkRequest request(address);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    for (const auto& [name, value] : transfer->headers)
        request.setRawHeader(name, value);
    transfer->address = address;
    transfer->body.clear();
    transfer->reply = mNetwork.get(request);
    // Bytes are taken from the network only as fast as they are read here, so
    // a body sent without a length stops at its cap however fast it comes.
    transfer->reply->setReadBufferSize(kReadBufferBytes);
    connect(transfer->reply, &QNetworkReply::readyRead, this, [this, ticket] { onReadyRead(ticket); });
    connect(transfer->reply, &QNetworkReply::finished, this, [this, ticket] { onFinished(ticket); });
    connect(transfer->reply, &QNetworkReply::metaDataChanged, this, [this, ticket] {
        Transfer* t = mTransfers.value(ticket);
        if (!t)
            return;
        const QVariant length = t->reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > t->limits.maxBytes) {
            finish(ticket, {false, {}, QStringLiteral("too large"), {}, FetchFailure::TooLarge});
            return;
        }
        // Again now that the transfer has begun: a size given before it began
        // can reach the network thread before the transfer it is meant for.
        t->reply->setReadBufferSize(kReadBufferBytes);
    });
}

void FeedFetcher::onReadyRead(quint64 ticket)
{
    Transfer* transfer = mTransfers.value(ticket);
    if (!transfer)
        return;
    transfer->body.append(transfer->reply->readAll());
    if (transfer->body.size() > transfer->limits.maxBytes)
        finish(ticket, {false, {}, QStringLiteral("too large"), {}, FetchFailure::TooLarge});
}

void FeedFetcher::onFinished(quint64 ticket)
{
    Transfer* transfer = mTransfers.value(ticket);
    if (!transfer)
        return;
    QNetworkReply* reply = transfer->reply;
    transfer->body.append(reply->readAll());
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();

    if (status >= 300 && status < 400 && reply->hasRawHeader("Location")) {
        const QUrl next = reply->url().resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
        QString refused;
        if (++transfer->redirects > kMaximumRedirects)
            refused = QStringLiteral("too many redirects");
        else if (!isFetchable(next))
            refused = QStringLiteral("redirected to a refused address");
        else if (reply->url().scheme().toLower() == QLatin1String("https")
                 && next.scheme().toLower() == QLatin1String("http"))
            refused = QStringLiteral("redirected from https to http");
        if (!refused.isEmpty()) {
            finish(ticket, {false, {}, refused, {}, FetchFailure::Refused});
            return;
        }
        reply->disconnect(this);
        reply->deleteLater();
        startRequest(ticket, next);
        return;
    }
    // A server that answered with an error status is no network failure.
    if (reply->error() != QNetworkReply::NoError && status == 0) {
        finish(ticket, {false, {}, reply->errorString(), {}, FetchFailure::Unreachable});
        return;
    }
    if (status < 200 || status >= 300) {
        finish(ticket, {false, {}, QStringLiteral("HTTP status %1").arg(status), {}, FetchFailure::Status, status});
        return;
    }
    if (transfer->body.size() > transfer->limits.maxBytes) {
        finish(ticket, {false, {}, QStringLiteral("too large"), {}, FetchFailure::TooLarge});
        return;
    }
    finish(ticket, {true, transfer->body, {}, transfer->address});
}

void FeedFetcher::finish(quint64 ticket, FetchResult result)
{
    Transfer* transfer = mTransfers.take(ticket);
    if (!transfer)
        return;
    if (transfer->reply) {
        transfer->reply->disconnect(this);
        transfer->reply->abort();
        transfer->reply->deleteLater();
    }
    transfer->deadline->deleteLater();
    if (result.url.isEmpty())
        result.url = transfer->address;
    Done done = std::move(transfer->done);
    delete transfer;
    if (done)
        done(result);
}

void FeedFetcher::cancel(quint64 ticket)
{
    if (Transfer* transfer = mTransfers.value(ticket))
        transfer->done = nullptr;
    finish(ticket, {});
}

namespace {
// Addresses that gave nothing take no bytes; this bounds how many are kept.
constexpr qsizetype kMaximumEntries = 512;
} // namespace

PictureCache::PictureCache(qint64 maxBytes, FetchLimits limits, QObject* parent)
    : QObject(parent)
    , mLimits(limits)
    , mMaxBytes(maxBytes)
{
}

PictureCache& PictureCache::shared()
{
    if (!gSharedCache) {
        gSharedCache = new PictureCache;
        qAddPostRoutine(endSharedCache);
    }
    return *gSharedCache;
}

QImage PictureCache::picture(const QString& address)
{
    if (address.isEmpty())
        return {};
    if (const auto it = mPictures.constFind(address); it != mPictures.cend())
        return *it;
    if (mPending.contains(address))
        return {};
    mPending.insert(address);
    FeedFetcher::shared().fetch(QUrl(address), mLimits, [this, address](const FetchResult& result) {
        mPending.remove(address);
        QImage picture = result.ok ? decodePicture(result.body) : QImage();
        mBytes += picture.sizeInBytes();
        mPictures.insert(address, picture);
        mOrder.append(address);
        while ((mBytes > mMaxBytes || mOrder.size() > kMaximumEntries) && mOrder.size() > 1) {
            mBytes -= mPictures.take(mOrder.takeFirst()).sizeInBytes();
        }
        if (!picture.isNull())
            emit pictureArrived(address);
    });
    return {};
}

QImage decodePicture(const QByteArray& bytes, int allocationLimitMB)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer);
    reader.setAllocationLimit(allocationLimitMB);
    QImage picture;
    if (!reader.read(&picture))
        return {};
    return picture;
}

} // namespace feeds
