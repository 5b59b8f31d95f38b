#pragma once

#include "Threads/QVMutex.h"

#include "EDMPlugInInterface.h"

#include <QString>

#include <vector>

class QVArbitrator;
class QVProxyLCD;

// The owner of Vistrel's on-LCD reserved-button menus. Until the menus are
// built it has none: each call does what it would do without a menu, and a
// reserved-button event, press or release, is answered at once as a
// cancelled menu. Lock order: arbitrator, then UI controller; the controller
// calls an arbitrator only with its own mutex released.
class QVUIController {
public:
    QVUIController() = default;
    virtual ~QVUIController() = default;
    QVUIController(const QVUIController&) = delete;
    QVUIController& operator=(const QVUIController&) = delete;

    // The one controller of the program, made at the first call.
    static QVUIController& GetUIController();

    virtual void CreateEmbeddedUIControllerForArbitrator(QVArbitrator* arbitrator);
    // The menu's virtual LCD of the arbitrator; none without a menu.
    virtual QVProxyLCD* GetEmbeddedUIProxy(QVArbitrator* arbitrator);
    // 0x800 pressed, 0 released.
    virtual void ReservedButtonIsDown(QVArbitrator* arbitrator, int value);
    virtual void ForegroundModeEntered(QVArbitrator* arbitrator, int entered, int algorithm, int alerts);
    virtual void AnnounceManualModeClient(QVArbitrator* arbitrator, const QString& path);
    virtual void SettingsUpdatedByUserThroughUI(QVArbitrator* arbitrator, const LCDDeviceSettings& settings);
    virtual void GoDown(QVArbitrator* arbitrator);

    bool HasArbitrator(const QVArbitrator* arbitrator) const;

private:
    mutable QVMutex m_mutex;
    std::vector<QVArbitrator*> m_arbitrators;
};
