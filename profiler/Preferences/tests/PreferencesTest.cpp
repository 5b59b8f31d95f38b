// The preferences window on Qt's offscreen platform, on the real
// application controller: what it reads, what OK stores and announces, what
// Cancel and Restore Defaults do, the profiles-to-go tab with the simulated
// flash keyboard, the autostart entry, and its names, Tab order and looks.

#include "PreferencesTesting.h"

#include "platform/LoginItems.h"

#include "RecordingOpener.h"
#include "TestHome.h"
#include "WindowGoldens.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Fixture for the tests below: each one starts with a running application controller and a fresh
// preference controller in `prefs`. The helpers drive the real widgets with mouse and key events,
// so that a test passes through the same signals as a user's input.
class Preferences : public PreferencesTest
{
protected:
    // The base set-up has to come first, because StartWithPreferences starts the application
    // controller and builds the preference controller on it. Devices are left out by default, so a
    // test that needs a keyboard plugs one itself.
    void SetUp() override
    {
        PreferencesTest::SetUp();
        StartWithPreferences();
    }

    // Attaches a keyboard of the simulated plug-in.
    std::uint32_t Plug(std::uint16_t product) { return Attach(*m_keyboardPlugIn, product); }

    // Clicks six pixels from the left edge at half height. A check box or radio button answers
    // only over its indicator and label, and the middle of a widely stretched one can lie beyond
    // both.
    static void Click(QWidget* control) { QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(6, control->height() / 2)); }

    // Replaces the field's text key by key, so that its input checks and edit signals run as they
    // do for a user. The selection is deleted first; otherwise the old text would survive if the
    // field refused the first typed character.
    static void Type(QLineEdit* field, const QString& typed)
    {
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, typed);
    }

    // Chooses an entry of a profile list as the user does.
    static void Choose(QComboBox* list, int index)
    {
        // A combo box emits activated only for a user's choice and not for setCurrentIndex, so the
        // signal is sent by hand after the index is set.
        list->setCurrentIndex(index);
        emit list->activated(index);
    }

    // Names the visible tabs by the object names of their pages. A hidden tab still counts in the
    // tab widget, so a position in this list equals the tab index only while no hidden tab comes
    // before it.
    QStringList TabIdentifiers() const
    {
        QStringList identifiers;
        for (int n = 0; n < prefs->tabView()->count(); ++n)
            if (prefs->tabView()->isTabVisible(n))
                identifiers << prefs->tabView()->widget(n)->objectName();
        return identifiers;
    }

    // The autostart paths are asked of the platform class and not spelled out, so the tests look
    // in the same place as the class itself.
    QString AutostartFolder() const { return platform::LoginItems().folder(); }
    QString EntryPath() const { return platform::LoginItems().entryPath(ZKPreferenceController::loginItem().id); }
};

} // namespace

