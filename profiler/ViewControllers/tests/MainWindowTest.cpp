// The profiler's main window on the real application controller, profile
// manager, store and device manager with the simulated keyboard and
// gameboard: the profile pop-up, the profile commands, the assignment menu,
// the M-keys and the stick modes. The user's answers come from the test.

#include "ActiveWindowSetter.h"
#include "FakeNotificationServer.h"
#include "MainWindowFixture.h"
#include "TestHome.h"
#include "WindowGoldens.h"

#include "ViewControllers/ZKCustomizedBtn.h"
#include "ViewControllers/ZKMainWindow.h"
#include "ViewControllers/ZKPKeysLabel.h"
#include "ViewControllers/ZKTabController.h"
#include "ViewControllers/ZKTabMatrix.h"
#include "ViewControllers/ZKUIController.h"

#include "Model/Interface/IQVD_GameKey.h"
#include "Model/Interface/IQVD_ProfileFactory.h"
#include "ProfileStore/IQVD_ProfileStoreMgr.h"
#include "platform/UserDefaults.h"
#include "platform/joystick/JoystickInterface.h"
#include "platform/joystick/RecordingJoystickSink.h"

#include <QApplication>
#include <QCloseEvent>
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QMainWindow>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtTest/qtestspontaneevent.h>
#include <QTimer>

#include <unistd.h>

namespace {

// Layout numbers handed to deviceChanged together with an assignment family. The tests pair 0 with
// QVDAF_KEYBOARD and 2 with QVDAF_LHC, and a layout shown with the other family's assignments
// would test a mix that means nothing.
constexpr int kKeyboardLayout = 0;
constexpr int kGameboardLayout = 2;

// Shorthands on top of the shared fixture. Titles and MenuFor read through main, so they need a
// window that has been started. The menu helpers compare item tags, not titles, so a reworded menu
// does not break the tests.
class MainWindowTest : public MainWindowFixture
{
protected:
    // The file is named by the profile's SID, not by its name, so a rename does not move it and
    // two profiles called Alpha have two files. Take the path before the profile is deleted, as it
    // is read from the object.
    static QString FileOf(const IQVD_Profile* profile)
    {
        return platform::Places::applicationSupportFolder() + QStringLiteral("/Profiles/") + Sid(profile)
             + QStringLiteral(".qvp");
    }

    QStringList Titles() const
    {
        QStringList titles;
        for (int i = 0; i < main->profilePopUp()->count(); ++i)
            titles << main->profilePopUp()->itemText(i);
        return titles;
    }

    // A key without a macro gives QVDM_NULL, so a cleared key can be compared like a filled one
    // and needs no null check in the test.
    MACRO_FAMILY FamilyOnKey(GAMEKEY_CODE code) const
    {
        IQVD_Macro* macro = OnKey(code);
        return macro ? macro->GetMacroFamily() : QVDM_NULL;
    }

    // Adds a named macro to the profile without putting it on a key. The pointer returned is the
    // one added, so a test can later compare it with what OnKey gives.
    IQVD_Macro* Recorded(IQVD_Profile* profile, const QString& name)
    {
        IQVD_Macro* macro = KeyMacro(kA);
        macro->SetName(name);
        profile->AddMacro(macro);
        return macro;
    }

    // The menu depends on the shift state selected in the window at the time of the call as well
    // as on the key, so it is built anew for each question.
    std::vector<int> MenuFor(GAMEKEY_CODE code)
    {
        return ZKMainWindow::tagsOf(main->modifyPopUpMenuForPKey(Key(code), main->selectedShiftState()));
    }

    static bool Has(const std::vector<int>& tags, int tag)
    {
        return std::find(tags.begin(), tags.end(), tag) != tags.end();
    }
};

} // namespace

TEST_F(MainWindowTest, TheProfileListIsSortedCaselesslyAndTitlesOfOneNameStayApart)
{
    StartWindow();
    AddProfile(QStringLiteral("beta"));
    IQVD_Profile* alpha = AddProfile(QStringLiteral("Alpha"));
    IQVD_Profile* twin = AddProfile(QStringLiteral("Alpha"));
    // Selected by ID because the title alone cannot tell the two Alphas apart.
    main->populateProfiles(twin->GetID());

    QStringList titles = Titles();
    QStringList sorted = titles;
    // std::sort may swap equal elements, but the two equal titles here are the same text, so the
    // expected list is the same whichever comes first.
    std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    EXPECT_EQ(titles, sorted);
    EXPECT_EQ(titles.count(QStringLiteral("Alpha")), 2);
    EXPECT_EQ(main->selectedProfile(), twin);
    Choose(alpha);
    EXPECT_EQ(main->selectedProfile(), alpha);

    // Choosing the selected profile again tells nobody.
    NotificationLog log({NOTIFY_UI_PROFILE_SELECTED});
    Choose(alpha);
    EXPECT_TRUE(log.seen.empty());
}

TEST_F(MainWindowTest, TheLastProfileIsSelectedAtStartAndAMissingOneSelectsTheFirst)
{
    StartWindow();
    AddProfile(QStringLiteral("zulu"));
    IQVD_Profile* chosen = AddProfile(QStringLiteral("Mike"));
    // The SID is kept as a string because it is what carries over from run to run. The pointer
    // belongs to the run that Stop ends and must not be used after it.
    const QString chosenSid = Sid(chosen);
    main->populateProfiles(-1);
    Choose(chosen);
    Stop();

    StartWindow();
    EXPECT_EQ(Sid(main->selectedProfile()), chosenSid);
    Stop();

    // The profile is gone: the first of the manager's order is selected.
    StartWindow();
    IQVD_Profile* mike = Profiles()->GetProfileBySID(chosenSid);
    ASSERT_NE(mike, nullptr);
    // Removed at the manager and not with deleteProfile, which would also select another profile
    // and so hide what the next start does by itself.
    Profiles()->RemoveProfile(mike);
    Stop();
    StartWindow();
    EXPECT_EQ(main->selectedProfile(), Profiles()->GetProfileByNo(0));
}

