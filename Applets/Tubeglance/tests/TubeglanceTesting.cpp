#include "TubeglanceTesting.h"

#include "MainLoop.h"

#include "platform/StringTable.h"

#include <QBuffer>
#include <QFile>
#include <QImage>

namespace tubeglancetest {

QByteArray atomFeed(const QString& title, const QList<Entry>& entries)
{
    QString xml = QStringLiteral(
                      "<?xml version=\"1.0\"?><feed xmlns=\"http://www.w3.org/2005/Atom\" "
                      "xmlns:media=\"http://search.yahoo.com/mrss/\" xmlns:vs=\"urn:example:video-service\">"
                      "<title>%1</title>")
                      .arg(title.toHtmlEscaped());
    for (const Entry& entry : entries) {
        xml += QStringLiteral("<entry><title>%1</title><author><name>%2</name></author><media:group>")
                   .arg(entry.title.toHtmlEscaped(), entry.author.toHtmlEscaped());
        for (const QString& thumb : {entry.thumb1, entry.thumb2})
            if (!thumb.isEmpty())
                xml += QStringLiteral("<media:thumbnail url=\"%1\"/>").arg(thumb.toHtmlEscaped());
        xml += QStringLiteral("<vs:duration seconds=\"%1\"/><vs:videoid>%2</vs:videoid></media:group>"
                              "<vs:statistics viewCount=\"%3\"/></entry>")
                   .arg(entry.seconds)
                   .arg(entry.videoId.toHtmlEscaped())
                   .arg(entry.views);
    }
    return (xml + QStringLiteral("</feed>")).toUtf8();
}

QByteArray png(const QColor& colour, int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes;
}

void TubeglanceTest::SetUp()
{
    ASSERT_TRUE(m_folder.isValid());
    m_previous = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_folder.path()));
    platform::StringTable table;
    QFile strings(testsupport::sourceFolder() + QStringLiteral("/Applets/Tubeglance/resources/Localizable.strings"));
    ASSERT_TRUE(strings.open(QIODevice::ReadOnly));
    ASSERT_TRUE(table.addText(strings.readAll()).isEmpty());
    platform::StringTable::setMainTable(table);
    platform::DesktopOpener::setShared(opener);
}

void TubeglanceTest::TearDown()
{
    platform::DesktopOpener::setShared(nullptr);
    qputenv("XDG_CONFIG_HOME", m_previous);
}

VideoServiceAddresses TubeglanceTest::service() const
{
    const QString host = server.url("/").toString(QUrl::RemovePath);
    return VideoServiceAddresses({host, host, host, "key-of-the-user", "suite-client-0"});
}

QString TubeglanceTest::standardFeedPath(int position, const QString& timeQuery)
{
    const StandardVideoFeed& feed = kStandardVideoFeeds[static_cast<size_t>(position)];
    QString path = QStringLiteral("/feeds/api/standardfeeds/") + QLatin1String(feed.identifier);
    if (feed.timeFiltered && !timeQuery.isEmpty())
        path += QLatin1Char('?') + timeQuery + QStringLiteral("&v=2");
    return path;
}

void TubeglanceTest::serveStandardFeeds(const QString& timeQuery, int count)
{
    for (int position = 0; position < 9; ++position) {
        QList<Entry> entries;
        for (int i = 0; i < count; ++i)
            entries.append({QStringLiteral("Video %1.%2").arg(position).arg(i), QStringLiteral("v%1x%2").arg(position).arg(i)});
        server.answer(standardFeedPath(position, timeQuery), atomFeed(QStringLiteral("Feed %1").arg(position), entries));
    }
}

TubeglanceLcd::TubeglanceLcd(const VideoServiceAddresses& service, FakeLcd::Kinds kinds)
    : lcd(kinds)
    , dialog(service)
{
    initialised = dialog.OnInitDialog(&controller);
}

bool TubeglanceLcd::waitForFeeds() const
{
    return testsupport::runMainLoopUntil([this] {
        const YTFeedManager* feeds = dialog.feedManager();
        for (int i = 0; feeds && i < feeds->feedCount(); ++i)
            if (!feeds->getFeedAt(i)->isReady())
                return false;
        return true;
    });
}

bool TubeglanceLcd::start(unsigned filter)
{
    if (!initialised)
        return false;
    dialog.setFeedFilter(filter);
    if (!testsupport::runMainLoopUntil([this] { return dialog.firstFeedReady(); }))
        return false;
    dialog.primaryInit();
    controller.take();
    return waitForFeeds();
}

void TubeglanceLcd::queue(uint32_t mask)
{
    lcd.Press(device(), mask);
    lcd.Press(device(), 0);
}

void TubeglanceLcd::press(uint32_t mask)
{
    queue(mask);
    tick();
}

void TubeglanceLcd::tick(int frames)
{
    for (int i = 0; i < frames; ++i)
        dialog.OnTimer();
}

} // namespace tubeglancetest
