#pragma once

#include "Model/Interface/ZKCocoaNotifListener.h"

#include <QPointer>
#include <QString>

#include <cstdint>
#include <vector>

class QWidget;
class ZKTabMatrix;

// One attached device with P-keys, as the device tabs list it.
struct ZKDeviceRow
{
    std::uint32_t deviceHandle = 0;
    std::uint16_t wPid = 0;
    QString deviceName;
    int assignmentFamily = 0;
    std::uint32_t pKeyCount = 0;
    bool isFlashDevice = false;
};

// The key layout and assignment family of a product.
struct ZKModelChoice
{
    int layout;
    int family;
    // The main window closes its profiles-to-go menu for these models.
    bool removesProfilesToGoMenu;
};

// Keeps the attached P-key devices from the device manager's arrival and
// removal notifications, newest first; shows up to five of them as tabs in
// the strip at the top of the main window, grows the window while the strip
// shows, and tells the main window's controller which key layout and
// assignment family belong to the selected device. Every change of the
// selected device by arrival, removal or click is announced as
// notification 73 with the device handle as its context value.
class ZKTabController final : public ZKCocoaNotifListener
{
public:
    // The strip lies in the main window's content view (the window's
    // central widget, or the window itself).
    ZKTabController(ZKTabMatrix* deviceList, QWidget* mainWindow);
    ~ZKTabController() override;
    ZKTabController(const ZKTabController&) = delete;
    ZKTabController& operator=(const ZKTabController&) = delete;

    static ZKModelChoice modelForProduct(std::uint16_t productID);

    void notificationDidOccur(std::uint32_t id, IQVD_Object* sender, void* context) override;

    void addDevice(std::uint32_t deviceHandle, bool hasProfiles);
    void removeDevice(std::uint32_t deviceHandle);
    // A click on the tab with that tag.
    void selectedDeviceChanged(int tag);
    // The arrow keys' way: no notification.
    void selectDeviceAtIndex(int index);
    std::uint32_t getCurrentDeviceHandle() const;
    QString getDeviceDisplayName(std::uint32_t deviceHandle) const;
    void updateLayout(std::uint16_t productID, std::uint32_t deviceHandle);
    // Titles and enables the tabs in use; false when no device is left.
    bool resetTheDeviceTab();
    void attachDeviceTab();
    void showToolBar(bool show);

    const std::vector<ZKDeviceRow>& devices() const { return mDevices; }
    int selectedTab() const { return mSelectedTab; }

private:
    void tellMainWindow(const auto& call) const;
    void updateLayoutIfModelChanged(std::uint16_t previousProductID, int newTag);
    QWidget* contentView() const;

    QPointer<ZKTabMatrix> mDeviceList;
    QPointer<QWidget> mMainWindow;
    std::vector<ZKDeviceRow> mDevices;
    int mSelectedTab;
};