TEST_F(MainWindowTest, ARenameWhileThePopUpIsOpenWaitsForItToClose)
{
    StartWindow();
    IQVD_Profile* profile = AddProfile(QStringLiteral("Before"));
    main->populateProfiles(profile->GetID());
    // The window is shown first so that the combo box really opens its list, which is the state
    // under test.
    main->window()->show();
    main->profilePopUp()->showPopup();
    profile->SetName(QStringLiteral("After"));
    main->populateProfiles(-1);
    // The profile already has its new name here; only the item's text is held back. The selection
    // still leads to the right profile, so it does not depend on the title matching the name.
    EXPECT_TRUE(Titles().contains(QStringLiteral("Before")));
    EXPECT_EQ(main->selectedProfile(), profile);
    main->profilePopUp()->hidePopup();
    // The refresh that was held back is due within one turn of the main loop after the list
    // closes.
    testsupport::runMainLoopOnce();
    EXPECT_TRUE(Titles().contains(QStringLiteral("After")));
    EXPECT_FALSE(Titles().contains(QStringLiteral("Before")));
}

TEST_F(MainWindowTest, DeleteTellsTheBusOnceRemovesTheFileAndSelectsTheFirstOtherProfile)
{
    // The handler reads this variable by reference, so the same dialog says no in the first round
    // and yes in the second. Handlers put into the fixture's dialogs are set before StartWindow;
    // on a running window the tests replace them through main->dialogs().
    bool answer = false;
    dialogs.confirm = [&](const QString&, const QString&, const QString&) { return answer; };
    StartWindow();
    AddProfile(QStringLiteral("Keeper"));
    IQVD_Profile* doomed = AddProfile(QStringLiteral("Doomed"));
    // Worked out while the profile still exists, since the path comes from its SID.
    const QString file = FileOf(doomed);
    // Without this wait the check for the file could run before the save has been written.
    WaitForSaves();
    ASSERT_TRUE(QFile::exists(file));
    Choose(doomed);

    main->deleteProfile();
    EXPECT_EQ(Profiles()->GetProfileBySID(Sid(doomed)), doomed) << "a no keeps the profile";

    answer = true;
    // Started after the refused attempt, so the count of one belongs to the confirmed deletion
    // alone.
    NotificationLog log({NOTIFY_PROFILE_DELETED});
    main->deleteProfile();
    EXPECT_EQ(log.seen.size(), 1u);
    EXPECT_FALSE(QFile::exists(file));
    IQVD_Profile* selected = main->selectedProfile();
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(selected->GetID(), main->getNonDesktopProfileID());

    // The desktop profile cannot be deleted.
    Choose(Profiles()->GetDesktopProfile());
    EXPECT_FALSE(main->validateCommand(QStringLiteral("deleteProfile")));
    // The dialog would still answer yes at this point, so an unchanged count shows that the
    // command itself refuses the desktop profile, not only the check that disables it.
    const int count = Profiles()->GetProfileCount();
    main->deleteProfile();
    EXPECT_EQ(Profiles()->GetProfileCount(), count);
}

TEST_F(MainWindowTest, ImportAsCopyReplaceKeepAndADamagedFile)
{
    // What the conflict dialog answers: 1 replaces the profile of the same name, 2 keeps it and
    // imports nothing, 3 imports as a copy. The handler reads it by reference, so each section
    // below sets its answer first.
    int choice = 3;
    QStringList alerts;
    dialogs.conflict = [&](const QString&) { return choice; };
    dialogs.alert = [&](const QString&, const QString& message) { alerts << message; };
    StartWindow();
    IQVD_Profile* original = AddProfile(QStringLiteral("Arena"));
    Choose(original);
    QTemporaryDir folder;
    // One exported file serves all four imports that follow, so the differences between them come
    // from the answer and from the profiles present.
    const QString exported = folder.filePath(QStringLiteral("arena.qvp"));
    ASSERT_TRUE(main->exportProfileTo(exported));

    // As a copy, twice: numbered names and their own ids and files.
    EXPECT_TRUE(main->importProfileWithName(exported));
    EXPECT_TRUE(main->importProfileWithName(exported));
    // Numbering starts at 2 because the original counts as the first: two imports of Arena give
    // Arena(2) and Arena(3).
    IQVD_Profile* second = Profiles()->GetProfileByName(QStringLiteral("Arena(2)"));
    IQVD_Profile* third = Profiles()->GetProfileByName(QStringLiteral("Arena(3)"));
    ASSERT_NE(second, nullptr);
    ASSERT_NE(third, nullptr);
    EXPECT_NE(Sid(second), Sid(original));
    EXPECT_NE(Sid(third), Sid(second));
    WaitForSaves();
    EXPECT_TRUE(QFile::exists(FileOf(second)));
    EXPECT_TRUE(QFile::exists(FileOf(third)));

    // Keep: nothing changes.
    choice = 2;
    // Also the expected count after the replacement below. Removing the original takes one away
    // and the new Arena adds one; the import then removes that Arena and brings in its own, so the
    // number ends where it began.
    const int count = Profiles()->GetProfileCount();
    EXPECT_FALSE(main->importProfileWithName(exported));
    EXPECT_EQ(Profiles()->GetProfileCount(), count);

    // Replace: the old profile and its file go. (The old one here is
    // another profile of the name, not the one the file came from.)
    choice = 1;
    // Read before the original is removed. A replacing import is expected to keep the SID in the
    // file, whereas the copies above had to get new ones.
    const QString exportedSid = Sid(original);
    Profiles()->RemoveProfile(original);
    const QString oldFile = FileOf(AddProfile(QStringLiteral("Arena")));
    WaitForSaves();
    ASSERT_TRUE(QFile::exists(oldFile));
    // Created after the original has been removed by hand, so the one deletion it sees is the one
    // made by the import.
    NotificationLog log({NOTIFY_PROFILE_DELETED});
    EXPECT_TRUE(main->importProfileWithName(exported));
    EXPECT_EQ(log.seen.size(), 1u);
    EXPECT_EQ(Profiles()->GetProfileCount(), count);
    IQVD_Profile* replaced = Profiles()->GetProfileByName(QStringLiteral("Arena"));
    ASSERT_NE(replaced, nullptr);
    EXPECT_EQ(Sid(replaced), exportedSid);
    EXPECT_FALSE(QFile::exists(oldFile));

    // A file that gives nothing says so, naming the file.
    const QString damaged = folder.filePath(QStringLiteral("damaged.qvp"));
    QFile bad(damaged);
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("<not a profile");
    // Closing writes the buffered bytes out; the import opens the file by its path and would
    // otherwise find it empty.
    bad.close();
    EXPECT_FALSE(main->importProfileWithName(damaged));
    // The list has been collecting since the start, so a size of one also says that none of the
    // earlier imports raised an alert.
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts.front().contains(damaged));
}

