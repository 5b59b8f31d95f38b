#pragma once

#include <QByteArray>
#include <QLoggingCategory>
#include <QDBusConnection>
#include <QObject>
#include <QPixmap>

#include <cstddef>
#include <cstdint>
#include <list>
#include <set>

// "suite.facsimor": the emulator service's peers coming and going (clients
// subscribing and leaving, frame rings, Vistrel's end), off unless
// QT_LOGGING_RULES turns its info lines on.
Q_DECLARE_LOGGING_CATEGORY(lcFacsimor)

class DistributedNotificationCenter;
class FacsimorServer;
class QVEmulatorWindowController;

// Facsimor's application object: the emulator windows, the service
// "EmulatorConnection" through which Vistrel and the emulator plug-in reach
// them, and the watch on Vistrel. Everything runs on the main thread.
class FacsimorController : public QObject {
    Q_OBJECT

public:
    enum class StartResult { Started, NoSessionBus, AlreadyRunning };

    explicit FacsimorController(const QDBusConnection& bus = QDBusConnection::sessionBus());
    ~FacsimorController() override;

    // Claims the bus name, serves the emulator object, announces the launch
    // and from then on ends the program (status 0) when Vistrel's bus name
    // loses its owner.
    StartResult start();

    void createColorEmulator() { createEmulator(true); }
    void createBlackEmulator() { createEmulator(false); }
    void closeEmulator(QVEmulatorWindowController* window);
    void ClearWorkingEmulators();

    QByteArray getDeviceSetting(std::uint32_t id) const;
    int updateUserSttings(std::uint32_t id, const QByteArray& settings);
    QByteArray getLCDDetails(std::uint32_t id) const;
    int setBitmap(std::uint32_t id, const QByteArray& frame);
    // A frame in the window's two steps (its takeFrame and showTakenFrame),
    // for one read where it may change; a window of no such id takes nothing.
    bool takeFrame(std::uint32_t id, const char* frame, std::size_t length);
    void showTakenFrame(std::uint32_t id);
    std::uint32_t getBWDeviceId() const { return m_bwDevId; }
    std::uint32_t getColorDeviceId() const { return m_colorDevId; }
    void HandleQuitOfVistrel();
    // A client has just subscribed: windows that opened without one (their
    // id is 0) are announced to it, and get their ids.
    void announceWindowsWithoutClient();

private:
    void createEmulator(bool isColor);
    // Asks the client for the window's id; when opening, the window is
    // shown whatever the answer.
    void askClientForId(QVEmulatorWindowController* window, bool opening);
    void placeWindow(QVEmulatorWindowController* window);
    QVEmulatorWindowController* windowWithId(std::uint32_t id) const;
    const QPixmap& picture(bool isColor);

    QDBusConnection m_bus;
    FacsimorServer* m_edmProxy = nullptr;
    DistributedNotificationCenter* m_center = nullptr;
    std::list<QVEmulatorWindowController*> m_clients;
    // Open windows that got no id.
    std::set<QVEmulatorWindowController*> m_withoutClient;
    std::uint32_t m_bwDevId = 0;
    std::uint32_t m_colorDevId = 0;
    QPixmap m_blackPicture;
    QPixmap m_colorPicture;
};
