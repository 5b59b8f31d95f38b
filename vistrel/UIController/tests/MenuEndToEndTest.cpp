// The menu on Vistrel's real arbitrator thread and a simulated monochrome
// device: the device's reserved and soft buttons drive the sheet, the sheet's
// frames reach the device, and OK commits the algorithm page to the owner.

#include "MenuTestSupport.h"

#include "RenderHelpers.h"

#include "Server/QVArbitrator.h"
#include "UIController/Menu/LCDSettingPages.h"
#include "UIController/QVUIController.h"

#include "WidgetClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace menutest;

namespace {

// A monochrome sheet that says on which thread its timer ticked.
class TickingSheet : public CLCDPropertySheet160x43 {
public:
    explicit TickingSheet(Log& log) : m_log(log) {}
    void DisplayCurrentPageOnLCDUsingTimer() override
    {
        auto* arbitrator = static_cast<QVArbitrator*>(m_notifier);
        m_log.push_back(std::string("tick on arbitrator thread ")
                        + (arbitrator && arbitrator->RunLoop().IsCurrentThread() ? "yes" : "no"));
    }

private:
    Log& m_log;
};

// The UI controller of the test: one menu for the arbitrator, with an applet
// list stand-in and the algorithm page (record: Algorithm 3).
class MenuUI : public QVUIController {
public:
    ~MenuUI() override { sheet.reset(); }

    void CreateEmbeddedUIControllerForArbitrator(QVArbitrator* made) override
    {
        QVUIController::CreateEmbeddedUIControllerForArbitrator(made);
        arbitrator = made;
        sheet = std::make_unique<TickingSheet>(log);
        owner.sheet = sheet.get();
        sheet->SetClock([this] { return sheetClock.load(); });
        proxy = new QVProxyLCD(made, made->GetDeviceYouAreArbitrating(), sheet.get());
        sheet->InitYourself(&owner, proxy, made, proxy);
        list = new StandInPage(sheet.get(), log, "list");
        list->InitYourself(sheet.get());
        sheet->AddPage(list);
        algorithm = new CLCDPropertyPageAlgorithm160x43(sheet.get());
        algorithm->InitYourself(sheet.get(), CLCDAlgorithm::PageValueFromRecord(3, 0, 0));
        sheet->AddPage(algorithm);
        owner.next = [this](const std::string& what) {
            if (what != "ok")
                return;
            int storedAlgorithm = 3, storedAlerts = 1;
            CLCDAlgorithm::StorePageValue(algorithm->GetValueChosen(), storedAlgorithm, storedAlerts);
            log.push_back("stored " + algorithm->GetValueText().toStdString() + " algorithm "
                          + std::to_string(storedAlgorithm) + " alerts " + std::to_string(storedAlerts));
            arbitrator->SwitchToClientChosenUsingReservedBtn(0, QString(), QString());
        };
    }
    QVProxyLCD* GetEmbeddedUIProxy(QVArbitrator*) override { return proxy; }
    void ReservedButtonIsDown(QVArbitrator*, int value) override
    {
        log.push_back("reserved " + hex(value));
        sheet->SoftButtonStateChangeNotification(value, nullptr);
    }

    Log log;
    RecordingMenuOwner owner {log};
    std::atomic<double> sheetClock {100.0};
    QVArbitrator* arbitrator = nullptr;
    std::unique_ptr<TickingSheet> sheet;
    QVProxyLCD* proxy = nullptr;
    StandInPage* list = nullptr;
    CLCDPropertyPageAlgorithm160x43* algorithm = nullptr;
};

} // namespace

TEST(MenuEndToEnd, DeviceButtonsStepAndCommitTheAlgorithmPage)
{
    ManualWidgetClock widgetClock(1000);
    lcdtest::PlugIns plugIns;
    MenuUI ui;
    QVArbitrator::Options options;
    options.ui = &ui;
    auto device = std::make_unique<QVLCDDevice>(plugIns.monoId, QVLCDKind::kMonochrome, QVArbitrator::Maker(options));
    edmtest::PlugInControl& control = plugIns.Control(QVLCDKind::kMonochrome);
    const uint32_t id = plugIns.monoId;
    auto button = [&](int key, bool down) { ASSERT_EQ(control.Button(id, kEDMButtonSoft, key, down ? 1 : 0), 0); };

    // Reserved down: quick switch, the timer starts on the arbitrator thread.
    button(0, true);
    ASSERT_TRUE(ui.log.WaitFor("list:0x1002/0x101"));
    ASSERT_TRUE(ui.log.WaitFor("tick on arbitrator thread"));
    EXPECT_EQ(ui.log.CountOf("tick on arbitrator thread no"), 0u);

    // Held past the long press: navigating at the next completion.
    ui.sheetClock = 103.5;
    ASSERT_TRUE(ui.log.WaitFor("list:0x1002/0x102"));
    button(0, false);
    ASSERT_TRUE(ui.log.WaitFor("reserved 0x0"));

    // One more press shows the algorithm page, drawn on the device.
    button(0, true);
    button(0, false);
    ASSERT_TRUE(ui.log.WaitFor("reserved 0x0", 2));
    const auto deadline = std::chrono::steady_clock::now() + lcdtest::kPatience;
    QString message;
    bool matched = false;
    while (!matched && std::chrono::steady_clock::now() < deadline) {
        const std::vector<uint8_t> frame = control.LastFrame(id);
        matched = frame.size() == QVLCDKind::kMonochromeBitmapBytes
                  && lcdtest::matchesGolden(frame, QRect(0, 0, 160, 43), QStringLiteral("menu_algorithm.txt"), &message);
        if (!matched)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(matched) << message.toStdString();

    // Right, then OK: the owner gets the manual algorithm without alerts,
    // and the arbitrator's answer stops the timer.
    button(2, true);
    button(2, false);
    button(3, true);
    button(3, false);
    ASSERT_TRUE(ui.log.WaitFor("stored "));
    EXPECT_TRUE(ui.log.Contains("stored IDS_LCDALGORITHMMANUAL algorithm 1 alerts 0"));
    EXPECT_FALSE(ui.sheet->IsTimerRunning());
    device.reset();
}