// The handlers record the folder each panel is opened in and return the file chosen. An empty
// answer stands for a cancelled panel, which still records its folder, so the test can ask where a
// panel would start without importing or exporting anything.
TEST_F(MainWindowTest, ImportAndExportPanelsStartInTheFolderUsedLastElseTheDocuments)
{
    QStringList exportFolders;
    QStringList importFolders;
    QString answer;
    dialogs.chooseExportFile = [&](const QString& folder, const QString&) {
        exportFolders << folder;
        return answer;
    };
    dialogs.chooseImportFile = [&](const QString& folder) {
        importFolders << folder;
        return answer;
    };
    StartWindow();
    Choose(AddProfile(QStringLiteral("Arena")));
    const QString home = QDir::homePath();
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    ASSERT_FALSE(documents.isEmpty());
    // Takes the documents folder away so that the first export has to fall back to the home
    // folder.
    QDir(documents).removeRecursively();

    // Nothing used yet: home while there is no documents folder, then it.
    main->exportProfile();
    ASSERT_TRUE(QDir().mkpath(documents));
    // The cancelled export before this one must not have stored home as the folder used last, or
    // this panel would not start in the documents.
    main->exportProfile();
    main->importProfile();
    EXPECT_EQ(exportFolders, (QStringList{home, documents}));
    EXPECT_EQ(importFolders, QStringList{documents});

    // The folder of the file chosen, as long as it is there.
    QTemporaryDir chosen;
    answer = chosen.filePath(QStringLiteral("arena.qvp"));
    main->exportProfile();
    // The import that follows reads this same file, so the export has to have written it.
    ASSERT_TRUE(QFile::exists(answer));
    // Import and export remember their folders separately. The export has just used the chosen
    // folder, yet this panel is still expected to start in the documents, and only the import
    // after it starts in the chosen folder.
    main->importProfile();
    answer.clear();
    main->exportProfile();
    main->importProfile();
    // With the remembered folder gone, both panels go back to the documents folder, not to home,
    // as it exists by now.
    ASSERT_TRUE(chosen.remove());
    main->exportProfile();
    main->importProfile();
    // The first two entries were checked above. The three left are the export that chose the file,
    // the cancelled one after it, and the one after the folder was removed.
    EXPECT_EQ(exportFolders.mid(2), (QStringList{documents, chosen.path(), documents}));
    EXPECT_EQ(importFolders.mid(1), (QStringList{documents, chosen.path(), documents}));
}

// Runs each command on the same profile, one after the other. The expected family of key 0 changes
// from row to row (function, none, single key), so a second or third command that did nothing
// would be caught by what the one before it left.
TEST_F(MainWindowTest, WholeProfileCommandsChangeTheProfileAndSaveIt)
{
    StartWindow();
    IQVD_Profile* profile = AddProfile(QStringLiteral("Whole"));
    Choose(profile);
    struct Row
    {
        void (ZKMainWindow::*command)();
        MACRO_FAMILY onFirstKey;
    };
    const Row rows[] = {
        {&ZKMainWindow::assignAllScript, QVDM_FUNCTION},
        {&ZKMainWindow::disableAssignments, QVDM_NULL},
        {&ZKMainWindow::resetAssignments, QVDM_SINGLE_KEY},
    };
    for (const Row& row : rows) {
        // A fresh log for each row: comparing the whole list with one entry proves a single
        // notification per command, however many keys the command changed.
        NotificationLog log({NOTIFY_PROFILE_CHANGED});
        (main->*row.command)();
        EXPECT_EQ(log.ids(), std::vector<std::uint32_t>{NOTIFY_PROFILE_CHANGED});
        EXPECT_EQ(FamilyOnKey(0), row.onFirstKey);
    }
}

TEST_F(MainWindowTest, TheGameboardMenuOffersTheStickModesByKey)
{
    StartWindow();
    IQVD_Profile* profile = AddProfile(QStringLiteral("Stick"));
    Choose(profile);
    // The handle 0 shows the gameboard's layout without a device behind it, which is enough for
    // building menus and editing assignments.
    main->deviceChanged(kGameboardLayout, 0, QVDAF_LHC);
    using Tag = ZKMainWindow::Tag;
    struct Row
    {
        GAMEKEY_CODE code;
        bool joystick;
        bool mouse;
    };
    // The boundaries of the stick's keys. 23 is the last ordinary key; 24, the stick button, can
    // start the joystick but not the mouse; 25 and 28 are the ends of the four directions and
    // offer both.
    const Row rows[] = {{0, false, false}, {23, false, false}, {24, true, false}, {25, true, true}, {28, true, true}};
    for (const Row& row : rows) {
        const std::vector<int> tags = MenuFor(row.code);
        EXPECT_EQ(Has(tags, Tag::kJoystick), row.joystick) << row.code;
        EXPECT_EQ(Has(tags, Tag::kMouse), row.mouse) << row.code;
    }

    // Mouse on key 25: no joystick offered any more, and a mouse key shows
    // only its way back.
    main->actOnOption(Tag::kMouse, Key(26));
    // The mouse was chosen on key 26 alone, yet the four direction keys change together, so the
    // choice may be made on whichever of them the user clicks.
    for (GAMEKEY_CODE code = 25; code <= 28; ++code)
        EXPECT_EQ(FamilyOnKey(code), QVDM_MOUSE) << code;
    // The mouse covers 25 to 28 only. The button stays without a macro, but its menu must still
    // drop the joystick, or the two modes could be on at once.
    EXPECT_EQ(FamilyOnKey(24), QVDM_NULL);
    EXPECT_FALSE(Has(MenuFor(24), Tag::kJoystick));
    EXPECT_EQ(MenuFor(25), std::vector<int>{Tag::kUnassignMouse});

    // A joystick key shows only 5013, which clears 24 to 28.
    main->actOnOption(Tag::kUnassignMouse, Key(25));
    // Possible only now that the mouse is cleared. The joystick takes five keys, 24 to 28, one
    // more than the mouse.
    main->actOnOption(Tag::kJoystick, Key(24));
    for (GAMEKEY_CODE code = 24; code <= 28; ++code)
        EXPECT_EQ(FamilyOnKey(code), QVDM_JOYSTICK) << code;
    EXPECT_EQ(MenuFor(24), std::vector<int>{Tag::kUnassignJoystick});
    main->actOnOption(Tag::kUnassignJoystick, Key(24));
    for (GAMEKEY_CODE code = 24; code <= 28; ++code)
        EXPECT_EQ(FamilyOnKey(code), QVDM_NULL) << code;

    // The keyboard has no stick.
    main->deviceChanged(kKeyboardLayout, 0, QVDAF_KEYBOARD);
    EXPECT_FALSE(Has(MenuFor(0), Tag::kJoystick));
    EXPECT_FALSE(Has(MenuFor(0), Tag::kMouse));
}

