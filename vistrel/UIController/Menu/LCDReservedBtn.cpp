/*
 * Joins the on-LCD menu to the stored settings, the device and the arbitrator. InitYourself picks
 * the sheet and page classes of a display kind and has BuildMenu create them. From then on
 * m_settings is the working record: it is read from the store, spread over the pages when the menu
 * opens, filled from the pages on OK, and committed to store and device. Each change starts with
 * RefreshSettings, so that fields it does not touch go back as they were stored. Pages and sheet
 * may be absent, and the methods check for that before using them.
 */
#include "UIController/Menu/LCDReservedBtn.h"

#include "DBConfigManager/QVDBConfigManager.h"
#include "Server/QVArbitrator.h"
#include "Server/QVLCDDevice.h"
#include "UIController/Menu/LCDPropertyPageClientList.h"
#include "UIController/Menu/LCDPropertySheetLayouts.h"
#include "UIController/Menu/LCDSettingPages.h"

#include <cstring>

// CommitToDevice copies one record over the other byte by byte. Just the sizes are compared here,
// so a change to the fields of one record has to be made in the other as well.
static_assert(sizeof(DBLCDSettings) == sizeof(LCDDeviceSettings), "the store's and the device's records match");

// Without an arbitrator there is no store either, and reading and committing settings then do
// nothing.
CLCDReservedBtn::CLCDReservedBtn(QVArbitrator* arbitrator)
    : m_arbitrator(arbitrator), m_store(arbitrator ? QVDBConfigManager::GetDataBase() : nullptr)
{
}

CLCDReservedBtn::~CLCDReservedBtn()
{
    for (CLCDPropertyPage** page : {reinterpret_cast<CLCDPropertyPage**>(&m_clientList), &m_algorithm, &m_brightness,
                                    &m_contrast, &m_switchTime, &m_quickSwitch}) {
        if (!*page)
            continue;
        // The pages are owned here through plain pointers, while the sheet lists them too. Each is
        // taken off the sheet before it is deleted, so the sheet is not left with a dangling
        // pointer.
        if (m_sheet)
            m_sheet->RemovePage(*page);
        delete *page;
        *page = nullptr;
    }
    // The sheet goes last because the pages were built with a pointer to it.
    m_sheet.reset();
}

uint32_t CLCDReservedBtn::deviceId() const
{
    return m_arbitrator ? m_arbitrator->GetDeviceUniqueIdYouAreArbitrating() : 0;
}

// The settings are read before the pages are made, since each page takes its starting value from
// them; without a store these are zeros. The result is that of the sheet alone, and the pages are
// built whatever it is.
template <class Sheet, class ClientList, class Algorithm, class QuickSwitch, class SwitchTime>
signed char CLCDReservedBtn::BuildMenu(QVProxyLCD* virtualLCD)
{
    m_sheet = std::make_unique<Sheet>();
    const signed char result = static_cast<signed char>(
        m_sheet->InitYourself(this, virtualLCD, m_arbitrator, virtualLCD));
    RefreshSettings();
    auto* list = new ClientList(m_sheet.get());
    list->InitYourself(m_sheet.get(), m_arbitrator, static_cast<int>(m_settings.quickSwitch));
    m_clientList = list;
    m_sheet->AddPage(list);
    auto* algorithm = new Algorithm(m_sheet.get());
    algorithm->InitYourself(m_sheet.get(), static_cast<int>(m_settings.algorithm));
    m_algorithm = algorithm;
    m_sheet->AddPage(algorithm);
    auto* quickSwitch = new QuickSwitch(m_sheet.get());
    quickSwitch->InitYourself(m_sheet.get(), static_cast<int>(m_settings.quickSwitch));
    m_quickSwitch = quickSwitch;
    m_sheet->AddPage(quickSwitch);
    // Brightness and contrast pages depend on ranges in the settings, so they are left to the next
    // opening of the menu.
    m_pagesAdjusted = false;
    auto* switchTime = new SwitchTime(m_sheet.get());
    switchTime->InitYourself(m_sheet.get(), static_cast<int>(m_settings.delay));
    m_switchTime = switchTime;
    m_sheet->AddPage(switchTime);
    return result;
}

