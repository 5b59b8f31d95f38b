#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A session bus of the test program's own, with or without a real keyring
// (gnome-keyring-daemon serving the Secret Service, its login keyring made
// and unlocked with a test password). The bus starts no services by itself,
// so without the keyring nothing answers for the Secret Service. Start it
// before the first keyring call: the process stays on the first bus it uses.
class PrivateKeyring {
public:
    enum class With { kKeyring, kNoKeyring };

    explicit PrivateKeyring(With with);
    ~PrivateKeyring();
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    // Empty with the reason when something did not start.
    const QString& failure() const { return m_failure; }

private:
    bool startBus();
    bool startKeyring();

    QTemporaryDir m_folder;
    QProcess m_bus;
    QProcess m_keyring;
    QString m_failure;
};
