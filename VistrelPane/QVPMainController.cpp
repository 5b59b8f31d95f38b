/*
 * Hosts the four tabs and stands between them and QVPVistrelProxy. Requests from a tab pass
 * through here to the proxy, and notices come back to the tab on show. mainViewDidLoad has to run
 * before the tabs can get data, since it creates the proxy and sets the observer on each tab. From
 * then on a tab reloads whenever it becomes current, so notices for hidden tabs can be dropped.
 * The object names given in the constructor identify the tabs throughout.
 */
#include "QVPMainController.h"

#include "QVPAboutController.h"
#include "QVPDevicesController.h"
#include "QVPGeneralController.h"
#include "QVPProgramsController.h"
#include "QVPVistrelProxy.h"

#include "platform/Places.h"
#include "platform/desktop/DesktopOpener.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace {

const QString kProgram = QStringLiteral("VistrelPane");

} // namespace

// By default mTerminate ends the event loop with code 0. The tabs have no observer yet, so
// choosing one does not load it at this stage.
QVPMainController::QVPMainController(const QDBusConnection& bus, QWidget* parent)
    : QWidget(parent), mBus(bus), mTerminate([] { QCoreApplication::exit(0); }),
      mStrings(platform::StringTable::load(kProgram))
{
    setWindowTitle(text(QStringLiteral("Pane_Title")));
    mTabView = new QTabWidget(this);
    // The devices and general tabs cast this parent and call text while they are being built, so
    // mStrings has to be loaded first; the initialiser list does that.
    mDevicesController = new QVPDevicesController(this);
    mProgramsController = new QVPProgramsController(this);
    mGeneralController = new QVPGeneralController(this);
    mAboutController = new QVPAboutController(this);
    const struct {
        QVPPaneTab* tab;
        const QString& identifier;
        const char* caption;
    } tabs[] = {
        {mDevicesController, kDevicePane, "Tab_Devices"},
        {mProgramsController, kProgramsPane, "Tab_Programs"},
        {mGeneralController, kGeneralPane, "Tab_General"},
        {mAboutController, kAboutPane, "Tab_About"},
    };
    for (const auto& tab : tabs) {
        // The object name is the tab's identity: selectedTab returns it and controllerFor maps it
        // back to the pointer.
        tab.tab->setObjectName(tab.identifier);
        mTabView->addTab(tab.tab, text(QString::fromLatin1(tab.caption)));
    }
    auto* help = new QPushButton(QStringLiteral("?"), this);
    help->setObjectName(QStringLiteral("HelpButton"));
    help->setAccessibleName(text(QStringLiteral("Help")));
    help->setFixedSize(26, 26);
    connect(help, &QPushButton::clicked, this, &QVPMainController::launchHelp);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(mTabView);
    layout->addWidget(help, 0, Qt::AlignRight);
    // Connected once the tabs are in place, because adding the first one already raises
    // currentChanged.
    connect(mTabView, &QTabWidget::currentChanged, this, &QVPMainController::tabViewDidSelectTabViewItem);
}

QVPMainController::~QVPMainController()
{
    if (mVistrelProxy)
        mVistrelProxy->unsubscribeFromServer();
}

// An unknown key comes back as itself, so a gap in the string table shows as a key name rather
// than a blank.
QString QVPMainController::text(const QString& key) const
{
    return mStrings.lookup(key, key);
}

QString QVPMainController::picturePath(const QString& name) const
{
    return platform::Places::programDataFolder(kProgram) + "/" + name;
}

void QVPMainController::mainViewDidLoad()
{
    mVistrelProxy = std::make_unique<QVPVistrelProxy>(this, mBus);
    // Set before establishConnection, so that the first attempt already has it.
    if (!mVistrelProgram.isEmpty())
        mVistrelProxy->setVistrelProgram(mVistrelProgram);
    mVistrelProxy->establishConnection();
    // From here on the anObserver test in tabViewDidSelectTabViewItem can pass, and tabs load when
    // chosen.
    for (QVPPaneTab* tab : {static_cast<QVPPaneTab*>(mProgramsController), static_cast<QVPPaneTab*>(mGeneralController),
                            static_cast<QVPPaneTab*>(mDevicesController), static_cast<QVPPaneTab*>(mAboutController)})
        tab->setObserver(this);
    if (!deviceList().isEmpty()) {
        // Selecting the tab that is already current raises no signal, and the devices tab, added
        // first, is current at the start. The load is therefore called directly.
        selectTab(kDevicePane);
        mDevicesController->loadTabView();
    } else {
        selectTab(kGeneralPane);
        mGeneralController->loadTabView();
    }
}

