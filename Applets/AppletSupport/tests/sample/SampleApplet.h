#pragma once

#include "EZ_LCD_Extended.h"
#include "LCDMVPageHeaderWrapper.h"
#include "SoftButtonHost.h"
#include "EzWidgetTable.h"

#include <QString>

#include <functional>
#include <memory>

namespace platform {
class UserDefaults;
}

// The smallest whole applet, for tests: one monochrome page, three colour
// pages under one header strip and one popup they share. Left and right
// step the colour page, menu shows or hides the popup, OK while it shows
// configures, cancel hides it. The page shown is its one setting.
class SampleApplet : public SoftButtonHost {
public:
    static constexpr int kColorPages = 3;
    static const QString kName;
    static const QString kSettings;

    explicit SampleApplet(platform::UserDefaults& defaults);
    ~SampleApplet() override;

    CEZLcdExt& ez() { return m_ez; }
    LCDMVPageHeaderWrapper& header() { return *m_header; }
    bool isPopupShown() const;
    int colorPage() const { return m_colorPage; }
    int configureCount() const { return m_configures; }
    const CLCDBase* popup() const { return EzWidgetTable::Instance().Find(m_popup); }

protected:
    void OnLCDButtonDown(int mask) override;
    void OnLCDButtonUp(int) override {}
    bool IsCurrentDeviceColor(int32_t device) const override { return m_ez.IsCurrentDeviceColor(device); }

private:
    void showColorPage(int page);
    void setPopupShown(bool shown);
    void configure();

    platform::UserDefaults& m_defaults;
    CEZLcdExt m_ez;
    std::unique_ptr<LCDMVPageHeaderWrapper> m_header;
    EzWidgetHandle m_popup = kNoWidget;
    int m_colorPage = 0;
    int m_configures = 0;
};

// The applet's main: starts it, hands it to `started` (a test drives it
// there), runs until Vistrel goes or the process is told to end, then saves
// the settings; the exit code.
int RunSampleApplet(platform::UserDefaults& defaults, const std::function<void(SampleApplet&)>& started = {});
