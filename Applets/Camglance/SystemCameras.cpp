/*
 * Lists the machine's cameras together with an optional test camera played from a movie file, and
 * creates the kind of source that fits a chosen description.
 */
#include "SystemCameras.h"

#include "LCDWCConstants.h"
#include "MovieCameraSource.h"

#include <QFileInfo>

QString testCameraMovie()
{
    return qEnvironmentVariable("SUITE_CAMGLANCE_TEST_MOVIE");
}

QList<QVariantMap> SystemCameraLister::cameras()
{
    QList<QVariantMap> cameras = m_devices.cameras();
    if (!m_movie.isEmpty() && QFileInfo(m_movie).isFile())
        cameras.append({{kSGDevicenameKey, m_movie}, {kSGDisplaynameKey, kTestCameraName}, {kSGDeviceIndexKey, 0}});
    return cameras;
}

std::unique_ptr<CameraSource> makeSystemCameraSource(const QVariantMap& description, applet::AppletClock& clock)
{
    const QString movie = testCameraMovie();
    // The device name alone decides. The check for an empty path keeps a description without a
    // name from matching when no movie is set.
    if (!movie.isEmpty() && description.value(kSGDevicenameKey).toString() == movie)
        return std::make_unique<MovieCameraSource>(clock);
    return std::make_unique<V4L2CameraSource>();
}
