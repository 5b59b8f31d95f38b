/*
 * Keeps the mail settings in the user defaults and the password apart from them, in a password
 * store, with a copy in memory as the fallback when that store does not take it. The constructor
 * registers default values and then moves a password still in the settings file out of it.
 * Passwords are filed under the server and user name set at the time of the call, so both must be
 * set before the password is written or read.
 */
#include "Mailglance/Settings/LCDPOP3DefaultsController.h"

#include "platform/UserDefaults.h"

#include <QDebug>
#include <QStringDecoder>
#include <QVariantMap>

LCDPOP3DefaultsController::LCDPOP3DefaultsController(platform::UserDefaults& defaults,
                                                     MailPasswordStore& passwordStore)
    : m_defaults(defaults), m_passwordStore(passwordStore)
{
    m_defaults.registerDefaults({
        {kPOP3ServerKey, QString()},
        {kPOP3PortKey, QStringLiteral("110")},
        {kUserNameKey, QString()},
        {kMessageCheckIntervalKey, QStringLiteral("10")},
        {kMailAppOptionKey, 0},
        {kMailAppPathKey, QString()},
        {kPOP3SecurityKey, pop3SecuritySetting(Pop3Security::StartTls)},
    });
    // Comes after the registration because the move reads the server and user name through the
    // same defaults.
    moveLegacyPassword();
}

// Reads a password stored as a string or as bytes. Bytes that start with a byte order mark are
// taken as UTF-16 in that order, others as UTF-8; another type or invalid UTF-8 gives an empty
// string.
QString LCDPOP3DefaultsController::legacyPassword(const QVariant& stored)
{
    if (stored.userType() == QMetaType::QString)
        return stored.toString();
    if (stored.userType() != QMetaType::QByteArray)
        return {};
    const QByteArray bytes = stored.toByteArray();
    const bool little = bytes.startsWith("\xff\xfe");
    if (!little && !bytes.startsWith("\xfe\xff")) {
        QStringDecoder utf8(QStringDecoder::Utf8);
        QString text = utf8(bytes);
        return utf8.hasError() ? QString() : text;
    }
    QString text;
    // Starts behind the two-byte mark and drops an odd last byte. The bytes 41 00 after FF FE, or
    // 00 41 after FE FF, both give 0x0041, "A"; surrogate pairs survive because each unit is
    // appended as it is.
    for (qsizetype i = 2; i + 1 < bytes.size(); i += 2) {
        const auto first = static_cast<uchar>(bytes[i]);
        const auto second = static_cast<uchar>(bytes[i + 1]);
        text.append(QChar(little ? static_cast<char16_t>(first | second << 8) : static_cast<char16_t>(second | first << 8)));
    }
    return text;
}

void LCDPOP3DefaultsController::moveLegacyPassword()
{
    if (!m_defaults.hasUserValue(kLegacyPasswordKey))
        return;
    QString password = legacyPassword(m_defaults.value(kLegacyPasswordKey));
    const QString server = defaultPOP3Server();
    const QString user = defaultUserName();
    // Kept first, so that a failure in between loses nothing.
    const bool inStore = password.isEmpty() || keepPassword(server, user, password);
    // QString detaches before it writes, so a copy that m_passwordsUntilQuit shares with this
    // string keeps its text.
    password.fill(QLatin1Char('\0'));
    m_defaults.remove(kLegacyPasswordKey);
    if (!m_defaults.synchronize()) {
        qWarning("Mailglance: the settings file still holds the password of an older version: it cannot be rewritten");
        return;
    }
    qInfo("%s", inStore ? "Mailglance: moved the password an older version kept in the settings file into the keyring"
                  : "Mailglance: removed the password an older version kept in the settings file; it is kept only "
                    "until Mailglance quits");
}

bool LCDPOP3DefaultsController::keepPassword(const QString& server, const QString& user, const QString& password)
{
    // defaultPassword looks in memory before the store, so an old copy left here would hide the
    // password stored next.
    m_passwordsUntilQuit.remove(server, user);
    if (m_passwordStore.store(server, user, password))
        return true;
    m_passwordsUntilQuit.store(server, user, password);
    qWarning("Mailglance: no keyring keeps the mail password, so it is kept only until Mailglance quits");
    return false;
}

