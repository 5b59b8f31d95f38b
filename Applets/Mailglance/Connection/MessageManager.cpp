/*
 * Keeps the visible mails and those awaiting deletion in two lists, with the UIDL as the identity
 * of a mail. Deleting moves a mail from the first list to the second, where it stays until the
 * connection manager erases it after the server has confirmed, while erasing drops it at once. The
 * selection is a plain index that most removals do not adjust, so reads check it against the list
 * and moves clamp it.
 */
#include "Mailglance/Connection/MessageManager.h"

#include <QDebug>

#include <algorithm>

// Searches from the oldest mail and gives the first match, or -1 when there is none.
qsizetype MessageManager::indexOfUIDL(const QString& uidl) const
{
    const auto found = std::find_if(m_messages.cbegin(), m_messages.cend(),
                                    [&](const POP3Message& mail) { return mail.UIDL() == uidl; });
    return found == m_messages.cend() ? -1 : found - m_messages.cbegin();
}

// The index must be valid; callers check it first. Later mails move down by one.
void MessageManager::moveToDeleted(qsizetype index)
{
    m_messagesDeleted.append(m_messages.takeAt(index));
}

void MessageManager::addMessage(const POP3Message& mail)
{
    if (indexOfUIDL(mail.UIDL()) >= 0)
        return;
    // Works on a copy, so the state flags of the caller's mail stay unchanged.
    POP3Message added = mail;
    added.setNewState(true);
    added.setReadState(false);
    m_messages.append(added);
}

void MessageManager::deleteMessage(const POP3Message& mail)
{
    const qsizetype index = indexOfUIDL(mail.UIDL());
    if (index >= 0)
        moveToDeleted(index);
    // Reset even when no mail matched.
    m_selectedMsg = 0;
}

void MessageManager::deleteMessageWithUIDL(const QString& uidl)
{
    const qsizetype index = indexOfUIDL(uidl);
    if (index >= 0)
        moveToDeleted(index);
}

bool MessageManager::deleteMsg(int index)
{
    if (index < 0 || index >= msgCount()) {
        qWarning("ERROR: trying to mark deleted a non-existant vector in POP3MsgManager.");
        return false;
    }
    moveToDeleted(index);
    return true;
}

bool MessageManager::markRead(int index)
{
    if (index < 0 || index >= msgCount()) {
        qWarning("ERROR: trying to mark read a non-existant vector in POP3MsgManager.");
        return false;
    }
    m_messages[index].setReadState(true);
    return true;
}

const POP3Message* MessageManager::messageAtIndex(int index) const
{
    return index >= 0 && index < msgCount() ? &m_messages[index] : nullptr;
}

const POP3Message* MessageManager::deletedMessageAtIndex(int index) const
{
    return index >= 0 && index < deletedCount() ? &m_messagesDeleted[index] : nullptr;
}

int MessageManager::getFirstUnread(POP3Message* unread) const
{
    for (int index = 0; index < msgCount(); ++index) {
        if (!m_messages[index].isRead()) {
            if (unread)
                *unread = m_messages[index];
            return index;
        }
    }
    // One past the last index, so three read mails give 3 and an empty list gives 0;
    // messageAtIndex answers nullptr for it.
    return msgCount();
}

bool MessageManager::existsMessage(const POP3Message& mail) const
{
    return indexOfUIDL(mail.UIDL()) >= 0;
}

bool MessageManager::existsDeletedMessage(const POP3Message& mail) const
{
    return std::any_of(m_messagesDeleted.cbegin(), m_messagesDeleted.cend(),
                       [&](const POP3Message& deleted) { return deleted.UIDL() == mail.UIDL(); });
}

void MessageManager::eraseMsg(int index)
{
    if (index >= 0 && index < msgCount())
        m_messages.removeAt(index);
}

void MessageManager::eraseAllMsg()
{
    m_messages.clear();
}

void MessageManager::eraseAllDeletedMsg()
{
    m_messagesDeleted.clear();
}

void MessageManager::eraseDeletedWithUIDLs(const QList<QString>& uidls)
{
    // Mails that joined the waiting list after the batch was taken are kept for the next fetch.
    m_messagesDeleted.removeIf([&](const POP3Message& mail) { return uidls.contains(mail.UIDL()); });
}

void MessageManager::refreshMessages()
{
    // The index advances only past a mail that stays. Moving the mail at 1 brings the one from 2
    // down to 1, which must be checked next.
    for (qsizetype index = 0; index < m_messages.size();) {
        if (m_messages[index].messageMode() == POP3Message::kMarkedForDeletion)
            moveToDeleted(index);
        else
            ++index;
    }
}

const POP3Message* MessageManager::getSelectedMsg() const
{
    return messageAtIndex(m_selectedMsg);
}

void MessageManager::selectNextMsg()
{
    // The empty check is needed because clamp requires an upper bound not below the lower, and an
    // empty list would give -1. At the last mail the selection stays; a stale 7 in a list of three
    // becomes 2.
    if (!m_messages.isEmpty())
        m_selectedMsg = std::clamp(m_selectedMsg + 1, 0, msgCount() - 1);
}

void MessageManager::selectPrevMsg()
{
    if (!m_messages.isEmpty())
        m_selectedMsg = std::clamp(m_selectedMsg - 1, 0, msgCount() - 1);
}

void MessageManager::selectMsgAtIndex(int index)
{
    if (!m_messages.isEmpty())
        m_selectedMsg = std::clamp(index, 0, msgCount() - 1);
}
