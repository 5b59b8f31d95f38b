#pragma once

// Vistrel's server side as the program assembles it, for end-to-end tests:
// the configuration store on the temporary home, the applet manager and the
// device manager on one manager thread, the simulated device plug-ins (a
// monochrome keyboard under key "40", a colour LCD under key "30", or the
// plug-ins given) in a private plug-in folder, and the socket server with
// real applet sessions.

#include "DBConfigManager/QVDBConfigManager.h"
#include "EDMVistrelLayerAPI/VistrelInterface.h"
#include "FunctionTable/EDMFunctionTable.h"
#include "IPCClass/QVServer.h"
#include "PlugInTestSupport.h"
#include "Server/QVAppletClient.h"
#include "Server/QVAppletManager.h"
#include "Server/QVDeviceManager.h"
#include "Threads/QVThreadToRunIn.h"
#include "platform/Places.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class VistrelServerHarness {
public:
    // `socketPath` empty: the user's applet socket (where the client library looks).
    // A plug-in's target name and its file name in the folder.
    using PlugInFile = std::pair<std::string, std::string>;
    static std::vector<PlugInFile> TestPlugIns()
    {
        return {{"edmtest_keyboard", "keyboard.so"}, {"edmtest_lcdonly", "lcdonly.so"}};
    }

    explicit VistrelServerHarness(QString socketPath = {}, QVServer::Limits limits = {},
                                  const std::vector<PlugInFile>& plugIns = TestPlugIns())
    {
        QDir(platform::Places::preferencesFolder()).removeRecursively();
        // The store starts the applets of the applets' folder (the colour-only
        // ones when a colour LCD first arrives): unless a test names a folder,
        // an empty one, never the build's applets.
        if (qEnvironmentVariableIsEmpty("SUITE_APPLET_DIR")) {
            qputenv("SUITE_APPLET_DIR", QFile::encodeName(m_noApplets.path()));
            m_setAppletFolder = true;
        }
        for (const auto& [built, name] : plugIns)
            m_folder.Add(built, name);
        EDMInit(m_folder.Path().c_str());
        // The test plug-ins' controls, when they are the ones loaded.
        if (plugIns == TestPlugIns()) {
            mono = std::make_unique<edmtest::PlugInControl>(EDMVistrelRegistry().PlugInPath("40"));
            color = std::make_unique<edmtest::PlugInControl>(EDMVistrelRegistry().PlugInPath("30"));
        }
        m_thread.Start();
        store = QVDBConfigManager::StartDataBase(&m_thread);
        applets = QVAppletManager::StartAppletManager(&m_thread);
        devices = QVDeviceManager::StartDeviceManager(&m_thread);
        store->Init(applets, devices);
        applets->Init();
        devices->Init();
        devices->RegisterToEDMNotifications();
        server = std::make_unique<QVServer>(m_factory, socketPath, ::getuid(), limits);
        started = server->StartServer() == QVServer::StartResult::Started;
    }
    ~VistrelServerHarness()
    {
        // The program's order at shutdown: no more applets, then the managers.
        server->StopServer();
        applets->GoDown();
        devices->GoDown();
        QVAppletManager::DestroyAppletManager();
        QVDeviceManager::DestroyDeviceManager();
        mono.reset();
        color.reset();
        EDMDeIntialize();
        QVDBConfigManager::DestroyDataBaseManager();
        m_thread.StopThreadFromRunning();
        m_thread.WaitOnThreadToFinish();
        QDir(platform::Places::preferencesFolder()).removeRecursively();
        if (m_setAppletFolder)
            qunsetenv("SUITE_APPLET_DIR");
    }

    uint32_t AttachMono(uint16_t product = 0x2222) { return attach(*mono, product); }
    uint32_t AttachColor(uint16_t product = 0x3333) { return attach(*color, product); }
    static void Detach(edmtest::PlugInControl& plugIn, uint32_t id)
    {
        plugIn.Detach(id);
        plugIn.WaitIdle();
    }

    // Polls a condition other threads make true; false after a generous bound.
    template <class Predicate>
    static bool Eventually(Predicate holds)
    {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!holds()) {
            if (std::chrono::steady_clock::now() > giveUp)
                return false;
            std::this_thread::yield();
        }
        return true;
    }

    QTemporaryDir m_noApplets;
    bool m_setAppletFolder = false;
    edmtest::PlugInFolder m_folder;
    std::unique_ptr<edmtest::PlugInControl> mono, color;
    QVThreadToRunIn m_thread;
    QVDBConfigManager* store = nullptr;
    QVAppletManager* applets = nullptr;
    QVDeviceManager* devices = nullptr;
    QVAppletClientFactory m_factory;
    std::unique_ptr<QVServer> server;
    bool started = false;

private:
    static uint32_t attach(edmtest::PlugInControl& plugIn, uint16_t product)
    {
        const uint32_t id = plugIn.Attach(0x1111, product);
        plugIn.WaitIdle();
        return id;
    }
};