TEST_F(MainWindowTest, TheMenuBuildsAndClearsAssignments)
{
    // These handlers stand in for the dialogs: they fill in the values passed by reference and
    // return true, as if the user had confirmed.
    dialogs.keyStroke = [](std::int32_t& scanCode, std::uint16_t& modifiers) {
        scanCode = kA;
        modifiers = 0;
        return true;
    };
    dialogs.textBlock = [](ZKMainWindowDialogs::TextBlock& block) {
        block.name = QStringLiteral("Greeting");
        block.text = QStringLiteral("hello");
        return true;
    };
    dialogs.shortcut = [](ZKMainWindowDialogs::Shortcut& shortcut) {
        shortcut.name = QStringLiteral("Shell");
        shortcut.path = QStringLiteral("/bin/true");
        return true;
    };
    StartWindow();
    IQVD_Profile* profile = AddProfile(QStringLiteral("Menu"));
    Choose(profile);
    using Tag = ZKMainWindow::Tag;
    struct Row
    {
        int tag;
        MACRO_FAMILY family;
    };
    // The order matters. Each row works on what the row before left on key 2: clearing comes when
    // there is a macro to clear, and restoring the default comes when the key is empty, so both
    // have something to change.
    const Row rows[] = {
        {Tag::kKeyStroke, QVDM_SINGLE_KEY}, {Tag::kTextBlock, QVDM_TEXTBLOCK},   {Tag::kShortcut, QVDM_SHELL},
        {Tag::kScript, QVDM_FUNCTION},      {Tag::kFunctions + 1, QVDM_FUNCTION}, {Tag::kFunctions + 9, QVDM_FUNCTION},
        {Tag::kClearKey, QVDM_NULL},        {Tag::kRestoreDefault, QVDM_SINGLE_KEY},
    };
    for (const Row& row : rows) {
        NotificationLog log({NOTIFY_PROFILE_CHANGED});
        main->actOnOption(row.tag, Key(2));
        EXPECT_EQ(FamilyOnKey(2), row.family) << row.tag;
        EXPECT_EQ(log.seen.size(), 1u) << row.tag;
        // A cleared key has no macro to ask. The family check above has already failed if a macro
        // is missing where one is due, so this condition does not hide that case. Macros made from
        // the menu are bound to their key, unlike recorded ones.
        if (IQVD_Macro* macro = OnKey(2); macro && row.family != QVDM_NULL) {
            EXPECT_TRUE(macro->IsBoundSID()) << row.tag;
        }
        // The caption names what the key plays.
        ASSERT_NE(main->pKeyCaption(2), nullptr);
        // Holds after kClearKey too: a key without a macro still has some text in its caption.
        EXPECT_FALSE(main->pKeyCaption(2)->text().isEmpty());
    }
}

TEST_F(MainWindowTest, RecordedMacrosReplaceBoundOnesAndCarryTheirPlayMode)
{
    StartWindow();
    IQVD_Profile* profile = AddProfile(QStringLiteral("Recorded"));
    Choose(profile);
    // The order of adding decides the menu tags used below: First answers to kFirstRecordedMacro
    // and Second to kFirstRecordedMacro + 1.
    IQVD_Macro* first = Recorded(profile, QStringLiteral("First"));
    IQVD_Macro* second = Recorded(profile, QStringLiteral("Second"));
    using Tag = ZKMainWindow::Tag;

    // A key without a recorded macro: no play mode, the macros listed.
    main->assignFunction(QVDMF_CALCULATOR, QStringLiteral("Calculator"), Key(1));
    const QString boundSid = [&] {
        IQVD_String sid;
        OnKey(1)->GetSID(sid);
        return sid.c_str();
    }();
    // The key does play something, a bound function, but the play mode is offered for recorded
    // macros only.
    EXPECT_FALSE(Has(MenuFor(1), Tag::kPlayMode));

    // Over the bound macro: it goes from the profile.
    main->actOnOption(Tag::kFirstRecordedMacro, Key(1));
    EXPECT_EQ(OnKey(1), first);
    EXPECT_EQ(profile->GetMacroBySID(IQVD_String(boundSid)), nullptr);

    // Now the play mode is offered and the current one ticked; a choice is
    // stored.
    const std::vector<int> tags = MenuFor(1);
    EXPECT_TRUE(Has(tags, Tag::kPlayMode));
    // The tag of a play mode is kPlayMode plus the value of the mode, so the enum's values are
    // part of the menu's numbering.
    main->actOnOption(Tag::kPlayMode + static_cast<int>(QVDAPM_TOGGLE), Key(1));
    // The play mode is stored in the assignment, not in the macro, so it is looked up by key,
    // shift state and assignment family.
    IQVD_Assignment* assignment =
        profile->GetAssignment(Key(1), main->selectedShiftState(), static_cast<ASSIGNMENT_FAMILY>(main->selectedAssignment()));
    ASSERT_NE(assignment, nullptr);
    EXPECT_EQ(assignment->GetPlayMode(), QVDAPM_TOGGLE);

    // Over another recorded macro: nothing is removed.
    const int macros = profile->GetMacroCount();
    main->actOnOption(Tag::kFirstRecordedMacro + 1, Key(1));
    EXPECT_EQ(OnKey(1), second);
    EXPECT_EQ(profile->GetMacroCount(), macros);
}