// Each row stores one raw value, shows the window, reads one control and compares. Out-of-range
// and fractional intervals are adjusted on display: 9 shows as 15, 3e9 as 2147483647 and 20.7 as
// 20. A hot key stored as text instead of a number counts as none.
TEST_F(Preferences, ControlsShowTheStoredValuesHeldToWhatTheyCanShow)
{
    const struct
    {
        const char* name;
        const char* key;
        QVariant stored;
        std::function<QVariant(ZKPreferenceController&)> shown;
        QVariant expected;
    } rows[] = {
        {"short interval", "AutoFlashIntervalMin", 9, [](auto& p) { return QVariant(p.intervalField()->text()); }, "15"},
        {"huge interval", "AutoFlashIntervalMin", 3e9, [](auto& p) { return QVariant(p.intervalField()->text()); },
         "2147483647"},
        {"fraction", "AutoFlashIntervalMin", 20.7, [](auto& p) { return QVariant(p.intervalField()->text()); }, "20"},
        {"stepper follows", "AutoFlashIntervalMin", 40, [](auto& p) { return QVariant(p.intervalStepper()->value()); },
         40},
        {"hot key", "ProfileCyclingCmd", 16801792, [](auto& p) { return QVariant(p.hotKeyField()->text()); },
         "Ctrl+F5"},
        {"hot key box", "ProfileCyclingCmd", 16801792,
         [](auto& p) { return QVariant(p.profileCyclingBox()->isChecked() && p.clearButton()->isEnabled()); }, true},
        {"no hot key", "ProfileCyclingCmd", -1,
         [](auto& p) { return QVariant(p.profileCyclingBox()->isChecked() || p.hotKeyField()->isEnabled()); }, false},
        {"damaged hot key", "ProfileCyclingCmd", "F5",
         [](auto& p) { return QVariant(p.profileCyclingBox()->isChecked()); }, false},
        {"events need the LCD", "QuickMacroLCDEnable", false,
         [](auto& p) { return QVariant(p.quickMacroOption(2)->isChecked() || p.quickMacroOption(2)->isEnabled()); },
         false},
        {"start at login", "AutostartEnable", false, [](auto& p) { return QVariant(p.openAtLoginBox()->isChecked()); },
         false},
    };
    // Stays on for all rows, so that in the "events need the LCD" row the third option can be off
    // only because the LCD is off, and not because its own value is.
    Settings().setValue("QuickMacroLCDEventsEnable", true);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Settings().setValue(QString::fromLatin1(row.key), row.stored);
        QVariant shown;
        // The control is read while the window is up, then the session is cancelled, which answers
        // 0. The comparison waits until the session has ended.
        EXPECT_EQ(Session([&] {
                      shown = row.shown(*prefs);
                      prefs->cancelChanges();
                  }),
                  0);
        EXPECT_EQ(shown, row.expected);
        // Takes the key back to its default, so that the next row differs from the defaults in its
        // own value alone.
        Settings().remove(QString::fromLatin1(row.key));
    }
}

// The interval is checked before anything is stored. One bad value therefore also holds back the
// valid change to the login box, and the user gets the window back with the field raised to 15.
TEST_F(Preferences, ShortIntervalIsRefusedWithAWarningAndNothingIsStored)
{
    EXPECT_EQ(Session([&] {
                  // QTest hands events straight to the widget it is given, so the login box and
                  // the interval field take their input although the tab in front holds neither of
                  // them.
                  prefs->tabView()->setCurrentIndex(1);
                  Click(prefs->openAtLoginBox());
                  Type(prefs->intervalField(), QStringLiteral("9"));
                  QTest::mouseClick(prefs->okButton(), Qt::LeftButton);
                  // A failed ASSERT returns from this lambda only. Session then finds the fatal
                  // failure and cancels, so that showWindow returns and the test does not hang.
                  ASSERT_TRUE(prefs->sheet());
                  EXPECT_EQ(prefs->sheet()->windowTitle(), Text("Alert_Title_Invalid_Interval"));
                  EXPECT_EQ(prefs->sheet()->text(), Text("Alert_Msg_Invalid_Interval"));
                  EXPECT_EQ(prefs->intervalField()->text(), "15");
                  EXPECT_TRUE(prefs->window()->isVisible()) << "the window stays";
                  EXPECT_FALSE(Settings().hasUserValue("AutoFlashIntervalMin"));
                  // The login box was changed before OK was pressed, so this key would have a user
                  // value if the controls were stored one after another up to the bad one.
                  EXPECT_FALSE(Settings().hasUserValue("AutostartEnable"));
                  prefs->sheet()->accept();
                  prefs->cancelChanges();
              }),
              0);
    EXPECT_TRUE(QFile::exists(EntryPath())) << "written at start as \"AutostartEnable\" (YES) asks; the refused "
                                               "change left it";
}

