#pragma once

// Feedglance in-process for tests: the fake LCDs, a hand-moved clock,
// feeds served by a loopback HTTP server, its settings in a fresh folder of
// the test's home, and a desktop opener that records what it was given.
#include "AppletDialog.h"
#include "FakeLcd.h"
#include "LoopbackHttpServer.h"
#include "RSSGuiController.h"
#include "RSSSettingsWindow.h"

#include "TestHome.h"

#include "platform/UserDefaults.h"
#include "platform/desktop/DesktopOpener.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>

namespace feedglancetest {

inline const QString kBundle = QStringLiteral("com.quorvant.Feedglance");

class RecordingOpener final : public platform::DesktopOpener {
public:
    bool openUrl(const QUrl& url) override
    {
        opened.append(url);
        return browserAnswers;
    }
    bool launchApplication(Application) override { return false; }
    QList<QUrl> opened;
    // False: as if no browser could be started.
    bool browserAnswers = true;
};

// An item of a served feed; an empty description leaves the element out.
struct Item {
    QString title;
    QString link;
    QString description = {};
};
QByteArray rss(const QString& title, const QList<Item>& items, const QString& logo = {});

// Fresh settings and string table, a loopback server and a recording
// opener for every test.
class FeedglanceTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A feed dictionary for a served path.
    QVariantMap feed(const QString& path, const QString& nick = {}, const QStringList& read = {}) const;
    // The stored preferences before the applet starts.
    void store(const QVariantMap& values) const;
    QVariantMap stored() const;

    LoopbackHttpServer server;
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();

private:
    QTemporaryDir m_folder{testsupport::homeFolder() + QStringLiteral("/settings-XXXXXX")};
    QByteArray m_previous;
};

struct FeedglanceApp {
    explicit FeedglanceApp(FakeLcd::Kinds kinds = FakeLcd::kBoth);
    ~FeedglanceApp();

    int32_t device(int32_t type) const { return lcd.device(lcd.connection(0).handle, type); }
    // Waits until every feed's load has answered.
    bool waitForFeeds() const;
    // Waits for every feed, then selects feed `index` at its first item.
    // Which feed shows first depends on whose load answers first (an empty
    // selection moves on to the first feed that has items when it arrives),
    // so a test that steps from a known place starts here.
    bool waitForFeedsFrom(int index) const;
    // A soft button pressed and let go, then one device tick.
    void press(uint32_t mask);
    AppletDialog& dialog() const { return *controller->dialog(); }
    RSSFeed* feed() const { return dialog().feedManager()->getSelectedFeed(); }
    QString itemTitle() const;
    QImage frame(int32_t type) const { return lcd.LastFrame(device(type)); }

    FakeLcd lcd;
    applet::ManualAppletClock clock;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<RSSGuiController> controller;
    bool started = false;
};

// Line height 11; a text is as many pixels high as it has characters.
qreal CharactersHigh(const QString& text, qreal width);

} // namespace feedglancetest
