#pragma once

#include <QString>

// One mail of the list: what its header said, as the LCD shows it. Mails are
// told apart by their unique id (UIDL), compared exactly.
class POP3Message {
public:
    // Mode of a mail marked for deletion.
    static constexpr int kMarkedForDeletion = 2;

    POP3Message() = default;
    // With from, to, subject and body all given (not null) and a size above
    // 0, a mail of those values; else an empty mail, as the default.
    POP3Message(const QString& from, const QString& to, const QString& subject, const QString& body,
                const QString& uidl, int size);

    void setFrom(const QString& from) { m_from = from; }
    void setSubject(const QString& subject) { m_subject = subject; }
    void setUIDL(const QString& uidl) { m_uidl = uidl; }

    const QString& from() const { return m_from; }
    const QString& to() const { return m_to; }
    const QString& subject() const { return m_subject; }
    const QString& body() const { return m_body; }
    const QString& UIDL() const { return m_uidl; }
    int size() const { return m_size; }

    void setNewState(bool isNew) { m_isNew = isNew; }
    bool isNew() const { return m_isNew; }
    void setReadState(bool isRead) { m_isRead = isRead; }
    bool isRead() const { return m_isRead; }

    // A negative mode stores 2, 0 to 2 are stored as given, above 2 stores 0.
    void setMessageMode(int mode);
    int messageMode() const { return m_messageMode; }

private:
    QString m_from;
    QString m_to;
    QString m_subject;
    QString m_body;
    QString m_uidl;
    int m_size = 0;
    bool m_isNew = false;
    bool m_isRead = false;
    int m_messageMode = 0;
};
