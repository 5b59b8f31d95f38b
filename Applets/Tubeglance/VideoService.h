#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <array>

namespace platform {
class UserDefaults;
}

// Where the video service lives and who we are to it: settings of the
// applet, empty until the user fills them in (nothing is built in). A host
// is a base address ("https://videos.example.org"); one without a scheme
// is taken as https. Without a data host every feed is empty.
struct VideoServiceSettings {
    QString dataHost;
    QString webHost;
    QString statisticsHost;
    QString developerKey; // a secret of the user's: sent, never logged
    QString clientIdentifier;

    static VideoServiceSettings fromDefaults(const platform::UserDefaults& defaults);
};

// The settings' keys in the applet's defaults.
namespace VideoServiceKeys {
inline constexpr char kDataHost[] = "VideoServiceDataHost";
inline constexpr char kWebHost[] = "VideoServiceWebHost";
inline constexpr char kStatisticsHost[] = "VideoServiceStatisticsHost";
inline constexpr char kDeveloperKey[] = "VideoServiceDeveloperKey";
inline constexpr char kClientIdentifier[] = "VideoServiceClientIdentifier";
} // namespace VideoServiceKeys

// The addresses the applet fetches and opens. Ids and author names go in
// as one percent-encoded path segment each. An invalid address when the
// host is not set.
class VideoServiceAddresses {
public:
    explicit VideoServiceAddresses(VideoServiceSettings settings);

    // Whether feeds can be fetched: the data host is set and makes addresses.
    bool hasDataHost() const;

    // `identifier` as the service names its standard feed; `timeQuery` such
    // as "time=today" or empty.
    QUrl standardFeed(const QString& identifier, const QString& timeQuery) const;
    QUrl authorFeed(const QString& author) const;
    QUrl relatedFeed(const QString& videoId) const;
    QUrl singleVideo(const QString& videoId) const;
    QUrl watchPage(const QString& videoId) const;
    QUrl player() const;

    // What every fetch from the data host carries: the developer key and the
    // client identifier (as the user agent), when set.
    QList<QPair<QByteArray, QByteArray>> identityHeaders() const;

private:
    static QUrl onHost(const QString& host, const QString& encodedPathAndQuery);

    VideoServiceSettings mSettings;
};

// The service's nine standard feeds in the order the applet lists them: the
// key of the title in the string table, the service's identifier of the
// feed, and whether the time filter applies to it.
struct StandardVideoFeed {
    const char* titleKey;
    const char* identifier;
    bool timeFiltered;
};

inline constexpr std::array<StandardVideoFeed, 9> kStandardVideoFeeds{{
    {"TOP_RATED", "top_rated", true},
    {"TOP_FAVORITES", "top_favorites", true},
    {"MOST_VIEWED", "most_viewed", true},
    {"MOST_POPULAR", "most_popular", true},
    {"MOST_RECENT", "most_recent", false},
    {"MOST_DISCUSSED", "most_discussed", true},
    {"MOST_LINKED", "most_linked", false},
    {"MOST_RESPONDED", "most_responded", true},
    {"RECENTLY_FEATURED", "recently_featured", false},
}};

// The time query of a time filter (1 today, 2 this week, 4 this month, any
// other all time), as VideoServiceAddresses::standardFeed takes it.
QString StandardFeedTimeQuery(int filter);
