// The on-LCD menu's frames on their device's arbitrator thread, side by side
// in one run (the sides alternate round by round): one monochrome menu frame
// (the algorithm page rendered, the icon bar drawn, the page copied in and
// the frame handed to the menu's virtual LCD) beside one applet frame taken
// through the bitmap converter and handed to an applet's virtual LCD (the
// floor); and one redraw of the colour applet list with 8 applets. Reported
// in microseconds at p50 and p99. The goals at p99: the monochrome frame
// under 2 ms, the colour list under 8 ms, so that the arbitrator's 15 ms step
// keeps its pace.
//
// The devices run on the simulated plug-ins with device access off, so the
// menu's own work is timed, not the plug-in's.

#include "LastingApplication.h"
#include "Percentiles.h"
#include "DBConfigManager/IAppletSessionRecord.h"
#include "EDMVistrelLayerAPI/VistrelInterface.h"
#include "FunctionTable/EDMFunctionTable.h"
#include "Server/QVArbitrator.h"
#include "Server/QVBitmapConverter.h"
#include "Server/QVLCDDevice.h"
#include "Server/QVProxyLCD.h"
#include "Server/QVResults.h"
#include "UIController/Menu/LCDMenuArt.h"
#include "UIController/Menu/LCDPropertySheetLayouts.h"
#include "UIController/Menu/LCDReservedBtn.h"
#include "UIController/Menu/LCDSettingPages.h"
#include "UIController/QVUIController.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QTemporaryDir>

#include <chrono>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <future>
#include <memory>
#include <vector>