TEST_F(MainWindowTest, TheMacroManagerReplacesTheProfileAndPutsItsMacroOnTheKey)
{
    StartWindow();
    IQVD_Profile* profile = AddProfile(QStringLiteral("Manager"));
    Choose(profile);
    bool done = true;
    dialogs.macroManager = nullptr;
    // The macro manager edits a copy of the profile. When it returns true the copy takes the
    // profile's place and the macro whose SID is left in selected goes on the key; when it returns
    // false the copy is dropped.
    main->dialogs().macroManager = [&](IQVD_Profile* copy, bool, QString& selected) {
        IQVD_Macro* macro = KeyMacro(kA);
        macro->SetName(QStringLiteral("Typed"));
        copy->AddMacro(macro);
        IQVD_String sid;
        macro->GetSID(sid);
        selected = sid.c_str();
        return done;
    };
    // Twice, so that the second works on the first's replacement.
    for (int round = 0; round < 2; ++round) {
        main->actOnOption(ZKMainWindow::kNewMacro, Key(0));
        ASSERT_NE(OnKey(0), nullptr);
        EXPECT_EQ(OnKey(0)->GetMacroFamily(), QVDM_MULTI_KEY);
        // Each replacement changes the profile object, so the window has to move its remembered
        // previous selection along with the current one. Left behind, it would point to the
        // profile that was replaced.
        EXPECT_EQ(main->previousSelectedProfile(), main->selectedProfile());
    }
    // Re-choosing the selected profile compares with a live pointer.
    Choose(main->selectedProfile());

    // The handler still adds its macro to the copy before it returns false, so the unchanged count
    // shows that nothing from a cancelled copy reaches the profile.
    done = false;
    const int macros = main->selectedProfile()->GetMacroCount();
    main->actOnOption(ZKMainWindow::kNewMacro, Key(0));
    EXPECT_EQ(main->selectedProfile()->GetMacroCount(), macros);
}

TEST_F(MainWindowTest, TheHardwareMKeyOfTheShownFamilyChecksItsButton)
{
    // Tests that use m_keyboard or m_gameboard straight away start the window with true; those
    // that start it with false bring in their devices themselves.
    StartWindow(true);
    IQVD_Profile* profile = AddProfile(QStringLiteral("Shift"));
    Choose(profile);
    IQVD_Macro* m2 = KeyMacro(kA);
    m2->SetName(QStringLiteral("OnM2"));
    // This call counts keys from 1 and pKeyCaption counts from 0: the macro put on key 1 here is
    // the one whose caption is read as pKeyCaption(0) at the end.
    Assign(profile, m2, 1, GAMEKEYSHIFTSTATE_M2);
    main->deviceChanged(kKeyboardLayout, m_keyboard, QVDAF_KEYBOARD);
    ASSERT_NE(main->mKeyButton(1), nullptr);

    // The gameboard's M2 is of another family.
    QVD_EVENT gameboardM2{};
    // The event goes straight to the window's handler. Its data is the index of the M-key, so 1
    // means M2, the same index as in mKeyButton(1).
    gameboardM2.device = m_gameboard;
    gameboardM2.data = 1;
    main->notificationDidOccur(NOTIFY_GAMEKEY_SHIFT_DOWN, nullptr, &gameboardM2);
    EXPECT_FALSE(main->mKeyButton(1)->isChecked());

    // Only the device differs from the event before, so it is the device's family that decides
    // whether the button follows.
    QVD_EVENT keyboardM2 = gameboardM2;
    keyboardM2.device = m_keyboard;
    main->notificationDidOccur(NOTIFY_GAMEKEY_SHIFT_DOWN, nullptr, &keyboardM2);
    EXPECT_TRUE(main->mKeyButton(1)->isChecked());
    EXPECT_EQ(main->selectedShiftState(), GAMEKEYSHIFTSTATE_M2);
    // The captions have to change with the shift state: this macro is assigned under M2 only.
    EXPECT_EQ(main->pKeyCaption(0)->text(), QStringLiteral("OnM2"));
}

TEST_F(MainWindowTest, StickModesFollowTheActiveProfileAndNeverBothAreOn)
{
    StartWindow(true);
    IQVD_Profile* profile = AddProfile(QStringLiteral("Modes"));
    Choose(profile);
    main->deviceChanged(kGameboardLayout, m_gameboard, QVDAF_LHC);
    Profiles()->ActivateProfile(profile);

    main->actOnOption(ZKMainWindow::kJoystick, Key(24));
    // An edit leaves no profile active, and the stick modes are taken from the active one. The
    // profile is therefore activated again after each edit and before the toggle; without that the
    // toggle would not see the new assignment.
    Profiles()->ActivateProfile(profile);
    main->toggleJoystickAndMouseAssignment();
    EXPECT_TRUE(main->isJoystickAssigned());
    EXPECT_FALSE(main->isMouseAssigned());

    main->unassignJoystick();
    main->actOnOption(ZKMainWindow::kMouse, Key(25));
    Profiles()->ActivateProfile(profile);
    main->toggleJoystickAndMouseAssignment();
    EXPECT_FALSE(main->isJoystickAssigned());
    EXPECT_TRUE(main->isMouseAssigned());

    // The name says joystick, but the stick holds the mouse at this point and both modes are
    // expected to be off afterwards: the call clears the stick whichever mode it is in.
    main->unassignJoystick();
    Profiles()->ActivateProfile(profile);
    main->toggleJoystickAndMouseAssignment();
    EXPECT_FALSE(main->isJoystickAssigned());
    EXPECT_FALSE(main->isMouseAssigned());
}

TEST_F(MainWindowTest, MenuCommandsAreEnabledByTheSelection)
{
    StartWindow();
    main->populateProfiles(-1);
    ASSERT_NE(main->selectedProfile(), nullptr);
    QAction* edit = main->commandAction(QStringLiteral("editProfile"));
    ASSERT_NE(edit, nullptr);
    EXPECT_TRUE(main->validateCommand(QStringLiteral("editProfile")));
    EXPECT_FALSE(main->validateCommand(QStringLiteral("scanForGames"))) << "no game scan window yet";
    // Every control carries an accessible name or its text.
    EXPECT_FALSE(main->profilePopUp()->accessibleName().isEmpty());
}