// Field and stepper follow each other in both directions: typing "4a5 " leaves 45 in both, and one
// step up writes 46 back into the field.
TEST_F(Preferences, IntervalFieldTakesDigitsOnlyAndTheStepperFollows)
{
    Session([&] {
        Type(prefs->intervalField(), QStringLiteral("4a5 "));
        EXPECT_EQ(prefs->intervalField()->text(), "45");
        EXPECT_EQ(prefs->intervalStepper()->value(), 45);
        prefs->intervalStepper()->stepUp();
        EXPECT_EQ(prefs->intervalField()->text(), "46");
        // The 1030 nines go past two limits. The field stops taking digits at kFieldLimit, and the
        // stepper holds kMaxInterval where the number would overflow an integer.
        Type(prefs->intervalField(), QString(1030, QLatin1Char('9')));
        EXPECT_EQ(prefs->intervalField()->text().size(), ZKPreferenceController::kFieldLimit);
        EXPECT_EQ(prefs->intervalStepper()->value(), ZKPreferenceController::kMaxInterval);
        QTest::mouseClick(prefs->okButton(), Qt::LeftButton);
    });
    // Too large an interval is stored as the maximum, unlike one that is too short, which OK
    // refuses. The stored value also shows that OK went through, since the session's code is not
    // looked at.
    EXPECT_EQ(Settings().real("AutoFlashIntervalMin"), 2147483647.0);
}

// Follows OK from the controls to the saved file. Along the way it checks the answer 1, the
// release of the process lock, the two notifications in their order and the values that another
// program finds on disk.
TEST_F(Preferences, OkStoresEveryControlClearsTheLockAndAnnouncesTheChange)
{
    // A profile locked to its program's process, which is in front: a copy
    // of sleep, under a name of its own.
    QTemporaryDir folder;
    ASSERT_TRUE(QFile::copy(QStandardPaths::findExecutable("sleep"), folder.filePath("arena")));
    // The path is compared as exact text, in the profile's target, the notification and the lock.
    // Links are resolved first because the temporary folder may sit behind one.
    QString game = QFileInfo(folder.filePath("arena")).canonicalFilePath();
    QProcess running;
    running.start(game, {"60"});
    ASSERT_TRUE(running.waitForStarted());
    IQVD_ProfileMgr* profiles = IQVD_ProfileMgr::GetInstance();
    ASSERT_EQ(profiles->CreateProfileForTarget(game), 0u);
    IQVD_Profile* locked = profiles->GetProfileByTarget(game);
    ASSERT_NE(locked, nullptr);
    locked->SetProcessLocked(true);
    profiles->ActivateProfile(locked);
    // The profile is locked and active before its program is reported in front; the check after
    // this makes sure that a lock was really taken. Without it, the later check for an empty lock
    // could pass with nothing to clear.
    m_controller->SendNotification(NOTIFY_FOREGROUND_APP_CHANGED, &game);
    ASSERT_EQ(m_controller->lockedProcess(), game);
    // Gives the profile cycling box a hot key to drop: the click below turns the box off, and the
    // saved value becomes -1.
    Settings().setValue("ProfileCyclingCmd", 16801792);

    // Created after the set-up has sent its own foreground notification, so that the log holds
    // only what OK sends.
    NotificationLog log({NOTIFY_PREFERENCES_CHANGED, NOTIFY_FOREGROUND_APP_CHANGED});
    EXPECT_EQ(Session([&] {
                  // The second option turns the quick macro LCD off, and the third depends on it.
                  // That one is disabled at once and is saved as False.
                  Click(prefs->quickMacroOption(1));
                  EXPECT_FALSE(prefs->quickMacroOption(2)->isEnabled());
                  Click(prefs->profileActivationBox());
                  prefs->tabView()->setCurrentIndex(1);
                  Click(prefs->profileCyclingBox());
                  EXPECT_FALSE(prefs->hotKeyField()->isEnabled());
                  Click(prefs->persistentProfileBox());
                  EXPECT_TRUE(prefs->persistentProfileList()->isEnabled());
                  QTest::mouseClick(prefs->okButton(), Qt::LeftButton);
              }),
              1);
    EXPECT_FALSE(prefs->window()->isVisible());
    EXPECT_TRUE(m_controller->lockedProcess().isEmpty());
    // The order matters here: the change of preferences is announced first, then a change of the
    // foreground program. The second carries no path, hence the null pointer checked next.
    EXPECT_EQ(log.ids(), (std::vector<std::uint32_t>{NOTIFY_PREFERENCES_CHANGED, NOTIFY_FOREGROUND_APP_CHANGED}));
    EXPECT_EQ(log.seen.at(1).second, nullptr);

    // Another program reads what was saved.
    QProcess python;
    // Python's plistlib reads the file independently of the program's own settings code. A key
    // that is missing from the file raises KeyError and gives a non-zero exit code, so this also
    // proves that controls nobody touched, such as the interval, were written.
    python.start(QStringLiteral("python3"),
                 {"-c",
                  "import plistlib, sys\n"
                  "d = plistlib.load(open(sys.argv[1], 'rb'))\n"
                  "print(d['ProfileCyclingCmd'], d['QuickMacroLCDEnable'], d['QuickMacroLCDEventsEnable'],"
                  " d['ProfileActivationLCDEnable'], d['PersistentProfileEnable'], d['AutoFlashIntervalMin'],"
                  " d['PersistentProfile'] == d['DefaultProfile'])",
                  Settings().filePath()});
    ASSERT_TRUE(python.waitForFinished(30'000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    // In order: the hot key is cleared, the LCD, its events and the profile LCD are off, and the
    // persistent profile is on. The interval is saved as a real number, so 15 prints as 15.0. The
    // last True says that both profile lists, which were left alone, name the same profile.
    EXPECT_EQ(QString::fromUtf8(python.readAllStandardOutput()).trimmed(), "-1 False False False True 15.0 True");
    // The program would go on sleeping for 60 seconds. It is ended and waited for before its
    // QProcess goes out of scope.
    running.kill();
    running.waitForFinished();
}

// Each ending is tried on a changed check box. The session has to answer 0 and store nothing, and
// a second showing of the same controller has to read the stored settings again instead of keeping
// the abandoned state.
TEST_F(Preferences, CancelClosingAndEscapeStoreNothingAndTheNextShowingReloads)
{
    const struct
    {
        const char* name;
        std::function<void(ZKPreferenceController&)> end;
    } endings[] = {
        {"Cancel", [](auto& p) { QTest::mouseClick(p.cancelButton(), Qt::LeftButton); }},
        {"close", [](auto& p) { p.window()->close(); }},
        {"Escape", [](auto& p) { QTest::keyClick(p.openAtLoginBox(), Qt::Key_Escape); }},
    };
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.name);
        EXPECT_EQ(Session([&] {
                      // The box is on by default, so a single click makes a change that can be
                      // lost.
                      Click(prefs->openAtLoginBox());
                      EXPECT_FALSE(prefs->openAtLoginBox()->isChecked());
                      ending.end(*prefs);
                  }),
                  0);
        EXPECT_FALSE(prefs->window()->isVisible());
        EXPECT_FALSE(Settings().hasUserValue("AutostartEnable"));
        // Starts as false, so that a session whose body never ran cannot pass for a reload.
        bool reloaded = false;
        Session([&] {
            reloaded = prefs->openAtLoginBox()->isChecked();
            prefs->cancelChanges();
        });
        EXPECT_TRUE(reloaded);
    }
    // Return, outside the hot-key field, is OK.
    EXPECT_EQ(Session([&] { QTest::keyClick(prefs->openAtLoginBox(), Qt::Key_Return); }), 1);
    // The loop has shown that no ending stored this key, so it comes from the Return just pressed.
    // The box was not changed, which shows that OK stores untouched controls too.
    EXPECT_TRUE(Settings().hasUserValue("AutostartEnable"));
}

