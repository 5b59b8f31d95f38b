// The main window as the program makes it, with its real windows behind the
// commands (the properties window, the macro manager, the conflict question,
// the printout), on the real controller, store and device manager with the
// simulated keyboard. Qt joins the test program's own X server, where keys
// are typed for the macro manager; the macros play into a window of the
// fixture's X server. The user's answers are given through the windows'
// controls, found by their accessible names.

#include "AppControllerFixture.h"
#include "RecorderTestSupport.h"

#include "ActiveWindowSetter.h"
#include "FakeKeyboard.h"
#include "PrintDialogDriver.h"

#include "DialogControllers/ZKScanForNewGamesController.h"
#include "MacroManager/CustomizedTblView.h"
#include "Model/Interface/IQVD_GameKey.h"
#include "ProfileStore/IQVD_ProfileStoreMgr.h"
#include "Utilities/ProfilerIdentity.h"
#include "ViewControllers/ZKCustomizedBtn.h"
#include "ViewControllers/ZKMainWindow.h"
#include "ViewControllers/ZKPKeysLabel.h"
#include "ViewControllers/ZKPrintout.h"
#include "platform/PropertyList.h"
#include "platform/desktop/DesktopOpener.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QRadioButton>
#include <QScreen>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace {

using Kind = testsupport::XEventRecorder::Kind;

constexpr int kKeyboardLayout = 0;

// The control of that accessible name in the window; null when none.
template <typename Control>
Control* Named(QWidget* window, const QString& name)
{
    if (!window)
        return nullptr;
    for (Control* control : window->findChildren<Control*>())
        if (control->accessibleName() == name)
            return control;
    return nullptr;
}

void Type(QLineEdit* field, const QString& text)
{
    ASSERT_NE(field, nullptr);
    field->selectAll();
    field->del();
    QTest::keyClicks(field, text);
}

// Runs `act` once `shown` answers a window, from within whatever modal loop
// is running then. Polls, because the window may come up only after the
// loop the check started in has ended (a menu's choice opens a dialog once
// the menu has closed).
void WhenShown(std::function<QWidget*()> shown, std::function<void(QWidget*)> act)
{
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, shown = std::move(shown), act = std::move(act)] {
        QWidget* window = shown();
        if (!window || !window->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        act(window);
    });
    poll->start();
}

QWidget* ModalWindow()
{
    return QApplication::activeModalWidget();
}

QWidget* OpenMenu()
{
    return QApplication::activePopupWidget();
}

