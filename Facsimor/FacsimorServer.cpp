#include "FacsimorServer.h"

#include "EmulatorConnection.h"
#include "FacsimorController.h"
#include "SealedFrame.h"
#include "emulator_client_interface.h"

#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QSocketNotifier>

using namespace emulator;

FacsimorServer::FacsimorServer(FacsimorController& controller) : m_controller(controller)
{
    m_ringRest.setSingleShot(true);
    m_ringRest.setTimerType(Qt::PreciseTimer);
    connect(&m_ringRest, &QTimer::timeout, this, [this] {
        if (m_ringNudges)
            m_ringNudges->setEnabled(true); // nudges that came meanwhile fire it at once
    });
}

FacsimorServer::~FacsimorServer() = default;

bool FacsimorServer::subscribeClient(const QString& clientPath)
{
    if (!calledFromDBus() || clientPath.isEmpty() || QDBusObjectPath(clientPath).path().isEmpty())
        return false;
    if (!callerMaySubscribe())
        return false;
    const QString service = message().service();
    // An earlier client's ring is no way for this one's frames.
    dropFrameRing();
    m_client = std::make_unique<ComQuorvantFacsimorEmulatorClientInterface>(service, clientPath, connection());
    // The one call that is answered, the id of a window being opened, waits
    // as long as the client takes: a client that a loaded machine keeps
    // busy answers late, and a window given up on would stay without its
    // device for good. A client that leaves meanwhile gets the call answered
    // by the bus with an error. The other calls expect no answer.
    m_client->setTimeout(kNoCallTimeout);
    // The client's death is its connection's unique name vanishing.
    m_clientWatcher = std::make_unique<QDBusServiceWatcher>(service, connection(),
                                                            QDBusServiceWatcher::WatchForUnregistration);
    connect(m_clientWatcher.get(), &QDBusServiceWatcher::serviceUnregistered, this, [this] { connectionDidDie(); });
    // It may have gone before the watch began.
    if (!connection().interface()->isServiceRegistered(service).value()) {
        forgetClient();
        return false;
    }
    qCInfo(lcFacsimor, "client %s subscribed with %s", qPrintable(service), qPrintable(clientPath));
    // Windows opened before it came are announced once it has its answer.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_client)
                m_controller.announceWindowsWithoutClient();
        },
        Qt::QueuedConnection);
    return true;
}

bool FacsimorServer::unsubscribeClient()
{
    // Only the client itself leaves; without one there is nothing to leave.
    if (m_client && !callerIsClient())
        return false;
    if (m_client)
        qCInfo(lcFacsimor, "client %s unsubscribed", qPrintable(m_client->service()));
    forgetClient();
    return true;
}

bool FacsimorServer::callerMaySubscribe()
{
    const QString caller = message().service();
    // Only Vistrel's own process hosts the emulator plug-in.
    const QDBusReply<uint> callerProcess = connection().interface()->servicePid(caller);
    const QDBusReply<uint> vistrelProcess = connection().interface()->servicePid(kVistrelServiceName);
    if (!callerProcess.isValid() || !vistrelProcess.isValid() || callerProcess.value() != vistrelProcess.value()) {
        refuse("the emulator plug-in in Vistrel's process");
        return false;
    }
    if (m_client && caller != m_client->service()) {
        // The first client keeps the windows while it is on the bus; one
        // that left unnoticed so far gives them up now, as it would have.
        if (connection().interface()->isServiceRegistered(m_client->service()).value()) {
            refuse("the emulator plug-in subscribed first, while it is on the bus,");
            return false;
        }
        connectionDidDie();
    }
    return true;
}

bool FacsimorServer::callerIsClient()
{
    if (!calledFromDBus() || (m_client && message().service() == m_client->service()))
        return true;
    refuse("the subscribed emulator client");
    return false;
}

void FacsimorServer::watchVistrel(const QDBusConnection& bus)
{
    // Watched first, then asked: a change in between arrives after the answer.
    m_vistrelWatcher = new QDBusServiceWatcher(kVistrelServiceName, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_vistrelWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& owner) { m_vistrelOwner = owner; });
    const QDBusReply<QString> owner = bus.interface()->serviceOwner(kVistrelServiceName);
    m_vistrelOwner = owner.isValid() ? owner.value() : QString();
}

