/*
 * Gives tests the surroundings in which the applet runs inside their own process, and the steps to
 * drive it. The fixture first points the settings folder, the main string table and the shared
 * opener at ones the test owns. A FeedglanceApp is therefore built after SetUp, and after store()
 * when a test wants seeded preferences in place at start. The app owns the fake LCD, clock and
 * defaults; the helpers wait, select and press through its controller's dialog.
 */
#include "FeedglanceTesting.h"

#include "MainLoop.h"

#include "platform/StringTable.h"

#include <QFile>

namespace feedglancetest {

QByteArray rss(const QString& title, const QList<Item>& items, const QString& logo)
{
    QString xml = QStringLiteral("<rss version=\"2.0\"><channel><title>%1</title>").arg(title.toHtmlEscaped());
    if (!logo.isEmpty())
        xml += QStringLiteral("<image><title>x</title><url>%1</url></image>").arg(logo.toHtmlEscaped());
    for (const Item& item : items) {
        // The two-argument arg() fills both places in one pass, so a title that itself contains
        // "%2" does not get the link put into it.
        xml += QStringLiteral("<item><title>%1</title><link>%2</link>")
                   .arg(item.title.toHtmlEscaped(), item.link.toHtmlEscaped());
        if (!item.description.isEmpty())
            xml += QStringLiteral("<description>%1</description>").arg(item.description.toHtmlEscaped());
        xml += QStringLiteral("</item>");
    }
    return (xml + QStringLiteral("</channel></rss>")).toUtf8();
}

void FeedglanceTest::SetUp()
{
    ASSERT_TRUE(m_folder.isValid());
    m_previous = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_folder.path()));
    platform::StringTable table;
    QFile strings(testsupport::sourceFolder() + QStringLiteral("/Applets/Feedglance/resources/Localizable.strings"));
    ASSERT_TRUE(strings.open(QIODevice::ReadOnly));
    ASSERT_TRUE(table.addText(strings.readAll()).isEmpty());
    platform::StringTable::setMainTable(table);
    platform::DesktopOpener::setShared(opener);
}

void FeedglanceTest::TearDown()
{
    platform::DesktopOpener::setShared(nullptr);
    qputenv("XDG_CONFIG_HOME", m_previous);
}

QVariantMap FeedglanceTest::feed(const QString& path, const QString& nick, const QStringList& read) const
{
    return {{"url", server.url(path).toString()}, {"nick", nick}, {"readItems", read}};
}

void FeedglanceTest::store(const QVariantMap& values) const
{
    platform::UserDefaults seeded(kBundle);
    for (auto it = values.begin(); it != values.end(); ++it)
        seeded.setValue(it.key(), it.value());
    ASSERT_TRUE(seeded.synchronize());
}

QVariantMap FeedglanceTest::stored() const
{
    return platform::UserDefaults(kBundle).userValues();
}

FeedglanceApp::FeedglanceApp(FakeLcd::Kinds kinds)
    : lcd(kinds), clock(QDateTime(QDate(2026, 12, 15), QTime(9, 0))),
      defaults(std::make_unique<platform::UserDefaults>(kBundle))
{
    RSSGuiController::Options options;
    options.quitWithVistrel = false;
    controller = std::make_unique<RSSGuiController>(*defaults, clock, options);
    started = controller->awakeFromNib();
}

FeedglanceApp::~FeedglanceApp()
{
    // The controller was built on references to the defaults and the clock, so it goes while both
    // still exist.
    controller.reset();
}

bool FeedglanceApp::waitForFeeds() const
{
    return testsupport::runMainLoopUntil(
        [this] { return dialog().loadsAnswered() >= dialog().feedManager()->feedCount(); });
}

bool FeedglanceApp::waitForFeedsFrom(int index) const
{
    if (!waitForFeeds())
        return false;
    RSSFeedManager& feeds = *dialog().feedManager();
    // Takes at most feedCount() steps, so an index that no feed has ends the loop and is reported
    // as false below instead of cycling forever.
    for (int step = 0; step < feeds.feedCount() && feeds.getSelectedFeedIndex() != index; ++step)
        feeds.selectNextFeed();
    RSSFeed* selected = feeds.getSelectedFeed();
    if (feeds.getSelectedFeedIndex() != index || !selected)
        return false;
    while (!selected->selectedItemIsFirst() && !selected->isEmpty())
        selected->selectPrevItem();
    dialog().updateDisplay();
    return true;
}

void FeedglanceApp::press(uint32_t mask)
{
    // Masks from 0x100 upwards belong to the colour LCD, lower ones to the mono LCD: 0x100 goes to
    // colour, 0x80 to mono.
    const int32_t target = device(mask >= 0x100 ? kFakeLcdColor : kFakeLcdMono);
    lcd.Press(target, mask);
    lcd.Press(target, 0);
    clock.advance(20);
}

QString FeedglanceApp::itemTitle() const
{
    const RSSFeed* selected = feed();
    const RSSItem* item = selected ? selected->getSelectedItem() : nullptr;
    return item ? item->title : QString();
}

// The width is ignored. "Hello" gives the line height 11 although it has 5 characters; "abc" gives
// 3.
qreal CharactersHigh(const QString& text, qreal)
{
    return text == QLatin1String("Hello") ? 11 : text.size();
}

} // namespace feedglancetest
