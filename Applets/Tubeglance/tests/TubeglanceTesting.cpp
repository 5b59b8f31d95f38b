/*
 * Builds the ground the applet's LCD tests stand on: Atom feeds and PNG thumbnails for a loopback
 * server, a fixture that swaps process-wide settings, strings and desktop opener, and a driver
 * that steps the dialog by hand. A test first serves its answers, then makes the LCD with
 * addresses that point at the server, starts it, and sends buttons frame by frame. What was drawn
 * is judged by sampling pixels at fixed places, so the picture checks depend on the page layout.
 */
#include "TubeglanceTesting.h"

#include "MainLoop.h"

#include "platform/StringTable.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QProcess>

namespace tubeglancetest {

// Texts are HTML-escaped on their way in, so a title such as "A & B" or a thumbnail address with
// "&" still gives well-formed XML.
QByteArray atomFeed(const QString& title, const QList<Entry>& entries)
{
    QString xml = QStringLiteral(
                      "<?xml version=\"1.0\"?><feed xmlns=\"http://www.w3.org/2005/Atom\" "
                      "xmlns:media=\"http://search.yahoo.com/mrss/\" xmlns:vs=\"urn:example:video-service\">"
                      "<title>%1</title>")
                      .arg(title.toHtmlEscaped());
    for (const Entry& entry : entries) {
        // Both values go into one arg() call, which fills the places in a single pass: a title
        // that holds "%2" is not filled with the author.
        xml += QStringLiteral("<entry><title>%1</title><author><name>%2</name></author><media:group>")
                   .arg(entry.title.toHtmlEscaped(), entry.author.toHtmlEscaped());
        // Empty addresses write no element, so an entry with just thumb2 set sends that one as its
        // first thumbnail.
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
    // The buffer writes straight into `bytes`, and save() needs it open for writing.
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes;
}

QByteArray ffmpegClip(const QString& name, const QStringList& arguments)
{
    const QString path = testsupport::homeFolder() + QLatin1Char('/') + name;
    QProcess ffmpeg;
    // -y replaces a clip of the same name without asking, and -nostdin keeps ffmpeg off the test's
    // input. The path comes last because ffmpeg applies options to the file that follows them.
    ffmpeg.start("ffmpeg", QStringList{"-nostdin", "-loglevel", "error", "-y"} + arguments + QStringList{path});
    ffmpeg.waitForFinished(120'000);
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int linesWithText(const QImage& lcd)
{
    int lines = 0;
    for (int line = 0; line < 9; ++line) {
        bool text = false;
        for (int y = 37 + 22 * line; y < 53 + 22 * line && !text; ++y)
            for (int x = 5; x < 120 && !text; ++x)
                text = lcd.pixelColor(x, y).lightness() > 230;
        lines += text ? 1 : 0;
    }
    return lines;
}

// The margin of 60 leaves room for shading by a highlight: the red thumbnail (200, 40, 40) leads
// by 160. In bluish() the blue one (40, 80, 200) leads green by 120.
bool reddish(const QColor& c)
{
    return c.red() > c.green() + 60 && c.red() > c.blue() + 60;
}

bool bluish(const QColor& c)
{
    return c.blue() > c.red() + 60 && c.blue() > c.green() + 60;
}

// Which thumbnail a row shows, whether under the highlight or not.
bool showsFavourites(const QImage& lcd)
{
    // The samples lie 70 pixels apart, the default height of png(), so each falls in a different
    // row.
    return reddish(lcd.pixelColor(40, 60)) && bluish(lcd.pixelColor(40, 130)) && reddish(lcd.pixelColor(40, 200));
}

void TubeglanceTest::serveFavourites(const QString& timeQuery, const QStringList& videoIds)
{
    server.answer("/thumbs/red.png", {200, png(QColor(200, 40, 40)), "image/png"});
    server.answer("/thumbs/blue.png", {200, png(QColor(40, 80, 200)), "image/png"});
    QList<Entry> entries;
    for (int i = 0; i < videoIds.size(); ++i)
        entries.append({QStringLiteral("Favourite %1").arg(i), videoIds[i], "dana", 61, 5,
                        server.url(i == 1 ? "/thumbs/blue.png" : "/thumbs/red.png").toString()});
    server.answer(standardFeedPath(1, timeQuery), atomFeed("Favourites", entries));
    // value(1) gives an empty id when fewer than two are passed, where operator[] would be out of
    // range.
    server.answer(QStringLiteral("/feeds/api/videos/%1/related?v=2").arg(videoIds.value(1)),
                  atomFeed("Related", {{"Related video", "rel0", "erin", 30, 1, server.url("/thumbs/blue.png").toString()}}));
}

void TubeglanceTest::SetUp()
{
    ASSERT_TRUE(m_folder.isValid());
    // Kept before it is overwritten, for TearDown to put back.
    m_previous = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_folder.path()));
    platform::StringTable table;
    QFile strings(testsupport::sourceFolder() + QStringLiteral("/Applets/Tubeglance/resources/Localizable.strings"));
    ASSERT_TRUE(strings.open(QIODevice::ReadOnly));
    ASSERT_TRUE(table.addText(strings.readAll()).isEmpty());
    platform::StringTable::setMainTable(table);
    platform::DesktopOpener::setShared(opener);
}

// A variable that was unset comes back as an empty one, which the XDG rules treat as unset.
void TubeglanceTest::TearDown()
{
    platform::DesktopOpener::setShared(nullptr);
    qputenv("XDG_CONFIG_HOME", m_previous);
}

// RemovePath leaves scheme, host and port, and the same address fills all three hosts, so every
// kind of request reaches the one server.
VideoServiceAddresses TubeglanceTest::service() const
{
    const QString host = server.url("/").toString(QUrl::RemovePath);
    return VideoServiceAddresses({host, host, host, "key-of-the-user", "suite-client-0"});
}

// The path has to match the request to the letter, query included: "time=today" adds
// "?time=today&v=2", but a feed that is not time-filtered keeps its bare path. The position is not
// checked against the table.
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

// The dialog keeps company with a controller declared before it, so on destruction the dialog goes
// first and its pointer stays valid until then.
TubeglanceLcd::TubeglanceLcd(const VideoServiceAddresses& service, FakeLcd::Kinds kinds)
    : lcd(kinds)
    , dialog(service)
{
    initialised = dialog.OnInitDialog(&controller);
}

bool TubeglanceLcd::waitForFeeds() const
{
    return testsupport::runMainLoopUntil([this] {
        // A missing manager or an empty list counts as loaded, so this alone does not prove that
        // there are feeds.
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
    // Drops the messages recorded during the start, so that a test sees just those its own actions
    // cause.
    controller.take();
    return waitForFeeds();
}

void TubeglanceLcd::queue(uint32_t mask)
{
    lcd.Press(device(), mask);
    // A mask of 0 lets all buttons go, so the next press is a new one and not a held button.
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
