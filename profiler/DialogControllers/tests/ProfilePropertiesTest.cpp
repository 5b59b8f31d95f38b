// The profile properties dialog on Qt's offscreen platform, with the real
// factories and profile manager: names, targets, the LCD choice over the
// bus, and what Cancel undoes in each of its three cases.

#include "DialogControllers/ZKApplicationTarget.h"
#include "DialogControllers/ZKProfilePropertiesController.h"
#include "Model/Interface/NotificationIds.h"
#include "Model/Shared/ZKNotificationDispatcher.h"
#include "ProfileMgr/CProfileMgr.h"
#include "ProfileStore/CQVDProfileStoreMgr.h"
#include "ViewControllers/ZKAppHelpers.h"

#include "platform/StringTable.h"
#include "platform/UserDefaults.h"

#include "ModelFactories.h"
#include "TestHome.h"
#include "WindowGoldens.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

#include <gtest/gtest.h>

namespace {

// Fetches expected titles from the same string table that the dialog uses, so the tests compare
// meanings and not one language's wording. The fallback is an empty string.
QString text(const char* key)
{
    return platform::localizedString(QString::fromLatin1(key), QString());
}

// Writes the notifications of some ids with their profile's name.
class ProfileBusLog : public IQVD_Object
{
public:
    explicit ProfileBusLog(std::initializer_list<std::uint32_t> ids)
    {
        for (std::uint32_t id : ids)
            RegisterForNotification(id);
    }
    // The dispatcher must not keep a receiver that is gone. The log is a local of the test, so it
    // signs off here while the fixture's dispatcher still exists.
    ~ProfileBusLog() override { UnregisterForAllNotifications(); }
    void OnNotification(std::uint32_t id, IQVD_Object*, void* context) override
    {
        // An entry reads like "41 this": the id, then whether the context is the watched profile.
        // The context is only compared as a pointer and never followed, so an entry can be written
        // even for a profile that is about to be deleted.
        entries << QStringLiteral("%1 %2").arg(id).arg(context == watched ? "this" : "other");
    }
    void* watched = nullptr;
    QStringList entries;
};

// The sending side of the LCD page's messages. The tests change the profile themselves and then
// let this object announce it.
class LCDPage : public IQVD_Object
{
};

// Sets up a profile manager with one held profile, "Arena", whose name is therefore taken, and two
// files of which one is an application and one is not. Each test prepares the dialog with
// updateWindowForProfile and then either drives it directly or runs a session.
class ProfileProperties : public ModelTest
{
protected:
    void SetUp() override
    {
        bridge = std::make_unique<ZKNotificationDispatcher>();
        SetBeepHandler([] {});
        // A fatal failure in SetUp makes the test framework skip the test body, so no test works
        // with paths into a folder that was never created.
        ASSERT_TRUE(folder.isValid());
        application = folder.filePath(QStringLiteral("game"));
        // The two files differ in what the target check looks at: "game" is a script that its
        // owner may execute, while "notes.txt" has no execute permission.
        writeFile(application, "#!/bin/sh\n", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        document = folder.filePath(QStringLiteral("notes.txt"));
        writeFile(document, "notes", QFile::ReadOwner | QFile::WriteOwner);
        other = hold(QStringLiteral("Arena"));
        // The dialog asks this function instead of real hardware. It reads the member at each
        // call, so a test can take the device away simply by setting `lcd` to false.
        dialog.setLCDDeviceAvailable([this] { return lcd; });
    }

    void TearDown() override
    {
        SetBeepHandler({});
        // The manager goes before the dispatcher, so anything it still has to sign off or send
        // finds the bus in place.
        manager.reset();
        bridge.reset();
        ModelTest::TearDown();
    }

    static void writeFile(const QString& path, const QByteArray& contents, QFile::Permissions permissions)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
        file.close();
        // The permissions are set after the file is written, so they are exactly the ones given
        // and not what the process's umask leaves of them.
        file.setPermissions(permissions);
    }

    // A profile the manager holds.
    IQVD_Profile* hold(const QString& name, const QString& sid = {})
    {
        // The factory builds one profile at a time: begin, identity, name, then GetProduct.
        // Without an sid a fresh one is generated; a test passes a fixed one when the identity
        // itself matters, as it does for the desktop profile.
        m_ProfileFactory.BeginConstruction();
        if (sid.isEmpty())
            m_ProfileFactory.GenerateSID();
        else
            m_ProfileFactory.SetSID(sid);
        m_ProfileFactory.SetName(name);
        IQVD_Profile* profile = m_ProfileFactory.GetProduct();
        manager->AddNewProfile(profile);
        return profile;
    }

