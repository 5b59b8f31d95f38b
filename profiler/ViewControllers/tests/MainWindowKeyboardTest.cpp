// The main window's menus without a mouse: a P-key's menu opened with Space
// and chosen from with the arrows, Return or a mnemonic; a command of the
// menu bar by its mnemonics; and a mnemonic of its own for every item of
// every menu. On the real controller with the simulated keyboard's tab.

#include "MainWindowFixture.h"

#include "ViewControllers/ZKCustomizedBtn.h"
#include "ViewControllers/ZKPKeysLabel.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>

#include <functional>
#include <map>

namespace {

// Runs `act` on the open menu once one is open: from within the menu's own
// loop when the menu runs one. The poll ends with `poll`.
void WhenMenuOpens(QTimer& poll, std::function<void(QMenu*)> act)
{
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &poll, [&poll, act = std::move(act)] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible())
            return;
        poll.stop();
        act(menu);
    });
    poll.start();
}

// Steps through the open menu with the down arrow until the item of that
// tag is the active one; false when the menu has no such item.
bool ArrowTo(QMenu* menu, int tag)
{
    for (int step = 0; step <= menu->actions().size(); ++step) {
        QTest::keyClick(menu, Qt::Key_Down);
        if (menu->activeAction() && menu->activeAction()->data().toInt() == tag)
            return true;
    }
    return false;
}

class MainWindowKeyboard : public MainWindowFixture
{
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        StartWindow(false);
        m_keyboard = PlugTab(*m_keyboardPlugIn, kProductIDVireo);
        profile = AddProfile(QStringLiteral("Keys"));
        main->populateProfiles(profile->GetID());
        Choose(profile);
        QMainWindow* window = main->window();
        window->show();
        QApplication::setActiveWindow(window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }

    ZKCustomizedBtn* PKey(int number) const { return main->pKeyButton(number - 1); }
    QString Caption(int number) const { return main->pKeyCaption(number - 1)->text(); }

    // Focuses P1 from the keyboard and presses Space on it; `inMenu` works
    // the menu that opens.
    void SpaceOnP1(std::function<void(QMenu*)> inMenu)
    {
        bool opened = false;
        QTimer poll;
        WhenMenuOpens(poll, [&](QMenu* menu) {
            opened = true;
            inMenu(menu);
        });
        PKey(1)->setFocus(Qt::TabFocusReason);
        QTest::keyClick(PKey(1), Qt::Key_Space);
        EXPECT_TRUE(opened) << "Space opens the key's menu";
        EXPECT_FALSE(QApplication::activePopupWidget());
    }

    IQVD_Profile* profile = nullptr;
};

} // namespace

TEST_F(MainWindowKeyboard, SpaceOpensAPKeysMenuWhereArrowsAndReturnOrAMnemonicChoose)
{
    IQVD_Macro* grenade = KeyMacro(kA);
    grenade->SetName(QStringLiteral("Grenade"));
    profile->AddMacro(grenade);

    // Down to the script item, Return.
    SpaceOnP1([](QMenu* menu) {
        ASSERT_TRUE(ArrowTo(menu, ZKMainWindow::kScript));
        QTest::keyClick(menu, Qt::Key_Return);
    });
    ASSERT_TRUE(OnKey(0));
    EXPECT_EQ(OnKey(0)->GetMacroFamily(), QVDM_FUNCTION);
    EXPECT_EQ(Caption(1), "Script");

    // Into the macros submenu with the right arrow, down to the recorded
    // macro, Return.
    SpaceOnP1([](QMenu* menu) {
        ASSERT_TRUE(ArrowTo(menu, ZKMainWindow::kMacrosItem));
        QTest::keyClick(menu, Qt::Key_Right);
        QMenu* macros = menu->activeAction()->menu();
        ASSERT_TRUE(macros && macros->isVisible());
        ASSERT_TRUE(ArrowTo(macros, ZKMainWindow::kFirstRecordedMacro));
        QTest::keyClick(macros, Qt::Key_Return);
    });
    EXPECT_EQ(OnKey(0), grenade);
    EXPECT_EQ(Caption(1), "Grenade");
    EXPECT_EQ(PKey(1)->accessibleDescription(), "Grenade") << "the caption describes the key";

    // The mnemonic of Clear.
    SpaceOnP1([](QMenu* menu) { QTest::keyClick(menu, Qt::Key_C); });
    EXPECT_EQ(OnKey(0), nullptr);
    EXPECT_EQ(Caption(1), "Unassigned");

    // Mnemonics through a submenu: Function, Web Browser.
    SpaceOnP1([](QMenu* menu) {
        QTest::keyClick(menu, Qt::Key_F);
        auto* functions = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_TRUE(functions && functions != menu);
        QTest::keyClick(functions, Qt::Key_W);
    });
    ASSERT_TRUE(OnKey(0));
    EXPECT_EQ(OnKey(0)->GetMacroFamily(), QVDM_FUNCTION);
    EXPECT_EQ(Caption(1), "Web Browser") << "named without the mnemonic";

    // Escape closes the menu and changes nothing.
    IQVD_Macro* before = OnKey(0);
    SpaceOnP1([](QMenu* menu) { QTest::keyClick(menu, Qt::Key_Escape); });
    EXPECT_EQ(OnKey(0), before);
    EXPECT_TRUE(PKey(1)->shownImageName().contains(QLatin1String("normal"))) << "the key is back to normal";
}