// The level loses its fraction here, 3.7 becoming 3, but PropertyPagesWillBeShown sets the page
// again through PageValueFromLevel right after adding it.
template <class Page>
CLCDPropertyPage* CLCDReservedBtn::AddLevelPage(float level)
{
    auto* page = new Page(m_sheet.get());
    page->InitYourself(m_sheet.get(), static_cast<int>(level));
    m_sheet->AddPage(page);
    return page;
}

// Without a store m_settings keeps its last contents, and the callers here carry on with those.
bool CLCDReservedBtn::RefreshSettings()
{
    if (!m_store)
        return false;
    m_store->GetCopyOfLCDSettings(deviceId(), &m_settings);
    return true;
}

void CLCDReservedBtn::CommitToDevice()
{
    if (!m_arbitrator)
        return;
    LCDDeviceSettings settings {};
    std::memcpy(&settings, &m_settings, sizeof settings);
    m_arbitrator->GetDeviceYouAreArbitrating()->SettingsUpdatedByUser(settings, 0);
}

void CLCDReservedBtn::CommitToStore()
{
    if (m_store)
        m_store->LCDSettingsChangedByLCDSoftButtons(static_cast<int>(deviceId()), &m_settings);
}

// The first argument tells whether a choice was made: 1 comes with the applet's name and path, 0
// with empty strings.
void CLCDReservedBtn::SwitchToChosenApplet()
{
    if (!m_arbitrator)
        return;
    QString name, path;
    if (m_clientList && m_clientList->GetClientInformationChosen(name, path))
        m_arbitrator->SwitchToClientChosenUsingReservedBtn(1, name, path);
    else
        m_arbitrator->SwitchToClientChosenUsingReservedBtn(0, QString(), QString());
}

void CLCDReservedBtn::ResetYourself()
{
    if (m_sheet)
        m_sheet->ResetYourself();
}

void CLCDReservedBtn::SettingsUpdatedByUserThroughUI(const DBLCDSettings& settings)
{
    if (m_clientList)
        m_clientList->SetQuickSwitchMode(static_cast<int>(settings.quickSwitch));
    // An algorithm the page does not know leaves it as it was.
    if (m_algorithm && settings.algorithm >= 1 && settings.algorithm <= 3)
        m_algorithm->SetInitialValue(CLCDAlgorithm::PageValueFromRecord(
            static_cast<int>(settings.algorithm), static_cast<int>(settings.alerts), 0));
    if (m_brightness)
        m_brightness->SetInitialValue(CLCDBrightness::PageValueFromLevel(settings.brightness));
    if (m_contrast)
        m_contrast->SetInitialValue(CLCDBrightness::PageValueFromLevel(settings.contrast));
    if (m_switchTime)
        m_switchTime->SetInitialValue(static_cast<int>(settings.delay));
    if (m_quickSwitch)
        m_quickSwitch->SetInitialValue(static_cast<int>(settings.quickSwitch));
    // The sheet is reset after the pages have taken their new values.
    ResetYourself();
}

// The order matters: the level pages are chosen by the ranges just read, and they must exist
// before the values are handed out. The flag makes the choice happen once per built menu.
void CLCDReservedBtn::PropertyPagesWillBeShown()
{
    RefreshSettings();
    if (!m_pagesAdjusted) {
        AdjustContrastAndBrightnessPages();
        m_pagesAdjusted = true;
    }
    SettingsUpdatedByUserThroughUI(m_settings);
}

// The record is read again first, so that fields without a page, such as the manual mode applet,
// are not overwritten with old contents. A setting whose page is absent keeps its stored value.
void CLCDReservedBtn::OnOKButtonPressed()
{
    RefreshSettings();
    if (m_algorithm) {
        int algorithm = static_cast<int>(m_settings.algorithm);
        int alerts = static_cast<int>(m_settings.alerts);
        // One page value stands for algorithm and alerts together, so both are passed in and
        // written back as a pair.
        CLCDAlgorithm::StorePageValue(m_algorithm->GetValueChosen(), algorithm, alerts);
        m_settings.algorithm = static_cast<uint32_t>(algorithm);
        m_settings.alerts = static_cast<uint32_t>(alerts);
    }
    if (m_brightness)
        m_settings.brightness = static_cast<float>(m_brightness->GetValueChosen());
    if (m_contrast)
        m_settings.contrast = static_cast<float>(m_contrast->GetValueChosen());
    if (m_switchTime)
        m_settings.delay = static_cast<uint32_t>(m_switchTime->GetValueChosen());
    if (m_quickSwitch)
        m_settings.quickSwitch = static_cast<uint32_t>(m_quickSwitch->GetValueChosen());
    CommitToStore();
    CommitToDevice();
    SwitchToChosenApplet();
}