void LCDPOP3DefaultsController::save(const char* key, const QVariant& value)
{
    m_defaults.setValue(QString::fromLatin1(key), value);
    m_defaults.synchronize();
}

void LCDPOP3DefaultsController::setDefaultPOP3Server(const QString& server)
{
    save(kPOP3ServerKey, server);
}

QString LCDPOP3DefaultsController::defaultPOP3Server() const
{
    return m_defaults.string(kPOP3ServerKey);
}

void LCDPOP3DefaultsController::setDefaultPort(const QString& port)
{
    save(kPOP3PortKey, port);
}

QString LCDPOP3DefaultsController::defaultPortNumber() const
{
    return m_defaults.string(kPOP3PortKey);
}

void LCDPOP3DefaultsController::setDefaultUserName(const QString& user)
{
    save(kUserNameKey, user);
}

QString LCDPOP3DefaultsController::defaultUserName() const
{
    return m_defaults.string(kUserNameKey);
}

void LCDPOP3DefaultsController::setDefaultPassword(const QString& password)
{
    // Changing the server or user name later does not move the password: it stays filed under the
    // pair read here.
    const QString server = defaultPOP3Server();
    const QString user = defaultUserName();
    // An entry left in the settings file would be moved at the next construction and replace the
    // password set now.
    if (m_defaults.hasUserValue(kLegacyPasswordKey)) {
        m_defaults.remove(kLegacyPasswordKey);
        m_defaults.synchronize();
    }
    // An empty password means forget it, in both places, since either could hold one for this
    // account.
    if (password.isEmpty()) {
        m_passwordsUntilQuit.remove(server, user);
        m_passwordStore.remove(server, user);
        return;
    }
    keepPassword(server, user, password);
}

QString LCDPOP3DefaultsController::defaultPassword() const
{
    const QString server = defaultPOP3Server();
    const QString user = defaultUserName();
    // A copy in memory exists only when the store did not take the latest password, so it is newer
    // than whatever the store may still hold.
    if (const auto kept = m_passwordsUntilQuit.lookUp(server, user))
        return *kept;
    // No entry gives an empty string, which isPOP3SettingsComplete counts as a missing password.
    return m_passwordStore.lookUp(server, user).value_or(QString());
}

bool LCDPOP3DefaultsController::passwordKeptUntilQuit() const
{
    return m_passwordsUntilQuit.lookUp(defaultPOP3Server(), defaultUserName()).has_value();
}

void LCDPOP3DefaultsController::setMessageCheckInterval(const QString& minutes)
{
    save(kMessageCheckIntervalKey, minutes);
}

QString LCDPOP3DefaultsController::messageCheckInterval() const
{
    return m_defaults.string(kMessageCheckIntervalKey);
}

void LCDPOP3DefaultsController::setMailAppOption(int option)
{
    save(kMailAppOptionKey, option);
}

int LCDPOP3DefaultsController::mailAppOption() const
{
    return static_cast<int>(m_defaults.integer(kMailAppOptionKey));
}

void LCDPOP3DefaultsController::setMailAppPath(const QString& path)
{
    save(kMailAppPathKey, path);
}

QString LCDPOP3DefaultsController::mailAppPath() const
{
    return m_defaults.string(kMailAppPathKey);
}

void LCDPOP3DefaultsController::setPOP3Security(Pop3Security security)
{
    // Saved by name and not by the enum's number, so reordering Pop3Security does not change the
    // meaning of saved settings.
    save(kPOP3SecurityKey, pop3SecuritySetting(security));
}

Pop3Security LCDPOP3DefaultsController::pop3Security() const
{
    return pop3SecurityFromSetting(m_defaults.string(kPOP3SecurityKey));
}

bool LCDPOP3DefaultsController::isPOP3SettingsComplete() const
{
    // Tests only for non-empty values, not whether the port is a number. The password comes last,
    // so the store is asked only when the other three are set.
    return !defaultPOP3Server().isEmpty() && !defaultPortNumber().isEmpty() && !defaultUserName().isEmpty() &&
           !defaultPassword().isEmpty();
}