    // Runs the dialog's session; `during` runs once it is up.
    int session(std::function<void()> during)
    {
        // Queued before the blocking call, so it runs inside the session. `during` must end the
        // session, otherwise StartModalSessionForWindow does not return.
        QTimer::singleShot(0, [during] { during(); });
        return StartModalSessionForWindow(dialog.window());
    }

    // Shows the dialog as prepared, then cancels it.
    int cancelDialog()
    {
        // Cancelling from inside a session gives the result code along with the undoing. Tests
        // that drove the dialog without a session also finish through here, so nothing of theirs
        // stays open.
        return session([this] { dialog.performCancel(); });
    }

    // Clicks an option on its indicator (a click beside its text misses it).
    static void choose(QRadioButton* option)
    {
        QTest::mouseClick(option, Qt::LeftButton, {}, QPoint(8, option->height() / 2));
    }

    // Types into a field as the user does.
    static void type(QLineEdit* field, const QString& typed)
    {
        // The old text is deleted and the new one typed key by key, so length limits apply and
        // textEdited is raised. setText does not raise that signal, and code that listens for it
        // would miss the change.
        field->selectAll();
        field->del();
        QTest::keyClicks(field, typed);
    }

    std::unique_ptr<ZKNotificationDispatcher> bridge;
    // Members are initialised in the order of their declaration and the manager is constructed
    // from these settings, so they have to stay above it. The name is the test's own and keeps its
    // values apart from the program's.
    platform::UserDefaults settings{QStringLiteral("com.quorvant.profile-properties-test")};
    std::unique_ptr<CProfileMgr> manager = std::make_unique<CProfileMgr>(settings);
    ZKProfilePropertiesController dialog;
    QTemporaryDir folder;
    QString application, document;
    IQVD_Profile* other = nullptr;
    bool lcd = true;
    LCDPage lcdPage;
};

} // namespace

TEST_F(ProfileProperties, NamesMustBeFreeAndTargetsApplications)
{
    IQVD_Profile* mine = hold(QStringLiteral("Mine"));
    // The second argument chooses the case: false edits the profile itself, true makes a copy for
    // a save as. A null profile, used further down, starts a new one.
    dialog.updateWindowForProfile(mine, false);
    EXPECT_EQ(dialog.window()->windowTitle(), text("Edit_Profile_Window_Title"));
    type(dialog.targetField(), application);
    EXPECT_TRUE(dialog.okButton()->isEnabled());

    // The four rows are one case each: a name that another profile holds, a target that is no
    // application, a name that differs from a taken one only in case, and the profile's own name.
    // The last two are accepted, so names are compared with case and a profile does not clash with
    // itself.
    const struct
    {
        QString name;
        QString target;
        QString alert; // empty: accepted
    } rows[] = {
        {QStringLiteral("Arena"), application, text("Profile_Name_Exists_Title")},
        {QStringLiteral("Mine"), document, text("Profile_Target_Invalid_Title")},
        {QStringLiteral("arena"), application, {}},
        {QStringLiteral("Mine"), application, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name.toStdString());
        // Loads the profile afresh for each row, so what a refused row typed does not carry over
        // into the next.
        dialog.updateWindowForProfile(mine, false);
        type(dialog.nameField(), row.name);
        type(dialog.targetField(), row.target);
        ASSERT_TRUE(dialog.okButton()->isEnabled());
        // Queued ahead of the session that it will end or that will raise the alert; the click
        // needs the session's event loop to run.
        QTimer::singleShot(0, [&] { QTest::mouseClick(dialog.okButton(), Qt::LeftButton); });
        if (row.alert.isEmpty()) {
            EXPECT_EQ(StartModalSessionForWindow(dialog.window()), 1);
            EXPECT_EQ(nameOf(mine), row.name);
            IQVD_String target;
            mine->GetTarget(target);
            // The dialog stores the canonical path and not the typed one. The expected value is
            // resolved the same way, because the temporary folder may itself lie behind a symbolic
            // link.
            EXPECT_EQ(QString(target.c_str()), QFileInfo(application).canonicalFilePath());
            continue;
        }
        // The OK click was queued first. This outer timer comes after it and queues the inner one
        // for a later turn of the event loop, by which time the click has been handled and the
        // alert is up.
        QTimer::singleShot(0, [&] {
            QTimer::singleShot(0, [&] {
                ASSERT_TRUE(dialog.sheet());
                EXPECT_EQ(dialog.sheet()->windowTitle(), row.alert);
                EXPECT_TRUE(dialog.window()->isVisible()) << "the dialog stays";
                // Dismissing the alert leaves the dialog open, so a separate Cancel ends the
                // session. That Cancel is where the 0 expected below comes from.
                dialog.sheet()->accept();
                QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton);
            });
        });
        EXPECT_EQ(StartModalSessionForWindow(dialog.window()), 0);
    }

    // Blank names and overlong ones.
    dialog.updateWindowForProfile(mine, false);
    type(dialog.nameField(), QStringLiteral("   "));
    EXPECT_FALSE(dialog.okButton()->isEnabled());
    // A blank name blocks more than OK: the target cannot be chosen on the LCD either until the
    // profile has a name.
    EXPECT_FALSE(dialog.lcdOption()->isEnabled());
    type(dialog.nameField(), QString(1025, QLatin1Char('n')));
    EXPECT_EQ(dialog.nameField()->text().size(), 1024);
    cancelDialog();
}

