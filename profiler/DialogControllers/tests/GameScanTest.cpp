// The game scan window on Qt's offscreen platform with the real profile
// store and manager: games installed through desktop entries in a temporary
// XDG_DATA_DIRS or as executables in a temporary PATH, the rows' order,
// colours and ticks, what OK hands over, and the shipped list and profiles.

#include "DialogControllers/ZKProfilePropertiesController.h"
#include "DialogControllers/ZKScanForNewGamesController.h"
#include "Model/Interface/IQVD_Event.h"
#include "Model/Interface/IQVD_GameKey.h"
#include "Model/Interface/IQVD_KeyboardModel.h"
#include "Model/Interface/IQVD_Macro.h"
#include "Model/Shared/ZKNotificationDispatcher.h"
#include "ProfileMgr/CProfileMgr.h"
#include "ViewControllers/ZKAppHelpers.h"

#include "platform/PropertyList.h"
#include "platform/StringTable.h"
#include "platform/UserDefaults.h"

#include "ProfileStoreFixture.h"
#include "TabStops.h"
#include "WindowGoldens.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace {

// Takes the window's wording from the same string table by key, so the expected texts follow a
// change of wording.
QString scanText(const char* key)
{
    return platform::localizedString(QString::fromLatin1(key), QString());
}

// Gives each test its own world: a profile store from the base fixture, a profile manager, and a
// temporary tree with resources, two data directories and a bin folder. The helpers fill that
// tree; the scan then finds it through the environment and the resources path it is given.
class GameScan : public ProfileStoreFixture
{
protected:
    void SetUp() override
    {
        ProfileStoreFixture::SetUp();
        bridge = std::make_unique<ZKNotificationDispatcher>();
        ASSERT_TRUE(temporary.isValid());
        root = temporary.path();
        for (const char* folder : {"resources/Game Profiles", "share1/applications", "share2/applications", "bin"})
            QDir(root).mkpath(QString::fromLatin1(folder));
        savedPath = qgetenv("PATH");
        savedDataDirs = qgetenv("XDG_DATA_DIRS");
        // The test's bin folder goes in front of the real PATH, so its executables are found
        // first. XDG_DATA_DIRS is replaced instead, which keeps desktop entries from the
        // directories it named before out of the scan.
        qputenv("PATH", (root + "/bin:").toUtf8() + savedPath);
        qputenv("XDG_DATA_DIRS", (root + "/share1:" + root + "/share2").toUtf8());
        profiles = std::make_unique<CProfileMgr>(settings);
        profiles->Initialize();
    }

    void TearDown() override
    {
        qputenv("PATH", savedPath);
        qputenv("XDG_DATA_DIRS", savedDataDirs);
        // Taken down in the reverse of the order in SetUp(): the manager is shut down and
        // destroyed first, then the dispatcher, and the store's fixture last.
        profiles->ShutDown();
        profiles.reset();
        bridge.reset();
        ProfileStoreFixture::TearDown();
    }

