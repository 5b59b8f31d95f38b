/*
 * Connects the main window to two kinds of outside program, a script editor reached over the
 * session bus and a tutorial player run as a child process, and serves the Help menu. Bus
 * notifications enter through a listener object and end up either as records sent over the editor
 * link or as a check whether a tutorial is due. The editor link exists only between an accepted
 * owner of the editor's bus name and that owner's departure, and records sent without it are
 * dropped. Tutorials share one playing flag and the product id of the last device shown. The
 * command lines of both programs come from the delegate's settings, so without a delegate neither
 * starts.
 */
#include "ViewControllers/ZKMainWindowController.h"

#include "ViewControllers/ZKAppController.h"

#include "DialogControllers/ZKHelp.h"
#include "EDM/IQVD_DeviceMgr.h"
#include "EDM/ProductIds.h"
#include "Model/Interface/CQVD_NotificationDispatcher.h"
#include "Model/Interface/IQVD_Profile.h"
#include "Model/Interface/NotificationIds.h"
#include "Model/Interface/ZKCocoaNotifListener.h"
#include "Model/Shared/ZKNotificationDispatcher.h"
#include "ProfileMgr/IQVD_ProfileMgr.h"
#include "SECommunication/AEController.h"
#include "SECommunication/ScriptEditorRecords.h"
#include "Utilities/ZKUtilities.h"
#include "platform/DetachedStart.h"
#include "platform/FileTrust.h"
#include "platform/Places.h"
#include "platform/StringTable.h"
#include "platform/UserDefaults.h"
#include "platform/joystick/JoystickInterface.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>
#include <QVariant>
#include <QWidget>
#include <QtDebug>

#include <array>
#include <vector>