TEST_F(MainWindowTest, ABurstOfChangesActivatesTheApplicationInFrontOnceAfterwards)
{
    StartWindow();
    IQVD_Profile* profile = AddProfile(QStringLiteral("Burst"));
    Choose(profile);
    NotificationLog log({NOTIFY_ACTIVATE_FOR_APPLICATION});
    // Each change leaves no profile active until something activates one.
    main->resetAssignments();
    main->disableAssignments();
    main->assignAllScript();
    EXPECT_TRUE(log.seen.empty()) << "not while the changes are still coming";
    // The activation is put off to the main loop. Three edits in a row are answered by one
    // notification on the next turn, not by three.
    testsupport::runMainLoopOnce();
    EXPECT_EQ(log.ids(), std::vector<std::uint32_t>{NOTIFY_ACTIVATE_FOR_APPLICATION});
    EXPECT_NE(Active(), nullptr) << "P-keys play right after an edit";
    testsupport::runMainLoopOnce();
    // A further turn adds nothing, so the activation does not count as a change that would start
    // another one.
    EXPECT_EQ(log.seen.size(), 1u);
}

TEST_F(MainWindowTest, ProfilesToGoNeedsADeviceAndClosingTheMenuChoosesNothing)
{
    std::vector<std::uint32_t> managed;
    dialogs.profilesToGo = [&](std::uint32_t device) {
        managed.push_back(device);
        return false;
    };
    std::vector<bool> enabled;
    // The tag the menu returns; 0 means that nothing was chosen. Both this and closeWhileOpen are
    // read by reference each time the menu runs.
    int answer = 0;
    bool closeWhileOpen = false;
    // Takes the place of the menu's own blocking loop: it notes which items are enabled and
    // returns the prepared tag. Removing the menu from inside the handler imitates a device change
    // that arrives while the menu is still open.
    dialogs.runMenu = [&](QMenu* menu, QWidget*, QPoint) {
        enabled.clear();
        for (QAction* action : menu->actions())
            enabled.push_back(action->isEnabled());
        if (closeWhileOpen)
            main->removeGameSettingsToGoMenu();
        return answer;
    };
    StartWindow(false);
    Choose(AddProfile(QStringLiteral("ToGo")));

    // Without a device tab the items are off.
    main->deviceChanged(kGameboardLayout, 0, QVDAF_LHC);
    main->gameKeyClicked(ZKUIController::kProfilesToGoTag);
    EXPECT_EQ(enabled, (std::vector<bool>{false, false}));

    m_gameboard = Attach(*m_gameboardPlugIn, kProductIDLark);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return main->currentDevice() == m_gameboard; }));
    answer = ZKMainWindow::kManageProfilesToGo;
    main->gameKeyClicked(ZKUIController::kProfilesToGoTag);
    EXPECT_EQ(enabled, (std::vector<bool>{true, true}));
    EXPECT_EQ(managed, std::vector<std::uint32_t>{m_gameboard});

    // The device tab changed while the menu was open: the menu is closed
    // and its answer dropped.
    closeWhileOpen = true;
    main->gameKeyClicked(ZKUIController::kProfilesToGoTag);
    // The handler returned kManageProfilesToGo again, so the count stays at one only because the
    // window drops an answer whose menu has been removed.
    EXPECT_EQ(managed.size(), 1u);
}

TEST_F(MainWindowTest, AColourPickedInAnMKeysRegionLightsTheKeyboard)
{
    StartWindow(true);
    Choose(AddProfile(QStringLiteral("Colour")));
    // Unlike kKeyboardLayout, this layout has M-key buttons with a colour region to click in.
    constexpr int kColourRegionLayout = 3;
    main->deviceChanged(kColourRegionLayout, m_keyboard, QVDAF_KEYBOARD);
    main->window()->show();
    ZKMKeysButton* m1 = main->mKeyButton(0);
    ASSERT_NE(m1, nullptr);
    ASSERT_TRUE(m1->isChecked());

    // The user picks magenta in the colour panel, then closes it.
    bool panelShown = false;
    // The click below does not return until the colour panel is closed, so the user's part has to
    // come from a timer that fires inside the panel's own event loop.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* panel = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
        // The panel may not be up yet at this tick; the timer keeps running and looks again 10 ms
        // later.
        if (!panel)
            return;
        poll.stop();
        panelShown = true;
        panel->setCurrentColor(Qt::magenta);
        // Closed without confirming, and the colour is still expected to stay: it takes effect
        // when it is picked, not when the panel is accepted.
        panel->reject();
    });
    poll.start(10);
    // Aimed at the middle of the colour region, because the place of the click within the button
    // decides whether the panel opens.
    QTest::mouseClick(m1, Qt::LeftButton, {}, ZKMKeysButton::colorRect().center());
    EXPECT_TRUE(panelShown);
    EXPECT_EQ(m1->colorRef().toRgb(), QColor(Qt::magenta).toRgb());
    EXPECT_EQ(m_controller->shiftStateColorForShiftState(GAMEKEYSHIFTSTATE_M1, QVDAF_KEYBOARD), (ZKColor{1.0, 0.0, 1.0}));
    // The plug-in has to finish its pending work before its state is read. The colour (1.0, 0.0,
    // 1.0) then arrives as the bytes 255, 0, 255.
    m_keyboardPlugIn->WaitIdle();
    const EDMTestDeviceState keyboard = State(m_keyboard);
    EXPECT_EQ((std::array<int, 3>{keyboard.keyBacklight.value[0], keyboard.keyBacklight.value[1],
                                  keyboard.keyBacklight.value[2]}),
              (std::array<int, 3>{255, 0, 255}));
}

