#pragma once

#include <QString>

#include <cstdint>
#include <vector>

// The records the configuration store keeps and hands to the device
// manager, the applet sessions and the preference-pane service. They cross
// threads as copies; the device records are plain bytes.

// The LCD settings of one device or of a device family, laid out exactly
// like the plug-ins' LCDDeviceSettings so that they pass to and from a
// plug-in unchanged.
struct DBLCDSettings {
    // invertLCDColor of a device that cannot invert its colours.
    static constexpr uint32_t kCannotInvert = 2;

    uint32_t deviceFamily;
    char name[256];              // zero-terminated UTF-8
    char manualModeApplet[256];  // zero-terminated UTF-8: the applet's path
    float brightness;
    float brightnessRange;
    float contrast;
    float contrastRange;
    uint32_t invertLCDColor;
    uint32_t quickSwitch;
    uint32_t alerts;
    uint32_t algorithm;
    uint32_t delay;
    int32_t reserved[5];         // kept along, never read
};
static_assert(sizeof(DBLCDSettings) == 572);

// A device as the device manager reports it.
struct LCDDBActiveDeviceSetting {
    int32_t deviceId;
    // Counted by the device manager per run; -1 for a device that was in the
    // file when the store loaded it.
    int32_t arrivalNumber;
    DBLCDSettings settings;
};
static_assert(sizeof(LCDDBActiveDeviceSetting) == 580);

// A device the store knows, attached or not.
struct LCDDBDeviceSeenInDataBaseSetting {
    int32_t connected;
    LCDDBActiveDeviceSetting device;
};

// One applet's permission on one device.
struct LCDDBDevicePermission {
    static constexpr int32_t kNotDecided = 0;
    static constexpr int32_t kAllowed = 1;
    static constexpr int32_t kRefused = 2;

    uint32_t deviceFamily;
    int32_t deviceId;
    int32_t permission;
    uint32_t reserved[5];
};
static_assert(sizeof(LCDDBDevicePermission) == 32);

// All permissions of one applet, which is named by friendly name and path.
struct LCDDBClientDevicePermission {
    QString friendlyName;
    QString path;
    std::vector<LCDDBDevicePermission> permissions;
};

// Names are kept in 256-byte fields: the text is cut to at most 255 bytes
// at a character boundary, so a name never ends in half a character.
void SetRecordText(char (&field)[256], const QString& text);
QString RecordText(const char (&field)[256]);
