#pragma once

#include <QList>
#include <QVariantMap>

// Lists the cameras as camera descriptions, in a stable order; an empty list
// when none can be found. Called on the camera list's worker thread (and once
// on the main thread at start), never on two threads at once.
class CameraLister {
public:
    virtual ~CameraLister() = default;
    virtual QList<QVariantMap> cameras() = 0;
};