bool FacsimorServer::callerIsVistrel()
{
    if (!calledFromDBus() || (!m_vistrelOwner.isEmpty() && message().service() == m_vistrelOwner))
        return true;
    // The owner change may be on its way still behind a call of the new
    // owner's: the bus itself is asked before anyone is refused.
    const QDBusReply<QString> owner = connection().interface()->serviceOwner(kVistrelServiceName);
    m_vistrelOwner = owner.isValid() ? owner.value() : QString();
    if (!m_vistrelOwner.isEmpty() && message().service() == m_vistrelOwner)
        return true;
    refuse("Vistrel");
    return false;
}

void FacsimorServer::refuse(const char* who)
{
    qWarning("Facsimor: refusing %s from %s: only %s may call it", qPrintable(message().member()),
             qPrintable(message().service()), who);
    sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Only %1 may call %2").arg(QLatin1StringView(who), message().member()));
}

void FacsimorServer::forgetClient()
{
    dropFrameRing();
    m_client.reset();
    m_clientWatcher.reset();
}

void FacsimorServer::connectionDidDie()
{
    qCInfo(lcFacsimor, "client %s left the bus: its windows close", m_client ? qPrintable(m_client->service()) : "");
    forgetClient();
    m_controller.ClearWorkingEmulators();
}

void FacsimorServer::createColorEmulator()
{
    if (callerIsVistrel())
        m_controller.createColorEmulator();
}

void FacsimorServer::CreateBlackEmulator()
{
    if (callerIsVistrel())
        m_controller.createBlackEmulator();
}

void FacsimorServer::CloseAllEmulators()
{
    if (!callerIsVistrel())
        return;
    qCInfo(lcFacsimor, "Vistrel closes every window");
    forgetClient();
    m_controller.ClearWorkingEmulators();
}

QByteArray FacsimorServer::getDeviceSetting(uint deviceId)
{
    if (!callerIsClient())
        return {};
    return m_controller.getDeviceSetting(deviceId);
}

int FacsimorServer::updateUserSttings(uint deviceId, const QByteArray& settings)
{
    if (!callerIsClient())
        return -1;
    return m_controller.updateUserSttings(deviceId, settings);
}

QByteArray FacsimorServer::getLCDDetails(uint deviceId)
{
    if (!callerIsClient())
        return {};
    return m_controller.getLCDDetails(deviceId);
}

int FacsimorServer::mapFrameRing(const QDBusUnixFileDescriptor& ring, const QDBusUnixFileDescriptor& notices)
{
    if (!callerIsClient())
        return -1; // nothing of a stranger's is mapped
    std::unique_ptr<FrameRingView> view = FrameRingView::Map(ring.fileDescriptor(), notices.fileDescriptor());
    if (!view) {
        qWarning("Facsimor: the client's frame ring is no sealed ring of %zu bytes with a socket to nudge on;"
                 " it was not mapped", kFrameRingBytes);
        return EDM_BAD_ARGUMENT;
    }
    dropFrameRing();
    qCInfo(lcFacsimor, "frame ring mapped");
    m_ring = std::move(view);
    m_ringShown.fill(0);
    m_ringNudges = std::make_unique<QSocketNotifier>(m_ring->Notices(), QSocketNotifier::Read);
    connect(m_ringNudges.get(), &QSocketNotifier::activated, this, [this] { showRingFrames(); });
    // Frames may have been written before the notifier watched.
    QMetaObject::invokeMethod(this, [this] { showRingFrames(); }, Qt::QueuedConnection);
    return EDM_OK;
}

void FacsimorServer::dropFrameRing()
{
    // The notifier may be the one whose signal is being handled.
    if (m_ringNudges) {
        m_ringNudges->setEnabled(false);
        m_ringNudges.release()->deleteLater();
    }
    m_ringRest.stop();
    // Closing our end tells the client at its next frame.
    m_ring.reset();
}

