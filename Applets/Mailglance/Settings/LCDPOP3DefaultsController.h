#pragma once

#include "Mailglance/Pop3Connection.h"
#include "Mailglance/Settings/MailPasswordStore.h"

#include <QString>

namespace platform {
class UserDefaults;
}

// Mailglance's settings: the keys below in the applet's user defaults, and
// the mailbox password in a password store (the keyring), never in the
// settings file. Every setter saves at once. Main thread only.
class LCDPOP3DefaultsController {
public:
    static constexpr char kPOP3ServerKey[] = "POP3Server";
    static constexpr char kPOP3PortKey[] = "POP3Port";
    static constexpr char kUserNameKey[] = "UserName";
    static constexpr char kMessageCheckIntervalKey[] = "MessageCheckInterval";
    static constexpr char kMailAppOptionKey[] = "MailAppOption";
    static constexpr char kMailAppPathKey[] = "MailAppPath";
    static constexpr char kPOP3SecurityKey[] = "POP3Security";
    // Where older versions kept the password in the settings file: as data,
    // the scrambled text in UTF-16 after a byte-order mark, or as text in
    // clear. At the first start it is moved into the password store (or
    // memory) and removed from the file.
    static constexpr char kLegacyPasswordKey[] = "Password";

    // Registers the defaults and moves an older version's password out of
    // the settings file. Both partners must outlive the controller.
    LCDPOP3DefaultsController(platform::UserDefaults& defaults, MailPasswordStore& passwordStore);

    // The password an older version's "Password" value holds: the text of
    // UTF-16 data after its byte-order mark (either order), of other data as
    // UTF-8, or the text itself; empty for anything else.
    static QString legacyPassword(const QVariant& stored);

    void setDefaultPOP3Server(const QString& server);
    QString defaultPOP3Server() const;
    void setDefaultPort(const QString& port);
    // The port as typed; callers take its integer value.
    QString defaultPortNumber() const;
    void setDefaultUserName(const QString& user);
    QString defaultUserName() const;

    // The password belongs to the stored server and user name, so those are
    // saved first. An empty password removes the stored one. When the store
    // cannot keep it, the password is kept in memory until the program quits
    // and passwordKeptUntilQuit() tells so.
    void setDefaultPassword(const QString& password);
    QString defaultPassword() const;
    // True while the password of the stored account lives only in memory,
    // so the settings window can tell the user it will not be kept.
    bool passwordKeptUntilQuit() const;
    // Whether saving a password now makes the keyring ask the user to create
    // a keyring first.
    bool savingPasswordAsksForKeyring() const { return m_passwordStore.asksToCreateKeyring(); }

    void setMessageCheckInterval(const QString& minutes);
    QString messageCheckInterval() const;
    void setMailAppOption(int option);
    int mailAppOption() const;
    void setMailAppPath(const QString& path);
    QString mailAppPath() const;
    // How the connection is protected; an unknown stored value reads as
    // STARTTLS, never as clear text.
    void setPOP3Security(Pop3Security security);
    Pop3Security pop3Security() const;

    // Server, port, user name and password are all non-empty.
    bool isPOP3SettingsComplete() const;

private:
    void save(const char* key, const QVariant& value);
    // Keeps the account's password in the store, else in memory until quit
    // (saying so); false when only memory keeps it.
    bool keepPassword(const QString& server, const QString& user, const QString& password);
    void moveLegacyPassword();

    platform::UserDefaults& m_defaults;
    MailPasswordStore& m_passwordStore;
    // Passwords no keyring would keep; read by the const getters.
    mutable InMemoryPasswordStore m_passwordsUntilQuit;
};
