#include "ViewControllers/ZKMainWindowController.h"

#include "ViewControllers/ZKAppController.h"

#include "DialogControllers/ZKHelp.h"
#include "EDM/IQVD_DeviceMgr.h"
#include "EDM/ProductIds.h"
#include "Model/Interface/NotificationIds.h"
#include "Model/Interface/ZKCocoaNotifListener.h"
#include "Model/Shared/ZKNotificationDispatcher.h"
#include "Utilities/ZKUtilities.h"
#include "platform/FileTrust.h"
#include "platform/Places.h"
#include "platform/UserDefaults.h"
#include "platform/desktop/DesktopOpener.h"
#include "platform/joystick/JoystickInterface.h"

#include <QFileInfo>
#include <QProcess>
#include <QUrl>
#include <QVariant>
#include <QWidget>
#include <QtDebug>

#include <array>

namespace {

// The window's dynamic property that names its controller.
constexpr char kControllerProperty[] = "zkMainWindowController";

// The bus notifications the controller itself follows.
constexpr std::uint32_t kControllerObserved[] = {NOTIFY_DEVICE_TAB_CHANGED};

// The help links' keys of the Help menu's web addresses, by tag.
struct HelpLink
{
    int tag;
    const char* key;
};
constexpr std::array<HelpLink, 3> kHelpLinks{{
    {ZKMainWindowController::kProductFeedbackTag, "PRODUCT_FEEDBACK"},
    {ZKMainWindowController::kHomePageTag, "HOME_PAGE"},
    {ZKMainWindowController::kLatestInformationTag, "LATEST_INFORMATION"},
}};

} // namespace

// A tutorial: the product it belongs to, its model (which names its player
// setting "TutorialPlayer<model>") and the setting that it was shown.
struct ZKMainWindowController::Tutorial
{
    std::uint16_t productId;
    const char* model;
    const char* shownKey;
};

namespace {

// Searched in order, a later match winning.
constexpr std::array<ZKMainWindowController::Tutorial, 5> kTutorials{{
    {kProductIDLark, "Lark", "FlashVideoAutoLaunchedLark"},
    {kProductIDVireo, "Vireo", "FlashVideoAutoLaunchedVireo"},
    {kProductIDTern, "Tern", "FlashVideoAutoLaunchedTern"},
    {kProductIDFinch, "Finch", "FlashVideoAutoLaunchedFinch"},
    {kProductIDFinchSecond, "Finch", "FlashVideoAutoLaunchedFinch"},
}};

const ZKMainWindowController::Tutorial* tutorialFor(std::uint16_t productId)
{
    const ZKMainWindowController::Tutorial* found = nullptr;
    for (const auto& row : kTutorials)
        if (row.productId == productId)
            found = &row;
    return found;
}

} // namespace

// Hands the bus notifications the controller follows to it.
class ZKMainWindowController::Listener final : public ZKCocoaNotifListener
{
public:
    explicit Listener(ZKMainWindowController& owner) : mOwner(owner)
    {
        if (!ZKNotificationDispatcher::HasInstance())
            return;
        for (std::uint32_t id : kControllerObserved)
            ZKNotificationDispatcher::GetInstance()->AddObserverForNotification(this, id);
    }
    ~Listener() override
    {
        if (ZKNotificationDispatcher::HasInstance())
            ZKNotificationDispatcher::GetInstance()->RemoveObserver(this);
    }
    void notificationDidOccur(std::uint32_t id, IQVD_Object*, void* context) override
    {
        mOwner.notificationDidOccur(id, context);
    }

private:
    ZKMainWindowController& mOwner;
};

ZKMainWindowController::ZKMainWindowController(ZKAppController* delegate)
    : mDelegate(delegate), mListener(std::make_unique<Listener>(*this))
{
}

ZKMainWindowController::~ZKMainWindowController()
{
    mListener.reset();
    if (mFlashTutorial) {
        // The player ends with the program.
        QObject::disconnect(mFlashTutorial.get(), nullptr, nullptr, nullptr);
        mFlashTutorial->kill();
        mFlashTutorial->waitForFinished(1000);
    }
    if (mAttachedWindow)
        mAttachedWindow->setProperty(kControllerProperty, QVariant());
}

void ZKMainWindowController::attachToWindow(QWidget* window)
{
    if (mAttachedWindow)
        mAttachedWindow->setProperty(kControllerProperty, QVariant());
    mAttachedWindow = window;
    if (window)
        window->setProperty(kControllerProperty, QVariant::fromValue(static_cast<void*>(this)));
}

ZKMainWindowController* ZKMainWindowController::forWidget(const QWidget* widget)
{
    if (!widget || !widget->window())
        return nullptr;
    return static_cast<ZKMainWindowController*>(widget->window()->property(kControllerProperty).value<void*>());
}