class MainWindowRoad : public AppControllerTest
{
protected:
    void StartWindow(bool devices = true)
    {
        m_makeMainWindow = [this](ZKAppController* delegate) {
            std::unique_ptr<ZKMainWindowController> window = makeZKMainWindow(delegate);
            main = dynamic_cast<ZKMainWindow*>(window.get());
            return window;
        };
        // A new user's first start offers the game scan, one of its games
        // being installed; this one declines.
        QTemporaryDir games;
        ASSERT_TRUE(games.isValid());
        QFile game(games.filePath(QStringLiteral("wesnoth")));
        ASSERT_TRUE(game.open(QIODevice::WriteOnly));
        game.write("#!/bin/sh\n");
        game.close();
        game.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(games.path()) + ':' + path);
        bool scanOffered = false;
        QRect scanFrame;
        QRect mainFrame;
        QRect screen;
        WhenShown(ModalWindow, [&](QWidget* scan) {
            scanOffered = true;
            scanFrame = scan->frameGeometry();
            mainFrame = main ? main->window()->frameGeometry() : QRect();
            screen = scan->screen()->availableGeometry();
            QTest::mouseClick(Named<QAbstractButton>(scan, QStringLiteral("Cancel")), Qt::LeftButton);
        });
        Start(devices);
        qputenv("PATH", path);
        ASSERT_NE(main, nullptr);
        ASSERT_TRUE(scanOffered);
        // It opened over the main window, once that was placed: centred on
        // it, its whole frame on the screen.
        EXPECT_LE((scanFrame.center() - mainFrame.center()).manhattanLength(), 2)
            << "scan " << scanFrame.x() << "," << scanFrame.y() << " main " << mainFrame.x() << "," << mainFrame.y();
        EXPECT_TRUE(screen.contains(scanFrame)) << scanFrame.y();
        main->window()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main->window()));
    }

    void TearDown() override
    {
        main = nullptr;
        AppControllerTest::TearDown();
    }

    static IQVD_ProfileMgr* Profiles() { return IQVD_ProfileMgr::GetInstance(); }

    static QString FileOf(const IQVD_Profile* profile)
    {
        return platform::Places::applicationSupportFolder() + QStringLiteral("/Profiles/") + Sid(profile)
             + QStringLiteral(".qvp");
    }

    static QString NameOf(const IQVD_Object* object)
    {
        IQVD_String name;
        if (const auto* named = dynamic_cast<const IQVD_Name_SIDObject*>(object))
            named->GetName(name);
        return name.c_str();
    }

    // Answers the properties window: the name, the target, OK.
    static void AnswerProperties(const QString& name, const QString& target)
    {
        WhenShown(ModalWindow, [name, target](QWidget* dialog) {
            Type(Named<QLineEdit>(dialog, QStringLiteral("Profile name")), name);
            if (!target.isEmpty())
                Type(Named<QLineEdit>(dialog, QStringLiteral("Application")), target);
            QAbstractButton* ok = Named<QAbstractButton>(dialog, QStringLiteral("OK"));
            const bool enabled = ok && ok->isEnabled();
            EXPECT_TRUE(enabled);
            // A failed answer still ends the window, so the test goes on.
            QTest::mouseClick(enabled ? ok : Named<QAbstractButton>(dialog, QStringLiteral("Cancel")), Qt::LeftButton);
        });
    }

    ZKMainWindow* main = nullptr;
};

} // namespace