TEST_F(ProfileProperties, TheLCDChoiceGoesOverTheBus)
{
    IQVD_Profile* mine = hold(QStringLiteral("Mine"));
    ProfileBusLog log({NOTIFY_LCD_TARGET_CHOOSE_START, NOTIFY_LCD_TARGET_CHOOSE_STOP});
    log.watched = mine;
    dialog.updateWindowForProfile(mine, false);
    // The window is shown without a session. Clicks and notifications are handled within the call,
    // so each check can directly follow its step.
    dialog.window()->show();
    type(dialog.targetField(), application);
    choose(dialog.lcdOption());
    EXPECT_TRUE(dialog.lcdOption()->isChecked());
    // While the choice is made on the device the dialog waits: OK and the target field are both
    // off. The profile itself carries the request as its target prompt, and the bus announces it
    // at once.
    EXPECT_FALSE(dialog.okButton()->isEnabled());
    EXPECT_FALSE(dialog.targetField()->isEnabled());
    EXPECT_EQ(log.entries, QStringList{"41 this"});
    EXPECT_EQ(mine->GetTargetPrompt(), TARGETPROMPT_LCD);

    // A choice for another profile changes nothing here.
    lcdPage.SendNotification(NOTIFY_LCD_TARGET_CHOSEN, other);
    // The dialog compares the notification's context with its own profile, so the answer meant for
    // "Arena" leaves it waiting.
    EXPECT_TRUE(dialog.lcdOption()->isChecked());
    // The LCD page sets the target and clears the prompt, then says so.
    mine->SetTarget(application);
    // The profile has to be complete before the notification goes out, since the dialog takes the
    // new target from the profile when it is told.
    mine->SetTargetPrompt(TARGETPROMPT_NONE);
    lcdPage.SendNotification(NOTIFY_LCD_TARGET_CHOSEN, mine);
    EXPECT_TRUE(dialog.browseOption()->isChecked());
    EXPECT_EQ(dialog.targetField()->text(), application);
    EXPECT_TRUE(dialog.okButton()->isEnabled());

    choose(dialog.lcdOption());
    // A cancel on the device ends the waiting as well, and the dialog returns to the browse option
    // with its button usable.
    lcdPage.SendNotification(NOTIFY_LCD_TARGET_CANCELLED, mine);
    EXPECT_TRUE(dialog.browseOption()->isChecked());
    EXPECT_TRUE(dialog.browseButton()->isEnabled());
    // Earlier choices have filled the log. Emptied here, it shows just the pair for one change of
    // mind: 41 when the LCD is chosen and 42 when the user switches back to browsing.
    log.entries.clear();
    choose(dialog.lcdOption());
    choose(dialog.browseOption());
    EXPECT_EQ(log.entries, (QStringList{"41 this", "42 this"}));
    cancelDialog();

    // Without a device with an LCD there is no such option.
    lcd = false;
    // The availability is asked for again on each update, so the device that `lcd` has just taken
    // away is noticed without a new dialog.
    dialog.updateWindowForProfile(mine, false);
    EXPECT_FALSE(dialog.lcdOption()->isEnabled());
    cancelDialog();
}