    // Puts a small script into the bin folder and returns its canonical path, with links in the
    // temporary folder's own path resolved. Tests compare that path with what the scan reports.
    QString executable(const QString& name)
    {
        const QString path = root + "/bin/" + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.close();
        // A newly written file has no execute permission; without it the script would not count as
        // a program in PATH.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return QFileInfo(path).canonicalFilePath();
    }
    // Writes an entry whose command carries arguments, so a finder has to separate the program
    // from the rest: for "beta-game" the line reads "beta-game --fullscreen %U". The program may
    // be a bare name, looked up in PATH, or an absolute path.
    void desktopEntry(const QString& dataDir, const QString& id, const QString& exec)
    {
        writeFile(root + "/" + dataDir + "/applications/" + id,
                  ("[Desktop Entry]\nType=Application\nName=Game\nExec=" + exec + " --fullscreen %U\n").toUtf8());
    }
    // A ready-made profile in the resources.
    void readyMade(const QString& file, const QString& name)
    {
        IQVD_Profile* profile = makeProfile(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), name);
        EXPECT_EQ(m_Store.Export(root + "/resources/Game Profiles/" + file + ".qvp", profile, true), 0u);
        // Only the exported file is wanted. The profile is destroyed here and not added to the
        // manager, where its game would count as one that already has a profile.
        m_ProfileFactory.Destroy(profile);
    }
    // Each entry is a profile name, a desktop entry's id and an executable's name, in that order.
    // The tests write "none" as the executable where the desktop entry alone should lead to the
    // game.
    void scanList(const QList<QStringList>& entries)
    {
        QVariantList list;
        for (const QStringList& entry : entries)
            list << QVariantMap{{"ProfileName", entry[0]}, {"BundleIdentifier", entry[1]}, {"BundleExecutable", entry[2]}};
        writeFile(root + "/resources/ScanList.plist", *platform::PropertyList::serialize(list));
    }

    // The rows as "name colour tick".
    static QStringList rows(const ZKScanForNewGamesController& scan)
    {
        // Reads the table's items, not the controller's data, so a comparison covers what the user
        // sees.
        QStringList shown;
        const QTableWidget* table = scan.gameListView();
        for (int n = 0; n < table->rowCount(); ++n) {
            const QColor colour = table->item(n, ZKScanForNewGamesController::kGameNameColumn)->foreground().color();
            // A colour outside the three groups gives "?", so the comparison fails with the row's
            // name in the message.
            const QString name = colour == QColor(Qt::blue) ? "blue" : colour == QColor(Qt::gray) ? "grey" : colour == QColor(Qt::black) ? "black" : "?";
            shown << QStringLiteral("%1 %2 %3")
                         .arg(table->item(n, ZKScanForNewGamesController::kGameNameColumn)->text(), name,
                              table->item(n, ZKScanForNewGamesController::kScannedStatusColumn)->checkState() == Qt::Checked ? "on" : "off");
        }
        return shown;
    }

    // The usual games: three new installed ones, two with a profile already
    // (one installed), one not installed, and two entries without a row.
    void usualGames()
    {
        // Alpha and Delta are found by executable, beta through an entry with a bare command,
        // gamma through one with an absolute path. Kappa and Omega get neither an executable nor
        // an entry.
        executable("alpha");
        executable("beta-game");
        executable("gamma");
        executable("delta");
        desktopEntry("share1", "org.example.Beta.desktop", "beta-game");
        desktopEntry("share2", "gamma.desktop", root + "/bin/gamma");
        for (const char* name : {"Alpha", "beta", "gamma", "Delta", "Kappa", "Omega", "../Escape"})
            readyMade(name, name);
        QDir(root + "/resources").mkpath("Escape");
        // The order is deliberately mixed, so the sorting has something to do. "Missing" and
        // "../Escape" both point at the installed alpha: the first lacks a ready-made profile, and
        // the second has one, but outside the Game Profiles folder, so neither gets a row.
        scanList({{"gamma", "gamma.desktop", "none"},
                  {"beta", "org.example.Beta.desktop", "none"},
                  {"Omega", "omega.desktop", "omega"},
                  {"Alpha", "alpha.desktop", "alpha"},
                  {"Delta", "delta.desktop", "delta"},
                  {"Kappa", "kappa.desktop", "kappa"},
                  {"Missing", "alpha.desktop", "alpha"},
                  {"../Escape", "alpha.desktop", "alpha"}});
        // These go into the manager and stay there, which is what turns their rows grey.
        for (const char* existing : {"Delta", "Kappa"})
            profiles->AddNewProfile(makeProfile(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), existing));
    }

    // Runs the window modally and acts on it from inside. run() blocks, so the steps are queued
    // first and start once its event loop turns. An ASSERT in them leaves only the lambda; the
    // window is then still open and gets cancelled, so a failed step cannot hang the test. Returns
    // what run() gives: 1 after OK, 0 after cancelling.
    int session(ZKScanForNewGamesController& scan, std::function<void()> during)
    {
        QTimer::singleShot(0, [&scan, during] {
            during();
            if (scan.window()->isVisible())
                scan.performCancel();
        });
        return scan.run();
    }

    std::unique_ptr<ZKNotificationDispatcher> bridge;
    platform::UserDefaults settings{QStringLiteral("com.quorvant.game-scan-test")};
    std::unique_ptr<CProfileMgr> profiles;
    QTemporaryDir temporary;
    QString root;
    QByteArray savedPath, savedDataDirs;
};

} // namespace

