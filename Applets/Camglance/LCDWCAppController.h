#pragma once

#include "AppletClock.h"
#include "CameraLister.h"
#include "CameraSource.h"
#include "LCDWCStateMachine.h"

#include <QList>
#include <QObject>
#include <QVariantMap>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class LCDWCStateMachine;

// Where cameras come from: the lister (called on the worker thread) and a
// source for a description.
struct CameraSystem {
    std::shared_ptr<CameraLister> lister;
    std::function<std::unique_ptr<CameraSource>(const QVariantMap&)> makeSource;
};

// Camglance's central object: builds the LCD side, lists the cameras, picks
// the first screen, keeps the list fresh every 2 s on one worker thread
// while no camera runs, opens the camera the user picks, and passes the soft
// buttons on to the current screen.
class LCDWCAppController {
public:
    static constexpr int kRefreshInterval = 2000;

    struct Options {
        // The applet ends when Vistrel does (off in tests that own the process).
        bool quitWithVistrel = true;
    };

    LCDWCAppController(CameraSystem cameras, applet::AppletClock& clock, Options options);
    ~LCDWCAppController();
    LCDWCAppController(const LCDWCAppController&) = delete;
    LCDWCAppController& operator=(const LCDWCAppController&) = delete;

    // Start-up: the LCD side, the first listing, the first screen, the
    // refresh timer.
    void run();

    // The list as the main thread last received it.
    const QList<QVariantMap>& connectedCamsList() const { return mConnectedCamsList; }
    int camCount() const { return static_cast<int>(mConnectedCamsList.size()); }
    void setSelectedCamIndex(int index) { mSelectedCamIndex = index; }
    int selectedCamIndex() const { return mSelectedCamIndex; }

    // Asks the worker for a new list.
    void refreshDeviceList();
    // Lists the cameras here and now (at start, on the main thread). A
    // listing that meets a camera being opened is skipped.
    void updateConnectedCamsList();
    // 0 when the camera opened and the live picture shows it, else the
    // errno of the failed step.
    long userSelectedCameraAtIndex(int index);
    void stopDeviceListRefreshTimer();
    void startDeviceListRefreshTimer();
    bool hasRefreshTimer() const { return mDeviceListRefreshTimer != nullptr; }

    void downButtonClicked() { forward(&LCDWCBaseScreen::downButtonClicked); }
    void upButtonClicked() { forward(&LCDWCBaseScreen::upButtonClicked); }
    void okButtonClicked() { forward(&LCDWCBaseScreen::okButtonClicked); }
    void cancelButtonClicked() { forward(&LCDWCBaseScreen::cancelButtonClicked); }
    void leftButtonClicked() { forward(&LCDWCBaseScreen::leftButtonClicked); }
    void rightButtonClicked() { forward(&LCDWCBaseScreen::rightButtonClicked); }
    void menuButtonClicked() { forward(&LCDWCBaseScreen::menuButtonClicked); }
    void downButtonReleased() { forward(&LCDWCBaseScreen::downButtonReleased); }
    void upButtonReleased() { forward(&LCDWCBaseScreen::upButtonReleased); }
    void quitApp();

    LCDWCStateMachine& stateMachine() const { return *m_stateMachine; }
    // Refreshes asked for, lists the main thread received and refreshes the
    // worker skipped, so far (for tests).
    int refreshesRequested() const { return m_refreshesRequested; }
    int listsReceived() const { return m_listsReceived; }
    int refreshesSkipped() const { return m_refreshesSkipped.load(); }

private:
    LCDWCBaseScreen* current() const;
    // The button goes to the current screen.
    void forward(void (LCDWCBaseScreen::*button)());
    void workerLoop();
    // Lists the cameras unless a camera is being opened; false when skipped.
    bool listCameras(QList<QVariantMap>& cameras);
    void receiveList(const QList<QVariantMap>& cameras);

    CameraSystem m_cameras;
    applet::AppletClock& m_clock;
    Options m_options;
    std::unique_ptr<LCDWCStateMachine> m_stateMachine;
    QList<QVariantMap> mConnectedCamsList;
    int mSelectedCamIndex = 0;
    std::unique_ptr<applet::AppletTimer> mDeviceListRefreshTimer;
    // Held while the cameras are listed and while one is opened.
    std::mutex mDeviceListLock;

    // The worker and its requests.
    std::mutex m_workerMutex;
    std::condition_variable m_workerWake;
    bool m_refreshRequested = false;
    bool m_workerExit = false;
    std::thread m_worker;
    std::atomic<int> m_refreshesSkipped{0};
    int m_refreshesRequested = 0;
    int m_listsReceived = 0;
    // Lives on the main thread; lists posted to it die with it.
    std::unique_ptr<QObject> m_mainThreadContext;
};
