#pragma once

#include "ScriptedPop3Server.h"

#include <QByteArray>
#include <QList>
#include <QSet>

#include <functional>
#include <mutex>
#include <optional>

// A mailbox for the scripted server whose mails can come and go between
// sessions; DELE takes effect when QUIT is answered, as on a real server.
// A test may answer some commands itself (answerFirst, called on the
// server's thread).
class ScriptedMailbox {
public:
    struct Mail {
        QByteArray uidl;
        QByteArray subject;
    };

    void setMails(const QList<Mail>& mails)
    {
        const std::lock_guard lock(m_mutex);
        m_mails = mails;
    }
    QList<Mail> mails() const
    {
        const std::lock_guard lock(m_mutex);
        return m_mails;
    }

    ScriptedPop3Server::Script script()
    {
        return [this](const QByteArray& command) { return answer(command); };
    }

    using Override = std::function<std::optional<ScriptedPop3Server::Answer>(const QByteArray& command)>;
    // Answers the commands it returns an answer for; nullptr ends that. Safe
    // while the server runs the previous one.
    void answerFirst(Override override)
    {
        const std::lock_guard lock(m_mutex);
        m_override = std::move(override);
    }

    static QByteArray text(const Mail& mail)
    {
        return "From: Sender <sender@example.org>\r\nSubject: " + mail.subject + "\r\n\r\nBody\r\n";
    }

private:
    ScriptedPop3Server::Answer answer(const QByteArray& command)
    {
        Override override;
        {
            const std::lock_guard lock(m_mutex);
            override = m_override;
        }
        if (override) {
            if (auto answer = override(command))
                return *answer;
        }
        const std::lock_guard lock(m_mutex);
        const QByteArray verb = command.split(' ').value(0).toUpper();
        if (verb == "USER")
            m_marked.clear();
        if (verb == "DELE") {
            const int number = command.split(' ').value(1).toInt();
            if (number < 1 || number > m_mails.size() || m_marked.contains(number))
                return {"-ERR no such message\r\n"};
            m_marked.insert(number);
            return {"+OK deleted\r\n"};
        }
        QList<QByteArray> texts;
        QList<QByteArray> ids;
        for (const Mail& mail : m_mails) {
            texts << text(mail);
            ids << mail.uidl;
        }
        const ScriptedPop3Server::Answer answer = ScriptedPop3Server::mailbox(texts, ids, command);
        if (verb == "QUIT") {
            QList<Mail> kept;
            for (qsizetype index = 0; index < m_mails.size(); ++index) {
                if (!m_marked.contains(static_cast<int>(index + 1)))
                    kept << m_mails[index];
            }
            m_mails = kept;
            m_marked.clear();
        }
        return answer;
    }

    mutable std::mutex m_mutex;
    Override m_override;
    QList<Mail> m_mails;
    QSet<int> m_marked;
};