TEST_F(GameScan, RowsStandInThreeSortedGroups)
{
    // Expected are the games with a profile first, then the installed new ones, then those not
    // installed. A profile outranks installation: Delta is installed and Kappa is not, yet both
    // are grey and ticked.
    usualGames();
    ZKScanForNewGamesController scan(root + "/resources");
    scan.scanForGames();
    EXPECT_EQ(rows(scan), (QStringList{"Delta grey on", "Kappa grey on", "Alpha blue on", "beta blue on",
                                       "gamma blue on", "Omega black off"}));
    // The numbers agree with the rows above: five ticked, six in all.
    EXPECT_EQ(scan.statusField()->text(), scanText("3100") + scanText("3102").arg(5).arg(6));
    // One profile per row; the two entries without a row leave nothing behind in the container.
    EXPECT_EQ(scan.getProfileContainer()->GetCount(), 6);
    // Installed: Alpha, beta, gamma and Delta; the first start offers the
    // scan only when one is.
    EXPECT_EQ(ZKScanForNewGamesController::installedGameCount(root + "/resources"), 4);

    // Without a list there is nothing to offer.
    QFile::remove(root + "/resources/ScanList.plist");
    // A second scan on the same controller replaces the earlier rows, so the six from before must
    // be gone.
    scan.scanForGames();
    EXPECT_EQ(scan.numberOfRows(), 0);
    EXPECT_EQ(ZKScanForNewGamesController::installedGameCount(root + "/resources"), 0);
    EXPECT_EQ(scan.statusField()->text(), scanText("3100") + scanText("3102").arg(0).arg(0));
}

TEST_F(GameScan, InstalledGamesAreFoundByDesktopEntryOrInPath)
{
    const QString game = executable("quake");
    desktopEntry("share2", "quake.desktop", "quake");
    desktopEntry("share1", "broken.desktop", "no-such-game");
    // An id is accepted with or without its suffix. An entry whose command does not exist, like
    // one that is missing, falls back to the executable's name. "../bin/quake" would lead from the
    // bin folder straight back to the file, so its empty result shows that a name containing a
    // path is not followed.
    const struct
    {
        QString id;
        QString executable;
        QString found;
    } cases[] = {
        {"quake.desktop", "none", game},
        {"quake", "none", game},
        {"broken.desktop", "quake", game},
        {"none.desktop", "quake", game},
        {"none.desktop", "none", {}},
        {"../share2/applications/quake.desktop", "../bin/quake", {}},
        {{}, {}, {}},
    };
    for (const auto& row : cases)
        EXPECT_EQ(ZKScanForNewGamesController::installedGamePath(row.id, row.executable), row.found)
            << row.id.toStdString() << " " << row.executable.toStdString();
}

TEST_F(GameScan, TheCheckboxTogglesWhateverItIsHanded)
{
    usualGames();
    ZKScanForNewGamesController scan(root + "/resources");
    scan.scanForGames();
    // Row 2 is the first one after the two grey rows.
    const int alpha = 2;
    // The value passed in is ignored and the tick is inverted each time. Alpha starts ticked, so
    // three calls take it to off, on and off again, although the first two hand over true.
    for (const bool handed : {true, true, false}) {
        const bool before = scan.objectValue(ZKScanForNewGamesController::kScannedStatusColumn, alpha).toBool();
        scan.setObjectValue(handed, ZKScanForNewGamesController::kScannedStatusColumn, alpha);
        EXPECT_NE(scan.objectValue(ZKScanForNewGamesController::kScannedStatusColumn, alpha).toBool(), before);
    }
    EXPECT_FALSE(scan.objectValue(ZKScanForNewGamesController::kScannedStatusColumn, alpha).toBool());
    EXPECT_EQ(rows(scan)[alpha], "Alpha blue off");
}