// Runs at each showing of the pane and goes to the general tab, whichever was open before. The
// proxy is still null if the pane is shown before mainViewDidLoad.
void QVPMainController::didSelect()
{
    mIsSelfSelected = true;
    if (mVistrelProxy)
        mVistrelProxy->establishConnection();
    selectTab(kGeneralPane);
    mGeneralController->loadTabView();
}

void QVPMainController::didUnselect()
{
    mIsSelfSelected = false;
}

void QVPMainController::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    didSelect();
}

void QVPMainController::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    didUnselect();
}

QString QVPMainController::selectedTab() const
{
    const QWidget* current = mTabView->currentWidget();
    return current ? current->objectName() : QString();
}

void QVPMainController::selectTab(const QString& identifier)
{
    if (QVPPaneTab* tab = controllerFor(identifier))
        mTabView->setCurrentWidget(tab);
}

QVPPaneTab* QVPMainController::controllerFor(const QString& identifier) const
{
    if (identifier == kDevicePane)
        return mDevicesController;
    if (identifier == kProgramsPane)
        return mProgramsController;
    if (identifier == kGeneralPane)
        return mGeneralController;
    if (identifier == kAboutPane)
        return mAboutController;
    return nullptr;
}

void QVPMainController::refreshTabView()
{
    if (QVPPaneTab* tab = controllerFor(selectedTab()); tab && tab->anObserver())
        tab->loadTabView();
}

void QVPMainController::tabViewDidSelectTabViewItem(int index)
{
    // An index of -1, sent when no tab is left, gives a null widget and so a null tab. A tab
    // without an observer is skipped, as it has nowhere to read from.
    auto* tab = qobject_cast<QVPPaneTab*>(mTabView->widget(index));
    if (tab && tab->anObserver())
        tab->loadTabView();
}

void QVPMainController::vistrelTerminates()
{
    // mIsSelfSelected follows showEvent and hideEvent, so a hidden pane ignores this notice and
    // keeps running.
    if (mIsSelfSelected && mTerminate)
        mTerminate();
}

void QVPMainController::launchHelp()
{
    const QString guide = picturePath(QStringLiteral("LCDHelp/User Guide.html"));
    // The outcome arrives through the callback, so the path is captured by value to outlast this
    // method.
    platform::DesktopOpener::shared().openUrlAndTell(QUrl::fromLocalFile(guide), this, [this, guide](bool opened) {
        if (opened)
            return;
        // Said over the pane, which goes on working meanwhile.
        auto* message = new QMessageBox(QMessageBox::Warning, text(QStringLiteral("Help_Open_Failed_Title")),
                                        text(QStringLiteral("Help_Open_Failed_Msg")).arg(QDir::toNativeSeparators(guide)),
                                        QMessageBox::Ok, this);
        // open returns at once, so the box cannot be a local object; it deletes itself when
        // closed.
        message->setAttribute(Qt::WA_DeleteOnClose);
        message->setWindowModality(Qt::WindowModal);
        message->open();
    });
}

// Requests.

QList<QVariantMap> QVPMainController::deviceList()
{
    // mVistrelProxy is null until mainViewDidLoad. Before then this and the requests below return
    // an empty list or map, or do nothing.
    return mVistrelProxy ? mVistrelProxy->deviceList() : QList<QVariantMap>();
}

QVariantMap QVPMainController::deviceSettingsForDevice(int deviceId)
{
    return mVistrelProxy ? mVistrelProxy->deviceSettingsForDevice(deviceId) : QVariantMap();
}

void QVPMainController::deviceSettingsChanged(const QVariantMap& settings)
{
    if (mVistrelProxy)
        mVistrelProxy->deviceSettingsChanged(settings);
}

void QVPMainController::identifyDevice(int deviceId)
{
    if (mVistrelProxy)
        mVistrelProxy->identifyDevice(deviceId);
}

QVariantMap QVPMainController::defaultsForDevice(int deviceId)
{
    return mVistrelProxy ? mVistrelProxy->defaultsForDevice(deviceId) : QVariantMap();
}

void QVPMainController::startApplet(const QString& name, const QString& path)
{
    if (mVistrelProxy)
        mVistrelProxy->startApplet(name, path);
}

