/*
 * Owns the emulator windows and joins them to the bus server. start() claims the bus name;
 * createEmulator() then makes a window, which is shown once the server has answered the request
 * for a device id. Windows that got no id wait in a set until announceWindowsWithoutClient() asks
 * again. Requests that carry an id are led to the window holding it, and a closing window is taken
 * out of the lists before the server is told.
 */
#include "FacsimorController.h"

#include "EmulatorConnection.h"
#include "EmulatorLayout.h"
#include "FacsimorServer.h"
#include "QVEmulatorWindowController.h"
#include "WindowPlaces.h"
#include "emulator_connection_adaptor.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/Places.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QMargins>
#include <QPointer>
#include <QScreen>

#include <algorithm>
#include <utility>
#include <vector>

using namespace emulator;

// With the threshold at warnings, the info message about Vistrel's end shows only when logging
// rules enable it.
Q_LOGGING_CATEGORY(lcFacsimor, "suite.facsimor", QtWarningMsg)

FacsimorController::FacsimorController(const QDBusConnection& bus)
    : m_bus(bus), m_edmProxy(new FacsimorServer(*this)), m_center(new DistributedNotificationCenter(bus, this))
{
    m_edmProxy->setParent(this);
    // The adaptor attaches itself to the server as a child. It must exist before start() registers
    // the object, which exports adaptors only.
    new EmulatorConnectionAdaptor(m_edmProxy);
}

FacsimorController::~FacsimorController()
{
    m_edmProxy->forgetClient();
    // The windows are made without a parent, so they are deleted here. The server is a child and
    // outlives this body.
    for (QVEmulatorWindowController* window : m_clients)
        delete window;
}

FacsimorController::StartResult FacsimorController::start()
{
    if (!m_bus.isConnected())
        return StartResult::NoSessionBus;
    // Vistrel's end ends Facsimor; watched before the name is claimed, so
    // that no Vistrel that starts the emulator and quits at once is missed.
    auto* vistrelWatcher = new QDBusServiceWatcher(kVistrelServiceName, m_bus,
                                                   QDBusServiceWatcher::WatchForUnregistration, this);
    connect(vistrelWatcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] { HandleQuitOfVistrel(); });
    m_edmProxy->watchVistrel(m_bus);

    // The object is registered before the name is claimed, so a caller that sees the name appear
    // finds the object already there.
    if (!m_bus.registerObject(kServerPath, m_edmProxy, QDBusConnection::ExportAdaptors))
        return StartResult::AlreadyRunning;
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> claimed =
        m_bus.interface()->registerService(kServiceName, QDBusConnectionInterface::DontQueueService,
                                           QDBusConnectionInterface::DontAllowReplacement);
    // A valid reply other than ServiceRegistered means that another process holds the name, since
    // the claim neither queues nor replaces.
    if (!claimed.isValid() || claimed.value() != QDBusConnectionInterface::ServiceRegistered) {
        m_bus.unregisterObject(kServerPath);
        // Without an answer the bus itself went (or refused the claim).
        return claimed.isValid() ? StartResult::AlreadyRunning : StartResult::NoSessionBus;
    }
    // Posted last, so that a listener reacting to it can reach the server at once.
    m_center->postNotification(kLaunchNotification, QStringLiteral("Facsimor"),
                               {{kApplicationNameKey, QStringLiteral("Facsimor")}});
    return StartResult::Started;
}

void FacsimorController::HandleQuitOfVistrel()
{
    qCInfo(lcFacsimor, "Vistrel's bus name lost its owner: the windows close and Facsimor ends");
    m_edmProxy->forgetClient();
    // Runs before exit() so that the windows are closed while the event loop still exists; exit()
    // only asks that loop to end.
    ClearWorkingEmulators();
    QCoreApplication::exit(0);
}

const QPixmap& FacsimorController::picture(bool isColor)
{
    QPixmap& picture = isColor ? m_colorPicture : m_blackPicture;
    // Loaded on first use and kept for later windows of the kind. A failed load leaves the pixmap
    // null, so the next call tries again.
    if (picture.isNull())
        picture.load(platform::Places::programDataFolder(QStringLiteral("Facsimor")) + QLatin1Char('/')
                     + facsimor::LayoutFor(isColor).pictureFile);
    return picture;
}

