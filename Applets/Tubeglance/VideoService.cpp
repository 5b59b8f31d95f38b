/*
 * Turns the user's service settings into request addresses and headers; it sends nothing itself.
 * Each address method builds an encoded path and passes it with the data or web host to onHost,
 * which returns an empty QUrl if the two make no usable address. Callers can therefore test
 * isValid() instead of checking the settings.
 */
#include "Tubeglance/VideoService.h"

#include "platform/UserDefaults.h"

VideoServiceSettings VideoServiceSettings::fromDefaults(const platform::UserDefaults& defaults)
{
    using namespace VideoServiceKeys;
    // The values fill the struct by position, so they must keep the order of its fields; all are
    // strings, and a swap would still compile.
    return {defaults.string(kDataHost), defaults.string(kWebHost), defaults.string(kStatisticsHost),
            defaults.string(kDeveloperKey), defaults.string(kClientIdentifier)};
}

VideoServiceAddresses::VideoServiceAddresses(VideoServiceSettings settings)
    : mSettings(std::move(settings))
{
}

QUrl VideoServiceAddresses::onHost(const QString& host, const QString& encodedPathAndQuery)
{
    QString base = host.trimmed();
    if (base.isEmpty())
        return {};
    if (!base.contains(QLatin1String("://")))
        base.prepend(QLatin1String("https://"));
    // The paths passed in start with a slash, so one left here would be doubled.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    // Strict mode rejects malformed input where the default mode would try to repair it.
    const QUrl address = QUrl::fromEncoded((base + encodedPathAndQuery).toUtf8(), QUrl::StrictMode);
    return address.isValid() && !address.host().isEmpty() ? address : QUrl();
}

namespace {
// Encodes reserved characters too, so "a/b" becomes "a%2Fb" and can't add a path level or start a
// query. The result is plain ASCII, so Latin-1 loses nothing.
QString segment(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}
} // namespace

bool VideoServiceAddresses::hasDataHost() const
{
    // Tries a real address, so a host that is filled in but malformed counts as not set.
    return onHost(mSettings.dataHost, QStringLiteral("/")).isValid();
}

QUrl VideoServiceAddresses::standardFeed(const QString& identifier, const QString& timeQuery) const
{
    QString path = QStringLiteral("/feeds/api/standardfeeds/") + segment(identifier);
    // The time query goes in as it is, already in query form: "top_rated" with "time=today" ends
    // in "top_rated?time=today&v=2". An empty one leaves the address without any query.
    if (!timeQuery.isEmpty())
        path += QLatin1Char('?') + timeQuery + QStringLiteral("&v=2");
    return onHost(mSettings.dataHost, path);
}

QUrl VideoServiceAddresses::authorFeed(const QString& author) const
{
    return onHost(mSettings.dataHost, QStringLiteral("/feeds/api/users/%1/uploads").arg(segment(author)));
}

QUrl VideoServiceAddresses::relatedFeed(const QString& videoId) const
{
    return onHost(mSettings.dataHost, QStringLiteral("/feeds/api/videos/%1/related?v=2").arg(segment(videoId)));
}

QUrl VideoServiceAddresses::singleVideo(const QString& videoId) const
{
    return onHost(mSettings.dataHost, QStringLiteral("/feeds/api/videos/%1?&v=2").arg(segment(videoId)));
}

QUrl VideoServiceAddresses::watchPage(const QString& videoId) const
{
    return onHost(mSettings.webHost, QStringLiteral("/watch?v=%1").arg(segment(videoId)));
}

QUrl VideoServiceAddresses::player() const
{
    return onHost(mSettings.webHost, QStringLiteral("/apiplayer?enablejsapi=1&playerapiid=ytplayer"));
}

QList<QPair<QByteArray, QByteArray>> VideoServiceAddresses::identityHeaders() const
{
    // An unset value is left out altogether rather than sent as an empty header.
    QList<QPair<QByteArray, QByteArray>> headers;
    if (!mSettings.developerKey.isEmpty())
        headers.append({"X-Developer-Key", mSettings.developerKey.toUtf8()});
    if (!mSettings.clientIdentifier.isEmpty())
        headers.append({"User-Agent", mSettings.clientIdentifier.toUtf8()});
    return headers;
}

QString StandardFeedTimeQuery(int filter)
{
    switch (filter) {
    case 1: return QStringLiteral("time=today");
    case 2: return QStringLiteral("time=this_week");
    case 4: return QStringLiteral("time=this_month");
    default: return QStringLiteral("time=all_time");
    }
}