TEST_F(ProfileProperties, CancelUndoesEachCase)
{
    IQVD_Profile* mine = hold(QStringLiteral("Mine"));
    ProfileBusLog log({NOTIFY_PROFILE_DELETED});

    // Edit: the name typed reached the profile at once, and comes back.
    dialog.updateWindowForProfile(mine, false);
    type(dialog.nameField(), QStringLiteral("Renamed"));
    EXPECT_EQ(nameOf(mine), "Renamed");
    // Escape goes to the field that was typed in and has to work from there as Cancel.
    QTimer::singleShot(0, [&] { QTest::keyClick(dialog.nameField(), Qt::Key_Escape); });
    EXPECT_EQ(StartModalSessionForWindow(dialog.window()), 0);
    EXPECT_EQ(nameOf(mine), "Mine");

    // Save as: a copy with a new identity, given up with 16.
    dialog.updateWindowForProfile(mine, true);
    EXPECT_EQ(dialog.window()->windowTitle(), text("SaveAs_Profile_Window_Title"));
    // The copy is a separate object with its own sid, and its name starts empty because the
    // original's name is already taken by the original.
    EXPECT_NE(dialog.profile(), mine);
    EXPECT_NE(sidOf(dialog.profile()), sidOf(mine));
    EXPECT_TRUE(dialog.nameField()->text().isEmpty());
    // Remembered for comparison only. After the cancel the copy is given up, so this pointer must
    // not be followed any more.
    log.watched = dialog.profile();
    const int before = manager->GetProfileCount();
    // The store is created before the cancel, so it is in place when the deletion is announced.
    // The file list is taken after Initialize and compared after the cancel, which would show a
    // file written for the abandoned copy.
    CQVDProfileStoreMgr store; // saves and deletes profile files as the program does
    store.Initialize();
    const QDir profileFolder(store.GetLocalStoreDirectory());
    const QStringList files = profileFolder.entryList(QDir::Files);
    EXPECT_EQ(cancelDialog(), 0);
    // The log has been listening since the start of the test, so a single entry also proves that
    // cancelling the edit above announced no deletion.
    EXPECT_EQ(log.entries, QStringList{QString::number(NOTIFY_PROFILE_DELETED) + " this"});
    EXPECT_EQ(manager->GetProfileCount(), before);
    EXPECT_EQ(profileFolder.entryList(QDir::Files), files) << "no file written";

    // New: nothing kept (the factories count every profile).
    dialog.updateWindowForProfile(nullptr, false);
    EXPECT_EQ(dialog.window()->windowTitle(), text("New_Profile_Window_Title"));
    type(dialog.nameField(), QStringLiteral("Fresh"));
    cancelDialog();
    // The typed name reached the unfinished profile but not the manager, so a lookup by that name
    // finds nothing.
    EXPECT_FALSE(manager->GetProfileByName(QStringLiteral("Fresh")));

    // Return confirms a new profile, which the caller then owns.
    dialog.updateWindowForProfile(nullptr, false);
    type(dialog.nameField(), QStringLiteral("Fresh"));
    type(dialog.targetField(), application);
    QTimer::singleShot(0, [&] { QTest::keyClick(dialog.nameField(), Qt::Key_Return); });
    EXPECT_EQ(StartModalSessionForWindow(dialog.window()), 1);
    ASSERT_TRUE(dialog.profile());
    // A confirmed new profile is not yet in the manager; the dialog only hands it out. Adding it
    // here gives it a holder that TearDown releases.
    manager->AddNewProfile(dialog.profile());
}