TEST_F(MainWindowKeyboard, TheMenuBarOpensByItsMnemonicAndACommandByItsOwn)
{
    Assign(profile, KeyMacro(kA), 1);
    main->populateAssignments();
    ASSERT_NE(OnKey(0), nullptr);
    NotificationLog log({NOTIFY_PROFILE_CHANGED});
    bool opened = false;
    QTimer poll;
    WhenMenuOpens(poll, [&](QMenu* menu) {
        opened = true;
        // Disable Assignments.
        QTest::keyClick(menu, Qt::Key_B);
    });
    QTest::keyClick(main->window(), Qt::Key_P, Qt::AltModifier);
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return !log.seen.empty(); }));
    EXPECT_TRUE(opened);
    EXPECT_EQ(OnKey(0), nullptr);
}

TEST_F(MainWindowKeyboard, EveryMenuItemHasItsOwnMnemonic)
{
    // A gameboard stick key holding a recorded macro shows every item of
    // the assignment menu: the play modes and both stick modes too.
    m_gameboard = PlugTab(*m_gameboardPlugIn, kProductIDLark);
    Choose(profile);
    IQVD_Macro* recorded = KeyMacro(kA);
    recorded->SetName(QStringLiteral("Rock & Roll"));
    profile->AddMacro(recorded);
    Assign(profile, recorded, 26, GAMEKEYSHIFTSTATE_M1, QVDAF_LHC);
    QMenu* assignment = main->modifyPopUpMenuForPKey(Key(25), main->selectedShiftState());

    std::map<QString, QMenu*> menus;
    for (QAction* action : main->window()->menuBar()->actions())
        menus.emplace(action->text(), action->menu());
    std::function<void(QMenu*, const QString&)> addWithSubmenus = [&](QMenu* menu, const QString& name) {
        menus.emplace(name, menu);
        for (QAction* action : menu->actions())
            if (action->menu())
                addWithSubmenus(action->menu(), name + QStringLiteral(" > ") + action->text());
    };
    addWithSubmenus(assignment, QStringLiteral("assignment"));
    EXPECT_TRUE(menus.count(QStringLiteral("assignment > &Play Mode")));

    for (const auto& [name, menu] : menus) {
        std::map<QString, QString> taken;
        for (QAction* action : menu->actions()) {
            if (action->isSeparator())
                continue;
            if (action->data().toInt() >= ZKMainWindow::kFirstRecordedMacro
                && action->data().toInt() < ZKMainWindow::kPlayMode) {
                // The user's own names are shown as written.
                EXPECT_EQ(action->text(), "Rock && Roll");
                EXPECT_TRUE(QKeySequence::mnemonic(action->text()).isEmpty());
                continue;
            }
            const QString mnemonic = QKeySequence::mnemonic(action->text()).toString();
            EXPECT_FALSE(mnemonic.isEmpty()) << qPrintable(name) << ": " << qPrintable(action->text());
            const auto [previous, added] = taken.emplace(mnemonic, action->text());
            EXPECT_TRUE(added) << qPrintable(name) << ": " << qPrintable(action->text()) << " and "
                               << qPrintable(previous->second);
        }
    }
}
