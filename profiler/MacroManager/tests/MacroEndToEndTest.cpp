// A macro from the manager to the device: recorded with keys typed on the
// program's own X server (which Qt joins, so the manager can hold the
// keyboard grab), kept in a copy of the active profile, saved by the real
// profile store, assigned to P1 and played from the simulated keyboard's P1
// into a window of the fixture's X server.

#include "AppControllerFixture.h"
#include "RecorderTestSupport.h"

#include "MacroManager/CustomizedTblView.h"
#include "MacroManager/ZKMMController.h"
#include "Model/Interface/IQVD_ProfileFactory.h"
#include "ProfileMgr/CMacroRecorder.h"
#include "ViewControllers/ZKAppHelpers.h"

#include "platform/UserDefaults.h"

#include "FakeKeyboard.h"

#include <QDirIterator>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

using Kind = testsupport::XEventRecorder::Kind;

// Returns the whole contents of the first profile file that contains the text, or an empty array
// when none does, so the caller's emptiness check means "not found". A file that cannot be opened
// is skipped.
QByteArray profileFileHolding(const QString& text)
{
    // Has to come before the folder is walked: the search reads each file once and does not retry,
    // so a write still pending would be missed.
    IQVD_ProfileStoreMgr::GetInstance()->WaitForWrites();
    QDirIterator files(platform::Places::applicationSupportFolder(), {QStringLiteral("*.qvp")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray contents = file.readAll();
            if (contents.contains(text.toUtf8()))
                return contents;
        }
    }
    return {};
}

} // namespace

TEST_F(AppControllerTest, MacroRecordedInTheManagerPlaysFromP1)
{
    ASSERT_FALSE(recordertest::displayName().isEmpty()) << "no X server for the program's windows";
    auto keyboard = testsupport::FakeKeyboard::open(recordertest::displayName().constData());
    ASSERT_TRUE(keyboard);
    Start();
    IQVD_Profile* active = Active();
    ASSERT_TRUE(active);

    // The main window's road: a working copy for the manager.
    IQVD_ProfileFactory* profiles = IQVD_ProfileFactory::GetInstance();
    profiles->BeginConstructionCopy(active);
    IQVD_Profile* copy = profiles->GetProduct();
    ASSERT_TRUE(copy);
    platform::UserDefaults settings(QStringLiteral("com.quorvant.macro-end-to-end-test"));
    const QString name = QStringLiteral("Recorded in the manager");
    IQVD_String sid;
    // Starts as neither of the session's results, which are 1 for Done and 0 for Cancel.
    int code = -1;
    {
        // The inner scope ends the manager before the copy is saved; the code and the SID are
        // declared outside because they are needed afterwards.
        ZKMMController manager(settings);
        manager.setProfile(copy);
        manager.window()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(manager.window()));
        manager.showMMWindowAndCreateMacro(true);
        // Queued before the modal session starts, because that call blocks until the window is
        // closed; the session's own event loop then runs these steps.
        QTimer::singleShot(0, [&] {
            QLineEdit* editor = manager.macroList()->pendingEditor();
            ASSERT_TRUE(editor);
            // The name is left uncommitted in the editor when Record is clicked. The check of the
            // stored name after the session shows that the pending edit was kept.
            editor->setText(name);
            QTest::mouseClick(manager.recordButton(), Qt::LeftButton);
            ASSERT_TRUE(manager.isRecording());
            keyboard->press(recordertest::kXA);
            keyboard->release(recordertest::kXA);
            // The keys come back through the X server, so the event loop must run until both rows,
            // press and release, are listed. Stopping earlier could lose the release.
            ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return manager.eventTexts().size() == 2; }));
            QTest::mouseClick(manager.recordButton(), Qt::LeftButton);
            QTest::mouseClick(manager.okButton(), Qt::LeftButton);
        });
        code = StartModalSessionForWindow(manager.window());
        manager.getSelectedMacroSID(sid);
    }
    ASSERT_EQ(code, 1);
    IQVD_Macro* macro = copy->GetMacroBySID(sid);
    ASSERT_TRUE(macro);
    IQVD_String stored;
    macro->GetName(stored);
    EXPECT_EQ(QString(stored.c_str()), name);

    // The copy, not the profile it was made from, is what gets stored and activated, so the
    // assignment has to be made in it first.
    Assign(copy, macro, 1);
    ASSERT_EQ(IQVD_ProfileMgr::GetInstance()->UpdateProfile(copy), 0u);
    ASSERT_EQ(IQVD_ProfileMgr::GetInstance()->ActivateProfile(copy), 0u);
    const QByteArray saved = profileFileHolding(name);
    ASSERT_FALSE(saved.isEmpty()) << "the profile's file holds the macro";

    // Events left from before would count towards the two awaited below.
    m_window->clear();
    Button(m_keyboard, kEDMButtonPKey, 0, true);
    Button(m_keyboard, kEDMButtonPKey, 0, false);
    ASSERT_TRUE(m_window->waitForCount(2, {Kind::KeyDown, Kind::KeyUp}, std::chrono::seconds(15)))
        << KeyTranscript().join(", ").toStdString();
    // The wait only counts events; this also checks their order and their key.
    EXPECT_EQ(KeyTranscript(), (QStringList{QStringLiteral("press %1").arg(kXA), QStringLiteral("release %1").arg(kXA)}));
}
