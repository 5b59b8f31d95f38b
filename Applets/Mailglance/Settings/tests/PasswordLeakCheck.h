#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

#include <mutex>

// What the settings tests look for: every message the process logs while
// one of these lives, and whether a password shows in a file or a log in any
// of the forms a careless writer would leave (UTF-8, UTF-16, Base64).
class LoggedMessages {
public:
    LoggedMessages() { s_previous = qInstallMessageHandler(&LoggedMessages::record); }
    ~LoggedMessages() { qInstallMessageHandler(s_previous); }
    LoggedMessages(const LoggedMessages&) = delete;
    LoggedMessages& operator=(const LoggedMessages&) = delete;

    QString all() const
    {
        const std::lock_guard lock(mutex());
        return lines().join(QLatin1Char('\n'));
    }

private:
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static QStringList& lines()
    {
        static QStringList l;
        return l;
    }
    static void record(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        {
            const std::lock_guard lock(mutex());
            lines().append(message);
        }
        if (s_previous)
            s_previous(type, context, message);
    }
    static inline QtMessageHandler s_previous = nullptr;
};

inline QList<QByteArray> passwordForms(const QString& password)
{
    const QByteArray utf8 = password.toUtf8();
    QByteArray utf16(reinterpret_cast<const char*>(password.utf16()), password.size() * 2);
    QByteArray utf16Swapped = utf16;
    for (qsizetype i = 0; i + 1 < utf16Swapped.size(); i += 2)
        std::swap(utf16Swapped[i], utf16Swapped[i + 1]);
    return {utf8, utf16, utf16Swapped, utf8.toBase64(), utf16.toBase64(), utf16Swapped.toBase64()};
}

inline bool holdsPassword(const QByteArray& bytes, const QString& password)
{
    for (const QByteArray& form : passwordForms(password)) {
        if (bytes.contains(form))
            return true;
    }
    return false;
}

inline QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