// No hot key is being captured here, so the disconnect has to leave the window up. The session
// then ends by the explicit cancel.
TEST_F(Preferences, DeviceLeavingCancelsOnlyWhileTheHotKeyIsCaptured)
{
    EXPECT_EQ(Session([&] {
                  m_controller->SendNotification(NOTIFY_DEVICE_DISCONNECT, nullptr);
                  EXPECT_TRUE(prefs->window()->isVisible());
                  prefs->cancelChanges();
              }),
              0);
}

// All settings are moved off their defaults, and then each tab is reset in a session of its own.
// The three snapshots taken after a reset must show defaults for the selected tab and the stored
// values for the other two.
TEST_F(Preferences, RestoreDefaultsChangesOnlyTheSelectedTab)
{
    // A keyboard with flash brings up the third tab, and a second profile gives both profile lists
    // something to show other than the default.
    Plug(kProductIDFinch);
    IQVD_Profile* other = AddProfile(QStringLiteral("Arena"));
    IQVD_String otherSID;
    other->GetSID(otherSID);
    // Every control away from its default.
    const QVariantMap away{{"AutostartEnable", false},        {"ProfileActivationLCDEnable", false},
                           {"QuickMacroDelaysEnable", true},  {"QuickMacroLCDEnable", false},
                           {"DefaultProfileEnable", false},   {"DefaultProfile", QString(otherSID.c_str())},
                           {"PersistentProfileEnable", true}, {"PersistentProfile", QString(otherSID.c_str())},
                           {"ProfileCyclingCmd", 16801792},   {"AutoFlashEnable", false},
                           {"AutoFlashIntervalMin", 60},      {"AutoFlashLCDEnable", false}};
    for (auto it = away.cbegin(); it != away.cend(); ++it)
        Settings().setValue(it.key(), it.value());

    // What each tab shows, as text.
    const auto general = [this] {
        // The login box and the profile LCD come first, then the three quick macro options, and
        // last whether the third option is enabled.
        return QStringList{QString::number(prefs->openAtLoginBox()->isChecked()),
                           QString::number(prefs->profileActivationBox()->isChecked()),
                           QString::number(prefs->quickMacroOption(0)->isChecked()),
                           QString::number(prefs->quickMacroOption(1)->isChecked()),
                           QString::number(prefs->quickMacroOption(2)->isChecked()),
                           QString::number(prefs->quickMacroOption(2)->isEnabled())}
            .join(' ');
    };
    // The hot key's text stands between two flags, so an empty one leaves two blanks in a row: "0
    // 0" in the second row below.
    const auto profilesTab = [this] {
        return QStringList{QString::number(prefs->defaultProfileBox()->isChecked()),
                           prefs->defaultProfileList()->currentText(),
                           QString::number(prefs->persistentProfileBox()->isChecked()),
                           prefs->persistentProfileList()->currentText(),
                           QString::number(prefs->profileCyclingBox()->isChecked()), prefs->hotKeyField()->text(),
                           QString::number(prefs->hotKeyField()->isEnabled())}
            .join(' ');
    };
    const auto togo = [this] {
        return QStringList{QString::number(prefs->autoSaveBox()->isChecked()), prefs->intervalField()->text(),
                           QString::number(prefs->intervalField()->isEnabled()),
                           QString::number(prefs->deviceAccessBox()->isChecked())}
            .join(' ');
    };
    // The desktop profile is the default choice in both lists. Its name is read from the manager,
    // so the expected text follows whatever it is called.
    IQVD_String desktopName;
    IQVD_ProfileMgr::GetInstance()->GetDesktopProfile()->GetFormattedName(desktopName);
    const QString desktop = desktopName.c_str();
    // Every row differs from the stored values in one column only. For the first tab, "0 0 1 0 0
    // 0" turns into "1 1 0 1 0 1": both boxes on, the second option chosen, and the third off but
    // enabled again.
    const struct
    {
        const char* tab;
        QString general, profiles, togo;
    } rows[] = {
        {"1", "1 1 0 1 0 1", "0 Arena 1 Arena 1 Ctrl+F5 1", "0 60 0 0"},
        {"2", "0 0 1 0 0 0", QStringLiteral("1 %1 0 %1 0  0").arg(desktop), "0 60 0 0"},
        {"3", "0 0 1 0 0 0", "0 Arena 1 Arena 1 Ctrl+F5 1", "1 15 1 1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.tab);
        Session([&] {
            ASSERT_EQ(TabIdentifiers(), (QStringList{"1", "2", "3"}));
            // The page is found by its identifier and not by a fixed position. This works because
            // the check above has made sure that all three tabs are visible.
            prefs->tabView()->setCurrentIndex(TabIdentifiers().indexOf(QString::fromLatin1(row.tab)));
            QTest::mouseClick(prefs->resetButton(), Qt::LeftButton);
            EXPECT_EQ(general(), row.general);
            EXPECT_EQ(profilesTab(), row.profiles);
            EXPECT_EQ(togo(), row.togo);
            // Cancelling drops the reset controls, so the next row starts from the stored values
            // again.
            prefs->cancelChanges();
        });
    }
    EXPECT_EQ(Settings().userValues().value("AutostartEnable"), QVariant(false)) << "reset stores nothing";
}

// Goes from no keyboard to one without flash, then to one with flash, and back again. Each step
// shows the window anew, and the tabs are read during that showing.
TEST_F(Preferences, ProfilesToGoTabOnlyWithADeviceThatKeepsProfiles)
{
    const auto tabsShown = [this] {
        QStringList shown;
        Session([&] {
            shown = TabIdentifiers();
            prefs->cancelChanges();
        });
        return shown;
    };
    EXPECT_EQ(tabsShown(), (QStringList{"1", "2"}));
    Plug(kProductIDHeron);
    EXPECT_EQ(tabsShown(), (QStringList{"1", "2"})) << "a keyboard without flash";
    const std::uint32_t finch = Plug(kProductIDFinch);
    EXPECT_EQ(tabsShown(), (QStringList{"1", "2", "3"}));
    Session([&] {
        EXPECT_EQ(prefs->tabView()->tabText(2), Text("Game_Settings_To_Go"));
        prefs->tabView()->setCurrentIndex(2);
        EXPECT_EQ(prefs->selectedTabIdentifier(), "3");
        prefs->cancelChanges();
    });
    EXPECT_EQ(m_keyboardPlugIn->Detach(finch), 0);
    // The removal may take some turns of the main loop to arrive, so the window is shown again and
    // again until the tab is gone. The keyboard without flash is still attached, and two tabs
    // remain.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return tabsShown().size() == 2; }));
}

// Another program's entry lies in the same folder throughout. Turning the login item on twice must
// give one entry and turning it off must remove only that one, with the other file unchanged to
// the last byte.
TEST_F(Preferences, StartAtLoginKeepsOneAutostartEntryAndNoOtherProgramsEntry)
{
    ASSERT_TRUE(QDir().mkpath(AutostartFolder()));
    const QString otherEntry = AutostartFolder() + QStringLiteral("/org.example.Other.desktop");
    const QByteArray other = "[Desktop Entry]\nType=Application\nName=Other\nExec=/usr/bin/other\n";
    {
        // The inner scope closes the file, so that its contents are on disk before the preferences
        // touch the folder.
        QFile file(otherEntry);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(other);
    }
    // Clicks only if the box does not already show the wanted state, because the state at showing
    // depends on what the previous session stored.
    const auto okWithStartAtLogin = [this](bool on) {
        return Session([&] {
            if (prefs->openAtLoginBox()->isChecked() != on)
                Click(prefs->openAtLoginBox());
            QTest::mouseClick(prefs->okButton(), Qt::LeftButton);
        });
    };
    // In the order of QDir::Name, where "com." sorts before "org.".
    const QStringList entries{QFileInfo(EntryPath()).fileName(), QStringLiteral("org.example.Other.desktop")};
    // The second OK finds the entry already there and has to leave one file, not add another.
    for (int ok = 0; ok < 2; ++ok) {
        ASSERT_EQ(okWithStartAtLogin(true), 1);
        EXPECT_EQ(QDir(AutostartFolder()).entryList(QDir::Files, QDir::Name), entries);
    }
    QFile entry(EntryPath());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("--login-item"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QCoreApplication::applicationFilePath())) << text.toStdString();
    // completeBaseName cuts off only the last suffix, which keeps the dots inside the identifier;
    // baseName would stop at the first dot.
    EXPECT_EQ(QFileInfo(EntryPath()).completeBaseName(), "com.quorvant.HalvexZentrik");

    ASSERT_EQ(okWithStartAtLogin(false), 1);
    EXPECT_FALSE(QFile::exists(EntryPath()));
    EXPECT_FALSE(Settings().boolean("AutostartEnable"));
    QFile kept(otherEntry);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), other);
}

