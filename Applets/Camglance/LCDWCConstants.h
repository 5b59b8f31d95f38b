#pragma once

#include <QLoggingCategory>
#include <QString>

// The keys of a camera description: one description per input of each
// capture device.
inline const QString kSGDevicenameKey = QStringLiteral("SGDeviceName");   // the device node
inline const QString kSGDisplaynameKey = QStringLiteral("SGDisplayName"); // shown in the list
inline const QString kSGDeviceIndexKey = QStringLiteral("SGDeviceIndex"); // the input within the device

// Camglance's own messages ("suite.applets.camglance").
Q_DECLARE_LOGGING_CATEGORY(lcCamglance)
