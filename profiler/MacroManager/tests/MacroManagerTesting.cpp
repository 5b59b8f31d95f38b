/*
 * Builds the profile and the manager that the tests work on and drives the manager's window for
 * them. SetUp makes an empty profile, the add functions fill it, and open() puts a new manager on
 * it. Tests then call the manager directly, answer its sheets, or run a whole modal session. The
 * manager only borrows the profile and the settings, so both must outlive it.
 */
#include "MacroManagerTesting.h"

#include "ViewControllers/ZKAppHelpers.h"

#include <QAbstractButton>
#include <QTest>
#include <QTimer>

void MacroManagerTest::SetUp()
{
    bridge = std::make_unique<ZKNotificationDispatcher>();
    settings = std::make_unique<platform::UserDefaults>(QStringLiteral("com.quorvant.macro-manager-test"));
    m_ProfileFactory.BeginConstruction();
    m_ProfileFactory.GenerateSID();
    m_ProfileFactory.SetName(QStringLiteral("Working copy"));
    profile = m_ProfileFactory.GetProduct();
    ASSERT_TRUE(profile);
}

void MacroManagerTest::TearDown()
{
    // The manager holds a plain pointer to the profile, so it goes before the profile is
    // destroyed.
    manager.reset();
    // Null when SetUp failed to get a profile.
    if (profile)
        m_ProfileFactory.Destroy(profile);
    bridge.reset();
    ModelTest::TearDown();
}

IQVD_Macro* MacroManagerTest::addMacro(MACRO_FAMILY family, const QString& name)
{
    m_MacroFactory.BeginConstruction();
    m_MacroFactory.SetMacroFamily(family);
    m_MacroFactory.GenerateSID();
    m_MacroFactory.SetName(name);
    IQVD_Macro* macro = m_MacroFactory.GetProduct();
    profile->AddMacro(macro);
    return macro;
}

IQVD_Macro* MacroManagerTest::addMultiKey(const QString& name, std::initializer_list<std::pair<int, bool>> keys)
{
    IQVD_Macro* macro = addMacro(QVDM_MULTI_KEY, name);
    auto* multiKey = QVD_DynamicCast<IQVD_MacroMultiKey>(macro);
    // Events are appended in the order given, so {0, true}, {0, false} becomes a press followed by
    // its release.
    for (const auto& [code, down] : keys) {
        m_EventFactory.BeginConstruction();
        m_EventFactory.SetEventType(down ? IQVD_Event::ET_KEYDOWN : IQVD_Event::ET_KEYUP);
        m_EventFactory.SetScanCode(code);
        multiKey->GetEventSequence()->AddObject(m_EventFactory.GetProduct());
    }
    return macro;
}

ZKMMController& MacroManagerTest::open(bool create, const QString& sid)
{
    // Replaces the manager of an earlier call, which makes references returned before invalid.
    manager = std::make_unique<ZKMMController>(*settings);
    manager->setProfile(profile);
    if (!sid.isEmpty())
        manager->setSelectedMacroSID(sid);
    manager->window()->show();
    manager->showMMWindowAndCreateMacro(create);
    return *manager;
}

int MacroManagerTest::run(std::function<void()> during)
{
    // Queued first because the session below blocks. The callback has to close the window, or
    // run() does not return.
    QTimer::singleShot(0, [this, during] {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(manager->window()));
        during();
    });
    return StartModalSessionForWindow(manager->window());
}

void MacroManagerTest::answerSheet(ZKMMController& manager, const QString& button)
{
    QMessageBox* sheet = manager.sheet();
    ASSERT_TRUE(sheet);
    // Buttons are matched by their exact visible text, so callers pass the localized label.
    for (QAbstractButton* candidate : sheet->buttons())
        if (candidate->text() == button) {
            candidate->click();
            return;
        }
    FAIL() << "no button " << button.toStdString();
}