// The lists have to tell the profiles apart by the SID kept as item data, since their texts are
// equal. Each twin is chosen, stored and shown again in turn, so a lookup by name would fail for
// one of them.
TEST_F(Preferences, EachOfTwoProfilesWithOneNameCanBeChosen)
{
    IQVD_Profile* first = AddProfile(QStringLiteral("Twin"));
    IQVD_Profile* second = AddProfile(QStringLiteral("Twin"));
    QStringList twins;
    for (IQVD_Profile* profile : {first, second}) {
        IQVD_String sid;
        profile->GetSID(sid);
        twins << QString(sid.c_str());
    }
    for (const QString& sid : twins) {
        SCOPED_TRACE(sid.toStdString());
        ASSERT_EQ(Session([&] {
                      prefs->tabView()->setCurrentIndex(1);
                      // On the first pass this turns the box on. OK stores that, so on the second
                      // pass the same click turns it off, and the chosen profile must be stored in
                      // either state.
                      Click(prefs->persistentProfileBox());
                      for (QComboBox* list : {prefs->defaultProfileList(), prefs->persistentProfileList()}) {
                          // Searching for the text "Twin" would find the first entry both times.
                          const int index = list->findData(sid);
                          ASSERT_GE(index, 0);
                          EXPECT_EQ(list->itemText(index), "Twin");
                          Choose(list, index);
                      }
                      QTest::mouseClick(prefs->okButton(), Qt::LeftButton);
                  }),
                  1);
        EXPECT_EQ(Settings().string("DefaultProfile"), sid);
        EXPECT_EQ(Settings().string("PersistentProfile"), sid);
        // Shown again: the stored one is selected.
        Session([&] {
            // The name cannot show which twin is selected, so the item's data is compared.
            EXPECT_EQ(prefs->defaultProfileList()->currentData().toString(), sid);
            prefs->cancelChanges();
        });
    }
}

