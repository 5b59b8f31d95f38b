#pragma once

#include "AppletClock.h"
#include "CameraLister.h"
#include "CameraSource.h"
#include "V4L2Camera.h"

#include <QString>

#include <memory>

// The display name of the test camera.
inline const QString kTestCameraName = QStringLiteral("Test camera");

// The movie file SUITE_CAMGLANCE_TEST_MOVIE names; empty when none.
QString testCameraMovie();

// The machine's Video4Linux2 cameras, then the test camera while its movie
// file exists.
class SystemCameraLister final : public CameraLister {
public:
    QList<QVariantMap> cameras() override;

private:
    V4L2CameraLister m_devices;
    const QString m_movie = testCameraMovie();
};

// The source for a description of SystemCameraLister's.
std::unique_ptr<CameraSource> makeSystemCameraSource(const QVariantMap& description, applet::AppletClock& clock);
