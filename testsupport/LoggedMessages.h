#pragma once

#include <QLoggingCategory>
#include <QString>

#include <mutex>
#include <vector>

namespace testsupport {

// The Qt log messages that pass their category's filter while this object
// lives, from any thread: their type, category and text. One at a time.
class LoggedMessages
{
public:
    struct Message {
        QtMsgType type;
        QString category;
        QString text;
    };

    LoggedMessages() { m_previous = qInstallMessageHandler(&LoggedMessages::record); s_current = this; }
    ~LoggedMessages()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    LoggedMessages(const LoggedMessages&) = delete;
    LoggedMessages& operator=(const LoggedMessages&) = delete;

    // Those whose text contains `part`.
    std::vector<Message> containing(const QString& part) const
    {
        std::lock_guard lock(m_mutex);
        std::vector<Message> found;
        for (const Message& message : m_messages)
            if (message.text.contains(part))
                found.push_back(message);
        return found;
    }

private:
    static void record(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (LoggedMessages* current = s_current) {
            std::lock_guard lock(current->m_mutex);
            current->m_messages.push_back({type, QString::fromLatin1(context.category), text});
        }
    }

    static inline LoggedMessages* s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    mutable std::mutex m_mutex;
    std::vector<Message> m_messages;
};

// Qt's logging rules (as QT_LOGGING_RULES has them) while it lives.
class LoggingRules
{
public:
    explicit LoggingRules(const QString& rules) { QLoggingCategory::setFilterRules(rules); }
    ~LoggingRules() { QLoggingCategory::setFilterRules(QString()); }
    LoggingRules(const LoggingRules&) = delete;
    LoggingRules& operator=(const LoggingRules&) = delete;
};

} // namespace testsupport