TEST_F(MainWindowTest, StickModesFollowEditsOfTheProfileInFrontAndEndWithTheWindow)
{
    using namespace std::chrono_literals;
    // The recorder is put on the shared backend before the window starts, so that it is in place
    // for the first time a joystick is switched on.
    auto joystick = platform::joystick::recordJoystick(platform::joystick::sharedBackend());
    ActiveWindowSetter front;
    ASSERT_TRUE(front.ok());
    StartWindow(true);
    // The profile's target is this test program itself. Making a window of this process the active
    // one then brings that very profile to the front, without starting another application.
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    ASSERT_EQ(Profiles()->CreateProfileForTarget(program), 0u);
    IQVD_Profile* profile = Profiles()->GetProfileByTarget(program);
    ASSERT_NE(profile, nullptr);
    main->populateProfiles(profile->GetID());
    front.activateProcess(static_cast<std::uint32_t>(::getpid()));
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return Active() == profile; }));
    main->deviceChanged(kGameboardLayout, m_gameboard, QVDAF_LHC);

    // Each edit is followed by the profile's activation, which switches the
    // stick's mode: no wait for another application to come to the front.
    main->actOnOption(ZKMainWindow::kJoystick, Key(24));
    // The toggle is not called here, unlike in the test of the active profile: the edit, the
    // activation that follows it and the switch of the mode have to happen by themselves in the
    // main loop.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return main->isJoystickAssigned(); }));
    EXPECT_TRUE(joystick->Created()) << "the virtual joystick is there";
    EXPECT_FALSE(main->isMouseAssigned());

    main->actOnOption(ZKMainWindow::kUnassignJoystick, Key(24));
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !main->isJoystickAssigned(); }));
    EXPECT_FALSE(joystick->Created());

    // Mouse: the stick moves the X pointer.
    main->actOnOption(ZKMainWindow::kMouse, Key(25));
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return main->isMouseAssigned(); }));
    EXPECT_FALSE(joystick->Created());
    // Sets a known starting point; finishTyping sees to it that the move has reached the X server
    // before the position is read.
    m_poster->movePointerTo({500, 300});
    m_poster->finishTyping();
    // One value stays at 128, the middle, and the other goes to its end at 255, which has to show
    // as a growing x.
    ASSERT_EQ(m_gameboardPlugIn->Stick(m_gameboard, 128, 255), 0);
    m_gameboardPlugIn->WaitIdle();
    // The pointer is looked at only once a 10 ms timer is running; read straight after the report,
    // it could still be at 500.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return m_timers->runs(10ms); }));
    m_poster->finishTyping();
    EXPECT_GT(PointerOn(m_server->displayName()).x(), 500) << "the stick moves the pointer right";

    // Back to the joystick: the mouse goes first; quitting switches it off.
    main->actOnOption(ZKMainWindow::kUnassignMouse, Key(25));
    main->actOnOption(ZKMainWindow::kJoystick, Key(24));
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return main->isJoystickAssigned(); }));
    EXPECT_FALSE(main->isMouseAssigned());
    // The pointer is cleared before Stop ends the window, so nothing can reach through it
    // afterwards.
    main = nullptr;
    Stop();
    EXPECT_FALSE(joystick->Created()) << "no joystick outlives the window";
}

TEST_F(MainWindowTest, LooksAsItsGoldensWithoutADeviceAndWithALarkTab)
{
    // Called before the window is made, so that the whole window is drawn with the settings the
    // golden images rely on.
    testsupport::pinWindowRendering();
    StartWindow(false);
    main->populateProfiles(-1);
    main->window()->show();
    // A picture taken before the window is exposed could miss parts that have not been laid out or
    // drawn.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main->window()));
    const QString goldens = testsupport::sourceFolder() + QStringLiteral("/profiler/ViewControllers/tests/golden/");
    QString why;
    EXPECT_TRUE(testsupport::matchesWindowGolden(main->window()->grab().toImage(),
                                                 goldens + QStringLiteral("main-window-no-device.png"), &why))
        << qPrintable(why);

    m_gameboard = Attach(*m_gameboardPlugIn, kProductIDLark);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return main->currentDevice() == m_gameboard; }));
    // Lets the work that follows the change of device finish in the main loop before the second
    // picture is taken.
    testsupport::runMainLoopOnce();
    EXPECT_TRUE(testsupport::matchesWindowGolden(main->window()->grab().toImage(),
                                                 goldens + QStringLiteral("main-window-lark.png"), &why))
        << qPrintable(why);
}

TEST_F(MainWindowTest, TabGoesThroughEveryControlInOrderAndEachIsNamed)
{
    StartWindow(true);
    main->window()->show();
    // QApplication has a focus widget only while one of its windows is active, so the walk through
    // the controls would fail at once without this.
    QApplication::setActiveWindow(main->window());
    ASSERT_TRUE(QTest::qWaitForWindowActive(main->window()));
    main->profilePopUp()->setFocus();
    // The device picture shown is the first tab's, the Lark's.
    QStringList expected{QStringLiteral("Profile"), QStringLiteral("Devices")};
    // P1 to P29 are the key codes 0 to 28, so the stick, codes 24 to 28, is in the chain as P25 to
    // P29.
    for (int n = 1; n <= 29; ++n)
        expected << QStringLiteral("P%1").arg(n);
    // The second Profile at the end proves that the chain closes. That makes 2 + 29 + 4 + 1 = 36
    // names, and the loop presses Tab once for each.
    expected << QStringLiteral("M1") << QStringLiteral("M2") << QStringLiteral("M3") << QStringLiteral("Profiles to Go")
             << QStringLiteral("Profile");
    QStringList chain;
    QWidget* strip = nullptr;
    for (int n = 0; n < expected.size(); ++n) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        // The name is noted before Tab is pressed, so the chain starts with the control that was
        // given the focus above.
        chain << focus->accessibleName();
        if (dynamic_cast<ZKTabMatrix*>(focus))
            strip = focus;
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    EXPECT_EQ(chain, expected);
    // A P-key's caption describes it; the strip names the device shown.
    EXPECT_EQ(main->pKeyButton(0)->accessibleDescription(), main->pKeyCaption(0)->text());
    EXPECT_FALSE(main->deviceTab()->getCurrentDeviceHandle() == 0);
    ASSERT_NE(strip, nullptr);
    EXPECT_FALSE(strip->accessibleDescription().isEmpty());

    // The menus open by their mnemonics.
    bool profileMenuShown = false;
    // A timer watches for the open menu, knows it by the command it contains, and closes it again
    // so that no popup is left holding the input. The stopped timer is also what the wait below
    // looks for.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            profileMenuShown = menu->actions().contains(main->commandAction(QStringLiteral("createNewProfile")));
            poll.stop();
            menu->close();
        }
    });
    poll.start(10);
    QTest::keyClick(main->window(), Qt::Key_P, Qt::AltModifier);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !poll.isActive(); }));
    EXPECT_TRUE(profileMenuShown);
}