void QVPMainController::configureApplet(const QString& name, const QString& path)
{
    if (mVistrelProxy)
        mVistrelProxy->configureApplet(name, path);
}

void QVPMainController::deleteApplet(const QString& name, const QString& path)
{
    if (mVistrelProxy)
        mVistrelProxy->deleteApplet(name, path);
}

QVariantMap QVPMainController::appletInfoFor(const QString& name, const QString& path)
{
    return mVistrelProxy ? mVistrelProxy->appletInfoFor(name, path) : QVariantMap();
}

void QVPMainController::appletInfoUpdated(const QVariantMap& applet)
{
    if (mVistrelProxy)
        mVistrelProxy->appletInfoUpdated(applet);
}

void QVPMainController::appletClientDevPermissionChanged(const QVariantMap& applet)
{
    if (mVistrelProxy)
        mVistrelProxy->appletClientDevPermissionChanged(applet);
}

QList<QVariantMap> QVPMainController::appletsListRunningOnDevice(int deviceId)
{
    return mVistrelProxy ? mVistrelProxy->appletsListRunningOnDevice(deviceId) : QList<QVariantMap>();
}

QList<QVariantMap> QVPMainController::appletsListRunningOnAllDevices()
{
    return mVistrelProxy ? mVistrelProxy->appletsListRunningOnAllDevices() : QList<QVariantMap>();
}

void QVPMainController::showVistrelInSystemMenu(bool show)
{
    if (mVistrelProxy)
        mVistrelProxy->showVistrelInSystemMenu(show);
}

void QVPMainController::showPreferenceForNewDevices(bool show)
{
    if (mVistrelProxy)
        mVistrelProxy->showPreferenceForNewDevices(show);
}

void QVPMainController::showDeviceConnectionAlerts(bool show)
{
    if (mVistrelProxy)
        mVistrelProxy->showDeviceConnectionAlerts(show);
}

QVariantMap QVPMainController::generalSettings()
{
    return mVistrelProxy ? mVistrelProxy->generalSettings() : QVariantMap();
}

// Notices: each reaches the tab shown at that moment.

void QVPMainController::deviceSettingsUpdatedForDevice(int deviceId)
{
    if (selectedTab() == kDevicePane)
        mDevicesController->deviceSettingsUpdatedForDevice(deviceId);
}

void QVPMainController::newDeviceConnectedWithDeviceId(int deviceId)
{
    const QString shown = selectedTab();
    if (shown == kDevicePane) {
        mDevicesController->newDeviceConnectedWithDeviceId(deviceId);
        // Leaving and coming back raises currentChanged twice, so the devices tab goes through
        // loadTabView again. The row just selected for the new device is still current and is
        // kept.
        selectTab(kGeneralPane);
        selectTab(kDevicePane);
    } else if (shown == kProgramsPane) {
        selectTab(kProgramsPane);
        selectTab(kGeneralPane);
        selectTab(kProgramsPane);
        mProgramsController->loadTabView();
    }
}

void QVPMainController::deviceDisconnectedWithDeviceId(int deviceId)
{
    const QString shown = selectedTab();
    if (shown == kDevicePane) {
        // The tab deals with the lost device first; the reload that follows starts from the row
        // chosen there.
        mDevicesController->deviceDisconnectedWithDeviceId(deviceId);
        selectTab(kGeneralPane);
        selectTab(kDevicePane);
    } else if (shown == kProgramsPane) {
        // The detour over the general tab is what reloads the programs tab, as selecting the
        // current tab again does nothing.
        selectTab(kGeneralPane);
        selectTab(kProgramsPane);
    }
}

void QVPMainController::reloadProgramsTab()
{
    // The tab is loaded again as a whole, so the four notices below ignore the name and path they
    // receive.
    if (selectedTab() == kProgramsPane)
        mProgramsController->loadTabView();
}

void QVPMainController::addedApplet(const QString&, const QString&)
{
    reloadProgramsTab();
}

void QVPMainController::removedApplet(const QString&, const QString&)
{
    reloadProgramsTab();
}

void QVPMainController::startedApplet(const QString&, const QString&)
{
    reloadProgramsTab();
}

void QVPMainController::stoppedApplet(const QString&, const QString&)
{
    reloadProgramsTab();
}

void QVPMainController::appletInfoUpdatedFor(const QString& name, const QString& path)
{
    // Unlike those four, this notice hands the name and path to the tab instead of reloading it.
    if (selectedTab() == kProgramsPane)
        mProgramsController->appletInfoUpdatedFor(name, path);
}