TEST_F(ProfileProperties, SaveAsStartsOnTheBrowseOptionWithNothingOfAnEarlierSession)
{
    IQVD_Profile* mine = hold(QStringLiteral("Mine"));
    IQVD_Profile* onTheLCD = hold(QStringLiteral("Chosen on the LCD"));
    // This profile is left waiting for a choice on the LCD, the state that makes the dialog open
    // with the LCD option checked.
    onTheLCD->SetTargetPrompt(TARGETPROMPT_LCD);

    // The dialog's first session.
    dialog.updateWindowForProfile(mine, true);
    dialog.window()->show();
    EXPECT_TRUE(dialog.browseOption()->isChecked());
    EXPECT_TRUE(dialog.targetField()->isEnabled());
    type(dialog.nameField(), QStringLiteral("Mine Copy"));
    type(dialog.targetField(), application);
    EXPECT_TRUE(dialog.okButton()->isEnabled());
    cancelDialog();

    // After a profile whose target the LCD chose was shown (and its session
    // never ended), a save as still starts on the browse option.
    dialog.updateWindowForProfile(onTheLCD, false);
    EXPECT_TRUE(dialog.lcdOption()->isChecked());
    // The update follows another one with no session between them, so no cancel or OK had a chance
    // to reset the options. The dialog has to reset them itself when it prepares a save as.
    dialog.updateWindowForProfile(mine, true);
    EXPECT_TRUE(dialog.browseOption()->isChecked());
    EXPECT_FALSE(dialog.lcdOption()->isChecked());
    // Callers ask through this method, so it must agree with the buttons.
    EXPECT_TRUE(dialog.isBrowseForTargetSelected());
    cancelDialog();

    // What was typed in an earlier save as does not come back with the
    // target the LCD chose for the next one.
    dialog.updateWindowForProfile(mine, true);
    type(dialog.nameField(), QStringLiteral("First Copy"));
    type(dialog.descriptionField(), QStringLiteral("words of the first copy"));
    cancelDialog();
    dialog.updateWindowForProfile(mine, true);
    dialog.window()->show();
    type(dialog.nameField(), QStringLiteral("Second Copy"));
    // Choosing the LCD and then being told of its target makes the dialog take values from the
    // copy again. That is the moment when words left over from the first save as could come back.
    choose(dialog.lcdOption());
    ASSERT_TRUE(dialog.lcdOption()->isChecked());
    IQVD_Profile* copy = dialog.profile();
    copy->SetTarget(application);
    copy->SetTargetPrompt(TARGETPROMPT_NONE);
    lcdPage.SendNotification(NOTIFY_LCD_TARGET_CHOSEN, copy);
    EXPECT_EQ(dialog.targetField()->text(), application);
    // The name survives because it was typed in this session. The description was typed only in
    // the cancelled one, so it has to be empty.
    EXPECT_EQ(dialog.nameField()->text(), QStringLiteral("Second Copy"));
    EXPECT_TRUE(dialog.descriptionField()->text().isEmpty()) << dialog.descriptionField()->text().toStdString();
    cancelDialog();
}

TEST_F(ProfileProperties, TheDesktopProfileKeepsItsFields)
{
    // The sid makes a profile the desktop profile, not its name, so it is built with the manager's
    // own id. The assertion after it makes sure that the loop tests the right kind of profile.
    IQVD_Profile* desktop = hold(QStringLiteral("Desktop"), manager->GetDesktopProfileGUID().c_str());
    ASSERT_TRUE(manager->IsDesktopProfile(desktop));
    dialog.updateWindowForProfile(desktop, false);
    // The element type is spelled out because the controls are of different widget classes, from
    // which no common type would be deduced.
    for (QWidget* control : std::initializer_list<QWidget*>{dialog.nameField(), dialog.descriptionField(),
                                                            dialog.browseOption(), dialog.targetField(),
                                                            dialog.browseButton(), dialog.lcdOption(),
                                                            dialog.lockBox()})
        EXPECT_FALSE(control->isEnabled()) << control->accessibleName().toStdString();
    cancelDialog();
}