void CLCDReservedBtn::OnCancelButtonPressed()
{
    if (m_arbitrator)
        m_arbitrator->SwitchToClientChosenUsingReservedBtn(0, QString(), QString());
}

void CLCDReservedBtn::OnQuickSwitchTimeElapsed()
{
    SwitchToChosenApplet();
}

void CLCDReservedBtn::ButtonIsDown(int value)
{
    if (m_sheet)
        m_sheet->SoftButtonStateChangeNotification(value, nullptr);
}

// With flag 1 the algorithm becomes 1 and the alerts 0 whatever the arguments say; otherwise the
// arguments are taken. The algorithm page is not changed here and picks up the stored values when
// the menu next opens.
void CLCDReservedBtn::ForegroundModeEntered(signed char flag, int algorithm, int alerts)
{
    if (!m_algorithm)
        return;
    RefreshSettings();
    if (flag == 1) {
        m_settings.algorithm = 1;
        m_settings.alerts = 0;
        if (m_sheet)
            m_sheet->ResetYourself();
    } else {
        m_settings.algorithm = static_cast<uint32_t>(algorithm);
        m_settings.alerts = static_cast<uint32_t>(alerts);
    }
    CommitToDevice();
    CommitToStore();
}

void CLCDReservedBtn::AnnounceManualModeClient(const QString& path)
{
    RefreshSettings();
    const QByteArray utf8 = path.toUtf8();
    // Clearing the field first leaves zeros after a shorter path and an empty field for one that
    // does not fit. The limit counts bytes, so 100 characters of three bytes each make 300 and are
    // not stored.
    std::memset(m_settings.manualModeApplet, 0, sizeof m_settings.manualModeApplet);
    if (static_cast<size_t>(utf8.size()) <= kManualModeAppletBytes)
        std::memcpy(m_settings.manualModeApplet, utf8.constData(), static_cast<size_t>(utf8.size()));
    CommitToDevice();
    CommitToStore();
}

// ---- the two kinds ----

CLCDReservedBtn160x43::~CLCDReservedBtn160x43() = default;

signed char CLCDReservedBtn160x43::InitYourself(QVProxyLCD* virtualLCD)
{
    return BuildMenu<CLCDPropertySheet160x43, CLCDPropertyPageClientList160x43, CLCDPropertyPageAlgorithm160x43,
                     CLCDPropertyPageQuickSwitch160x43, CLCDPropertyPageSwitchTime160x43>(virtualLCD);
}

// A range of 1 or less means there is nothing to adjust, so no page is added. The check for an
// existing page keeps a second call from replacing the pointer to a page that is still on the
// sheet.
void CLCDReservedBtn160x43::AdjustContrastAndBrightnessPages()
{
    if (m_settings.brightnessRange > 1.0f && !m_brightness)
        m_brightness = AddLevelPage<CLCDPropertyPageBrightness160x43>(m_settings.brightness);
    if (m_settings.contrastRange > 1.0f && !m_contrast)
        m_contrast = AddLevelPage<CLCDPropertyPageContrast160x43>(m_settings.contrast);
}

CLCDReservedBtn320x240::~CLCDReservedBtn320x240() = default;

signed char CLCDReservedBtn320x240::InitYourself(QVProxyLCD* virtualLCD)
{
    return BuildMenu<CLCDPropertySheet320x240, CLCDPropertyPageClientList320x240, CLCDPropertyPageAlgorithm320x240,
                     CLCDPropertyPageQuickSwitch320x240, CLCDPropertyPageSwitchTime320x240>(virtualLCD);
}

// No contrast page is made for this kind, so m_contrast stays null and OK leaves the stored
// contrast as it is.
void CLCDReservedBtn320x240::AdjustContrastAndBrightnessPages()
{
    if (m_settings.brightnessRange > 1.0f && !m_brightness)
        m_brightness = AddLevelPage<CLCDPropertyPageBrightness320x240>(m_settings.brightness);
}