// For each tab this checks three things: an accessible name on every control, the path the Tab key
// takes through them, and the look of the window against a stored picture.
TEST_F(Preferences, EveryControlIsNamedInTabOrderAndEachTabMatchesItsGolden)
{
    testsupport::pinWindowRendering();
    Plug(kProductIDFinch);
    // With a hot key stored, the hot-key field and the Clear button are enabled and belong to the
    // Tab order. The persistent profile list is missing from the expected order because its box is
    // off, which disables it.
    Settings().setValue("ProfileCyclingCmd", 16801792);
    // Walks the focus chain as the Tab key would, passing over widgets that take no Tab focus, are
    // hidden or are disabled. The chain is a ring, so the walk ends at the starting widget if
    // there is no other stop.
    const auto nextTabStop = [](QWidget* from) {
        QWidget* next = from->nextInFocusChain();
        while (next != from && !((next->focusPolicy() & Qt::TabFocus) && next->isVisibleTo(next->window())
                                 && next->isEnabled()))
            next = next->nextInFocusChain();
        return next;
    };
    const struct
    {
        const char* golden;
        std::function<QList<QWidget*>()> order;
    } tabs[] = {
        {"preferences-general.png",
         [this] {
             return QList<QWidget*>{prefs->openAtLoginBox(), prefs->profileActivationBox(),
                                    prefs->quickMacroOption(0), prefs->quickMacroOption(1),
                                    prefs->quickMacroOption(2)};
         }},
        {"preferences-profiles.png",
         [this] {
             return QList<QWidget*>{prefs->defaultProfileBox(),   prefs->defaultProfileList(),
                                    prefs->persistentProfileBox(), prefs->profileCyclingBox(),
                                    prefs->hotKeyField(),          prefs->clearButton()};
         }},
        {"preferences-profiles-to-go.png",
         [this] {
             return QList<QWidget*>{prefs->autoSaveBox(), prefs->intervalField(), prefs->intervalStepper(),
                                    prefs->deviceAccessBox()};
         }},
    };
    for (int tab = 0; tab < 3; ++tab) {
        SCOPED_TRACE(tabs[tab].golden);
        Session([&] {
            prefs->tabView()->setCurrentIndex(tab);
            // The tab's controls, then the buttons below.
            QList<QWidget*> order = tabs[tab].order();
            order << prefs->helpButton() << prefs->resetButton() << prefs->cancelButton() << prefs->okButton();
            for (QWidget* control : order) {
                QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
                ASSERT_TRUE(accessible);
                EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty()) << control->metaObject()->className();
            }
            // Compares neighbours only: the first tab has five controls and four buttons, which
            // makes eight pairs. The message gives the position of the pair that broke.
            for (int n = 0; n + 1 < order.size(); ++n)
                EXPECT_EQ(nextTabStop(order[n]), order[n + 1]) << n;
            // A focus frame or text cursor would show up in the picture and depend on which
            // control had the focus last, so the focus is dropped before the window is grabbed.
            if (QWidget* focused = QApplication::focusWidget())
                focused->clearFocus();
            QString why;
            EXPECT_TRUE(testsupport::matchesWindowGolden(
                prefs->window()->grab().toImage(),
                testsupport::sourceFolder() + "/profiler/Preferences/tests/golden/" + tabs[tab].golden, &why))
                << qPrintable(why);
            prefs->cancelChanges();
        });
    }
}