TEST_F(MainWindowRoad, ArenaGetsARecordedMacroOnP1ThatPlaysInTheProgramInFront)
{
    ASSERT_FALSE(recordertest::displayName().isEmpty()) << "no X server for the program's windows";
    auto keyboard = testsupport::FakeKeyboard::open(recordertest::displayName().constData());
    ASSERT_TRUE(keyboard);
    ActiveWindowSetter front;
    ASSERT_TRUE(front.ok());
    StartWindow();
    main->deviceChanged(kKeyboardLayout, m_keyboard, QVDAF_KEYBOARD);
    // The test program is the application in front.
    front.activateProcess(static_cast<std::uint32_t>(::getpid()));
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return m_controller->currentSignature() == program; }));

    // New Profile "Arena" for the test program; chosen by browsing, so 42.
    NotificationLog targets({NOTIFY_LCD_TARGET_CHOOSE_START, NOTIFY_LCD_TARGET_CHOOSE_STOP});
    AnswerProperties(QStringLiteral("Arena"), program);
    main->commandAction(QStringLiteral("createNewProfile"))->trigger();
    IQVD_Profile* arena = main->selectedProfile();
    ASSERT_NE(arena, nullptr);
    EXPECT_EQ(NameOf(arena), QStringLiteral("Arena"));
    EXPECT_EQ(targets.ids(), std::vector<std::uint32_t>{NOTIFY_LCD_TARGET_CHOOSE_STOP});
    WaitForSaves();
    EXPECT_TRUE(QFile::exists(FileOf(arena)));

    // P1 from the keyboard: Space opens its menu, Right enters the macros,
    // Return takes "New Macro"; the manager records A.
    const QString macroName = QStringLiteral("Arena opener");
    bool menuSeen = false;
    // The pointer stays off the menus, so that no hover moves their
    // selection under the keys.
    QCursor::setPos(main->window()->mapToGlobal(QPoint(-200, -200)));
    WhenShown(OpenMenu, [&](QWidget* shown) {
        menuSeen = true;
        auto* menu = qobject_cast<QMenu*>(shown);
        ASSERT_NE(menu, nullptr);
        QTest::keyClick(menu, Qt::Key_Down);
        EXPECT_EQ(menu->activeAction() ? menu->activeAction()->data().toInt() : 0, int(ZKMainWindow::kMacrosItem));
        QTest::keyClick(menu, Qt::Key_Right);
        WhenShown([menu] { return OpenMenu() != menu ? OpenMenu() : nullptr; }, [](QWidget* macros) {
            auto* submenu = qobject_cast<QMenu*>(macros);
            ASSERT_NE(submenu, nullptr);
            EXPECT_EQ(submenu->activeAction() ? submenu->activeAction()->data().toInt() : 0,
                      int(ZKMainWindow::kNewMacro));
            QTest::keyClick(submenu, Qt::Key_Return);
        });
    });
    WhenShown([] { return ModalWindow() && ModalWindow()->findChild<CustomizedTblView*>() ? ModalWindow() : nullptr; },
              [&](QWidget* manager) {
                  CustomizedTblView* macros = Named<CustomizedTblView>(manager, QStringLiteral("Macros"));
                  CustomizedTblView* events =
                      Named<CustomizedTblView>(manager, QStringLiteral("Events of the selected macro"));
                  ASSERT_TRUE(macros && events);
                  ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return macros->pendingEditor() != nullptr; }));
                  macros->pendingEditor()->setText(macroName);
                  QAbstractButton* record = Named<QAbstractButton>(manager, QStringLiteral("Record or stop recording"));
                  ASSERT_NE(record, nullptr);
                  QTest::mouseClick(record, Qt::LeftButton);
                  keyboard->press(recordertest::kXA);
                  keyboard->release(recordertest::kXA);
                  ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return events->model()->rowCount() == 2; }));
                  QTest::mouseClick(record, Qt::LeftButton);
                  QTest::mouseClick(Named<QAbstractButton>(manager, QStringLiteral("Done")), Qt::LeftButton);
              });
    ZKCustomizedBtn* p1 = main->pKeyButton(0);
    ASSERT_NE(p1, nullptr);
    // Keys go to the active window's focus.
    main->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main->window()));
    p1->setFocus();
    ASSERT_TRUE(p1->hasFocus());
    QTest::keyClick(p1, Qt::Key_Space);
    EXPECT_TRUE(menuSeen);

    // The caption, the profile and its file show the macro on P1.
    arena = main->selectedProfile();
    ASSERT_NE(arena, nullptr);
    EXPECT_EQ(main->pKeyCaption(0)->text(), macroName);
    IQVD_GameKey* keyP1 = Profiles()->GetKeyboardModel(QVDAF_KEYBOARD)->GetGameKeyByCode(0);
    IQVD_Macro* onP1 = arena->GetMacroOnGameKey(keyP1, GAMEKEYSHIFTSTATE_M1, QVDAF_KEYBOARD);
    ASSERT_NE(onP1, nullptr);
    EXPECT_EQ(NameOf(onP1), macroName);
    IQVD_ProfileContainer stored;
    WaitForSaves();
    IQVD_ProfileStoreMgr::GetInstance()->Import(FileOf(arena), &stored);
    ASSERT_EQ(stored.GetCount(), 1);
    IQVD_Macro* storedOnP1 = stored.GetByNo(0)->GetMacroOnGameKey(keyP1, GAMEKEYSHIFTSTATE_M1, QVDAF_KEYBOARD);
    ASSERT_NE(storedOnP1, nullptr);
    EXPECT_EQ(NameOf(storedOnP1), macroName);
    EXPECT_EQ(storedOnP1->GetMacroFamily(), QVDM_MULTI_KEY);
    IQVD_ProfileFactory::GetInstance()->Destroy(stored.GetByNo(0));
    stored.RemoveAll();

    // Right after the edit the profile of the program in front is active
    // again, so P1 plays at once.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return Active() == main->selectedProfile(); }));
    m_window->clear();
    Button(m_keyboard, kEDMButtonPKey, 0, true);
    Button(m_keyboard, kEDMButtonPKey, 0, false);
    ASSERT_TRUE(m_window->waitForCount(2, {Kind::KeyDown, Kind::KeyUp}, std::chrono::seconds(15)))
        << KeyTranscript().join(", ").toStdString();
    EXPECT_EQ(KeyTranscript(), (QStringList{QStringLiteral("press %1").arg(kXA), QStringLiteral("release %1").arg(kXA)}));
}

