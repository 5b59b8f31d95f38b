/*
 * Keeps the list of connected devices in step with the tab strip and tells the main window which
 * layout to load. Connect and disconnect notifications change mDevices, newest first; the strip is
 * then rebuilt, a tab selected and the layout updated, in that order. mSelectedTab is a tag, so
 * ZKTabMatrix::kFirstTag is subtracted to index mDevices. The strip, the main window's controller
 * and the device manager may each be absent, and most steps then skip just their own part.
 */
#include "ViewControllers/ZKTabController.h"

#include "ViewControllers/ZKMainWindowController.h"
#include "ViewControllers/ZKTabMatrix.h"

#include "EDM/DeviceEvents.h"
#include "EDM/IQVD_DeviceMgr.h"
#include "EDM/ProductIds.h"
#include "Model/Interface/NotificationIds.h"
#include "Model/Shared/ZKNotificationDispatcher.h"

#include <QMainWindow>

#include <algorithm>

namespace {

// Layout numbers, passed to the main window through deviceChanged.
constexpr int kThistle = 0;
constexpr int kJuniper = 1;
constexpr int kZephyr = 2;
constexpr int kMarlin = 3;
constexpr int kOnyx = 4;
constexpr int kCobalt = 5;

struct ModelRow
{
    std::uint16_t productID;
    ZKModelChoice choice;
};

// Products not listed here get the fallback in modelForProduct. The two Finch products share one
// choice.
constexpr ModelRow kModels[] = {
    {kProductIDLark, {kZephyr, 2, true}},
    {kProductIDWrenSecond, {kJuniper, 1, false}},
    {kProductIDVireo, {kMarlin, 1, true}},
    {kProductIDTern, {kCobalt, 1, false}},
    {kProductIDFinch, {kOnyx, 1, true}},
    {kProductIDFinchSecond, {kOnyx, 1, true}},
};

// The handle itself travels in the context pointer, so an observer has to cast it back and not
// dereference it.
void sendTabChanged(std::uint32_t deviceHandle)
{
    if (ZKNotificationDispatcher::HasInstance())
        ZKNotificationDispatcher::GetInstance()->SendNotification(
            NOTIFY_DEVICE_TAB_CHANGED, reinterpret_cast<void*>(static_cast<std::uintptr_t>(deviceHandle)));
}

IQVD_DeviceMgr* deviceManager()
{
    return IQVD_DeviceMgr::HasInstance() ? IQVD_DeviceMgr::GetInstance() : nullptr;
}

} // namespace

// The strip starts hidden and disabled until attachDeviceTab shows it for the first device.
ZKTabController::ZKTabController(ZKTabMatrix* deviceList, QWidget* mainWindow)
    : mDeviceList(deviceList), mMainWindow(mainWindow), mSelectedTab(ZKTabMatrix::kFirstTag)
{
    if (mDeviceList) {
        mDeviceList->setController(this);
        mDeviceList->hide();
        mDeviceList->setEnabled(false);
    }
    ZKNotificationDispatcher* bridge = ZKNotificationDispatcher::GetInstance();
    bridge->AddObserverForNotification(this, NOTIFY_NEW_DEVICE);
    bridge->AddObserverForNotification(this, NOTIFY_DEVICE_DISCONNECT);
}

ZKTabController::~ZKTabController()
{
    // The dispatcher may be gone before this object, hence the test; the constructor, in contrast,
    // calls GetInstance directly.
    if (ZKNotificationDispatcher::HasInstance())
        ZKNotificationDispatcher::GetInstance()->RemoveObserver(this);
    if (mDeviceList)
        mDeviceList->setController(nullptr);
}

ZKModelChoice ZKTabController::modelForProduct(std::uint16_t productID)
{
    for (const ModelRow& row : kModels) {
        if (row.productID == productID)
            return row.choice;
    }
    return {kThistle, 1, false};
}

void ZKTabController::tellMainWindow(const auto& call) const
{
    if (ZKMainWindowController* controller = ZKMainWindowController::forWidget(mMainWindow))
        call(*controller);
}