// The first two tabs share one help page and the third has its own. The keyboard is plugged in so
// that the third tab is visible.
TEST_F(Preferences, HelpOpensThePageOfTheTabShown)
{
    Plug(kProductIDFinch);
    auto opener = std::make_shared<testsupport::RecordingOpener>();
    // The opener is shared by the whole process. The recorder takes its place so that no browser
    // starts, and it has to be taken out again below, before other tests run.
    platform::DesktopOpener::setShared(opener);
    Session([&] {
        for (int tab : {0, 1, 2}) {
            prefs->tabView()->setCurrentIndex(tab);
            QTest::mouseClick(prefs->helpButton(), Qt::LeftButton);
        }
        prefs->cancelChanges();
    });
    platform::DesktopOpener::setShared(nullptr);
    QStringList pages;
    // The test's own pointer keeps the recorder alive after it was replaced, so the recorded pages
    // can still be read.
    for (const QUrl& page : opener->opened)
        pages << page.fileName();
    EXPECT_EQ(pages, (QStringList{"preferences.html", "preferences.html", "profiles_to_go.html"}));
}

// Needs no window and so does without the fixture. Tests that compare a label with Text() look up
// the string themselves and may not notice a missing key, so a key newly used by the window
// belongs in this list.
TEST(PreferenceStrings, EveryKeyTheWindowLooksUpIsInTheShippedTable)
{
    const platform::StringTable table = platform::StringTable::load(kProfilerProgramName);
    for (const char* key :
         {"Preferences_Window_Title", "Preferences_General_Tab", "Preferences_Profiles_Tab", "Game_Settings_To_Go",
          "Preferences_Reset", "Preferences_Open_At_Login", "Preferences_Profile_LCD", "Preferences_QM_Delays",
          "Preferences_QM_LCD", "Preferences_QM_LCD_Events", "Preferences_Default_Profile",
          "Preferences_Persistent_Profile", "Preferences_Profile_Cycling", "Preferences_Hot_Key_Field",
          "Preferences_Auto_Save", "Preferences_Interval_Field", "Preferences_Device_Access_LCD",
          "Alert_Title_Invalid_Interval", "Alert_Msg_Invalid_Interval", "Menu_Preferences", "OK", "Cancel", "Clear"})
        EXPECT_TRUE(table.contains(QString::fromLatin1(key))) << key;
}

TEST_F(Preferences, OpensCentredOverTheMainWindowWhileItShows)
{
    // The main window somewhere off the screen's middle, where a window
    // placed by itself would not land.
    QWidget main;
    main.resize(640, 420);
    main.move(40, 60);
    main.show();
    // Waits until the window is really on screen, so that its frame has its final place before
    // anything is centred over it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    m_mainWindow->attachToWindow(&main);
    QRect frame;
    Session([&] {
        frame = prefs->window()->frameGeometry();
        prefs->cancelChanges();
    });
    // One pixel of difference is allowed because QRect rounds its centre: a rectangle that starts
    // at 40 and is 640 wide has its middle at 359.5, which becomes 359.
    EXPECT_LE((frame.center() - main.frameGeometry().center()).manhattanLength(), 1)
        << frame.x() << "," << frame.y() << " over " << main.x() << "," << main.y();

    // Hidden, the main window leaves the window where it was.
    main.hide();
    // The second showing must keep the earlier place exactly, neither following the hidden window
    // nor going back to the middle of the screen.
    Session([&] {
        EXPECT_EQ(prefs->window()->frameGeometry(), frame);
        prefs->cancelChanges();
    });
}