namespace {

struct RecordingOpener : platform::DesktopOpener
{
    bool openUrl(const QUrl& url) override
    {
        opened << url;
        return true;
    }
    bool launchApplication(Application) override { return false; }
    QList<QUrl> opened;
};

QString Text(const char* key, const char* english)
{
    return platform::localizedString(QString::fromLatin1(key), QString::fromLatin1(english));
}

} // namespace

TEST_F(MainWindowRoad, ProfileCommandsReachTheirWindows)
{
    StartWindow(false);
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    const auto trigger = [&](const char* command) {
        QAction* action = main->commandAction(QString::fromLatin1(command));
        ASSERT_NE(action, nullptr) << command;
        ASSERT_TRUE(main->validateCommand(QString::fromLatin1(command))) << command;
        action->trigger();
    };
    AnswerProperties(QStringLiteral("Arena"), program);
    trigger("createNewProfile");
    IQVD_Profile* arena = main->selectedProfile();
    ASSERT_NE(arena, nullptr);
    const QString arenaSid = Sid(arena);

    // Save As: another profile with its own id and file; the original stays.
    NotificationLog targets({NOTIFY_LCD_TARGET_CHOOSE_START, NOTIFY_LCD_TARGET_CHOOSE_STOP});
    AnswerProperties(QStringLiteral("Arena Copy"), program);
    trigger("profileSaveAs");
    IQVD_Profile* copy = main->selectedProfile();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(NameOf(copy), QStringLiteral("Arena Copy"));
    EXPECT_NE(Sid(copy), arenaSid);
    WaitForSaves();
    EXPECT_TRUE(QFile::exists(FileOf(copy)));
    EXPECT_EQ(Profiles()->GetProfileBySID(arenaSid), arena);
    EXPECT_TRUE(QFile::exists(FileOf(arena)));
    EXPECT_EQ(targets.ids(), std::vector<std::uint32_t>{NOTIFY_LCD_TARGET_CHOOSE_STOP}) << "the target was browsed for";

    // Edit renames in place.
    AnswerProperties(QStringLiteral("Arena Two"), program);
    trigger("editProfile");
    ASSERT_NE(main->selectedProfile(), nullptr);
    EXPECT_EQ(Sid(main->selectedProfile()), Sid(copy));
    EXPECT_GE(main->profilePopUp()->findText(QStringLiteral("Arena Two")), 0);
    EXPECT_LT(main->profilePopUp()->findText(QStringLiteral("Arena Copy")), 0);

    // Export, then import the file back: the conflict question takes the
    // copy option; the copy equals the original but for its name and id.
    main->profileSelectionChanged(main->profilePopUp()->findData(arenaSid));
    ASSERT_EQ(main->selectedProfile(), arena);
    QTemporaryDir folder;
    const QString exported = folder.filePath(QStringLiteral("arena.qvp"));
    ASSERT_TRUE(main->exportProfileTo(exported));
    QString asked;
    WhenShown(ModalWindow, [&](QWidget* question) {
        asked = question->windowTitle();
        auto* keepBoth = Named<QRadioButton>(question, Text("Profile_Conflict_Rename", "Keep both, giving this one a new name"));
        ASSERT_NE(keepBoth, nullptr);
        QTest::mouseClick(keepBoth, Qt::LeftButton, {}, QPoint(8, keepBoth->height() / 2));
        QTest::mouseClick(Named<QAbstractButton>(question, Text("OK", "OK")), Qt::LeftButton);
    });
    EXPECT_TRUE(main->importProfileWithName(exported));
    EXPECT_FALSE(asked.isEmpty()) << "the conflict was asked about";
    IQVD_Profile* imported = Profiles()->GetProfileByName(QStringLiteral("Arena(2)"));
    ASSERT_NE(imported, nullptr);
    EXPECT_NE(Sid(imported), arenaSid);
    WaitForSaves();
    EXPECT_TRUE(QFile::exists(FileOf(imported)));
    IQVD_String arenaTarget, importedTarget;
    arena->GetTarget(arenaTarget);
    imported->GetTarget(importedTarget);
    EXPECT_EQ(QString(importedTarget.c_str()), QString(arenaTarget.c_str()));
    EXPECT_EQ(imported->GetMacroCount(), arena->GetMacroCount());

    // An export that cannot be written says so, naming the file and why.
    QStringList alerts;
    main->dialogs().alert = [&](const QString&, const QString& message) { alerts << message; };
    const QString unwritable = folder.filePath(QStringLiteral("missing/folder/arena.qvp"));
    EXPECT_FALSE(main->exportProfileTo(unwritable));
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts.front().contains(unwritable));
    EXPECT_TRUE(alerts.front().contains(QString::fromLocal8Bit(std::strerror(ENOENT)))) << alerts.front().toStdString();

    // Print… asks in the print dialog, over the main window, and prints to
    // the PDF file chosen there; cancelled, it prints nothing. The dialog
    // comes from the printing module, loaded now.
    const QString pdf = folder.filePath(QStringLiteral("arena.pdf"));
    bool overMainWindow = false;
    bool chosen = false;
    {
        QObject answering;
        QTimer::singleShot(0, &answering, [&] {
            QDialog* dialog = printtest::ShownPrintDialog();
            overMainWindow = dialog && dialog->parentWidget() == main->window()
                          && dialog->windowModality() == Qt::WindowModal;
            chosen = printtest::PrintToPdf(dialog, pdf);
        });
        trigger("printProfile");
    }
    EXPECT_TRUE(overMainWindow);
    EXPECT_TRUE(chosen);
    QFile printed(pdf);
    ASSERT_TRUE(printed.open(QIODevice::ReadOnly));
    EXPECT_TRUE(printed.read(5) == "%PDF-");
    printed.close();
    EXPECT_TRUE(printtest::DeclinedPrintDialog([&] { trigger("printProfile"); }));
    EXPECT_EQ(alerts.size(), 1) << "printing or declining alerts nothing";

    // View Printout: the page is written and handed to the desktop's opener.
    auto opener = std::make_shared<RecordingOpener>();
    platform::DesktopOpener::setShared(opener);
    trigger("viewPrintout");
    platform::DesktopOpener::setShared(nullptr);
    ASSERT_EQ(opener->opened.size(), 1);
    EXPECT_EQ(opener->opened.front(), QUrl::fromLocalFile(PrintoutPath()));
    EXPECT_TRUE(PrintoutPath().endsWith(QStringLiteral("/QVDCore_Printout.html")));
    QFile page(PrintoutPath());
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QByteArray bytes = page.readAll();
    EXPECT_TRUE(QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2)
                    .contains(QStringLiteral("Arena")));

    // Test Profile opens the test window on the main window; closing it
    // ends it.
    QString testWindow;
    WhenShown(ModalWindow, [&](QWidget* window) {
        testWindow = window->windowTitle();
        window->close();
    });
    trigger("testProfile");
    EXPECT_FALSE(testWindow.isEmpty());
}

