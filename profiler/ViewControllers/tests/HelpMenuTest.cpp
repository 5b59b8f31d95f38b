// The main window's outward links on the real application controller and
// the simulated devices: each model's tutorial played by a fake player the
// settings name (once by itself when its device is first shown, always
// from the Help menu), the help page instead where no tutorial plays, the
// Help menu's web addresses through a recording desktop opener, and
// Vistrel's settings program started when installed.

#include "AppControllerFixture.h"

#include "ViewControllers/ZKMainWindow.h"

#include "Model/Shared/ZKNotificationDispatcher.h"
#include "platform/UserDefaults.h"

#include "RecordingOpener.h"
#include "ShownWindows.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>

namespace {

class HelpMenu : public AppControllerTest
{
protected:
    void SetUp() override
    {
        AppControllerTest::SetUp();
        ASSERT_TRUE(folder.isValid());
        platform::DesktopOpener::setShared(opener);
    }

    void TearDown() override
    {
        platform::DesktopOpener::setShared(nullptr);
        // Players still waiting end with the window.
        for (const char* model : {"Lark", "Vireo"})
            QFile(folder.filePath(QStringLiteral("stop-") + model)).open(QIODevice::WriteOnly);
        main = nullptr;
        AppControllerTest::TearDown();
        qunsetenv("SUITE_PROGRAM_DIR");
    }

    void StartWindow(bool devices = true)
    {
        m_makeMainWindow = [this](ZKAppController* delegate) {
            auto window = std::make_unique<ZKMainWindow>(delegate);
            main = window.get();
            return std::unique_ptr<ZKMainWindowController>(std::move(window));
        };
        Start(devices);
        ASSERT_NE(main, nullptr);
    }

    // A player that notes its model in the folder's log and plays until the
    // test ends it.
    void SetPlayer(const char* model)
    {
        m_controller->userDefaults().setValue(
            QStringLiteral("TutorialPlayer") + model,
            QStringLiteral("sh -c \"echo %1 >> $0; while [ ! -e $1 ]; do sleep 0.05; done; rm $1\" %2 %3")
                .arg(model, folder.filePath("played"), folder.filePath(QStringLiteral("stop-") + model)));
    }

    QStringList Played() const
    {
        QFile log(folder.filePath("played"));
        if (!log.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    // Ends the model's player, which plays: it takes its stop file away as
    // it ends.
    void EndPlayer(const char* model)
    {
        ASSERT_TRUE(main->isPlayingFlashTutorial());
        QFile stop(folder.filePath(QStringLiteral("stop-") + model));
        ASSERT_TRUE(stop.open(QIODevice::WriteOnly));
        stop.close();
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !stop.exists(); }, 15'000));
    }

    static void ShowTab(std::uint32_t device)
    {
        ZKNotificationDispatcher::GetInstance()->SendNotification(
            NOTIFY_DEVICE_TAB_CHANGED, reinterpret_cast<void*>(static_cast<std::uintptr_t>(device)));
    }

    bool Shown(const char* model) const
    {
        return m_controller->userDefaults().boolean(QStringLiteral("FlashVideoAutoLaunched") + model);
    }

    QAction* HelpAction(const char* name) const
    {
        return main->window()->menuBar()->findChild<QAction*>(QString::fromLatin1(name));
    }

    QTemporaryDir folder;
    std::shared_ptr<testsupport::RecordingOpener> opener = std::make_shared<testsupport::RecordingOpener>();
    ZKMainWindow* main = nullptr;
};

} // namespace

TEST_F(HelpMenu, EachModelsTutorialPlaysOnceByItselfAndAlwaysFromTheMenu)
{
    StartWindow();
    SetPlayer("Lark");
    SetPlayer("Vireo");

    ShowTab(m_gameboard);
    EXPECT_EQ(main->currentDevicePID(), kProductIDLark);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return Played() == QStringList{"Lark"}; }));
    EXPECT_TRUE(Shown("Lark"));
    EXPECT_FALSE(Shown("Vireo"));

    // One plays at a time; when it ends, the tutorial of the model shown
    // meanwhile starts.
    ShowTab(m_keyboard);
    EXPECT_FALSE(Shown("Vireo"));
    EndPlayer("Lark");
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return Played() == QStringList{"Lark", "Vireo"}; }));
    EXPECT_TRUE(Shown("Vireo"));
    EndPlayer("Vireo");
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !main->isPlayingFlashTutorial(); }));

    // Shown before: not again by itself, but always from the menu.
    ShowTab(m_gameboard);
    EXPECT_FALSE(main->isPlayingFlashTutorial());
    m_controller->userDefaults().setValue(QStringLiteral("FlashVideoAutoLaunchedLark"), false);
    HelpAction("tutorial")->trigger();
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return Played().size() == 3; }));
    EXPECT_EQ(Played().last(), "Lark");
    EXPECT_FALSE(Shown("Lark")); // the menu leaves the setting alone
    EXPECT_TRUE(opener->opened.isEmpty());
}