namespace {

void EnsureApplication()
{
    ensureLastingApplication<QGuiApplication>("vistrel_menu_frame_bench");
}

class Owner : public QVListener {
public:
    ~Owner() override { StopListening(); }
    int CompletionRoutine(int32_t, int32_t, intptr_t, void*) override { return 1; }
};

class MenuOwner : public CLCDReservedBtn {
public:
    void OnOKButtonPressed() override {}
    void OnCancelButtonPressed() override {}
    void OnQuickSwitchTimeElapsed() override {}
    void PropertyPagesWillBeShown() override {}
};

// The applet list as the colour sheet reads it.
class ListPage : public CLCDPropertyPage {
public:
    explicit ListPage(CLCDPropertySheet* sheet) : CLCDPropertyPage(sheet)
    {
        for (int i = 0; i < 8; ++i) {
            const QString name = QStringLiteral("Applet %1").arg(i);
            m_applets.insert(name, QVariantMap {{QStringLiteral("AppFriendlyName"), name},
                                                {QStringLiteral("AppIconPath"), QString()}});
        }
    }
    void CreateSizeDependentMembers() override { CreateMenuPageTarget(true, m_gfx); }
    void SetupYourControls() override {}
    std::optional<QVariantMap> GetClientInformationDict() override { return m_applets; }

private:
    QVariantMap m_applets;
};

struct NamedApplet final : IAppletSessionRecord {
    QVClientInformation GetCopyOfClientInformation() const override { return {}; }
};

// One device of a simulated plug-in with a real arbitrator.
struct BenchDevice {
    BenchDevice(uint32_t id, int lcdType, QVUIController& ui)
    {
        QVArbitrator::Options options;
        options.ui = &ui;
        options.stepInterval = std::chrono::milliseconds(0);
        device = std::make_unique<QVLCDDevice>(id, lcdType, [&](QVLCDDevice& made) {
            auto real = std::make_unique<QVArbitrator>(made, options);
            arbitrator = real.get();
            return std::unique_ptr<IArbitrator>(std::move(real));
        });
        device->DontAccessExternalDevice(true);
    }
    // Runs `work` once on the arbitrator's thread and waits for it.
    void OnArbitratorThread(const std::function<void()>& work)
    {
        std::promise<void> done;
        QVRunLoop& loop = arbitrator->RunLoop();
        QVRunLoop::SourceId source = 0;
        source = loop.AddPerformSource([&] {
            work();
            done.set_value();
        });
        loop.Signal(source);
        done.get_future().wait();
        loop.RemoveSource(source);
    }
    QVArbitrator* arbitrator = nullptr;
    std::unique_ptr<QVLCDDevice> device;
};

uint32_t Attach(const QString& plugInPath)
{
    void* plugIn = ::dlopen(plugInPath.toLocal8Bit().constData(), RTLD_NOW | RTLD_NOLOAD);
    auto attach = reinterpret_cast<uint32_t (*)(uint16_t, uint16_t)>(::dlsym(plugIn, "EDMTestAttach"));
    auto waitIdle = reinterpret_cast<void (*)()>(::dlsym(plugIn, "EDMTestWaitIdle"));
    const uint32_t id = attach(0x1111, 0x2222);
    waitIdle();
    return id;
}

void BM_MenuFrames(benchmark::State& state)
{
    EnsureApplication();
    QTemporaryDir folder;
    QFile::copy(SUITE_BENCH_MONO_PLUGIN, folder.filePath("keyboard.so"));
    QFile::copy(SUITE_BENCH_COLOR_PLUGIN, folder.filePath("colour.so"));
    EDMInit(folder.path().toLocal8Bit().constData());
    EDMSetupForVistrel([](Device, void*) {}, nullptr);
    const uint32_t monoId = Attach(QString::fromStdString(EDMVistrelRegistry().PlugInPath("40")));
    const uint32_t colorId = Attach(QString::fromStdString(EDMVistrelRegistry().PlugInPath("30")));

    QVUIController ui;
    MenuOwner menuOwner;
    BenchDevice mono(monoId, QVLCDKind::kMonochrome, ui);
    BenchDevice color(colorId, QVLCDKind::kColor, ui);

    // The monochrome menu, navigating on the algorithm page.
    CLCDPropertySheet160x43 monoSheet;
    QVProxyLCD* monoMenu = mono.device->CreateProxyLCDForDevice(&monoSheet);
    monoSheet.InitYourself(&menuOwner, monoMenu, mono.arbitrator, monoMenu);
    auto* algorithm = new CLCDPropertyPageAlgorithm160x43(&monoSheet);
    algorithm->InitYourself(&monoSheet, 3);
    monoSheet.AddPage(algorithm);
    monoSheet.SwitchState(CLCDPropertySheet::kQuickSwitch, CLCDPropertySheet::kNavigating);

    // The floor: an applet's monochrome frame through the converter.
    Owner appletOwner;
    QVProxyLCD* applet = mono.device->CreateProxyLCDForDevice(&appletOwner);
    applet->SetEnabledState(true);
    NamedApplet session;
    QVBitmapConverter converter;
    converter.InitYourself(&session);
    std::vector<uint8_t> appletFrame(QVLCDKind::kMonochromeBitmapBytes, 0x80);
    const uint32_t format = QVLCDKind::kMonochromeFormat;
    std::memcpy(appletFrame.data(), &format, sizeof format);

    // The colour list of 8 applets.
    CLCDPropertySheet320x240 colorSheet;
    QVProxyLCD* colorMenu = color.device->CreateProxyLCDForDevice(&colorSheet);
    colorSheet.InitYourself(&menuOwner, colorMenu, color.arbitrator, colorMenu);
    auto* list = new ListPage(&colorSheet);
    list->InitYourself(&colorSheet);
    colorSheet.AddPage(list);

    using Clock = std::chrono::steady_clock;
    auto micros = [](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); };
    std::vector<double> menuFrames, appletFrames, colorLists;
    int round = 0;
    for (auto _ : state) {
        const bool menuFirst = ++round % 2 == 0;
        mono.OnArbitratorThread([&] {
            auto timeMenu = [&] {
                const auto start = Clock::now();
                monoSheet.DisplayCurrentPageOnLCD();
                menuFrames.push_back(micros(Clock::now() - start));
            };
            auto timeApplet = [&] {
                const auto start = Clock::now();
                converter.BitmapReceivedFromApplet(appletFrame.data(), appletFrame.size());
                applet->SetBitmapSynchronous(converter.GetBitmapOfFormat(format), appletFrame.size(), 128);
                appletFrames.push_back(micros(Clock::now() - start));
            };
            if (menuFirst) {
                timeMenu();
                timeApplet();
            } else {
                timeApplet();
                timeMenu();
            }
            // Both frames are taken, so that the next round starts alike.
            monoMenu->SetBitmapSyncCompletion(QVResult::kShown);
            applet->SetBitmapSyncCompletion(QVResult::kShown);
        });
        color.OnArbitratorThread([&] {
            const auto start = Clock::now();
            colorSheet.DisplayCurrentPageOnLCDUsingTimer();
            colorLists.push_back(micros(Clock::now() - start));
            colorMenu->SetBitmapSyncCompletion(QVResult::kShown);
        });
    }
    state.counters["menu_frame_p50_us"] = Percentile(menuFrames, 0.5);
    state.counters["menu_frame_p99_us"] = Percentile(menuFrames, 0.99);
    state.counters["applet_frame_p50_us"] = Percentile(appletFrames, 0.5);
    state.counters["applet_frame_p99_us"] = Percentile(appletFrames, 0.99);
    state.counters["color_list_p50_us"] = Percentile(colorLists, 0.5);
    state.counters["color_list_p99_us"] = Percentile(colorLists, 0.99);

    colorSheet.PrepareForTakeDown();
    monoSheet.PrepareForTakeDown();
    mono.device.reset();
    color.device.reset();
    applet->DeleteReference(&appletOwner);
    EDMDeIntialize();
}

} // namespace

BENCHMARK(BM_MenuFrames)->Iterations(500)->Unit(benchmark::kMicrosecond);
