#pragma once

#include <QHash>
#include <QString>

#include <optional>
#include <utility>

// Where the mailbox password is kept, per account (server and user name).
// No implementation ever writes a password into a settings file or a log.
class MailPasswordStore {
public:
    virtual ~MailPasswordStore() = default;

    // The password of the account, exactly as stored; nothing when none is
    // stored or the store cannot be reached.
    virtual std::optional<QString> lookUp(const QString& server, const QString& user) = 0;
    // False when the store cannot keep it (no keyring, a locked one the user
    // would not open); the store then holds no new value for the account.
    virtual bool store(const QString& server, const QString& user, const QString& password) = 0;
    // Forgets the account's password; true also when there was none.
    virtual bool remove(const QString& server, const QString& user) = 0;
    // Whether keeping a password now makes the keyring ask the user to
    // create one (a keyring service runs, but holds no keyring for it).
    virtual bool asksToCreateKeyring() { return false; }
};

// Passwords held by this process only, gone when it ends: the fall-back
// where no keyring is available, and the stand-in of unit tests.
class InMemoryPasswordStore final : public MailPasswordStore {
public:
    std::optional<QString> lookUp(const QString& server, const QString& user) override;
    bool store(const QString& server, const QString& user, const QString& password) override;
    bool remove(const QString& server, const QString& user) override;

    bool isEmpty() const { return m_passwords.isEmpty(); }

private:
    // Server and user name.
    QHash<std::pair<QString, QString>, QString> m_passwords;
};
