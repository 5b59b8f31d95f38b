#pragma once

#include "Mailglance/Connection/POP3Message.h"

#include <QList>

// The local mail list the LCD screens show: the fetched mails (oldest
// first), the mails deleted on the LCD that wait for deletion on the server,
// and the selected mail. Main thread only: the connection manager's worker
// hands its changes to the main thread.
class MessageManager {
public:
    // Nothing for a mail whose UIDL is in the list already; else it is
    // appended as new and unread.
    void addMessage(const POP3Message& mail);

    // Move a mail from the list to the mails waiting for deletion: the first
    // with the mail's UIDL (the selection then becomes 0), the first with
    // that UIDL (selection unchanged), or the one at an index (false and a
    // log line when there is none).
    void deleteMessage(const POP3Message& mail);
    void deleteMessageWithUIDL(const QString& uidl);
    bool deleteMsg(int index);
    // False and a log line when there is no mail at the index.
    bool markRead(int index);

    // The mail, or nullptr for an index outside the list. Valid until the
    // list next changes.
    const POP3Message* messageAtIndex(int index) const;
    const POP3Message* deletedMessageAtIndex(int index) const;
    // Index of the first unread mail (copied to unread when given), or the
    // count when every mail is read (unread unchanged).
    int getFirstUnread(POP3Message* unread = nullptr) const;
    bool existsMessage(const POP3Message& mail) const;
    bool existsDeletedMessage(const POP3Message& mail) const;
    int msgCount() const { return static_cast<int>(m_messages.size()); }
    int deletedCount() const { return static_cast<int>(m_messagesDeleted.size()); }

    // Remove without keeping anything for deletion on the server.
    void eraseMsg(int index);
    void eraseAllMsg();
    void eraseAllDeletedMsg();
    // Removes the mails that wait for deletion with one of these UIDLs.
    void eraseDeletedWithUIDLs(const QList<QString>& uidls);
    // Moves every mail of mode 2 to the mails waiting for deletion.
    void refreshMessages();

    // nullptr when the list is empty or the selection lies beyond its end.
    const POP3Message* getSelectedMsg() const;
    int getSelectedMsgIndex() const { return m_selectedMsg; }
    // Kept within the list; nothing happens to an empty list.
    void selectNextMsg();
    void selectPrevMsg();
    void selectFirstMsg() { m_selectedMsg = 0; }
    void selectMsgAtIndex(int index);

    const QList<POP3Message>& messages() const { return m_messages; }
    const QList<POP3Message>& messagesDeleted() const { return m_messagesDeleted; }

private:
    qsizetype indexOfUIDL(const QString& uidl) const;
    void moveToDeleted(qsizetype index);

    QList<POP3Message> m_messages;
    QList<POP3Message> m_messagesDeleted;
    int m_selectedMsg = 0;
};