// An event without context is ignored. For a new device, nonzero data marks one with profiles. The
// tab notification goes out after the list has changed, also for a device that got no tab, and on
// a disconnect it carries the removed handle.
void ZKTabController::notificationDidOccur(std::uint32_t id, IQVD_Object*, void* context)
{
    const auto* event = static_cast<const QVD_EVENT*>(context);
    if (!event)
        return;
    const std::uint32_t device = event->device;
    if (id == NOTIFY_NEW_DEVICE) {
        if (event->data != 0)
            tellMainWindow([](ZKMainWindowController& window) { window.removeGameSettingsToGoMenu(); });
        addDevice(device, event->data != 0);
        sendTabChanged(device);
    } else if (id == NOTIFY_DEVICE_DISCONNECT) {
        tellMainWindow([](ZKMainWindowController& window) { window.removeGameSettingsToGoMenu(); });
        removeDevice(device);
        sendTabChanged(device);
    }
}

void ZKTabController::addDevice(std::uint32_t deviceHandle, bool hasProfiles)
{
    IQVD_DeviceMgr* manager = deviceManager();
    if (!manager)
        return;
    // A device without P-keys gets no tab; checked before the strip is
    // attached, so that it does not show an empty strip either.
    const int family = manager->GetAssignmentFamily(deviceHandle);
    if (family == 0)
        return;
    if (mDevices.empty())
        attachDeviceTab();
    ZKDeviceRow row;
    row.deviceHandle = deviceHandle;
    manager->GetProductID(deviceHandle, &row.wPid);
    row.deviceName = getDeviceDisplayName(deviceHandle);
    row.assignmentFamily = family;
    row.pKeyCount = manager->GetPKeyCount(deviceHandle);
    row.isFlashDevice = hasProfiles;
    // The newest device goes to the front and is selected; the tabs already there move one place
    // to the right.
    mDevices.insert(mDevices.begin(), row);

    mSelectedTab = ZKTabMatrix::kFirstTag;
    resetTheDeviceTab();
    // Has to follow resetTheDeviceTab, which clears the state of every cell.
    if (mDeviceList)
        mDeviceList->selectCellWithTag(mSelectedTab);
    updateLayout(row.wPid, deviceHandle);
}

void ZKTabController::removeDevice(std::uint32_t deviceHandle)
{
    const auto found = std::find_if(mDevices.begin(), mDevices.end(),
                                    [&](const ZKDeviceRow& row) { return row.deviceHandle == deviceHandle; });
    if (found == mDevices.end())
        return;
    const int removedIndex = static_cast<int>(found - mDevices.begin());
    const int selectedIndex = mSelectedTab - ZKTabMatrix::kFirstTag;
    mDevices.erase(found);

    // Keeps the selection on the same device where possible. With A, B, C and B selected, removing
    // A moves the index from 1 to 0, still B; removing B selects A; removing C changes nothing. If
    // the first tab is selected and removed, its successor slides into place.
    if (removedIndex == selectedIndex) {
        if (!mDevices.empty() && selectedIndex > 0)
            --mSelectedTab;
    } else if (selectedIndex > removedIndex) {
        --mSelectedTab;
    }

    if (!resetTheDeviceTab())
        return;
    if (mDeviceList)
        mDeviceList->selectCellWithTag(mSelectedTab);
    const ZKDeviceRow& selected = mDevices[mSelectedTab - ZKTabMatrix::kFirstTag];
    updateLayout(selected.wPid, selected.deviceHandle);
}

// newTag must belong to an entry of mDevices. The callers set mSelectedTab only afterwards, so the
// window is given the new handle as an argument.
void ZKTabController::updateLayoutIfModelChanged(std::uint16_t previousProductID, int newTag)
{
    const ZKDeviceRow& chosen = mDevices[newTag - ZKTabMatrix::kFirstTag];
    // Two devices of one model share the loaded layout; the chosen one
    // still becomes the current device.
    if (chosen.wPid != previousProductID)
        updateLayout(chosen.wPid, chosen.deviceHandle);
    else
        tellMainWindow([&](ZKMainWindowController& window) { window.currentDeviceChanged(chosen.deviceHandle); });
}

void ZKTabController::selectedDeviceChanged(int tag)
{
    // A click on the selected tab or beyond the filled cells does nothing. The range check also
    // guarantees that mDevices is not empty for the lookup below.
    const int index = tag - ZKTabMatrix::kFirstTag;
    if (tag == mSelectedTab || !mDeviceList || !mDeviceList->isEnabled() || index < 0
        || index >= std::min<int>(static_cast<int>(mDevices.size()), ZKTabMatrix::kCellCount))
        return;
    const std::uint16_t previous = mDevices[mSelectedTab - ZKTabMatrix::kFirstTag].wPid;
    mDeviceList->selectCellWithTag(tag);
    updateLayoutIfModelChanged(previous, tag);
    mSelectedTab = tag;
    mDeviceList->update();
    sendTabChanged(mDevices[index].deviceHandle);
}