void FacsimorServer::showRingFrames()
{
    if (!m_ring)
        return;
    if (!m_ring->TakeNudges()) {
        qCInfo(lcFacsimor, "the client closed its end of the frame ring: the ring is dropped");
        dropFrameRing(); // no frame comes any more
        return;
    }
    const auto looked = std::chrono::steady_clock::now();
    bool drawn = false;
    for (std::uint32_t index = 0; index < kRingDevices; ++index) {
        const std::uint32_t id = index < kIdsPerKind ? kFirstMonochromeId + index : kFirstColorId + index - kIdsPerKind;
        // Straight from the ring into the window's picture: a copy in between
        // cost a colour frame's bytes once more, read and written.
        const auto take = [&](const char* frame, std::uint32_t length) { m_controller.takeFrame(id, frame, length); };
        switch (m_ring->NewestInto(id, m_ringShown[index], take)) {
        case FrameRingView::Take::Nothing:
            break;
        case FrameRingView::Take::Frame:
            m_controller.showTakenFrame(id);
            drawn = true;
            break;
        case FrameRingView::Take::Refused:
            qWarning("Facsimor: the frame ring holds no frame of window %u where it names one; skipped", id);
            break;
        }
    }
    if (!drawn)
        return;
    // A window slow to draw (a colour one on a busy machine) rests less, or
    // not at all.
    const auto rest = std::chrono::round<std::chrono::milliseconds>(looked + kShortestFrameInterval
                                                                    - std::chrono::steady_clock::now());
    if (rest <= std::chrono::milliseconds::zero())
        return;
    m_ringNudges->setEnabled(false);
    m_ringRest.start(rest);
}

int FacsimorServer::setBitmapFd(uint deviceId, const QDBusUnixFileDescriptor& frame)
{
    if (!callerIsClient())
        return -1; // nothing of a stranger's is mapped
    // A descriptor that is not a sealed frame file counts as no frame: -13
    // for a window that is not there, else -14 as for a short frame.
    const std::optional<emulator::SealedFrameView> view =
        emulator::SealedFrameView::Map(frame.fileDescriptor(), emulator::kColorFrameBytes);
    // The frame is on the screen when this answers: the answer is the
    // client's notice, and no handleDeviceWriteCB follows.
    return m_controller.setBitmap(deviceId, view ? view->Bytes() : QByteArray());
}

int FacsimorServer::setBitmap(uint deviceId, const QByteArray& frame)
{
    if (!callerIsClient())
        return -1;
    const int result = m_controller.setBitmap(deviceId, frame);
    if (result != EDM_OK || !calledFromDBus())
        return result;
    // The caller has its answer before the client hears the frame was shown.
    setDelayedReply(true);
    connection().send(message().createReply(result));
    handleDeviceWrite(deviceId, 0);
    return result;
}

int FacsimorServer::setContrast(uint, double)
{
    callerIsClient();
    return -1;
}

int FacsimorServer::setBrightness(uint, double)
{
    callerIsClient();
    return -1;
}

uint FacsimorServer::getBWDeviceId()
{
    return m_controller.getBWDeviceId();
}

uint FacsimorServer::getColorDeviceId()
{
    return m_controller.getColorDeviceId();
}

// ---- Calls to the client -------------------------------------------------

void FacsimorServer::HandleNewClient(bool isColor, std::function<void(std::uint32_t)> answer)
{
    if (!m_client) {
        answer(0);
        return;
    }
    auto* pending = new QDBusPendingCallWatcher(m_client->HandleNewClient(isColor), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [answer = std::move(answer)](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                const QDBusPendingReply<uint> reply = *call;
                answer(reply.isValid() ? reply.value() : 0);
            });
}

void FacsimorServer::RemoveClient(std::uint32_t id, bool isColor)
{
    if (m_client && id != 0)
        m_client->RemoveClient(id, isColor);
}

void FacsimorServer::handleDevice(std::uint32_t id, bool opened)
{
    if (m_client && id != 0)
        m_client->handleDeviceCB(id, opened ? 1 : 0);
}

void FacsimorServer::handleDeviceRead(std::uint32_t id, const QByteArray& buttonDetail)
{
    if (m_client && id != 0)
        m_client->handleDeviceReadCompleted(id, buttonDetail);
}

void FacsimorServer::handleDeviceWrite(std::uint32_t id, int error)
{
    if (m_client && id != 0)
        m_client->handleDeviceWriteCB(id, error);
}