void FacsimorController::createEmulator(bool isColor)
{
    // A window for each device id of its kind, no more.
    const auto open = std::count_if(m_clients.begin(), m_clients.end(),
                                    [isColor](const auto* window) { return window->isColor() == isColor; });
    if (open >= static_cast<std::ptrdiff_t>(emulator::kIdsPerKind)) {
        qWarning("Facsimor: %u %s windows are open already; no other opens", emulator::kIdsPerKind,
                 isColor ? "colour" : "monochrome");
        return;
    }
    auto* window = new QVEmulatorWindowController(facsimor::LayoutFor(isColor), picture(isColor));
    // Listed before the id is asked for, because placing the window and finding it by id both go
    // through this list.
    m_clients.push_back(window);
    connect(window, &QVEmulatorWindowController::buttonPresed, m_edmProxy, &FacsimorServer::handleDeviceRead);
    connect(window, &QVEmulatorWindowController::closed, this, &FacsimorController::closeEmulator);

    askClientForId(window, true);
}

// Asks the server for a device id and finishes the work in the answer. `opening` is true for a new
// window, which the answer also places and shows, and false when a waiting window is asked for
// again.
void FacsimorController::askClientForId(QVEmulatorWindowController* window, bool opening)
{
    QPointer<QVEmulatorWindowController> guarded(window);
    const bool isColor = window->isColor();
    m_edmProxy->HandleNewClient(isColor, [this, guarded, isColor, opening](std::uint32_t id) {
        // The window may go before the answer comes. The guard turns null once it is deleted;
        // isClosed() covers the time between closing and the deferred deletion.
        if (!guarded || guarded->isClosed())
            return;
        if (opening) {
            // Placed while still hidden, so the window does not count itself among the visible
            // ones of its kind. This happens for id 0 too: a window opens even without a client.
            placeWindow(guarded);
            guarded->show();
            guarded->raise();
            guarded->activateWindow();
        }
        if (id == 0) {
            // No client (or none with an id to spare): the next client to
            // subscribe is asked again.
            m_withoutClient.insert(guarded.data());
            // A repeated request that again yields 0 changes nothing; the window just stays in the
            // waiting set.
            if (!opening)
                return;
        }
        // The id is set before the server announces the device, so that a request made in response
        // finds the window.
        guarded->setClientId(id);
        m_edmProxy->handleDevice(id, true);
        (isColor ? m_colorDevId : m_bwDevId) = id;
    });
}

void FacsimorController::announceWindowsWithoutClient()
{
    // The set is emptied first, since an answer of 0 puts the window back into it; those entries
    // then wait for the next round.
    const std::set<QVEmulatorWindowController*> waiting = std::exchange(m_withoutClient, {});
    // In the order they opened.
    for (QVEmulatorWindowController* window : m_clients)
        if (waiting.count(window) && !window->isClosed())
            askClientForId(window, false);
}

void FacsimorController::placeWindow(QVEmulatorWindowController* window)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // Facsimor's windows ask for no frame; a window manager that frames
    // them anyway framed the one shown before alike, and frames count.
    QMargins frame;
    // One visible window is enough to measure the frame by. With none shown the margins stay zero.
    for (const QVEmulatorWindowController* shown : m_clients) {
        if (shown != window && shown->isVisible()) {
            const QRect outer = shown->frameGeometry();
            const QRect inner = shown->geometry();
            // The distance between outer and inner edges on each side: an outer left of 100 and an
            // inner left of 105 give a left margin of 5.
            frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                             outer.bottom() - inner.bottom());
            break;
        }
    }
    const QRect area = screen->availableGeometry();
    const facsimor::FirstPlaces first = facsimor::FirstWindowPlaces(
        area, facsimor::MonochromeLayout().pictureSize.grownBy(frame), facsimor::ColorLayout().pictureSize.grownBy(frame));
    // Further windows of a kind step left and towards the middle of the
    // screen's height, so that none hides another wholly.
    const auto sameKind = std::count_if(m_clients.begin(), m_clients.end(), [window](const auto* other) {
        return other->isColor() == window->isColor() && other->isVisible();
    });
    // The third window of a kind, with two visible, moves by 56 pixels. With eight visible the
    // step is 0 again, so the shift never exceeds 196.
    const int step = 28 * static_cast<int>(sameKind % 8);
    QRect place = window->isColor() ? first.colour : first.monochrome;
    // Moves left, and down if the place lies in the upper half of the screen, otherwise up.
    place.translate(-step, place.center().y() <= area.center().y() ? step : -step);
    // A top-level window's position is its frame's.
    window->move(facsimor::KeptInside(place, area).topLeft());
}