// Differs from selectedDeviceChanged: it works without a strip or with a disabled one, repeats the
// update for the tab already selected, and sends no tab notification.
void ZKTabController::selectDeviceAtIndex(int index)
{
    if (index < 0 || index >= std::min<int>(static_cast<int>(mDevices.size()), ZKTabMatrix::kCellCount))
        return;
    const int tag = ZKTabMatrix::kFirstTag + index;
    const std::uint16_t previous = mDevices[mSelectedTab - ZKTabMatrix::kFirstTag].wPid;
    if (mDeviceList)
        mDeviceList->selectCellWithTag(tag);
    updateLayoutIfModelChanged(previous, tag);
    mSelectedTab = tag;
    if (mDeviceList)
        mDeviceList->update();
}

std::uint32_t ZKTabController::getCurrentDeviceHandle() const
{
    const int index = mSelectedTab - ZKTabMatrix::kFirstTag;
    // 0 stands for no device, as when the list is empty.
    if (index < 0 || index >= static_cast<int>(mDevices.size()))
        return 0;
    return mDevices[index].deviceHandle;
}

QString ZKTabController::getDeviceDisplayName(std::uint32_t deviceHandle) const
{
    IQVD_DeviceMgr* manager = deviceManager();
    return manager ? manager->GetDeviceFriendlyName(deviceHandle).c_str() : QString();
}

void ZKTabController::updateLayout(std::uint16_t productID, std::uint32_t deviceHandle)
{
    const ZKModelChoice model = modelForProduct(productID);
    tellMainWindow([&](ZKMainWindowController& window) {
        window.deviceChanged(model.layout, deviceHandle, model.family);
        if (model.removesProfilesToGoMenu)
            window.removeGameSettingsToGoMenu();
    });
}

// Returns whether any device is left. No cell is selected afterwards, so the caller selects one.
bool ZKTabController::resetTheDeviceTab()
{
    if (!mDeviceList)
        return !mDevices.empty();
    if (mDevices.empty()) {
        // Comes before hide(), because showToolBar leaves the window's height alone once the strip
        // is hidden.
        showToolBar(false);
        mDeviceList->setEnabled(false);
        mDeviceList->hide();
        return false;
    }
    // Devices beyond the last cell stay in mDevices without a tab and move up when others are
    // removed.
    const int shown = std::min<int>(static_cast<int>(mDevices.size()), ZKTabMatrix::kCellCount);
    for (int column = 0; column < ZKTabMatrix::kCellCount; ++column) {
        ZKCustomizedBtnCell* cell = mDeviceList->cellWithTag(ZKTabMatrix::kFirstTag + column);
        cell->setState(false);
        cell->setEnabled(column < shown);
        cell->setTitle(column < shown ? mDevices[column].deviceName : QString());
    }
    return true;
}

QWidget* ZKTabController::contentView() const
{
    if (auto* window = qobject_cast<QMainWindow*>(mMainWindow.data()); window && window->centralWidget())
        return window->centralWidget();
    return mMainWindow;
}

void ZKTabController::attachDeviceTab()
{
    showToolBar(true);
    if (!mDeviceList)
        return;
    // setParent hides a widget, so show() has to come after it.
    if (QWidget* content = contentView(); content && mDeviceList->parentWidget() != content)
        mDeviceList->setParent(content);
    mDeviceList->move(0, 0);
    mDeviceList->raise();
    mDeviceList->show();
    mDeviceList->setEnabled(true);
}

void ZKTabController::showToolBar(bool show)
{
    if (!mMainWindow || !mDeviceList)
        return;
    // A second hide would shrink the window again.
    if (!show && mDeviceList->isHidden())
        return;
    // The window's top edge stays where it is.
    QRect frame = mMainWindow->geometry();
    // With a strip 40 high, a window of 600 grows to 640 and returns to 600 when the strip goes.
    frame.setHeight(frame.height() + (show ? mDeviceList->height() : -mDeviceList->height()));
    mMainWindow->setGeometry(frame);
    tellMainWindow([show](ZKMainWindowController& window) { window.setComboboxPosition(show ? 1 : 0); });
}
