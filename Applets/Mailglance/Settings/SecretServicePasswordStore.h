#pragma once

#include "Mailglance/Settings/MailPasswordStore.h"

// The mailbox password in the desktop's keyring, through the Secret Service
// on the session bus (gnome-keyring, KWallet and others serve it). An item
// is found by three attributes: "application" (the program's identifier),
// "server" and "user". Calls block until the keyring answers, which may
// mean the keyring asking the user to unlock it.
class SecretServicePasswordStore final : public MailPasswordStore {
public:
    explicit SecretServicePasswordStore(const QString& application);

    std::optional<QString> lookUp(const QString& server, const QString& user) override;
    bool store(const QString& server, const QString& user, const QString& password) override;
    bool remove(const QString& server, const QString& user) override;
    bool asksToCreateKeyring() override;

private:
    const QString m_application;
};