void FacsimorController::closeEmulator(QVEmulatorWindowController* window)
{
    const auto found = std::find(m_clients.begin(), m_clients.end(), window);
    // A window no longer listed has been dealt with already, so a repeated signal does nothing.
    if (found == m_clients.end())
        return;
    m_clients.erase(found);
    // Without this the waiting set would keep a pointer to a deleted window.
    m_withoutClient.erase(window);
    m_edmProxy->handleDevice(window->getClientId(), false);
    m_edmProxy->RemoveClient(window->getClientId(), window->isColor());
    // Deletion waits for the event loop, because the window's own signal led here and its code may
    // still be running.
    window->deleteLater();
}

void FacsimorController::ClearWorkingEmulators()
{
    // Closing a window can lead to closeEmulator(), which erases from m_clients, so the loop walks
    // a copy.
    const std::vector<QVEmulatorWindowController*> snapshot(m_clients.begin(), m_clients.end());
    for (QVEmulatorWindowController* window : snapshot)
        window->closeWindow();
}

QVEmulatorWindowController* FacsimorController::windowWithId(std::uint32_t id) const
{
    // Windows without a client share id 0, so it names none of them.
    if (id == 0)
        return nullptr;
    for (QVEmulatorWindowController* window : m_clients) {
        if (window->getClientId() == id)
            return window;
    }
    return nullptr;
}

QByteArray FacsimorController::getDeviceSetting(std::uint32_t id) const
{
    const QVEmulatorWindowController* window = windowWithId(id);
    // An empty array tells the caller that no window has this id.
    return window ? RecordBytes(window->getDeviceSetting()) : QByteArray();
}

int FacsimorController::updateUserSttings(std::uint32_t id, const QByteArray& settings)
{
    QVEmulatorWindowController* window = windowWithId(id);
    if (!window)
        return EDM_UNKNOWN_DEVICE;
    // The bytes are checked before the window is touched, so a malformed record leaves its
    // settings as they were.
    const std::optional<LCDDeviceSettings> record = RecordFromBytes<LCDDeviceSettings>(settings);
    if (!record)
        return EDM_BAD_ARGUMENT;
    window->updateUserSttings(*record);
    return EDM_OK;
}

QByteArray FacsimorController::getLCDDetails(std::uint32_t id) const
{
    const QVEmulatorWindowController* window = windowWithId(id);
    return window ? RecordBytes(window->getLCDDetails()) : QByteArray();
}

int FacsimorController::setBitmap(std::uint32_t id, const QByteArray& frame)
{
    QVEmulatorWindowController* window = windowWithId(id);
    return window ? window->setBitmap(frame) : EDM_UNKNOWN_DEVICE;
}

bool FacsimorController::takeFrame(std::uint32_t id, const char* frame, std::size_t length)
{
    QVEmulatorWindowController* window = windowWithId(id);
    // False either when no window has the id or when the window does not take the frame.
    return window && window->takeFrame(frame, length);
}

void FacsimorController::showTakenFrame(std::uint32_t id)
{
    // Looked up afresh, so a window closed since takeFrame() is simply passed over.
    if (QVEmulatorWindowController* window = windowWithId(id))
        window->showTakenFrame();
}