TEST_F(MainWindowTest, TheWindowMenuOpensTheMacroManagerForTheSelectedProfile)
{
    StartWindow();
    IQVD_Profile* profile = AddProfile(QStringLiteral("Managed"));
    Choose(profile);
    const QString sid = Sid(profile);
    QString opened;
    // A value the window would not pass. If the handler did not run, the check for an empty string
    // below would fail instead of passing by accident.
    QString keyMacro = QStringLiteral("unset");
    main->dialogs().macroManager = [&](IQVD_Profile* copy, bool create, QString& selected) {
        // Opened from the window menu, the manager shows the macros there are; it is not asked to
        // start a new one.
        EXPECT_FALSE(create);
        opened = Sid(copy);
        keyMacro = selected;
        return false;
    };
    QAction* command = main->commandAction(QStringLiteral("showMacroManagerWindow"));
    ASSERT_NE(command, nullptr);
    const QMenu* menu = main->window()->findChild<QMenu*>(QStringLiteral("windowMenu"));
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->actions().contains(command));
    EXPECT_TRUE(main->validateCommand(command->objectName()));
    command->trigger();
    EXPECT_EQ(opened, sid) << "a copy of the selected profile";
    EXPECT_TRUE(keyMacro.isEmpty()) << "no key's macro to select";
    EXPECT_EQ(main->selectedProfile(), profile) << "cancelled: the profile stays";

    main->dialogs().macroManager = nullptr;
    // Without a handler for the macro manager there is nothing to open, so the command has to be
    // disabled.
    EXPECT_FALSE(main->validateCommand(command->objectName()));
}

TEST_F(MainWindowTest, ClosingTheWindowHidesItAndTellsOnceThatTheProfilerKeepsRunning)
{
    StartWindow();
    main->populateProfiles(-1);
    int told = 0;
    // Replaces the notice with a counter, so that closing the window can be repeated without
    // showing anything.
    main->dialogs().keptRunning = [&] { ++told; };
    QMainWindow* window = main->window();
    // The title-bar button or Alt+F4: the window system asks the window to
    // close.
    const auto closeByUser = [window] {
        // Qt marks events from the window system as spontaneous, and that mark is what separates
        // the user's close from the program's. It is set by hand and the event goes to the native
        // window handle, the way a real one arrives.
        QCloseEvent close;
        QSpontaneKeyEvent::setSpontaneous(&close);
        QCoreApplication::sendEvent(window->windowHandle(), &close);
    };
    // The second round shows the window again and closes it again: it must hide both times, while
    // the counter stays at 1.
    for (int round = 0; round < 2; ++round) {
        main->showWindow();
        ASSERT_TRUE(window->isVisible());
        closeByUser();
        EXPECT_TRUE(window->isHidden()) << round;
        EXPECT_EQ(told, 1) << "once a run, round " << round;
    }
    // The window comes back where the user left it, in this run and the
    // next (a new window reads the place kept).
    main->showWindow();
    // Closing has to store the position, since showWindow reads it back and the user defaults are
    // checked for the same x and y.
    window->move(123, 77);
    closeByUser();
    main->showWindow();
    EXPECT_EQ(window->pos(), QPoint(123, 77));
    EXPECT_EQ(m_controller->userDefaults().value(QStringLiteral("MainWindowOrigin")).toList(),
              (QVariantList{123, 77}));
    closeByUser();

    // The program's own close (its end) tells nothing.
    told = 0;
    main->showWindow();
    // QWidget::close sends an event that is not spontaneous, so the window takes it as the
    // program's own.
    window->close();
    EXPECT_TRUE(window->isHidden());
    EXPECT_EQ(told, 0);
    EXPECT_NE(IQVD_ProfileMgr::GetInstance(), nullptr) << "the profiler goes on";
}

TEST_F(MainWindowTest, TheKeptRunningNoticeGoesToTheDesktopsNotificationServer)
{
    // On the bus before the window starts, so that the notice finds a server to receive it.
    testsupport::FakeNotificationServer server;
    StartWindow();
    // The fixture's handlers are dropped first and the real ones wired in, so keptRunning below is
    // the program's own and not one of the test's.
    main->dialogs() = {};
    wireZKMainWindowDialogs(*main, nullptr);
    ASSERT_TRUE(main->dialogs().keptRunning);
    main->dialogs().keptRunning();
    // The notice travels over the session bus and arrives while the main loop runs, hence the wait
    // of up to ten seconds.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !server.notices().empty(); }, 10'000));
    const auto notice = server.notices().front();
    EXPECT_EQ(notice.application, QStringLiteral("Halvex Zentrik"));
    EXPECT_EQ(notice.summary, QStringLiteral("Halvex Zentrik keeps running"));
    EXPECT_TRUE(notice.body.contains(QStringLiteral("Start Halvex Zentrik again"))) << notice.body.toStdString();
}

// Two keyboards of one model: choosing the other's tab keeps the layout
// and makes that keyboard the current device of everything that acts on
// it (the application's current device, profiles to go).
TEST_F(MainWindowTest, TheTabOfASecondDeviceOfOneModelMakesItTheCurrentDevice)
{
    StartWindow(false);
    const std::uint32_t first = PlugTab(*m_keyboardPlugIn, kProductIDVireo);
    const std::uint32_t second = PlugTab(*m_keyboardPlugIn, kProductIDVireo);
    ASSERT_NE(first, second);
    EXPECT_EQ(main->currentDevice(), second) << "a new device takes the first tab";
    const ZKUIController* layout = main->layoutController();
    // Since a new device takes the first tab, the second keyboard is at kFirstTag and the first
    // has moved to kFirstTag + 1. Choosing that tab brings back the one plugged in first.
    main->deviceTab()->selectedDeviceChanged(ZKTabMatrix::kFirstTag + 1);
    EXPECT_EQ(main->deviceTab()->getCurrentDeviceHandle(), first);
    EXPECT_EQ(main->currentDevice(), first);
    EXPECT_EQ(m_controller->currentDevice(), first);
    // The same controller object is expected, so the current device has to be updated even when
    // the choice of a tab does not load a layout.
    EXPECT_EQ(main->layoutController(), layout) << "the layout is not loaded again";
    std::vector<std::uint32_t> managed;
    main->dialogs().profilesToGo = [&](std::uint32_t device) {
        managed.push_back(device);
        return false;
    };
    // Called once with each tab chosen, so the two handles recorded show that the command asks for
    // the current device each time and does not keep the one it used before.
    main->manageProfiles();
    main->deviceTab()->selectedDeviceChanged(ZKTabMatrix::kFirstTag);
    EXPECT_EQ(m_controller->currentDevice(), second);
    main->manageProfiles();
    EXPECT_EQ(managed, (std::vector<std::uint32_t>{first, second}));
}