TEST_F(HelpMenu, WithoutATutorialTheMenuOpensTheHelpPage)
{
    StartWindow();
    // A device of a model without a tutorial.
    const std::uint32_t other = Attach(*m_keyboardPlugIn, kProductIDWren);
    ShowTab(other);
    EXPECT_FALSE(main->isPlayingFlashTutorial());
    HelpAction("tutorial")->trigger();
    ASSERT_EQ(opener->opened.size(), 1);
    EXPECT_TRUE(opener->opened[0].toLocalFile().endsWith("/Help Files/html_kbdonly/tutorials.html"));

    // A model whose player is not set (none ships) opens it as well.
    ShowTab(m_gameboard);
    EXPECT_FALSE(main->isPlayingFlashTutorial());
    EXPECT_FALSE(Shown("Lark"));
    HelpAction("tutorial")->trigger();
    EXPECT_EQ(opener->opened.size(), 2);
    // So does a player that cannot start.
    m_controller->userDefaults().setValue(QStringLiteral("TutorialPlayerLark"), folder.filePath("missing-player"));
    HelpAction("tutorial")->trigger();
    EXPECT_EQ(opener->opened.size(), 3);
    EXPECT_FALSE(main->isPlayingFlashTutorial());
}

TEST_F(HelpMenu, TheLinksOpenTheirAddresses)
{
    StartWindow(false);
    const std::pair<const char*, const char*> links[] = {
        {"productFeedback", "https://www.quorvant.com/support/feedback"},
        {"homePage", "https://www.quorvant.com/"},
        {"latestInformation", "https://www.quorvant.com/support/downloads"},
    };
    for (const auto& [action, address] : links) {
        opener->opened.clear();
        ASSERT_NE(HelpAction(action), nullptr) << action;
        HelpAction(action)->trigger();
        EXPECT_EQ(opener->opened, QList<QUrl>{QUrl(address)}) << action;
    }
    opener->opened.clear();
    main->loadQuorvantLinks(101);
    main->loadQuorvantLinks(0);
    EXPECT_TRUE(opener->opened.isEmpty());
}

TEST_F(HelpMenu, VistrelsSettingsStartWhenInstalled)
{
    QTemporaryDir programs;
    ASSERT_TRUE(programs.isValid());
    qputenv("SUITE_PROGRAM_DIR", programs.path().toLocal8Bit());
    StartWindow(false);
    QStringList started;
    main->setProgramStarter([&](const QString& path) {
        started << path;
        return true;
    });
    QAction* vistrel = HelpAction("launchVistrel");
    ASSERT_NE(vistrel, nullptr);
    QMenu* help = main->window()->menuBar()->findChild<QMenu*>(QStringLiteral("helpMenu"));
    ASSERT_NE(help, nullptr);

    // Not installed: the command is disabled and starts nothing.
    emit help->aboutToShow();
    EXPECT_FALSE(vistrel->isEnabled());
    main->launchVistrel();
    EXPECT_TRUE(started.isEmpty());

    QFile pane(programs.filePath("VistrelPane"));
    ASSERT_TRUE(pane.open(QIODevice::WriteOnly));
    pane.write("#!/bin/sh\n");
    pane.close();
    pane.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    emit help->aboutToShow();
    EXPECT_TRUE(vistrel->isEnabled());
    vistrel->trigger();
    EXPECT_EQ(started, QStringList{programs.filePath("VistrelPane")});
}

// Where nothing opens web pages, each command that opens a page says so in
// a message over the main window.
TEST_F(HelpMenu, APageThatNothingOpensIsReportedOverTheMainWindow)
{
    StartWindow(false);
    main->showWindow();
    opener->opens = false;
    main->populateProfiles(-1);
    for (const char* command : {"homePage", "tutorial", "viewPrintout"}) {
        SCOPED_TRACE(command);
        QAction* action = HelpAction(command);
        if (!action)
            action = main->commandAction(QString::fromLatin1(command));
        ASSERT_NE(action, nullptr);
        wireZKMainWindowDialogs(*main, m_controller.get());
        action->trigger();
        QPointer<QMessageBox> message = testsupport::waitForShownMessageBox();
        ASSERT_FALSE(message.isNull());
        EXPECT_TRUE(message->text().contains(QStringLiteral("No program to open web pages is set up")))
            << message->text().toStdString();
        EXPECT_EQ(message->parentWidget(), main->window());
        message->close();
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return message.isNull() || !message->isVisible(); }));
    }
}
