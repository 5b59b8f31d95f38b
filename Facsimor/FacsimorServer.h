#pragma once

#include "FrameRing.h"

#include <QByteArray>
#include <QDBusContext>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>
#include <QTimer>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

class ComQuorvantFacsimorEmulatorClientInterface;
class FacsimorController;
class QDBusConnection;
class QDBusServiceWatcher;
class QSocketNotifier;

// The object Facsimor serves at /EmulatorConnection, and its calls to the
// one subscribed client. Calls to the client never wait inside a call of
// the service: the id request is awaited asynchronously for as long as the
// client takes (a window given up on would never become a device), and the
// notices expect no reply.
//
// Only its peers are served: subscribing only from a connection of the
// process that owns Vistrel's bus name, and not while another subscribed
// client is on the bus; the calls on a window's device (and leaving) only
// from the subscribed client's connection; opening and closing windows only
// from the owner of Vistrel's bus name. Anyone else is answered
// org.freedesktop.DBus.Error.AccessDenied.
class FacsimorServer : public QObject, protected QDBusContext {
    Q_OBJECT

public:
    explicit FacsimorServer(FacsimorController& controller);
    ~FacsimorServer() override;

    // Follows who owns Vistrel's bus name, the only caller that may open and
    // close windows; called before the service is served.
    void watchVistrel(const QDBusConnection& bus);

    bool hasClient() const { return m_client != nullptr; }
    void forgetClient();

    // Relays to the client; without one, nothing is sent and ids are 0.
    void HandleNewClient(bool isColor, std::function<void(std::uint32_t)> answer);
    void RemoveClient(std::uint32_t id, bool isColor);
    void handleDevice(std::uint32_t id, bool opened);
    void handleDeviceRead(std::uint32_t id, const QByteArray& buttonDetail);
    void handleDeviceWrite(std::uint32_t id, int error);

public slots:
    // com.quorvant.Facsimor.EmulatorConnection
    bool subscribeClient(const QString& clientPath);
    bool unsubscribeClient();
    void createColorEmulator();
    void CreateBlackEmulator();
    void CloseAllEmulators();
    QByteArray getDeviceSetting(uint deviceId);
    int updateUserSttings(uint deviceId, const QByteArray& settings);
    QByteArray getLCDDetails(uint deviceId);
    int mapFrameRing(const QDBusUnixFileDescriptor& ring, const QDBusUnixFileDescriptor& notices);
    int setBitmapFd(uint deviceId, const QDBusUnixFileDescriptor& frame);
    int setBitmap(uint deviceId, const QByteArray& frame);
    int setContrast(uint deviceId, double contrast);
    int setBrightness(uint deviceId, double brightness);
    uint getBWDeviceId();
    uint getColorDeviceId();

private:
    void connectionDidDie();
    // Whether a call over the bus comes from the subscribed client, or from
    // the owner of Vistrel's name; when not, the call is answered with
    // AccessDenied and logged. Calls from within the program pass.
    bool callerIsClient();
    // subscribeClient is for Vistrel's emulator plug-in alone: a connection
    // of the process that owns Vistrel's name, and while a client is
    // subscribed and on the bus, only that one.
    bool callerMaySubscribe();
    bool callerIsVistrel();
    void refuse(const char* who);
    // The client nudged: every window shows its newest frame from the ring.
    // Once a frame was drawn, nudges are left waiting until
    // kShortestFrameInterval has passed since this look began: the frames
    // written meanwhile are seen by the next look, which draws the newest.
    void showRingFrames();
    void dropFrameRing();

    FacsimorController& m_controller;
    std::unique_ptr<ComQuorvantFacsimorEmulatorClientInterface> m_client;
    std::unique_ptr<QDBusServiceWatcher> m_clientWatcher;
    QDBusServiceWatcher* m_vistrelWatcher = nullptr;
    QString m_vistrelOwner; // its unique name; empty while it has none
    // The subscribed client's frame ring, once it gave one.
    std::unique_ptr<emulator::FrameRingView> m_ring;
    std::unique_ptr<QSocketNotifier> m_ringNudges;
    // An applet drawing flat out writes a frame every few tens of
    // microseconds. Drawing each cost this program and the X server a
    // wake-up and a draw per frame, two busy cores for pictures no screen
    // shows, and their work took the cores that Vistrel and the applet were
    // waiting for. With this rest and the event loop's own timer steps a
    // window still changes some 300 to 500 times a second, more often than
    // any screen refreshes.
    static constexpr std::chrono::milliseconds kShortestFrameInterval {1};
    QTimer m_ringRest;
    // The sequence of the frame each device shows, by its place in the ring.
    std::array<std::uint64_t, emulator::kRingDevices> m_ringShown {};
};