TEST_F(GameScan, OKHandsOverTheTickedNewGamesAndAsksForTheOthersApplication)
{
    usualGames();
    // The name differs from the "omega" in the list, so the scan does not find this program and
    // Omega stays black.
    const QString omega = executable("omega-elsewhere");
    // Ticks Omega, confirms, and lets the answer deal with the properties window that opens
    // because no application is known for the game.
    const auto tickOmegaAndConfirm = [&](ZKScanForNewGamesController& scan, std::function<void(ZKProfilePropertiesController*)> answer) {
        return session(scan, [&scan, answer] {
            scan.setObjectValue(true, ZKScanForNewGamesController::kScannedStatusColumn, 5);
            ASSERT_EQ(rows(scan)[5], "Omega black on");
            // Queued before the click on OK: the click does not return until the properties window
            // is closed, so the answer has to run inside that window's own event loop.
            QTimer::singleShot(0, [&scan, answer] {
                ASSERT_TRUE(scan.propertiesDialog()) << "the properties window asks for the application";
                answer(scan.propertiesDialog());
            });
            QTest::mouseClick(scan.okButton(), Qt::LeftButton);
        });
    };
    // Takes the chosen profiles and lists each with its application's file name. Adding them to
    // the manager matters for the second scan, where Alpha, beta and gamma then have profiles and
    // turn grey.
    const auto handOver = [&](ZKScanForNewGamesController& scan) {
        QStringList chosen;
        for (IQVD_Profile* profile : scan.takeChosenProfiles()) {
            IQVD_String target;
            profile->GetTarget(target);
            chosen << nameOf(profile) + " " + QFileInfo(target.c_str()).fileName();
            profiles->AddNewProfile(profile);
        }
        return chosen;
    };

    // Cancelled, the properties window leaves its game out.
    ZKScanForNewGamesController scan(root + "/resources");
    // Cancelling the properties window drops only Omega; the scan window itself still ends with
    // OK, hence the 1.
    EXPECT_EQ(tickOmegaAndConfirm(scan, [](ZKProfilePropertiesController* properties) { properties->performCancel(); }), 1);
    EXPECT_EQ(handOver(scan), (QStringList{"Alpha alpha", "beta beta-game", "gamma gamma"}))
        << "grey rows never come back";

    // Confirmed, it hands the game over with the chosen application.
    ZKScanForNewGamesController again(root + "/resources");
    // Five rows are grey now, so Omega is still row 5 and the same steps fit.
    QString title;
    EXPECT_EQ(tickOmegaAndConfirm(again,
                                  [&](ZKProfilePropertiesController* properties) {
                                      title = properties->window()->windowTitle();
                                      properties->targetField()->setText(omega);
                                      // setText() does not emit textEdited, so a typed space and
                                      // its removal stand in for the user's editing and leave the
                                      // path as it was.
                                      QTest::keyClicks(properties->targetField(), " ");
                                      QTest::keyClick(properties->targetField(), Qt::Key_Backspace);
                                      QTest::mouseClick(properties->okButton(), Qt::LeftButton);
                                  }),
              1);
    EXPECT_EQ(title, scanText("Edit_Profile_Window_Title"));
    // The five grey rows are ticked as well but are not handed over, which leaves Omega alone,
    // with the application typed in.
    EXPECT_EQ(handOver(again), QStringList{"Omega omega-elsewhere"});
}