TEST(ApplicationTarget, ExecutablesAndDesktopEntriesNameApplications)
{
    QTemporaryDir folder;
    const QString bin = folder.filePath(QStringLiteral("bin"));
    QDir().mkpath(bin);
    // Writes a file and sets its permissions explicitly, since the execute permission is what
    // separates a program from a document here.
    const auto write = [](const QString& path, const QByteArray& contents, bool executable) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
        file.close();
        file.setPermissions(executable ? QFile::ReadOwner | QFile::ExeOwner | QFile::WriteOwner
                                       : QFile::ReadOwner | QFile::WriteOwner);
    };
    const QString game = bin + "/quake";
    write(game, "#!/bin/sh\n", true);
    QFile::link(game, folder.filePath(QStringLiteral("link")));
    write(folder.filePath(QStringLiteral("doc.txt")), "text", false);
    // Exec names the program without a folder, so it has to be found through PATH. The option and
    // the %f placeholder after it are not part of the executable.
    write(folder.filePath(QStringLiteral("quake.desktop")),
          "[Desktop Entry]\nName=Quake\nExec=quake -fullscreen %f\n", false);
    // The first Exec line belongs to an action group and must be passed over; the one under
    // [Desktop Entry] counts. Its path is in quotes, which have to be removed along with the %U
    // that follows.
    write(folder.filePath(QStringLiteral("absolute.desktop")),
          "[Desktop Action x]\nExec=/nowhere\n[Desktop Entry]\nExec=\"" + game.toUtf8() + "\" %U\n", false);
    write(folder.filePath(QStringLiteral("missing.desktop")), "[Desktop Entry]\nExec=no-such-game-here\n", false);
    const QByteArray path = qgetenv("PATH");
    // Puts the test's folder first, so "quake" is found there even on a machine that has a program
    // of that name. PATH belongs to the whole process and is restored after the loop.
    qputenv("PATH", bin.toUtf8() + ":" + path);
    const QString canonical = QFileInfo(game).canonicalFilePath();
    // An empty result means "no application". Besides the document and the missing files it is
    // expected for the folder `bin`, whose execute permission only allows entering it, and for a
    // path of blanks. The link and both usable desktop entries lead to the same canonical file.
    const struct
    {
        QString path;
        QString executable;
    } rows[] = {
        {game, canonical},
        {folder.filePath(QStringLiteral("link")), canonical},
        {folder.filePath(QStringLiteral("doc.txt")), {}},
        {bin, {}},
        {folder.filePath(QStringLiteral("quake.desktop")), canonical},
        {folder.filePath(QStringLiteral("absolute.desktop")), canonical},
        {folder.filePath(QStringLiteral("missing.desktop")), {}},
        {folder.filePath(QStringLiteral("none")), {}},
        {QStringLiteral("  "), {}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ApplicationExecutableForPath(row.path), row.executable) << row.path.toStdString();
    qputenv("PATH", path);
    // The placeholder is the whole command, so nothing is left to run.
    EXPECT_EQ(DesktopEntryExecutable("[Desktop Entry]\nExec=%f\n"), QString());
    // "Execute" only begins like the key and must not match. Blanks around the equals sign are
    // allowed, and the quotes keep "my game" together as one word, while -a is dropped as an
    // argument.
    EXPECT_EQ(DesktopEntryExecutable("[Desktop Entry]\nExecute=x\nExec = \"my game\" -a\n"), "my game");
}

TEST_F(ProfileProperties, EveryControlHasANameAndTheWindowMatchesItsGolden)
{
    testsupport::pinWindowRendering();
    IQVD_Profile* mine = hold(QStringLiteral("Arena Night"));
    mine->SetDescription(QStringLiteral("Weekend league"));
    mine->SetTarget(application);
    // Locked from the start, so that Space later has something to switch off and the cancel
    // something to preserve.
    mine->SetProcessLocked(true);
    dialog.updateWindowForProfile(mine, false);
    const QList<QWidget*> order = {dialog.nameField(),   dialog.descriptionField(), dialog.browseOption(),
                                   dialog.targetField(), dialog.browseButton(),     dialog.lcdOption(),
                                   dialog.lockBox(),     dialog.helpButton(),       dialog.cancelButton(),
                                   dialog.okButton()};
    for (QWidget* control : order) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
        ASSERT_TRUE(accessible);
        EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty()) << control->metaObject()->className();
    }
    // Follows the focus ring to the next control that accepts Tab. isVisibleTo is used because the
    // dialog has not been shown yet, and disabled controls still count as stops.
    const auto nextTabStop = [](QWidget* from) {
        QWidget* next = from->nextInFocusChain();
        while (next != from && !((next->focusPolicy() & Qt::TabFocus) && next->isVisibleTo(next->window())))
            next = next->nextInFocusChain();
        return next;
    };
    for (int n = 0; n + 1 < order.size(); ++n)
        EXPECT_EQ(nextTabStop(order[n]), order[n + 1]) << n;

    // The real target lies in a temporary folder whose name changes with each run. A fixed path in
    // the field keeps the picture the same.
    dialog.targetField()->setText(QStringLiteral("/usr/games/arena"));
    session([&] {
        // Without the focus there is no blinking caret and no focus frame in the picture. The lock
        // box takes the focus only after the comparison.
        if (QWidget* focused = QApplication::focusWidget())
            focused->clearFocus();
        QString why;
        EXPECT_TRUE(testsupport::matchesWindowGolden(
            dialog.window()->grab().toImage(),
            testsupport::sourceFolder() + "/profiler/DialogControllers/tests/golden/profile-properties.png", &why))
            << qPrintable(why);
        // The lock switches from the keyboard.
        dialog.lockBox()->setFocus();
        QTest::keyClick(dialog.lockBox(), Qt::Key_Space);
        EXPECT_FALSE(dialog.lockBox()->isChecked());
        QTest::keyClick(dialog.lockBox(), Qt::Key_Escape);
    });
    // The box was switched off in the dialog, yet the profile is still locked after the session:
    // the change must not outlive a cancel.
    EXPECT_TRUE(mine->GetProcessLocked()) << "Escape cancelled";
}
