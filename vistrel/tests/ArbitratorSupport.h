/*
 * Drives a real arbitrator from a test, one step at a time, on a clock the test sets. A scene
 * builds a device whose factory makes the arbitrator, gives it a recording UI controller, and then
 * takes clients that send bitmaps at chosen priorities. Each step moves the clock, runs the
 * arbitrator once and turns the proxy now active back into a name, so a schedule reads as a list
 * of strings. The arbitrator keeps pointers to the scene's clock and controller, so both must
 * outlive the device.
 */
#pragma once

// A real arbitrator on a real device, driven step by step on a test clock,
// with a recording UI controller that owns a menu virtual LCD and acts as
// the menu.

#include "LCDTestSupport.h"
#include "Server/QVArbitrator.h"
#include "UIController/QVUIController.h"

#include <QString>

#include <atomic>
#include <map>

namespace lcdtest {

// Calls are stored under a mutex, so a test can read them while another thread is still reporting.
class RecordingUI : public QVUIController {
public:
    ~RecordingUI() override
    {
        // Gives back the reference taken when the menu proxy was made. It stays null if no
        // arbitrator was ever embedded.
        if (menuProxy)
            menuProxy->DeleteReference(&menuOwner);
    }

    void CreateEmbeddedUIControllerForArbitrator(QVArbitrator* arbitrator) override
    {
        QVUIController::CreateEmbeddedUIControllerForArbitrator(arbitrator);
        // The base class goes first, then the menu proxy is made for the arbitrator's own device.
        // The owner passed here is also the key for the reference, so the release must name the
        // same owner.
        menuProxy = new QVProxyLCD(arbitrator, arbitrator->GetDeviceYouAreArbitrating(), &menuOwner);
        menuProxy->AddReference(&menuOwner);
    }
    QVProxyLCD* GetEmbeddedUIProxy(QVArbitrator*) override { return menuProxy; }
    void ReservedButtonIsDown(QVArbitrator*, int value) override { record("reserved", {value}); }
    void ForegroundModeEntered(QVArbitrator*, int entered, int algorithm, int alerts) override
    {
        record("foreground", {entered, algorithm, alerts});
    }
    void AnnounceManualModeClient(QVArbitrator*, const QString& path) override
    {
        record("manual:" + path.toStdString(), {});
    }

    std::vector<std::pair<std::string, std::vector<int>>> Calls() const
    {
        // Returns a copy made under the lock, so the caller can walk it without holding anything.
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

    RecordingOwner menuOwner;
    QVProxyLCD* menuProxy = nullptr;

private:
    void record(const std::string& what, std::vector<int> values)
    {
        std::lock_guard lock(m_mutex);
        m_calls.emplace_back(what, std::move(values));
    }
    mutable std::mutex m_mutex;
    std::vector<std::pair<std::string, std::vector<int>>> m_calls;
};

// One applet's virtual LCD on the device.
struct Client {
    RecordingOwner owner;
    QVProxyLCD* proxy = nullptr;
    std::string name;
};

class ArbitratorScene {
public:
    // Steps only when a test calls for one, unless given a step interval.
    // `beforeRest` runs on the arbitrator's thread after each step, before
    // the rest is decided.
    explicit ArbitratorScene(int lcdType = QVLCDKind::kColor, bool deviceAccess = false,
                             std::chrono::milliseconds stepInterval = std::chrono::milliseconds(0),
                             std::function<void(ArbitratorScene&)> beforeRest = {})
        : type(lcdType)
    {
        QVArbitrator::Options options;
        // Reads the scene's clock afresh on each call, so a change to the clock takes effect
        // without telling the arbitrator. The captured `this` means a scene must stay where it was
        // built.
        options.clock = [this] { return clock.load(); };
        options.ui = &ui;
        options.stepInterval = stepInterval;
        // An empty hook is left unset, because wrapping it would give a callable that throws when
        // run.
        if (beforeRest)
            options.beforeRest = [this, beforeRest] { beforeRest(*this); };
        device = std::make_unique<QVLCDDevice>(plugIns.Id(lcdType), lcdType, [&](QVLCDDevice& made) {
            auto made_arbitrator = std::make_unique<QVArbitrator>(made, options);
            // Keeps a plain pointer before ownership passes to the device; it is valid only while
            // the device lives.
            arbitrator = made_arbitrator.get();
            return std::unique_ptr<IArbitrator>(std::move(made_arbitrator));
        });
        device->DontAccessExternalDevice(!deviceAccess);
    }
    ~ArbitratorScene()
    {
        // The device goes first, while the client owners its proxies were created with still
        // exist.
        device.reset();
        clients.clear();
    }

