// The settings window on the offscreen platform: what OK stores and when it
// searches anew, the folder chooser, edits kept while open, an emptied
// folder refused, and the window against its golden.
#include "LCDMVConfigurationController.h"
#include "MainLoop.h"
#include "MediaSearch/LCDMVSearchThread.h"
#include "MovieglanceTesting.h"
#include "WindowGoldens.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace movieglancetest;

namespace {

class SettingsWindow : public FreshSettings {
protected:
    void SetUp() override
    {
        FreshSettings::SetUp();
        // The recursive flag takes its default of true here, and the first test relies on finding
        // the box checked.
        storeSettings(movies());
    }
    // Opens a new UserDefaults for each question, so the answer does not come from the instance
    // the app holds.
    static QVariant stored(const QString& key) { return platform::UserDefaults(kBundle).value(key); }
};

} // namespace

TEST_F(SettingsWindow, OnlyTheChangedBoxIsStoredAndTheSearchStartsAgain)
{
    MovieglanceApp app;
    app.list({"/m/a.mkv", "/m/b.mkv"});
    // Moves the selection to entry 1, so that the 0 expected after OK shows a real reset.
    app.press(0x2000);
    LCDMVConfigurationController& settings = app.controller->configurationController();
    settings.showConfigWindow();
    EXPECT_EQ(settings.directoryField()->text(), movies());
    ASSERT_TRUE(settings.recursiveBox()->isChecked());
    // The click turns the box from checked to unchecked; the folder stays as it was and must read
    // the same afterwards.
    settings.recursiveBox()->click();
    settings.okButton()->click();
    EXPECT_FALSE(settings.window()->isVisible());
    EXPECT_EQ(stored(LCDMVAppController::kMovieSearchPath).toString(), movies());
    EXPECT_FALSE(stored(LCDMVAppController::kRecursiveSearch).toBool());
    EXPECT_EQ(app.current(), app.machine().searchScreen());
    EXPECT_EQ(app.controller->selectedMovieIndex(), 0);
    EXPECT_FALSE(app.controller->search()->recursiveSearch());

    // OK without a change restarts nothing.
    app.machine().setCurrentState(app.machine().noMoviesInfoScreen());
    // The no-movies page was set by hand just before. A new search would replace it with the
    // search screen, so its staying proves that none was started.
    settings.showConfigWindow();
    settings.okButton()->click();
    EXPECT_EQ(app.current(), app.machine().noMoviesInfoScreen());
}

TEST_F(SettingsWindow, AChosenFolderIsStoredOnlyByOk)
{
    MovieglanceApp app;
    LCDMVConfigurationController& settings = app.controller->configurationController();
    settings.showConfigWindow();
    settings.chooseButton()->click();
    auto* dialog = settings.window()->findChild<QFileDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    EXPECT_TRUE(dialog->testOption(QFileDialog::ShowDirsOnly));
    // A dismissed chooser must leave the field alone.
    dialog->reject();
    EXPECT_EQ(settings.directoryField()->text(), movies());

    const QString chosen = movies() + "/chosen";
    // Calls the chooser's end handler directly with an accepted path, so no file dialog has to be
    // worked by the test. Only the field may change; the stored folder waits for OK.
    settings.openPanelDidEnd(true, chosen);
    EXPECT_EQ(settings.directoryField()->text(), chosen);
    EXPECT_EQ(stored(LCDMVAppController::kMovieSearchPath).toString(), movies());
    // Reopened while open, the window keeps the edit.
    settings.showConfigWindow();
    EXPECT_EQ(settings.directoryField()->text(), chosen);
    // Cancel drops the edit, and the next opening fills the field from the stored folder again.
    settings.cancelButton()->click();
    EXPECT_EQ(stored(LCDMVAppController::kMovieSearchPath).toString(), movies());
    settings.showConfigWindow();
    EXPECT_EQ(settings.directoryField()->text(), movies());

    settings.openPanelDidEnd(true, chosen);
    settings.okButton()->click();
    EXPECT_EQ(stored(LCDMVAppController::kMovieSearchPath).toString(), chosen);
    EXPECT_EQ(app.current(), app.machine().searchScreen());
}

TEST_F(SettingsWindow, AnEmptiedFolderIsRefused)
{
    MovieglanceApp app;
    app.machine().setCurrentState(app.machine().noMoviesInfoScreen());
    LCDMVConfigurationController& settings = app.controller->configurationController();
    settings.showConfigWindow();
    settings.directoryField()->clear();
    // Typed blanks must count as no folder too, not just a field of length zero.
    QTest::keyClicks(settings.directoryField(), "   ");
    settings.okButton()->click();
    // A refusal keeps the window open with a message, stores nothing and starts no search, so the
    // page on the LCD stays as well.
    EXPECT_TRUE(settings.window()->isVisible());
    EXPECT_FALSE(settings.problem().isEmpty());
    EXPECT_EQ(stored(LCDMVAppController::kMovieSearchPath).toString(), movies());
    EXPECT_EQ(app.current(), app.machine().noMoviesInfoScreen());
    settings.cancelButton()->click();
    settings.showConfigWindow();
    // The message belongs to the refused attempt; a reopened window starts without it and with the
    // stored folder.
    EXPECT_TRUE(settings.problem().isEmpty());
    EXPECT_EQ(settings.directoryField()->text(), movies());
}

TEST_F(SettingsWindow, MatchesItsGolden)
{
    // Comes before the app is made, so that the settings window is built under the pinned
    // rendering.
    testsupport::pinWindowRendering();
    // Replaces the folder stored by SetUp, whose name has a random part that would show in the
    // picture.
    storeSettings(QStringLiteral("/home/user/Videos"));
    // Made without the automatic start, so the test calls run() itself and does not wait for the
    // crawl to end.
    MovieglanceApp app(false);
    app.controller->run();
    LCDMVConfigurationController& settings = app.controller->configurationController();
    settings.showConfigWindow();
    QWidget* window = settings.window();
    // The size hint sets the picture's size, so a change of layout shows up against the golden as
    // well.
    window->resize(window->sizeHint());
    QString why;
    EXPECT_TRUE(testsupport::matchesWindowGolden(
        window->grab().toImage(),
        testsupport::sourceFolder() + QStringLiteral("/Applets/Movieglance/tests/golden/settings-window.png"), &why))
        << why.toStdString();
}