namespace {

// The window's dynamic property that names its controller.
constexpr char kControllerProperty[] = "zkMainWindowController";

// The bus notifications the controller itself follows.
constexpr std::uint32_t kControllerObserved[] = {NOTIFY_DEVICE_TAB_CHANGED, NOTIFY_SCRIPT_LOG_OUTPUT,
                                                 NOTIFY_SCRIPT_LOG_CLEAR, NOTIFY_SCRIPT_LOAD_FAILED,
                                                 NOTIFY_SCRIPT_RUNTIME_ERROR};

const QString kScriptEditorKey = QStringLiteral("ScriptEditorProgram");

// The help links' keys of the Help menu's web addresses, by tag.
struct HelpLink
{
    int tag;
    // Looked up in the help files dictionary; the address itself is not kept here.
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
    // Rows may share a key: the two Finch products do, so a tutorial shown for one counts as shown
    // for the other.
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

// Walks the whole table without stopping at a match, and gives null for a product without a row.
// The pointer goes into the static table, so it stays valid.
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
    // Without a dispatcher at this moment nothing is registered, and it is not tried again later.
    // The dispatcher must therefore exist before the controller is made.
    explicit Listener(ZKMainWindowController& owner) : mOwner(owner)
    {
        if (!ZKNotificationDispatcher::HasInstance())
            return;
        for (std::uint32_t id : kControllerObserved)
            ZKNotificationDispatcher::GetInstance()->AddObserverForNotification(this, id);
    }
    ~Listener() override
    {
        // The dispatcher may be gone by now, so it is asked for again rather than remembered from
        // the constructor.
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

// Answers the link's questions for the window.
class ZKMainWindowController::LinkObserver final : public AEControllerObserver
{
public:
    explicit LinkObserver(ZKMainWindowController& owner) : mOwner(owner) {}
    // Asked afresh at each call and through a virtual method, so a derived window's current
    // selection is the answer.
    IQVD_Profile* selectedProfile() override { return mOwner.selectedProfile(); }
    IQVD_Profile* previousSelectedProfile() override { return mOwner.previousSelectedProfile(); }

private:
    ZKMainWindowController& mOwner;
};

ZKMainWindowController::ZKMainWindowController(ZKAppController* delegate)
    : mDelegate(delegate), mListener(std::make_unique<Listener>(*this)),
      mLinkObserver(std::make_unique<LinkObserver>(*this))
{
}

ZKMainWindowController::~ZKMainWindowController()
{
    // The listener goes first, so that no notification reaches a controller being taken down, and
    // the watcher goes before the link, so that no owner change can make a new one. The link goes
    // while its observer, which it was given as a plain pointer, still lives. A derived window is
    // already destroyed here, so selectedProfile() gives the base's null.
    mListener.reset();
    mEditorWatcher.reset();
    mAEController.reset();
    if (mFlashTutorial) {
        // The player ends with the program.
        QObject::disconnect(mFlashTutorial.get(), nullptr, nullptr, nullptr);
        // The signals were cut before this because the wait can deliver finished, whose handler
        // would release the process and might start another tutorial. The wait lasts a second at
        // most.
        mFlashTutorial->kill();
        mFlashTutorial->waitForFinished(1000);
    }
    // The window may have been destroyed first; the QPointer is null then. A window that lives on
    // must lose the property, or forWidget() would return a dangling pointer.
    if (mAttachedWindow)
        mAttachedWindow->setProperty(kControllerProperty, QVariant());
}

void ZKMainWindowController::attachToWindow(QWidget* window)
{
    // The former window is cleared before the new one is set, so attaching the same window twice
    // still leaves it marked. Null just detaches.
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
    // A window without the property yields an invalid variant, which reads as null. The pointer
    // was stored as a ZKMainWindowController, not as a derived class, so the cast back must name
    // this same type.
    return static_cast<ZKMainWindowController*>(widget->window()->property(kControllerProperty).value<void*>());
}

void ZKMainWindowController::notificationDidOccur(std::uint32_t id, void* context)
{
    switch (id) {
    case NOTIFY_DEVICE_TAB_CHANGED:
        // Here the context pointer is itself the device handle and must not be dereferenced; null
        // simply means handle 0. In the other cases that use it, it points to data.
        deviceTabChanged(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(context)));
        break;
    case NOTIFY_SCRIPT_LOG_OUTPUT:
        if (context)
            scriptLogOutput(static_cast<const char16_t*>(context),
                            CQVD_NotificationDispatcher::GetInstance()->GetDeliveredPostSize());
        break;
    case NOTIFY_SCRIPT_LOG_CLEAR:
        tellScriptEditorToClearLog();
        break;
    case NOTIFY_SCRIPT_LOAD_FAILED:
        if (context)
            sendSyntaxErrorToScriptEditor(*static_cast<const std::uint32_t*>(context));
        break;
    case NOTIFY_SCRIPT_RUNTIME_ERROR:
        if (context)
            sendRuntimeErrorToScriptEditor(*static_cast<const std::uint32_t*>(context));
        break;
    default:
        break;
    }
}

// --- the script editor ---

bool ZKMainWindowController::canLaunchScriptEditor() const
{
    // Splitting also catches a setting of nothing but blanks. This tells only that a command is
    // named, not that the program exists.
    return mDelegate && !QProcess::splitCommand(mDelegate->userDefaults().string(kScriptEditorKey)).isEmpty();
}

void ZKMainWindowController::launchScriptEditor()
{
    // With a link in place no second editor is started.
    if (mAEController) {
        sendProfileToScriptEditor();
        return;
    }
    if (!canLaunchScriptEditor())
        return;
    // The first word is the program and the rest its arguments, with double quotes keeping words
    // together: edit -n "my log" gives edit with -n and my log. The check above guarantees that
    // there is a first word to take.
    QStringList command = QProcess::splitCommand(mDelegate->userDefaults().string(kScriptEditorKey));
    const QString program = command.takeFirst();
    qint64 pid = 0;
    if (!platform::startDetachedProgram(program, command, &pid)) {
        qWarning().noquote() << "The script editor" << program << "did not start";
        return;
    }
    // Must be set before an owner is looked at, since editorOwnerChanged() compares against it.
    mScriptEditorPid = pid;
    // The link is made once the editor's connection takes its name.
    QDBusConnection bus = QDBusConnection::sessionBus();
    mEditorWatcher = std::make_unique<QDBusServiceWatcher>(AEController::kEditorBusName, bus,
                                                           QDBusServiceWatcher::WatchForOwnerChange);
    QObject::connect(mEditorWatcher.get(), &QDBusServiceWatcher::serviceOwnerChanged, mEditorWatcher.get(),
                     [this](const QString&, const QString&, const QString& newOwner) { editorOwnerChanged(newOwner); });
    // The watcher is already connected, so a name taken from now on is reported, and this query
    // finds one taken earlier. If both report the same owner, the second report finds the link
    // made and changes nothing.
    if (bus.interface()) {
        const QString owner = bus.interface()->serviceOwner(AEController::kEditorBusName).value();
        if (!owner.isEmpty())
            editorOwnerChanged(owner);
    }
}

void ZKMainWindowController::editorOwnerChanged(const QString& newOwner)
{
    // With a link, an owner other than the linked one ends it, and so does an empty name. A new
    // owner that takes over directly is not linked in its place; that needs another launch.
    if (mAEController) {
        // The editor's connection gave up its name or left the bus.
        if (newOwner != mAEController->editorBusName())
            scriptEditorTerminated();
        return;
    }
    if (newOwner.isEmpty())
        return;
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    // Without a bus interface, or when the lookup fails, the process id compared below is 0.
    const qint64 ownerPid = bus ? static_cast<qint64>(bus->servicePid(newOwner).value()) : 0;
    const bool ours = mOwnerCheck ? mOwnerCheck(ownerPid, mScriptEditorPid) : ownerPid == mScriptEditorPid;
    // The watcher and the expected process id stay, so the started editor can still be linked if
    // it gets the name later.
    if (!ours) {
        qWarning().noquote() << "The script editor's name was taken by a program the profiler did not start:" << newOwner
                             << "process" << ownerPid;
        return;
    }
    // The link is bound to the connection's unique name, which is also what later owner changes
    // are compared with.
    mAEController = mLinkMaker ? mLinkMaker(newOwner, mLinkObserver.get())
                               : std::make_unique<AEController>(newOwner, mLinkObserver.get(),
                                                                mDelegate ? &mDelegate->userDefaults() : nullptr);
}

void ZKMainWindowController::scriptEditorTerminated()
{
    if (!mAEController)
        return;
    mAEController.reset();
    // This can run inside the watcher's own signal, where deleting it at once would destroy the
    // sender in mid-call. It is released and left to the event loop instead.
    if (mEditorWatcher)
        mEditorWatcher.release()->deleteLater();
    mScriptEditorPid = 0;
}

void ZKMainWindowController::sendRecord(const QByteArray& record)
{
    // The one place where records are let through or dropped, so the senders below need no check
    // of their own. The size is passed along, so a record may contain zero bytes.
    if (mAEController)
        mAEController->sendEvent(record.constData(), static_cast<std::size_t>(record.size()));
}

void ZKMainWindowController::sendProfileToScriptEditor()
{
    IQVD_Profile* profile = selectedProfile();
    if (!mAEController || !profile)
        return;
    IQVD_String name;
    profile->GetName(name);
    if (name.c_str().isEmpty())
        return;
    sendRecord(scripteditor::makeProfileNameRecord(name.c_str()));
    // A null script is sent as an empty one rather than left out, and its length is not asked for.
    const char* script = profile->GetScriptContent();
    sendRecord(scripteditor::makeScriptRecord(
        QByteArrayView(script ? script : "", script ? static_cast<qsizetype>(profile->GetScriptLength()) : 0)));
}

void ZKMainWindowController::sendQuitEventToScriptEditor()
{
    if (mAEController)
        mAEController->quitEditor();
    // The stick's joystick must not outlive us.
    if (platform::joystick::sharedBackend().isEnabled())
        JoystickInterface().UnAssignJoystick();
}

void ZKMainWindowController::tellScriptEditorToClearLog()
{
    sendRecord(scripteditor::makeValueRecord(scripteditor::kClearLog));
}

void ZKMainWindowController::sendOutputToScriptEditor(const QString& line)
{
    sendRecord(scripteditor::makeLogTextRecord(line));
}

void ZKMainWindowController::sendSyntaxErrorToScriptEditor(std::uint32_t position)
{
    sendRecord(scripteditor::makeValueRecord(scripteditor::kLoadFailed, position));
}

void ZKMainWindowController::sendRuntimeErrorToScriptEditor(std::uint32_t line)
{
    sendRecord(scripteditor::makeValueRecord(scripteditor::kScriptError, line));
}

void ZKMainWindowController::scriptLogOutput(const char16_t* text, std::uint32_t postedBytes)
{
    // Only the log of the selected profile while it is the active one.
    IQVD_Profile* selected = selectedProfile();
    // Both the LCD and the editor sit behind this check, so output of another profile reaches
    // neither from here.
    if (!selected || !IQVD_ProfileMgr::HasInstance() || IQVD_ProfileMgr::GetInstance()->GetActiveProfile() != selected)
        return;
    // Read no further than it was posted.
    const std::size_t bound = postedBytes ? postedBytes / sizeof(char16_t) : std::size_t(-1);
    std::size_t length = 0;
    while (length < bound && text[length] != 0)
        ++length;
    // For the LCD, the units and their zero.
    std::vector<char16_t> copy(text, text + length);
    // The text may have ended at the bound without a zero, so one is added here. The buffer lives
    // only until this method returns.
    copy.push_back(0);
    CQVD_NotificationDispatcher::GetInstance()->PostNotification(
        NOTIFY_SCRIPT_LOG_TO_LCD, copy.data(), static_cast<std::uint32_t>(copy.size() * sizeof(char16_t)));
    sendOutputToScriptEditor(QString::fromUtf16(text, static_cast<qsizetype>(length)));
}

// --- tutorials ---

void ZKMainWindowController::deviceTabChanged(std::uint32_t deviceHandle)
{
    // Handle 0, or no device manager, keeps the product id of the last device, and the tutorial
    // check below then uses that one.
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
    // Recorded only once the player runs, so a failed start is tried again the next time the
    // device is shown.
    settings.setValue(shownKey, true);
    settings.synchronize();
    return true;
}

bool ZKMainWindowController::playFlashTutorialForActiveDevice()
{
    // Ignores that the tutorial was shown before, but still records it as shown when it starts.
    return playFlashTutorialForDeviceWithPID(mCurrentDevicePID, true);
}

// Unlike the methods above, this neither reads nor sets the shown setting.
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

// Does not look whether a tutorial is playing; the callers must, because storing the new process
// destroys the one held before. For the model Lark the command line is read from
// TutorialPlayerLark.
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
    // Blocks until the player runs or fails, so that the result can be returned. A failed process
    // is destroyed with the local pointer and leaves the members untouched.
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
    // Cleared first, or the call at the end would take the tutorial as still playing.
    mActiveFlashTutorial = false;
    // The process is still emitting its finished signal here, so its deletion is left to the event
    // loop.
    if (mFlashTutorial)
        mFlashTutorial.release()->deleteLater();
    // A tab change during playback could start nothing, so it is made up for here: if Lark's
    // tutorial was playing when the user went to a Tern, the Tern's starts now unless it was shown
    // before.
    playFlashTutorialForDeviceWithPID(mCurrentDevicePID, false);
}

// --- the Help menu ---

void ZKMainWindowController::tutorial()
{
    // The help page also appears while a tutorial is already playing, since that too gives false.
    if (!playFlashTutorial())
        ShowHelpTopic(QStringLiteral("TUTORIALS"), attachedWindow());
}

void ZKMainWindowController::loadQuorvantLinks(int tag)
{
    for (const HelpLink& link : kHelpLinks) {
        if (link.tag != tag)
            continue;
        const QString address = ZKUtilities::sharedUtilities().helpFilesDict().value(QString::fromLatin1(link.key)).toString();
        const QUrl url(address, QUrl::StrictMode);
        // Strict parsing still accepts a relative address such as help/page, which has no scheme
        // and so could not be opened as a web page.
        if (!url.isValid() || url.scheme().isEmpty()) {
            qWarning().noquote() << "No address for the help link" << link.key;
            return;
        }
        // Both texts are put in by a single arg() call, so a percent sign in the address is not
        // taken for a place marker.
        OpenOrTell(url,
                   platform::localizedString(QStringLiteral("Link_Open_Failed_Title"),
                                             QStringLiteral("The web page could not be opened")),
                   QStringLiteral("%1 to show %2.").arg(NoWebProgramMessage(), url.toString()), attachedWindow());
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
    // A folder can carry the executable permission too, hence both tests.
    return pane.isFile() && pane.isExecutable();
}

void ZKMainWindowController::launchVistrel()
{
    // Looked at again at the moment of starting, as the program may have been removed since the
    // menu was last enabled.
    if (!canLaunchVistrel())
        return;
    const QString path = vistrelPanePath();
    const bool started = mProgramStarter ? mProgramStarter(path) : platform::startTrustedExecutable(path);
    if (!started)
        qWarning().noquote() << "Vistrel's settings did not start:" << path;
}