namespace {

// Runs a menu's item as the keyboard does: the item made active, Return.
void ChooseFromMenu(QWidget* shown, int tag)
{
    auto* menu = qobject_cast<QMenu*>(shown);
    ASSERT_NE(menu, nullptr);
    for (QAction* action : menu->actions()) {
        if (action->data().toInt() == tag) {
            ASSERT_TRUE(action->isEnabled()) << tag;
            menu->setActiveAction(action);
            QTest::keyClick(menu, Qt::Key_Return);
            return;
        }
    }
    ADD_FAILURE() << "no item " << tag;
    menu->close();
}

} // namespace

// Both items of the profiles-to-go button write the device's flash whether
// or not anything changed: Manage after OK in its window, Save to Device at
// once. Nothing changes here, so any write is a forced one.
TEST_F(MainWindowRoad, PrintWithoutAWorkingPrintingModuleSaysWhyAndViewPrintoutStillWorks)
{
    StartWindow(false);
    const auto trigger = [&](const char* command) {
        QAction* action = main->commandAction(QString::fromLatin1(command));
        ASSERT_NE(action, nullptr) << command;
        ASSERT_TRUE(main->validateCommand(QString::fromLatin1(command))) << command;
        action->trigger();
    };
    AnswerProperties(QStringLiteral("Arena"), QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
    trigger("createNewProfile");
    ASSERT_NE(main->selectedProfile(), nullptr);
    QStringList alerts;
    main->dialogs().alert = [&](const QString&, const QString& message) { alerts << message; };

    QTemporaryDir folder;
    QFile notALibrary(folder.filePath(QStringLiteral("ZentrikPrinting.so")));
    ASSERT_TRUE(notALibrary.open(QIODevice::WriteOnly));
    notALibrary.write("not a shared object\n");
    notALibrary.close();
    const struct
    {
        const char* name;
        QString module;
        QString why;
    } rows[] = {
        {"missing", folder.filePath(QStringLiteral("gone/ZentrikPrinting.so")), QStringLiteral("is missing")},
        {"not a library", notALibrary.fileName(), QStringLiteral("cannot be loaded")},
    };
    struct ModuleMoved
    {
        ~ModuleMoved() { qunsetenv("SUITE_ZENTRIK_PRINTING_MODULE"); }
    } restored;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        qputenv("SUITE_ZENTRIK_PRINTING_MODULE", QFile::encodeName(row.module));
        alerts.clear();
        EXPECT_FALSE(printtest::DeclinedPrintDialog([&] { trigger("printProfile"); }));
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_TRUE(alerts.front().contains(row.module)) << alerts.front().toStdString();
        EXPECT_TRUE(alerts.front().contains(row.why)) << alerts.front().toStdString();
    }

    // The page is still there to be seen, and printed from the browser.
    auto opener = std::make_shared<RecordingOpener>();
    platform::DesktopOpener::setShared(opener);
    trigger("viewPrintout");
    platform::DesktopOpener::setShared(nullptr);
    EXPECT_EQ(opener->opened.size(), 1);
    EXPECT_EQ(alerts.size(), 1);
}

