#pragma once

#include "Model/Interface/IQVD_Object.h"

#include "LCDUI/CLCDOutputLockable.h"
#include "LCDUI/CLCDProfileActivationScreen.h"
#include "LCDUI/CLCDProfileTargetScreen.h"
#include "LCDUI/CLCDQuickMacroScreen.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class IQVD_Macro;
class IQVD_Profile;
struct QVD_EVENT;
namespace platform {
class UserDefaults;
}

// What the profiler's LCD pages ask of the application around them.
struct ZKLCDHost {
    // The profiler's settings (the page switches and time-outs).
    platform::UserDefaults* settings = nullptr;
    // An immediate update of every LCD page of the profiler.
    std::function<void()> updateLCD;
    // Whether Vistrel announced its launch since the last forced
    // announcement, and the clearing of that flag.
    std::function<bool()> vistrelDidNotify;
    std::function<void(bool)> setVistrelDidNotify;
    // The executable of the program in front.
    std::function<QString()> foregroundAppPath;
    // A device's name as its flash keeps it, and its friendly name; by
    // default the profiles-to-go and device managers are asked.
    std::function<QString(std::uint32_t device)> flashName;
    std::function<QString(std::uint32_t device)> friendlyName;
};

// The profiler's own LCD pages: the profile just activated, the macro a
// P-key started, the quick macro being recorded, the choice of a profile's
// target program, device-flash access and the credits, on a monochrome and
// a colour LCD through one connection to Vistrel. Showing a page locks that
// LCD to the profiler until its output has no page left. Main thread only.
class CQVDCoreLCD : public IQVD_Object
{
public:
    static constexpr std::uint32_t kNever = 0xFFFFFFFFu;
    static constexpr std::uint32_t kQuickMacroEventTime = 30000;
    static constexpr std::uint32_t kQuickMacroEndTime = 3000;
    static constexpr std::uint32_t kBusyTime = 10000;

    explicit CQVDCoreLCD(ZKLCDHost host = {});
    ~CQVDCoreLCD() override;
    CQVDCoreLCD(const CQVDCoreLCD&) = delete;
    CQVDCoreLCD& operator=(const CQVDCoreLCD&) = delete;

    std::uint32_t Initialize();
    void Shutdown();
    void OnNotification(std::uint32_t id, IQVD_Object* sender, void* context) override;
    void OnLCDUpdate();
    bool HasLCDAttached() const;
    bool IsProfileTargetScreenActive() const;
    void ToggleQuickMacroLED(bool on);

    void RefreshProperties();
    void RefreshDisplay();
    void OnActivatedProfile(IQVD_Profile* profile);
    void OnActivatedMacro(IQVD_Macro* macro);
    void OnProfileTargetLCD(IQVD_Profile* profile, bool remove);
    void OnLCDCredits(bool show);
    void OnProfilesToGoAccessBusy();
    void OnQuickMacroStart();
    void OnQuickMacroRecording();
    void OnQuickMacroSuccess();
    void OnQuickMacroAbort();
    void OnQuickMacroEvent(const QVD_EVENT* event);
    QImage GetProfileTargetIcon(IQVD_Profile* profile);

    // The pages and the connection, for the program's tests. Asking for a
    // page builds the pages.
    CLCDConnection& Connection() { return m_connection; }
    CLCDProfileActivationScreen& MonoActivation() { return pages().monoActivation; }
    CLCDProfileActivationColorScreen& ColorActivation() { return pages().colorActivation; }
    CLCDQuickMacroScreen& MonoQuickMacro() { return pages().monoQuickMacro; }
    CLCDQuickMacroColorScreen& ColorQuickMacro() { return pages().colorQuickMacro; }
    CLCDProfileTargetScreen& MonoTarget() { return pages().monoTarget; }
    CLCDProfileTargetColorScreen& ColorTarget() { return pages().colorTarget; }
    CLCDCreditsScreen& Credits() { return pages().credits; }
    CLCDProfilesToGoScreen& MonoBusy() { return pages().monoBusy; }
    CLCDProfilesToGoColorScreen& ColorBusy() { return pages().colorBusy; }
    // Whether the pages were built (an LCD came, or one had something to
    // show).
    bool PagesBuilt() const { return m_pages != nullptr; }

private:
    // The pages, their pictures and fonts take some 20 M instructions to
    // build, which a start with no LCD there does without: they are built
    // when an LCD is first opened or a page first has something to show,
    // whichever comes first. Until then every page is as a new one is
    // (expired, empty), so that calls that would only expire or empty a
    // page have nothing to do.
    struct Pages {
        CLCDProfileActivationScreen monoActivation;
        CLCDQuickMacroScreen monoQuickMacro;
        CLCDProfileTargetScreen monoTarget;
        CLCDCreditsScreen credits;
        CLCDProfilesToGoScreen monoBusy;
        CLCDProfileActivationColorScreen colorActivation;
        CLCDQuickMacroColorScreen colorQuickMacro;
        CLCDProfileTargetColorScreen colorTarget;
        CLCDProfilesToGoColorScreen colorBusy;
    };
    Pages& pages();
    bool setting(const char* key, bool fallback) const;
    void observeKeys(bool observe);
    void showOnBoth(CLCDPage& mono, CLCDPage& color, std::uint32_t expiration);
    void expireBoth(CLCDPage& mono, CLCDPage& color);
    void setQuickMacroState(std::uint32_t state);
    QString flashDeviceName(std::uint32_t device) const;

    ZKLCDHost m_host;
    bool m_bProfileActivationShown = true;
    bool m_bMacroActivationShown = false;
    bool m_bQuickMacroShown = true;
    QString m_applicationName;
    std::uint32_t m_profileTimeout = 5000;
    std::uint32_t m_macroTimeout = 1000;
    bool m_bQuickMacroEventsShown = false;
    bool m_observingKeys = false;

    // Before the connection, so that its outputs go first, as they hold the
    // pages.
    std::unique_ptr<Pages> m_pages;
    CLCDConnectionLockable m_connection;
    QImage m_targetPicture;
    bool m_initialized = false;
};
