#pragma once

// The profiler's LCD pages as the application runs them: one controller on
// the fake LCD link with both LCDs, the real notification bus, profile
// manager and profiles, settings in memory and the widget clock moved by
// hand. The program in front is whatever the test says.

#include "ProfileStoreFixture.h"

#include "LCDUI/CQVDCoreLCD.h"

#include "EDM/DeviceEvents.h"
#include "Model/Interface/NotificationIds.h"
#include "ProfileMgr/CProfileMgr.h"
#include "platform/UserDefaults.h"

#include "FakeLcd.h"
#include "WidgetClock.h"

#include <QCoreApplication>

#include <memory>
#include <string>
#include <utility>
#include <vector>

// Every notification of the ids it was given, with its context.
class SeenNotifications final : public IQVD_Object
{
public:
    explicit SeenNotifications(std::initializer_list<std::uint32_t> ids)
    {
        for (std::uint32_t id : ids)
            RegisterForNotification(id);
    }
    ~SeenNotifications() override { UnregisterForAllNotifications(); }
    void OnNotification(std::uint32_t id, IQVD_Object*, void* context) override { seen.emplace_back(id, context); }
    std::vector<std::pair<std::uint32_t, void*>> take() { return std::exchange(seen, {}); }

    std::vector<std::pair<std::uint32_t, void*>> seen;
};

class ProfilerLCD : public ProfileStoreFixture
{
protected:
    explicit ProfilerLCD(FakeLcd::Kinds kinds = FakeLcd::kBoth) : lcd(kinds) {}

    void SetUp() override
    {
        ProfileStoreFixture::SetUp();
        manager = std::make_unique<CProfileMgr>(settings);
        manager->Initialize();
    }
    void TearDown() override
    {
        pages.reset();
        manager->ShutDown();
        manager.reset();
        ProfileStoreFixture::TearDown();
    }

    // The controller, connected and with its LCDs opened.
    void start()
    {
        ZKLCDHost host;
        host.settings = &settings;
        host.updateLCD = [this] { ++immediateUpdates; };
        host.vistrelDidNotify = [this] { return vistrelDidLaunch; };
        host.setVistrelDidNotify = [this](bool flag) { vistrelDidLaunch = flag; };
        host.foregroundAppPath = [this] { return foreground; };
        host.flashName = [this](std::uint32_t device) { return device == 7 ? flashName : QString(); };
        host.friendlyName = [this](std::uint32_t device) { return device == 7 ? friendlyName : QString(); };
        pages = std::make_unique<CQVDCoreLCD>(std::move(host));
        pages->Initialize();
        tick(0);
    }

    // The widget clock moves on, then one LCD tick.
    void tick(std::uint32_t ms)
    {
        clock.advance(ms);
        m_Dispatcher.SendNotification(NOTIFY_LCD_TICK, nullptr, nullptr);
    }
    void send(std::uint32_t id, void* context = nullptr) { m_Dispatcher.SendNotification(id, nullptr, context); }
    void setting(const char* key, const QVariant& value)
    {
        settings.setValue(QString::fromLatin1(key), value);
        send(NOTIFY_PREFERENCES_CHANGED);
    }

    std::int32_t mono() const { return lcd.device(lcd.connection(0).handle, kFakeLcdMono); }
    std::int32_t color() const { return lcd.device(lcd.connection(0).handle, kFakeLcdColor); }
    CLCDPage* shownOn(std::int32_t type)
    {
        CLCDOutput* output = type == kFakeLcdMono ? pages->Connection().MonoOutput()
                                                   : pages->Connection().ColorOutput();
        return output ? output->GetShowingPage() : nullptr;
    }
    // Lock and unlock requests since the last call.
    std::vector<std::string> locks()
    {
        std::vector<std::string> found;
        for (const std::string& request : lcd.link().requests) {
            if (request.rfind("lock", 0) == 0 || request.rfind("unlock", 0) == 0)
                found.push_back(request);
        }
        lcd.link().requests.clear();
        return found;
    }
    static std::string lockOf(std::int32_t device) { return "lock " + std::to_string(device); }
    static std::string unlockOf(std::int32_t device) { return "unlock " + std::to_string(device); }

    // A press and release of a soft button on an LCD, handled at the next tick.
    void press(std::int32_t device, std::uint32_t button)
    {
        lcd.Press(device, button);
        tick(0);
        lcd.Press(device, 0);
        tick(0);
    }

    QVD_EVENT key(std::uint32_t code, bool down)
    {
        return QVD_EVENT{down ? NOTIFY_KEYBOARD_DOWN : NOTIFY_KEYBOARD_UP, 0, 0, code};
    }
    void sendKey(std::uint32_t code, bool down)
    {
        QVD_EVENT event = key(code, down);
        send(event.type, &event);
    }

    static QString self() { return QCoreApplication::applicationFilePath(); }

    FakeLcd lcd;
    ManualWidgetClock clock{50000};
    platform::UserDefaults settings{QString()};
    std::unique_ptr<CProfileMgr> manager;
    std::unique_ptr<CQVDCoreLCD> pages;
    SeenNotifications lockNotices{NOTIFY_PROFILER_LCD_SHOWN};
    int immediateUpdates = 0;
    bool vistrelDidLaunch = false;
    QString foreground = QStringLiteral("/usr/bin/true");
    QString flashName;
    QString friendlyName;
};
