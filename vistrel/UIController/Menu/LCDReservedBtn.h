#pragma once

#include "DBConfigManager/QVDBRecords.h"

#include <QString>

#include <memory>

class CLCDPropertyPage;
class CLCDPropertyPageClientList;
class CLCDPropertySheet;
class QVArbitrator;
class QVDBConfigManager;
class QVProxyLCD;

// The on-LCD menu of one device: it owns the property sheet and its pages,
// feeds them the device's stored LCD settings each time the menu opens, and
// when the user confirms commits the chosen settings to the store and to the
// device and tells the arbitrator which applet to show. The sheet calls it
// on the device's arbitrator thread; the UI controller passes it the
// arbitrator's news.
class CLCDReservedBtn {
public:
    explicit CLCDReservedBtn(QVArbitrator* arbitrator = nullptr);
    virtual ~CLCDReservedBtn();
    CLCDReservedBtn(const CLCDReservedBtn&) = delete;
    CLCDReservedBtn& operator=(const CLCDReservedBtn&) = delete;

    // Builds the sheet on the menu's virtual LCD and the first four pages.
    virtual signed char InitYourself(QVProxyLCD* virtualLCD) { return 0; }
    virtual void ResetYourself();
    // An applet took the foreground (1), or the values to restore (0).
    virtual void ForegroundModeEntered(signed char flag, int algorithm, int alerts);
    // The pages start from these values.
    virtual void SettingsUpdatedByUserThroughUI(const DBLCDSettings& settings);
    // Records the applet the arbitrator put on display in manual mode.
    virtual void AnnounceManualModeClient(const QString& path);
    virtual CLCDPropertySheet* GetYourPropertySheet() { return m_sheet.get(); }
    // The user confirmed: settings to the store, then the device, then the
    // applet chosen to the arbitrator.
    virtual void OnOKButtonPressed();
    // Nothing is stored; the applet shown before comes back.
    virtual void OnCancelButtonPressed();
    // Quick switch ended: the chosen applet is shown.
    virtual void OnQuickSwitchTimeElapsed();
    // The menu is about to open: the pages take the stored settings.
    virtual void PropertyPagesWillBeShown();
    // The reserved button: 0x800 down, 0 up.
    virtual void ButtonIsDown(int value);
    virtual void AdjustContrastAndBrightnessPages() {}

    CLCDPropertyPageClientList* GetClientListPage() const { return m_clientList; }
    CLCDPropertyPage* GetAlgorithmPage() const { return m_algorithm; }
    CLCDPropertyPage* GetBrightnessPage() const { return m_brightness; }
    CLCDPropertyPage* GetContrastPage() const { return m_contrast; }
    CLCDPropertyPage* GetSwitchTimePage() const { return m_switchTime; }
    CLCDPropertyPage* GetQuickSwitchPage() const { return m_quickSwitch; }

    // "ManualModeApplet" holds this many bytes of UTF-8 before its zero; a
    // longer path is stored empty, since a cut one names no applet.
    static constexpr size_t kManualModeAppletBytes = 255;

protected:
    // Builds the sheet and the first four pages of a device kind.
    template <class Sheet, class ClientList, class Algorithm, class QuickSwitch, class SwitchTime>
    signed char BuildMenu(QVProxyLCD* virtualLCD);
    // A brightness or contrast page with its stored level, appended.
    template <class Page>
    CLCDPropertyPage* AddLevelPage(float level);
    bool RefreshSettings();
    void CommitToDevice();
    void CommitToStore();
    void SwitchToChosenApplet();
    uint32_t deviceId() const;

    QVArbitrator* const m_arbitrator;
    QVDBConfigManager* const m_store;
    CLCDPropertyPageClientList* m_clientList = nullptr;
    CLCDPropertyPage* m_algorithm = nullptr;
    CLCDPropertyPage* m_brightness = nullptr;
    CLCDPropertyPage* m_contrast = nullptr;
    CLCDPropertyPage* m_switchTime = nullptr;
    CLCDPropertyPage* m_quickSwitch = nullptr;
    DBLCDSettings m_settings {};
    bool m_pagesAdjusted = false;
    std::unique_ptr<CLCDPropertySheet> m_sheet;
};

class CLCDReservedBtn160x43 : public CLCDReservedBtn {
public:
    using CLCDReservedBtn::CLCDReservedBtn;
    ~CLCDReservedBtn160x43() override;
    signed char InitYourself(QVProxyLCD* virtualLCD) override;
    void AdjustContrastAndBrightnessPages() override;
};

class CLCDReservedBtn320x240 : public CLCDReservedBtn {
public:
    using CLCDReservedBtn::CLCDReservedBtn;
    ~CLCDReservedBtn320x240() override;
    signed char InitYourself(QVProxyLCD* virtualLCD) override;
    void AdjustContrastAndBrightnessPages() override;
    // The colour list has no quick-switch time-out.
    void OnQuickSwitchTimeElapsed() override {}
};