TEST_F(MainWindowRoad, ProfilesToGoItemsCommitTheDeviceByForce)
{
    StartWindow(false);
    ArrivalLog arrivals;
    m_keyboard = Attach(*m_keyboardPlugIn, kProductIDVireo);
    CProfilesToGoMgr* flash = CProfilesToGoMgr::GetInstance();
    void* handle = ProfilesToGoHandle(m_keyboard);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] {
        return main->currentDevice() == m_keyboard && arrivals.arrived.count(m_keyboard) && !flash->IsReadPending(handle)
            && !flash->IsParsePending(handle) && !flash->IsDeviceBusy(handle);
    }, 30'000));
    auto* button = Named<ZKCustomizedBtn>(main->window(), QStringLiteral("Profiles to Go"));
    ASSERT_NE(button, nullptr);
    // The flash calls of one write of the device's (empty) set.
    const auto written = [&] {
        std::vector<std::string> calls;
        EXPECT_TRUE(testsupport::runMainLoopUntil([&] {
            for (const EDMTestFlashCall& call : m_keyboardPlugIn->TakeFlashCalls(m_keyboard)) {
                if (call.operation == kEDMTestFlashErase)
                    calls.push_back("erase");
                else if (call.operation == kEDMTestFlashSet)
                    calls.push_back("set");
                else if (call.operation == kEDMTestFlashCommit)
                    calls.push_back("commit");
            }
            return calls.size() >= 4 && !flash->IsDeviceBusy(handle);
        }, 30'000));
        return calls;
    };
    const std::vector<std::string> oneWrite{"erase", "set", "commit", "commit"};
    m_keyboardPlugIn->TakeFlashCalls(m_keyboard);

    // Manage: the window over the device's profiles; its OK commits.
    QString managed;
    WhenShown(OpenMenu, [](QWidget* menu) { ChooseFromMenu(menu, ZKMainWindow::kManageProfilesToGo); });
    WhenShown(ModalWindow, [&](QWidget* window) {
        managed = window->windowTitle();
        QAbstractButton* ok = Named<QAbstractButton>(window, Text("OK", "OK"));
        ASSERT_NE(ok, nullptr);
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return ok->isEnabled(); })) << "the device's flash is read";
        QTest::mouseClick(ok, Qt::LeftButton);
    });
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_FALSE(managed.isEmpty()) << "the profiles-to-go window was shown";
    EXPECT_EQ(written(), oneWrite);

    // Save to Device: straight to the flash.
    WhenShown(OpenMenu, [](QWidget* menu) { ChooseFromMenu(menu, ZKMainWindow::kSaveProfilesToGo); });
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(written(), oneWrite);
}

