#include "UIController/QVUIController.h"

#include "Server/QVArbitrator.h"

#include <algorithm>

QVUIController& QVUIController::GetUIController()
{
    static QVUIController controller;
    return controller;
}

void QVUIController::CreateEmbeddedUIControllerForArbitrator(QVArbitrator* arbitrator)
{
    StLock lock(m_mutex);
    if (arbitrator && !HasArbitrator(arbitrator))
        m_arbitrators.push_back(arbitrator);
}

QVProxyLCD* QVUIController::GetEmbeddedUIProxy(QVArbitrator*)
{
    return nullptr;
}

void QVUIController::ReservedButtonIsDown(QVArbitrator* arbitrator, int)
{
    if (!HasArbitrator(arbitrator))
        return;
    // Without a menu the user cancelled it at once.
    arbitrator->SwitchToClientChosenUsingReservedBtn(0, QString(), QString());
}

void QVUIController::ForegroundModeEntered(QVArbitrator*, int, int, int) {}

void QVUIController::AnnounceManualModeClient(QVArbitrator*, const QString&) {}

void QVUIController::SettingsUpdatedByUserThroughUI(QVArbitrator*, const LCDDeviceSettings&) {}

void QVUIController::GoDown(QVArbitrator* arbitrator)
{
    StLock lock(m_mutex);
    m_arbitrators.erase(std::remove(m_arbitrators.begin(), m_arbitrators.end(), arbitrator), m_arbitrators.end());
}

bool QVUIController::HasArbitrator(const QVArbitrator* arbitrator) const
{
    StLock lock(m_mutex);
    return std::find(m_arbitrators.begin(), m_arbitrators.end(), arbitrator) != m_arbitrators.end();
}
