#pragma once

// Pieces shared by the on-LCD menu tests: a recording owner of the sheet, a
// stand-in page that records what the sheet tells it, and a scene of a
// sheet on a plain virtual LCD of a simulated device.

#include "LCDTestSupport.h"

#include "Server/QVResults.h"
#include "Threads/QVRunLoop.h"
#include "UIController/Menu/LCDMenuArt.h"
#include "UIController/Menu/LCDPropertyPage.h"
#include "UIController/Menu/LCDPropertySheetLayouts.h"
#include "UIController/Menu/LCDReservedBtn.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace menutest {

using Lines = std::vector<std::string>;

// Everything the owner and the pages were told, in order, as text; written
// on the thread that drives the sheet, read by the test.
class Log {
public:
    void push_back(std::string line)
    {
        m_lines.Update([&](Lines& all) { all.push_back(std::move(line)); });
    }
    Lines Take()
    {
        Lines taken;
        m_lines.Update([&](Lines& all) { taken.swap(all); });
        return taken;
    }
    bool Contains(const std::string& line) const { return CountOf(line) > 0; }
    // Lines that start with `prefix`.
    size_t CountOf(const std::string& prefix) const
    {
        size_t count = 0;
        for (const std::string& line : m_lines.Get())
            count += line.rfind(prefix, 0) == 0;
        return count;
    }
    // Until `count` lines start with `prefix`.
    bool WaitFor(const std::string& prefix, size_t count = 1) const
    {
        return m_lines.WaitUntil([&](const Lines& all) {
            return static_cast<size_t>(std::count_if(all.begin(), all.end(), [&](const std::string& line) {
                       return line.rfind(prefix, 0) == 0;
                   })) >= count;
        });
    }

private:
    lcdtest::Watched<Lines> m_lines;
};

inline std::string hex(long value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%lx", value);
    return text;
}

class RecordingMenuOwner : public CLCDReservedBtn {
public:
    explicit RecordingMenuOwner(Log& log) : m_log(log) {}
    void OnOKButtonPressed() override { record("ok"); }
    void OnCancelButtonPressed() override { record("cancel"); }
    void OnQuickSwitchTimeElapsed() override { record("elapsed"); }
    void PropertyPagesWillBeShown() override
    {
        record("willshow");
        if (sheet)
            sheet->ResetYourself();
    }
    size_t CountOf(const std::string& what) const { return m_log.CountOf("owner:" + what); }

    CLCDPropertySheet* sheet = nullptr;

private:
    void record(const char* what)
    {
        m_log.push_back(std::string("owner:") + what + " state=" + hex(sheet ? sheet->GetState() : 0));
        if (next)
            next(what);
    }
    Log& m_log;

public:
    // What the menu does next, in tests that go on to the arbitrator.
    std::function<void(const std::string&)> next;
};

// A page of either LCD kind that records the sheet's notifications and
// calls, with an applet dictionary and a frame the test chooses.
class StandInPage : public CLCDPropertyPage {
public:
    StandInPage(CLCDPropertySheet* sheet, Log& log, std::string name, bool color = false)
        : CLCDPropertyPage(sheet), m_log(log), m_name(std::move(name)), m_color(color)
    {
    }