void ZKMainWindowController::sendQuitEventToScriptEditor()
{
    // No script editor runs yet; the stick's joystick must not outlive us.
    if (platform::joystick::sharedBackend().isEnabled())
        JoystickInterface().UnAssignJoystick();
}

void ZKMainWindowController::notificationDidOccur(std::uint32_t id, void* context)
{
    if (id == NOTIFY_DEVICE_TAB_CHANGED)
        deviceTabChanged(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(context)));
}

// --- tutorials ---

void ZKMainWindowController::deviceTabChanged(std::uint32_t deviceHandle)
{
    if (deviceHandle && IQVD_DeviceMgr::HasInstance()) {
        std::uint16_t product = 0;
        IQVD_DeviceMgr::GetInstance()->GetProductID(deviceHandle, &product);
        mCurrentDevicePID = product;
    }
    playFlashTutorialForDeviceWithPID(mCurrentDevicePID, false);
}

bool ZKMainWindowController::playFlashTutorialForDeviceWithPID(std::uint16_t productId, bool playAlways)
{
    if (mActiveFlashTutorial || !mDelegate)
        return false;
    const Tutorial* row = tutorialFor(productId);
    if (!row)
        return false;
    platform::UserDefaults& settings = mDelegate->userDefaults();
    const QString shownKey = QString::fromLatin1(row->shownKey);
    if (!playAlways && settings.boolean(shownKey))
        return false;
    mActiveFlashTutorial = launchFlashTutorial(*row);
    if (!mActiveFlashTutorial)
        return false;
    settings.setValue(shownKey, true);
    settings.synchronize();
    return true;
}

bool ZKMainWindowController::playFlashTutorialForActiveDevice()
{
    return playFlashTutorialForDeviceWithPID(mCurrentDevicePID, true);
}

bool ZKMainWindowController::playFlashTutorial()
{
    if (mActiveFlashTutorial)
        return false;
    const Tutorial* row = tutorialFor(mCurrentDevicePID);
    if (!row)
        return false;
    mActiveFlashTutorial = launchFlashTutorial(*row);
    return mActiveFlashTutorial;
}

bool ZKMainWindowController::launchFlashTutorial(const Tutorial& row)
{
    if (!mDelegate)
        return false;
    const QString key = QStringLiteral("TutorialPlayer") + QString::fromLatin1(row.model);
    QStringList command = QProcess::splitCommand(mDelegate->userDefaults().string(key));
    if (command.isEmpty())
        return false;
    auto player = std::make_unique<QProcess>();
    player->setProgram(command.takeFirst());
    player->setArguments(command);
    player->setProcessChannelMode(QProcess::ForwardedChannels);
    player->start();
    if (!player->waitForStarted()) {
        qWarning().noquote() << "The tutorial player" << player->program() << "did not start:" << player->errorString();
        return false;
    }
    QObject::connect(player.get(), &QProcess::finished, player.get(), [this] { flashTutorialTerminated(); });
    mFlashTutorial = std::move(player);
    return true;
}

void ZKMainWindowController::flashTutorialTerminated()
{
    mActiveFlashTutorial = false;
    if (mFlashTutorial)
        mFlashTutorial.release()->deleteLater();
    playFlashTutorialForDeviceWithPID(mCurrentDevicePID, false);
}

// --- the Help menu ---

void ZKMainWindowController::tutorial()
{
    if (!playFlashTutorial())
        ShowHelpTopic(QStringLiteral("TUTORIALS"));
}

void ZKMainWindowController::loadQuorvantLinks(int tag)
{
    for (const HelpLink& link : kHelpLinks) {
        if (link.tag != tag)
            continue;
        const QString address = ZKUtilities::sharedUtilities().helpFilesDict().value(QString::fromLatin1(link.key)).toString();
        const QUrl url(address, QUrl::StrictMode);
        if (!url.isValid() || url.scheme().isEmpty()) {
            qWarning().noquote() << "No address for the help link" << link.key;
            return;
        }
        platform::DesktopOpener::shared().openUrl(url);
        return;
    }
}

QString ZKMainWindowController::vistrelPanePath()
{
    return platform::Places::programFolder() + QStringLiteral("/VistrelPane");
}

bool ZKMainWindowController::canLaunchVistrel() const
{
    const QFileInfo pane(vistrelPanePath());
    return pane.isFile() && pane.isExecutable();
}

void ZKMainWindowController::launchVistrel()
{
    if (!canLaunchVistrel())
        return;
    const QString path = vistrelPanePath();
    const bool started = mProgramStarter ? mProgramStarter(path) : platform::startTrustedExecutable(path);
    if (!started)
        qWarning().noquote() << "Vistrel's settings did not start:" << path;
}