namespace {

// The profiler's data folder as installed, but for a game list and
// ready-made profiles of the test's own; the game's executable on PATH.
class GameShelf
{
public:
    GameShelf()
    {
        const QString installed = platform::Places::programDataFolder(QString::fromLatin1(kProfilerProgramName));
        program = m_root.path() + QStringLiteral("/data/") + QString::fromLatin1(kProfilerProgramName);
        QDir().mkpath(program + QStringLiteral("/Game Profiles"));
        QDir().mkpath(m_root.path() + QStringLiteral("/bin"));
        for (const QFileInfo& entry : QDir(installed).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
            if (entry.fileName() != QLatin1String("ScanList.plist") && entry.fileName() != QLatin1String("Game Profiles"))
                QFile::link(entry.absoluteFilePath(), program + QLatin1Char('/') + entry.fileName());
        }
        m_savedPath = qgetenv("PATH");
        m_savedData = qgetenv("SUITE_DATA_DIR");
        qputenv("PATH", (m_root.path() + QStringLiteral("/bin:")).toUtf8() + m_savedPath);
        qputenv("SUITE_DATA_DIR", QFile::encodeName(m_root.path() + QStringLiteral("/data")));
    }
    ~GameShelf()
    {
        qputenv("PATH", m_savedPath);
        if (m_savedData.isNull())
            qunsetenv("SUITE_DATA_DIR");
        else
            qputenv("SUITE_DATA_DIR", m_savedData);
    }

    // An installed game with a ready-made profile of that name and id; the
    // game's executable.
    QString Game(const QString& name, const QString& sid)
    {
        IQVD_ProfileFactory* factory = IQVD_ProfileFactory::GetInstance();
        factory->BeginConstruction();
        factory->SetName(name);
        factory->SetSID(sid);
        IQVD_Profile* profile = factory->GetProduct();
        EXPECT_EQ(IQVD_ProfileStoreMgr::GetInstance()->Export(program + QStringLiteral("/Game Profiles/") + name
                                                                  + QStringLiteral(".qvp"),
                                                              profile, true),
                  0u);
        factory->Destroy(profile);
        const QString executable = m_root.path() + QStringLiteral("/bin/") + name.toLower();
        QFile file(executable);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_list << QVariantMap{{QStringLiteral("ProfileName"), name},
                              {QStringLiteral("BundleIdentifier"), name.toLower() + QStringLiteral(".desktop")},
                              {QStringLiteral("BundleExecutable"), name.toLower()}};
        QFile list(program + QStringLiteral("/ScanList.plist"));
        EXPECT_TRUE(list.open(QIODevice::WriteOnly));
        list.write(*platform::PropertyList::serialize(m_list));
        return QFileInfo(executable).canonicalFilePath();
    }

