/*
 * Builds a mail from its header values, all or nothing, and folds a mode number into 0 to 2.
 */
#include "Mailglance/Connection/POP3Message.h"

POP3Message::POP3Message(const QString& from, const QString& to, const QString& subject, const QString& body,
                         const QString& uidl, int size)
{
    // Empty strings pass, only null ones fail; uidl is not checked.
    if (from.isNull() || to.isNull() || subject.isNull() || body.isNull() || size <= 0)
        return;
    m_from = from;
    m_to = to;
    m_subject = subject;
    m_body = body;
    m_uidl = uidl;
    m_size = size;
}

void POP3Message::setMessageMode(int mode)
{
    if (mode < 0)
        m_messageMode = kMarkedForDeletion;
    else if (mode > kMarkedForDeletion)
        m_messageMode = 0;
    else
        m_messageMode = mode;
}