TEST_F(GameScan, TheShippedListOffersAnInstalledGameWhoseProfileIsSaved)
{
    const QString shipped = testsupport::sourceFolder() + "/profiler/Resources";
    // The only game of the shipped list that the test installs.
    const QString kart = executable("supertuxkart");
    ZKScanForNewGamesController scan(shipped);
    scan.scanForGames();
    // The list is read a second time, apart from the controller, so the number of rows is checked
    // against the file and an entry without a profile shows up as a missing row.
    const auto list = platform::PropertyList::readFile(shipped + "/ScanList.plist");
    ASSERT_TRUE(list);
    EXPECT_EQ(scan.numberOfRows(), list->toList().size()) << "every entry has its profile";
    ASSERT_GE(scan.numberOfRows(), 1);
    // No profile has been saved yet, so there are no grey rows and the installed game leads the
    // table.
    EXPECT_EQ(rows(scan)[0], "SuperTuxKart blue on");
    for (int n = 1; n < scan.numberOfRows(); ++n)
        EXPECT_TRUE(rows(scan)[n].endsWith(" black off")) << rows(scan)[n].toStdString();

    // Counted before the session: one more file at the end means that adding the profile saved it
    // and that the scan itself wrote nothing.
    const QStringList before = folderEntries();
    // Return in the table confirms the window just as OK does.
    EXPECT_EQ(session(scan, [&] { QTest::keyClick(scan.gameListView(), Qt::Key_Return); }), 1);
    const std::vector<IQVD_Profile*> chosen = scan.takeChosenProfiles();
    ASSERT_EQ(chosen.size(), 1u);
    IQVD_String target;
    chosen[0]->GetTarget(target);
    EXPECT_EQ(QString(target.c_str()), kart);
    profiles->AddNewProfile(chosen[0]);
    EXPECT_EQ(folderEntries().size(), before.size() + 1);
    EXPECT_TRUE(folderEntries().contains(sidOf(chosen[0]) + "." + CQVDProfileStoreMgr::kProfileExtension));
}

// Each P-key of a ready-made profile is captioned with what it does: its
// macro keeps the name the file gives it (a single-key macro would be named
// after its keystroke), and holds its key from the P-key's press to its
// release (presses first, then releases, no delay: played nested).
TEST_F(GameScan, TheShippedProfilesCaptionTheirKeysWithWhatTheyDo)
{
    const QString shipped = testsupport::sourceFolder() + "/profiler/Resources";
    ZKScanForNewGamesController scan(shipped);
    scan.scanForGames();
    IQVD_ProfileContainer* loaded = scan.getProfileContainer();
    ASSERT_GE(loaded->GetCount(), 1);
    // Counts the assignments examined, since files without any would let the loops pass without a
    // single check.
    int checked = 0;
    for (IQVD_Profile* profile : *loaded) {
        const QString name = nameOf(profile);
        SCOPED_TRACE(name.toStdString());
        // The file, read on its own: macro names by GUID, then assignments.
        QFile file(shipped + "/Game Profiles/" + name + ".qvp");
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&file);
        // Filled while reading forward, so a file's macros have to stand before the assignments
        // that refer to them; otherwise the lookup gives an empty name and the comparison fails.
        QHash<QString, QString> macroNames;
        // Reads from the element the reader stands on, so it is valid only until the next
        // readNext().
        const auto attribute = [&](const char* attributeName) {
            return xml.attributes().value(QLatin1String(attributeName)).toString();
        };
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            if (xml.name() == QLatin1String("macro")) {
                macroNames.insert(attribute("guid"), attribute("name"));
                continue;
            }
            if (xml.name() != QLatin1String("assignment"))
                continue;
            const ASSIGNMENT_FAMILY family = attribute("family") == QLatin1String("lhc") ? QVDAF_LHC : QVDAF_KEYBOARD;
            // The file counts keys and shift states from 1, the code from 0. After its leading
            // letter is dropped, a key numbered 12 gives code 11, and shift state 1 gives 0.
            const int code = attribute("gamekey").mid(1).toInt() - 1;
            const auto shift = static_cast<GAMEKEY_SHIFTSTATE>(attribute("shiftstate").toInt() - 1);
            IQVD_GameKey* key = profiles->GetKeyboardModel(family)->GetGameKeyByCode(code);
            ASSERT_TRUE(key) << attribute("gamekey").toStdString();
            IQVD_Macro* macro = profile->GetMacroOnGameKey(key, shift, family);
            ASSERT_TRUE(macro);
            EXPECT_EQ(nameOf(macro).toStdString(), macroNames.value(attribute("macroguid")).toStdString());
            // The cast gives null for another kind of macro, so an assignment that was loaded as
            // anything but a key sequence stops the test here.
            auto* keys = QVD_DynamicCast<IQVD_MacroMultiKey>(macro);
            ASSERT_TRUE(keys) << nameOf(macro).toStdString();
            const IQVD_EventSequence& events = *keys->GetEventSequence();
            // The least a held key needs is its press and its release.
            ASSERT_GE(events.GetCount(), 2);
            // Set at the first release and kept, so a later press fails. Down, down, up, up
            // passes; down, up, down fails at the third event.
            bool released = false;
            for (int n = 0; n < events.GetCount(); ++n) {
                const IQVD_Event* event = events.GetByNo(n);
                EXPECT_TRUE(event->IsKeyDown() || event->IsKeyUp()) << nameOf(macro).toStdString();
                EXPECT_GE(event->GetScanCode(), 0) << nameOf(macro).toStdString();
                EXPECT_FALSE(event->IsKeyDown() && released) << nameOf(macro).toStdString();
                released = released || event->IsKeyUp();
            }
            ++checked;
        }
        // The reader also reports its end on malformed XML, so without this check a damaged file
        // would merely look shorter.
        EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    }
    // With at least one assignment expected per profile, the total must reach the number of
    // profiles.
    EXPECT_GE(checked, loaded->GetCount());
}

