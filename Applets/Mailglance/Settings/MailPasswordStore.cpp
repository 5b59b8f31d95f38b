/*
 * Keeps passwords in a hash keyed by server and user name together, so that two users of one
 * server have separate passwords.
 */
#include "Mailglance/Settings/MailPasswordStore.h"

std::optional<QString> InMemoryPasswordStore::lookUp(const QString& server, const QString& user)
{
    const auto found = m_passwords.constFind(std::pair(server, user));
    if (found == m_passwords.cend())
        return std::nullopt;
    return *found;
}

bool InMemoryPasswordStore::store(const QString& server, const QString& user, const QString& password)
{
    // Inserting under an existing key replaces that account's earlier password.
    m_passwords.insert(std::pair(server, user), password);
    return true;
}

bool InMemoryPasswordStore::remove(const QString& server, const QString& user)
{
    m_passwords.remove(std::pair(server, user));
    return true;
}
