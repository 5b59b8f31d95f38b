// Feedglance's soft-button road: from the client library's button callback
// to both LCD pages rendered and sent, with an item of a 64 KiB description
// beside one of 200 bytes; the two sides alternate (A B B A) in one run and
// are reported as p50 and p99 in microseconds. The goal: p99 under the
// device timer's 20 ms period.
#include "FakeLcd.h"
#include "LoopbackHttpServer.h"
#include "RSSGuiController.h"

#include "LastingApplication.h"
#include "Percentiles.h"

#include "platform/UserDefaults.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

QByteArray feedWithDescriptions(int bytes)
{
    // Words of text; each item's description differs, so every step lays
    // it out again.
    QByteArray description;
    while (description.size() < bytes - 1)
        description += "words ";
    description.truncate(bytes - 1);
    QByteArray xml = "<rss version=\"2.0\"><channel><title>Bench</title>";
    for (int item = 0; item < 2; ++item)
        xml += "<item><title>Item " + QByteArray::number(item) + " of a feed whose description is long</title>"
               "<link>http://example.org/" + QByteArray::number(item) + "</link><description>"
               + QByteArray::number(item) + description
               + "</description></item>";
    return xml + "</channel></rss>";
}

void FeedglanceButtonToBothPages(benchmark::State& state)
{
    ensureLastingApplication<QApplication>("feedglance_bench");

    QTemporaryDir settings;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(settings.path()));
    LoopbackHttpServer server;
    server.answer("/large", feedWithDescriptions(64 * 1024));
    server.answer("/small", feedWithDescriptions(200));
    const QString bundle = QStringLiteral(SUITE_ID_PREFIX ".Feedglance");
    {
        platform::UserDefaults seeded(bundle);
        seeded.setValue(QStringLiteral("ItemChangeInterval"), 0);
        seeded.setValue(QStringLiteral("ShowFeedIcon"), false);
        seeded.setValue(QStringLiteral("Feeds"),
                        QVariantList{QVariantMap{{"url", server.url("/large").toString()}},
                                     QVariantMap{{"url", server.url("/small").toString()}}});
        seeded.synchronize();
    }

    FakeLcd lcd;
    applet::ManualAppletClock clock(QDateTime(QDate(2026, 12, 15), QTime(9, 0)));
    platform::UserDefaults defaults(bundle);
    RSSGuiController controller(defaults, clock, {false});
    if (!controller.awakeFromNib()) {
        state.SkipWithError("the applet did not start");
        return;
    }
    AppletDialog& dialog = *controller.dialog();
    const QDeadlineTimer deadline(30000);
    while (dialog.loadsAnswered() < 2 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (dialog.loadsAnswered() < 2) {
        state.SkipWithError("the feeds did not load");
        return;
    }
    const int32_t colour = lcd.device(lcd.connection(0).handle, kFakeLcdColor);
    const int32_t mono = lcd.device(lcd.connection(0).handle, kFakeLcdMono);

    std::vector<double> samples[2];
    const auto side = [&](int feed) {
        RSSFeedManager& feeds = *dialog.feedManager();
        while (feeds.getSelectedFeedIndex() != feed)
            feeds.selectNextFeed();
        // From the first item, so the step stays in this feed.
        if (!feeds.getSelectedFeed()->selectedItemIsFirst())
            feeds.getSelectedFeed()->selectNextItem();
        lcd.link().bitmaps.clear();
        const auto start = Clock::now();
        // A press of the right button and its release, then the device tick
        // that handles it: the next item, both pages drawn and sent.
        LCDButtonDialog::OnButtonCB(colour, LCDButtonDialog::kRight, &dialog);
        LCDButtonDialog::OnButtonCB(colour, 0, &dialog);
        clock.advance(20);
        samples[feed].push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (lcd.SentCount(colour) == 0 || lcd.SentCount(mono) == 0)
            state.SkipWithError("a page was not sent");
    };
    size_t turn = 0;
    for (auto _ : state) {
        if (turn++ % 2 == 0) {
            side(0);
            side(1);
        } else {
            side(1);
            side(0);
        }
    }
    state.counters["large_p50_us"] = Percentile(samples[0], 0.50);
    state.counters["large_p99_us"] = Percentile(samples[0], 0.99);
    state.counters["small_p50_us"] = Percentile(samples[1], 0.50);
    state.counters["small_p99_us"] = Percentile(samples[1], 0.99);
    state.counters["samples"] = static_cast<double>(samples[0].size());
}

} // namespace

BENCHMARK(FeedglanceButtonToBothPages)->Unit(benchmark::kMicrosecond)->Iterations(400);
