// The settings window on the offscreen platform and the stored settings.
#include "MainLoop.h"
#include "PhotoglanceSettingsWindow.h"
#include "PhotoglanceTesting.h"
#include "WindowGoldens.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

using namespace photoglancetest;

namespace {

// Each test gets its own settings folder, but the apps made one after another inside a test share
// it.
class PhotoglanceWindow : public FreshSettings {};

} // namespace

TEST_F(PhotoglanceWindow, IntervalFieldKeepsDigitsAndValidValues)
{
    struct Case {
        int stored;
        const char* typed;
        const char* field;
        int model;
    };
    // Letters are dropped, so "12a" leaves "12". With "301" the field falls back to the model's
    // 60, not to the 30 typed on the way. A stored 500 is out of range, and once "0" is refused
    // both field and model hold 2. A valid "7" shows in the field while the model keeps 45, as
    // nothing was confirmed.
    for (const Case& c : {Case{60, "12a", "12", 60}, Case{60, "ab", "60", 60}, Case{60, "301", "60", 60},
                          Case{60, "0", "60", 60}, Case{500, "0", "2", 2}, Case{45, "7", "7", 45}}) {
        SCOPED_TRACE(c.typed);
        storeSettings({{"Display Interval", c.stored}});
        PhotoglanceApp app;
        app.controller->configure();
        QLineEdit* field = app.controller->window()->intervalField();
        // Clearing from code sends no textEdited, so the controller first hears of the field with
        // the first key below.
        field->clear();
        // Real key events are needed: setText would not send textEdited, and the check after each
        // character would never run.
        QTest::keyClicks(field, c.typed);
        EXPECT_EQ(field->text(), QString::fromLatin1(c.field));
        EXPECT_EQ(app.controller->model().displayInterval(), c.model);
    }
}

TEST_F(PhotoglanceWindow, FirstLaunchAndMissingKeysGiveTheDefaults)
{
    {
        // Nothing has been stored yet, so every value comes from the defaults. The enclosing block
        // destroys this app before the second half writes settings of its own.
        PhotoglanceApp app;
        const LCDPVConfigureModel& model = app.controller->model();
        EXPECT_EQ(model.imageFolderPath(), QDir::homePath() + "/Pictures");
        EXPECT_TRUE(model.includeSubfolders());
        EXPECT_TRUE(model.chooseRandom());
        EXPECT_EQ(model.displayInterval(), 60);
        EXPECT_FALSE(model.transitionType());
        EXPECT_EQ(model.transitionIndex(), 0);
        app.controller->configure();
        PhotoglanceSettingsWindow* window = app.controller->window();
        EXPECT_EQ(window->folderField()->text(), QDir::homePath() + "/Pictures");
        EXPECT_TRUE(window->subfoldersBox()->isChecked());
        EXPECT_TRUE(window->randomOrderBox()->isChecked());
        EXPECT_TRUE(window->fixedButton()->isChecked());
        EXPECT_EQ(window->transitionList()->currentText(), "None");
        // The list has one row for each of the controller's transitions, with "None" in row 0,
        // matching the default index above.
        EXPECT_EQ(window->transitionList()->count(), 5);
    }
    // Each key missing in turn reads as its default.
    struct Case {
        const char* missing;
        std::function<bool(const LCDPVConfigureModel&)> isDefault;
    };
    for (const Case& c :
         {Case{"Display Interval", [](const LCDPVConfigureModel& m) { return m.displayInterval() == 60; }},
          Case{"Image Folder Path",
               [](const LCDPVConfigureModel& m) { return m.imageFolderPath() == QDir::homePath() + "/Pictures"; }},
          Case{"Choose Random", [](const LCDPVConfigureModel& m) { return m.chooseRandom(); }},
          Case{"Include Subfolders", [](const LCDPVConfigureModel& m) { return m.includeSubfolders(); }}}) {
        SCOPED_TRACE(c.missing);
        // The four keys tested hold values that differ from their defaults, such as 5 against 60
        // seconds, so a default read back can only come from the missing key.
        QVariantMap settings{{"Image Folder Path", "/nowhere"}, {"Display Interval", 5},
                             {"Transition Type", true},       {"Transition To Select", 2},
                             {"Include Subfolders", false},   {"Choose Random", false}};
        settings.remove(QString::fromLatin1(c.missing));
        platform::UserDefaults seeded(kBundle);
        seeded.setValue("Slide Show Settings", settings);
        ASSERT_TRUE(seeded.synchronize());
        PhotoglanceApp app;
        EXPECT_TRUE(c.isDefault(app.controller->model()));
        // The default is false, so true shows that the stored dictionary was read and a missing
        // key did not discard the rest.
        EXPECT_TRUE(app.controller->model().transitionType());
    }
}