    // A displayable client at that priority.
    Client& Add(const std::string& name, int priority, bool enable = true)
    {
        auto client = std::make_unique<Client>();
        client->name = name;
        client->proxy = device->CreateProxyLCDForDevice(&client->owner);
        client->owner.Hold(client->proxy);
        client->proxy->SetName(QString::fromStdString(name));
        client->proxy->SetPath(QString::fromStdString("/apps/" + name));
        if (enable)
            client->proxy->SetEnabledState(true);
        // Priority 0 sends no bitmap, so the client is registered but has offered nothing to show.
        if (priority != 0)
            Send(*client, priority);
        // Clients are held by pointer, so references returned earlier survive the vector's growth.
        clients.push_back(std::move(client));
        return *clients.back();
    }
    int Send(Client& client, int priority, uint8_t fill = 0x80, bool synchronous = false)
    {
        const std::vector<uint8_t> bitmap = Bitmap(type, fill);
        return synchronous ? client.proxy->SetBitmapSynchronous(bitmap.data(), bitmap.size(), priority)
                           : client.proxy->SetBitmapAsynchronous(bitmap.data(), bitmap.size(), priority);
    }

    // One step at that time; the name of the client shown after it.
    std::string Step(double at)
    {
        // The time must be set before the step, which reads it through the clock option.
        clock = at;
        arbitrator->TimeOutHappened();
        return Shown();
    }
    std::string Shown()
    {
        QVProxyLCDRef shown = arbitrator->GetActiveProxy();
        if (!shown)
            return "none";
        if (shown.get() == arbitrator->GetScreenSaverProxy())
            return "saver";
        if (shown.get() == ui.menuProxy)
            return "menu";
        for (const auto& client : clients)
            if (client->proxy == shown.get())
                return client->name;
        return "?";
    }
    // The names shown at steps `interval` apart from `start`.
    std::vector<std::string> Steps(double start, double interval, int count)
    {
        std::vector<std::string> shown;
        // Times are multiplied out, not summed: start 1000, interval 8 and count 3 give 1000, 1008
        // and 1016.
        for (int i = 0; i < count; ++i)
            shown.push_back(Step(start + i * interval));
        return shown;
    }
    void Settings(int algorithm, int alerts = 1, int delay = 8, bool atArrival = false, const char* manual = "",
                  int invert = 0)
    {
        LCDDeviceSettings settings {};
        // Starts from the device's current settings, so fields not set below keep their values.
        device->GetSetting(&settings);
        settings.switchingAlgorithm = static_cast<uint32_t>(algorithm);
        settings.alerts = static_cast<uint32_t>(alerts);
        settings.switchDelay = static_cast<uint32_t>(delay);
        settings.invertColours = static_cast<uint32_t>(invert);
        std::strncpy(settings.secondText, manual, sizeof settings.secondText - 1);
        device->SettingsUpdatedByUser(settings, atArrival ? 1 : 0);
    }

    int type;
    // Clients added and settings made before the first step happen at time 1000.
    std::atomic<double> clock {1000.0};
    PlugIns plugIns;
    RecordingUI ui;
    QVArbitrator* arbitrator = nullptr;
    std::vector<std::unique_ptr<Client>> clients;
    std::unique_ptr<QVLCDDevice> device;
};

} // namespace lcdtest