    QString program;

private:
    QTemporaryDir m_root;
    QVariantList m_list;
    QByteArray m_savedPath;
    QByteArray m_savedData;
};

} // namespace

// OK in the scan window: a chosen game whose profile id the manager holds by
// then (here one that arrived while the window was open) takes that
// profile's place and is saved (15); a new one is added.
TEST_F(MainWindowRoad, TheGameScanAddsNewGamesAndChangesKnownOnes)
{
    StartWindow(false);
    GameShelf shelf;
    const QString knownSid = QStringLiteral("0A0A0A0A-0000-4000-8000-00000000000A");
    const QString known = shelf.Game(QStringLiteral("Known"), knownSid);
    const QString fresh = shelf.Game(QStringLiteral("Fresh"), QStringLiteral("0B0B0B0B-0000-4000-8000-00000000000B"));

    NotificationLog changes({NOTIFY_PROFILE_CHANGED});
    IQVD_Profile* earlier = nullptr;
    QStringList rows;
    WhenShown(ModalWindow, [&](QWidget* scan) {
        auto* table = scan->findChild<QTableWidget*>();
        ASSERT_NE(table, nullptr);
        for (int n = 0; n < table->rowCount(); ++n)
            rows << table->item(n, ZKScanForNewGamesController::kGameNameColumn)->text();
        IQVD_ProfileFactory* factory = IQVD_ProfileFactory::GetInstance();
        factory->BeginConstruction();
        factory->SetName(QStringLiteral("Known, from before"));
        factory->SetSID(knownSid);
        earlier = factory->GetProduct();
        Profiles()->AddNewProfile(earlier);
        QTest::mouseClick(Named<QAbstractButton>(scan, Text("OK", "OK")), Qt::LeftButton);
    });
    main->commandAction(QStringLiteral("scanForGames"))->trigger();
    EXPECT_EQ(rows, (QStringList{QStringLiteral("Fresh"), QStringLiteral("Known")})) << "both offered as new";

    const auto targetOf = [](const IQVD_Profile* profile) {
        IQVD_String target;
        profile->GetTarget(target);
        return QString(target.c_str());
    };
    IQVD_Profile* changed = Profiles()->GetProfileBySID(knownSid);
    ASSERT_NE(changed, nullptr);
    EXPECT_NE(changed, earlier) << "the scanned profile took its place";
    EXPECT_EQ(NameOf(changed), QStringLiteral("Known"));
    EXPECT_EQ(targetOf(changed), known);
    EXPECT_NE(std::find(changes.seen.begin(), changes.seen.end(),
                        std::pair<std::uint32_t, void*>(NOTIFY_PROFILE_CHANGED, changed)),
              changes.seen.end());
    IQVD_ProfileContainer stored;
    WaitForSaves();
    IQVD_ProfileStoreMgr::GetInstance()->Import(FileOf(changed), &stored);
    ASSERT_EQ(stored.GetCount(), 1);
    EXPECT_EQ(NameOf(stored.GetByNo(0)), QStringLiteral("Known")) << "its file is the scanned profile";
    IQVD_ProfileFactory::GetInstance()->Destroy(stored.GetByNo(0));
    stored.RemoveAll();

    IQVD_Profile* added = Profiles()->GetProfileByName(QStringLiteral("Fresh"));
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(targetOf(added), fresh);
    EXPECT_TRUE(QFile::exists(FileOf(added)));
    EXPECT_EQ(main->selectedProfile(), Profiles()->GetProfileByName(QStringLiteral("Known")))
        << "the last one chosen is selected";
}