TEST_F(PhotoglanceWindow, OkStoresAndSearchesAnewFromTheFirstPicture)
{
    for (int i = 0; i < 3; ++i)
        makePicture(pictures() + QStringLiteral("/p%1.png").arg(i), QSize(32, 24), Qt::gray);
    storeSettings({{"Image Folder Path", pictures()}, {"Display Interval", 10}});
    PhotoglanceApp app;
    // The folder search finishes in the main loop, so the test waits for all three pictures before
    // it presses anything.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return app.controller->numberOfItems() == 3; }));
    // Moves on to the second picture, so that the index 0 expected after OK is a real change.
    app.press(0x200);
    ASSERT_EQ(app.controller->currentItemIndex(), 1);
    app.controller->configure();
    PhotoglanceSettingsWindow* window = app.controller->window();
    window->okButton()->click();
    EXPECT_FALSE(window->isVisible());
    // The index goes back at once, while the new search is still pending; the wait below lets it
    // finish and checks that the first picture stays current.
    EXPECT_EQ(app.controller->currentItemIndex(), 0);
    EXPECT_TRUE(app.controller->shouldLoadSlideshow());
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !app.controller->shouldLoadSlideshow(); }));
    EXPECT_EQ(app.controller->currentItemIndex(), 0);
    EXPECT_EQ(app.current(), app.machine().stillState());

    // Edited values reach the store only through OK.
    app.controller->configure();
    // setText skips the controller's check while typing, so 25 reaches the model through the range
    // test in writeModel alone.
    window->intervalField()->setText("25");
    window->randomButton()->setChecked(true);
    window->okButton()->click();
    EXPECT_EQ(app.stored().value("Display Interval").toInt(), 25);
    EXPECT_TRUE(app.stored().value("Transition Type").toBool());
    EXPECT_EQ(app.controller->model().displayInterval(), 25);
}

TEST_F(PhotoglanceWindow, CancelOrClosingDiscardsAndQuitStoresOnlyConfirmed)
{
    storeSettings({{"Display Interval", 10}});
    PhotoglanceApp app;
    PhotoglanceSettingsWindow* window = app.controller->window();
    // The first round uses the Cancel button, the second closes the window; both must leave the
    // model at 10 seconds.
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close);
        app.controller->configure();
        window->intervalField()->setText("42");
        window->subfoldersBox()->setChecked(false);
        if (close)
            window->close();
        else
            window->cancelButton()->click();
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(app.controller->model().displayInterval(), 10);
        // Opening again must refill the widgets from the model, or the discarded 42 would still
        // show.
        app.controller->configure();
        EXPECT_EQ(window->intervalField()->text(), "10");
        EXPECT_TRUE(window->subfoldersBox()->isChecked());
        // Leaves one more dropped edit behind, so the termination below has an unconfirmed 42 that
        // must not reach the store.
        window->intervalField()->setText("42");
        window->close();
    }
    app.controller->applicationWillTerminate();
    EXPECT_EQ(app.stored().value("Display Interval").toInt(), 10);
}

TEST_F(PhotoglanceWindow, MatchesItsGolden)
{
    // Comes before the app creates its window, so that the window is built with the pinned
    // rendering.
    testsupport::pinWindowRendering();
    // Fixed values, because the path, the interval and the transition all appear in the compared
    // image; a folder from the fixture would change its name on each run.
    storeSettings({{"Image Folder Path", "/home/user/Pictures"}, {"Display Interval", 8},
                   {"Transition To Select", 1}});
    PhotoglanceApp app;
    app.controller->configure();
    PhotoglanceSettingsWindow* window = app.controller->window();
    // Gives the window the size its layout asks for, so the grabbed image has a size that can be
    // compared with the golden.
    window->resize(window->sizeHint());
    QString why;
    EXPECT_TRUE(testsupport::matchesWindowGolden(
        window->grab().toImage(),
        testsupport::sourceFolder() + QStringLiteral("/Applets/Photoglance/tests/golden/settings-window.png"), &why))
        << qPrintable(why);
}
