/*
 * Lets a test drive a view and then read what it asked of the main window. Calls are kept by kind
 * in public vectors, in the order they came, with a bare count for menu removals; the order
 * between different kinds is not kept. The highlighted key is the one value handed back: the
 * getter returns what the setter stored last.
 */
#pragma once

// The main window's controller as the device tabs and the device picture
// see it: notes every call, and keeps the highlighted key as a main window
// would.

#include "ViewControllers/ZKCustomizedBtn.h"
#include "ViewControllers/ZKMainWindowController.h"

#include <QColor>
#include <QPointer>

#include <cstdint>
#include <vector>

struct DeviceChange
{
    int layout;
    std::uint32_t deviceHandle;
    int family;
    // Compares all three fields, so a test can check the whole deviceChanges vector against an
    // expected one.
    bool operator==(const DeviceChange&) const = default;
};

class RecordingMainWindow : public ZKMainWindowController
{
public:
    RecordingMainWindow() : ZKMainWindowController(nullptr) {}

    void deviceChanged(int layout, std::uint32_t deviceHandle, int family) override
    {
        deviceChanges.push_back({layout, deviceHandle, family});
    }
    void currentDeviceChanged(std::uint32_t deviceHandle) override { currentDevices.push_back(deviceHandle); }
    void removeGameSettingsToGoMenu() override { ++menusRemoved; }
    void setComboboxPosition(int position) override { comboboxPositions.push_back(position); }
    void gameKeyClicked(int tag) override { gameKeys.push_back(tag); }
    void labelClicked(int tag) override { labels.push_back(tag); }
    ZKCustomizedBtn* currentHighlighted() override { return highlighted; }
    void setCurrentHighlighted(ZKCustomizedBtn* button) override { highlighted = button; }
    void changeColor(const QColor& color) override { colors.push_back(color); }

    std::vector<DeviceChange> deviceChanges;
    std::vector<std::uint32_t> currentDevices;
    int menusRemoved = 0;
    std::vector<int> comboboxPositions;
    std::vector<int> gameKeys;
    std::vector<int> labels;
    // Turns null by itself when the button is destroyed, so currentHighlighted() then returns null
    // instead of a dangling pointer.
    QPointer<ZKCustomizedBtn> highlighted;
    std::vector<QColor> colors;
};
