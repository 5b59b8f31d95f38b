#pragma once

#include "platform/StringTable.h"

#include <QDBusConnection>
#include <QList>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <memory>

class QTabWidget;
class QVPAboutController;
class QVPDevicesController;
class QVPGeneralController;
class QVPMainController;
class QVPProgramsController;
class QVPVistrelProxy;

// What the four tabs share: each reaches Vistrel only through the main
// controller, and reloads everything it shows on `loadTabView`.
class QVPPaneTab : public QWidget {
    Q_OBJECT

public:
    using QWidget::QWidget;
    void setObserver(QVPMainController* observer) { mObserver = observer; }
    QVPMainController* anObserver() const { return mObserver; }
    virtual void loadTabView() = 0;

protected:
    QVPMainController* mObserver = nullptr;
};

// The settings program's window: a tab view with the devices, programs,
// general and about tabs, and the one proxy to Vistrel. Requests of the
// tabs go through here to the proxy; Vistrel's notices come back through
// here to the tab that is shown. The window being shown is "selected":
// while it shows, Vistrel going away ends the program.
class QVPMainController : public QWidget {
    Q_OBJECT

public:
    static inline const QString kDevicePane = QStringLiteral("DevicePane");
    static inline const QString kProgramsPane = QStringLiteral("ProgramsPane");
    static inline const QString kGeneralPane = QStringLiteral("GeneralPane");
    static inline const QString kAboutPane = QStringLiteral("AboutPane");
    static inline const QString kBundleIdentifier = QStringLiteral("com.quorvant.VistrelPane");

    explicit QVPMainController(const QDBusConnection& bus = QDBusConnection::sessionBus(),
                               QWidget* parent = nullptr);
    ~QVPMainController() override;

    // Makes the proxy and connects, then opens on the devices tab when
    // Vistrel lists a device, else on the general tab.
    void mainViewDidLoad();
    void didSelect();
    void didUnselect();
    bool isSelfSelected() const { return mIsSelfSelected; }

    void refreshTabView();
    QTabWidget* tabView() const { return mTabView; }
    // The identifier of the shown tab.
    QString selectedTab() const;
    void selectTab(const QString& identifier);
    void vistrelTerminates();
    void launchHelp();

    // How the program ends when Vistrel goes while the window shows.
    void setTerminateHandler(std::function<void()> handler) { mTerminate = std::move(handler); }
    // The program started when Vistrel is not running (before mainViewDidLoad).
    void setVistrelProgram(const QString& path) { mVistrelProgram = path; }

    // The pane's texts: the text under `key`, else the key itself.
    QString text(const QString& key) const;
    QString picturePath(const QString& name) const;

    // Requests, passed to the proxy; empty values without a connection.
    QList<QVariantMap> deviceList();
    QVariantMap deviceSettingsForDevice(int deviceId);
    void deviceSettingsChanged(const QVariantMap& settings);
    void identifyDevice(int deviceId);
    QVariantMap defaultsForDevice(int deviceId);
    void startApplet(const QString& name, const QString& path);
    void configureApplet(const QString& name, const QString& path);
    void deleteApplet(const QString& name, const QString& path);
    QVariantMap appletInfoFor(const QString& name, const QString& path);
    void appletInfoUpdated(const QVariantMap& applet);
    void appletClientDevPermissionChanged(const QVariantMap& applet);
    QList<QVariantMap> appletsListRunningOnDevice(int deviceId);
    QList<QVariantMap> appletsListRunningOnAllDevices();
    void showVistrelInSystemMenu(bool show);
    void showPreferenceForNewDevices(bool show);
    void showDeviceConnectionAlerts(bool show);
    QVariantMap generalSettings();

    // Vistrel's notices.
    void deviceSettingsUpdatedForDevice(int deviceId);
    void newDeviceConnectedWithDeviceId(int deviceId);
    void deviceDisconnectedWithDeviceId(int deviceId);
    void addedApplet(const QString& name, const QString& path);
    void removedApplet(const QString& name, const QString& path);
    void startedApplet(const QString& name, const QString& path);
    void stoppedApplet(const QString& name, const QString& path);
    void appletInfoUpdatedFor(const QString& name, const QString& path);

    QVPDevicesController* devicesController() const { return mDevicesController; }
    QVPProgramsController* programsController() const { return mProgramsController; }
    QVPGeneralController* generalController() const { return mGeneralController; }
    QVPAboutController* aboutController() const { return mAboutController; }
    QVPVistrelProxy* vistrelProxy() const { return mVistrelProxy.get(); }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QVPPaneTab* controllerFor(const QString& identifier) const;
    void tabViewDidSelectTabViewItem(int index);
    void reloadProgramsTab();

    QTabWidget* mTabView = nullptr;
    QVPProgramsController* mProgramsController = nullptr;
    QVPGeneralController* mGeneralController = nullptr;
    QVPDevicesController* mDevicesController = nullptr;
    QVPAboutController* mAboutController = nullptr;
    std::unique_ptr<QVPVistrelProxy> mVistrelProxy;
    bool mIsSelfSelected = false;

    QDBusConnection mBus;
    QString mVistrelProgram;
    std::function<void()> mTerminate;
    platform::StringTable mStrings;
};