    void CreateSizeDependentMembers() override { CreateMenuPageTarget(m_color, m_gfx); }
    void SetupYourControls() override {}
    int CompletionRoutine(int32_t category, int32_t code, intptr_t value, void* data) override
    {
        m_log.push_back(m_name + ":" + hex(code) + "/" + hex(static_cast<long>(value)));
        return CLCDPropertyPage::CompletionRoutine(category, code, value, data);
    }
    void YouAreBeingShown() override { m_log.push_back(m_name + ":shown"); }
    bool AnyItemsToDisplay() override { return items; }
    std::optional<QVariantMap> GetClientInformationDict() override { return applets; }
    bool AreThereAnyEnabledClients() override { return enabledClients; }
    void SetShouldShowScreenSaver(signed char value) override
    {
        m_log.push_back(m_name + ":screensaver " + std::to_string(value));
    }
    void SetShouldScrollDownAppList(signed char value) override
    {
        m_log.push_back(m_name + ":scrolldown " + std::to_string(value));
    }
    // Every pixel of the frame lit.
    void FillFrame(uint8_t value)
    {
        // The page makes its blank frame when first asked for it.
        if (!CLCDPropertyPage::GetBitmapToDisplay())
            return;
        std::memset(m_frameBuffer.data() + QVLCDKind::kHeaderBytes, value,
                    m_frameBuffer.size() - QVLCDKind::kHeaderBytes);
    }
    // Applets by friendly name, with their icon files.
    void SetApplets(const QStringList& names, const QString& iconPath = QString())
    {
        QVariantMap map;
        for (const QString& name : names)
            map.insert(name, QVariantMap {{QStringLiteral("AppFriendlyName"), name},
                                          {QStringLiteral("AppIconPath"), iconPath}});
        applets = map;
    }

    bool items = true;
    bool enabledClients = false;
    std::optional<QVariantMap> applets;

private:
    Log& m_log;
    std::string m_name;
    bool m_color;
};

// A sheet of the device's kind on a plain virtual LCD whose owner it is,
// with a stand-in arbitrator, a clock the test sets and a timer loop the
// test runs.
struct MenuScene {
    explicit MenuScene(int lcdType, int pageCount = 1,
                       std::shared_ptr<lcdtest::PlugIns> shared = std::make_shared<lcdtest::PlugIns>())
        : type(lcdType)
        , plugIns(std::move(shared))
        , device(plugIns->Id(lcdType), lcdType, lcdtest::RecordingArbitrator::Maker(&arbitrator))
        , owner(log)
    {
        if (lcdType == QVLCDKind::kMonochrome)
            sheet = std::make_unique<CLCDPropertySheet160x43>();
        else
            sheet = std::make_unique<CLCDPropertySheet320x240>();
        owner.sheet = sheet.get();
        sheet->SetClock([this] { return now; });
        sheet->SetTimerRunLoop(&timerLoop);
        proxy = device.CreateProxyLCDForDevice(sheet.get());
        sheet->InitYourself(&owner, proxy, arbitrator, proxy);
        for (int i = 0; i < pageCount; ++i)
            AddPage();
    }
    ~MenuScene() { sheet.reset(); }

    StandInPage* AddPage()
    {
        auto* page = new StandInPage(sheet.get(), log, "page" + std::to_string(pages.size()),
                                     type != QVLCDKind::kMonochrome);
        page->InitYourself(sheet.get());
        sheet->AddPage(page);
        pages.push_back(page);
        return page;
    }
    // A button number pressed, then released.
    void Click(int number)
    {
        sheet->SoftButtonStateChangeNotification(number | QVEvent::VirtualLCD::kSoftButtonPressed, proxy);
        sheet->SoftButtonStateChangeNotification(number, proxy);
    }
    void Reserved(bool down) { sheet->SoftButtonStateChangeNotification(down ? 0x800 : 0, nullptr); }
    void Completion() { sheet->CompletionRoutine(16, 0x200, QVResult::kShown, proxy); }
    // The newest frame the sheet handed to its virtual LCD.
    std::vector<uint8_t> Frame()
    {
        std::vector<uint8_t> frame = lcdtest::Bitmap(type, 0);
        proxy->RetrieveCurrentBitmap(frame.data(), frame.size());
        return frame;
    }
    Lines TakeLog() { return log.Take(); }

    int type;
    // Shared by scenes that live at once: the plug-ins load once a process.
    std::shared_ptr<lcdtest::PlugIns> plugIns;
    lcdtest::RecordingArbitrator* arbitrator = nullptr;
    QVLCDDevice device;
    Log log;
    RecordingMenuOwner owner;
    QVRunLoop timerLoop;
    std::unique_ptr<CLCDPropertySheet> sheet;
    QVProxyLCD* proxy = nullptr;
    std::vector<StandInPage*> pages;
    double now = 100.0;
};

} // namespace menutest