TEST_F(GameScan, EveryControlHasANameAndTheWindowMatchesItsGolden)
{
    testsupport::pinWindowRendering();
    usualGames();
    ZKScanForNewGamesController scan(root + "/resources");
    EXPECT_EQ(session(scan,
                      [&] {
                          // The expected tab order. The loop below compares each control with its
                          // successor: the table leads to Cancel, and Cancel to OK.
                          const QList<QWidget*> order = {scan.gameListView(), scan.cancelButton(), scan.okButton()};
                          for (QWidget* control : order) {
                              QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
                              ASSERT_TRUE(accessible);
                              EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty());
                          }
                          for (int n = 0; n + 1 < order.size(); ++n)
                              EXPECT_EQ(testsupport::nextTabStop(order[n]), order[n + 1]) << n;
                          // A focus frame would show up in the picture, so the focus is dropped
                          // before the window is grabbed.
                          if (QWidget* focused = QApplication::focusWidget())
                              focused->clearFocus();
                          QString why;
                          EXPECT_TRUE(testsupport::matchesWindowGolden(
                              scan.window()->grab().toImage(),
                              testsupport::sourceFolder() + "/profiler/DialogControllers/tests/golden/game-scan.png", &why))
                              << qPrintable(why);
                          // Space on a row's checkbox ticks it.
                          QTableWidget* table = scan.gameListView();
                          // Comes after the picture, because it changes a row. The key goes to the
                          // current cell, so the checkbox column of Alpha's row has to be selected
                          // first.
                          table->setFocus();
                          table->setCurrentCell(2, ZKScanForNewGamesController::kScannedStatusColumn);
                          QTest::keyClick(table, Qt::Key_Space);
                          EXPECT_EQ(rows(scan)[2], "Alpha blue off");
                          // Ends the session with 0 while beta and gamma are still ticked, so the
                          // empty result below is due to the cancelling and not to a lack of
                          // choices.
                          QTest::keyClick(table, Qt::Key_Escape);
                      }),
              0);
    EXPECT_TRUE(scan.takeChosenProfiles().empty()) << "Escape cancelled";
}
