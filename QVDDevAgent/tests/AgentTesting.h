#pragma once

// The agent's controller in the test's process, as the program runs it: the
// simulated devices' monitor, a private session bus, stand-in programs for
// Vistrel, the profiler and the applets in temporary folders, a recording
// opener and a clock the test moves by hand.

#include "ManualAgentClock.h"
#include "QVDDevAgentController.h"

#include "FakeLogind.h"
#include "RecordingOpener.h"

#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>

#include <memory>

class AgentTest : public testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Makes the controller and starts it as the program does.
    void Start(bool startedAtLogin = true);
    // A device of that product id arrives (or goes) and the main loop has
    // handled it.
    void Attach(uint16_t product);
    void Detach(uint16_t product);
    // How many stand-in processes of that program file run.
    static int Running(const QString& program);
    QString Program(const QString& name) const { return m_root.filePath("bin/" + name); }
    QString Applet(const QString& name) const { return m_root.filePath("applets/" + name); }
    QString DataFolder() const { return m_root.filePath("share"); }
    // The guides' pages the welcome window opens, below the data folder, as
    // the build installs them.
    static QStringList HelpPages()
    {
        return {QStringLiteral("HalvexZentrik/Help Files/html_kbdonly/tutorials.html"),
                QStringLiteral("VistrelPane/LCDHelp/User Guide.html")};
    }
    QString Autostart(const QString& id) const;
    bool Setting(const QString& key) const;
    static bool VistrelNameOwned();

    static sessiontest::PrivateBus* s_bus;
    QTemporaryDir m_root;
    ManualAgentClock m_clock;
    std::shared_ptr<testsupport::RecordingOpener> m_opener = std::make_shared<testsupport::RecordingOpener>();
    std::unique_ptr<QVDDevAgentController> m_controller;

private:
    bool CopyStandIn(const QString& path);
    QStringList m_standIns;
};
