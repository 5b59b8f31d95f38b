#pragma once

#include <QByteArray>
#include <QString>

// One mail, or its header alone, as a TOP or RETR reply gave it: without the
// status line and the terminating line, dots the server doubled taken out.
// Text comes from the bytes as UTF-8 where they are valid UTF-8, else as
// Windows-1252; encoded words stay encoded (see CMessageHeaderDecoder).
class CPop3Message {
public:
    void SetMessage(QByteArray text) { m_message = std::move(text); }
    // m_pszMessage of the original: every byte, zero bytes included.
    const QByteArray& Message() const { return m_message; }

    // The bytes up to the first empty line ("\r\n\r\n"), or all of them.
    QByteArray GetHeader() const;
    // The value of the header field name (compared without regard to case),
    // its index-th occurrence (0 = first): folded lines joined, each tab
    // made a blank, trimmed. A missing field gives an empty string.
    QString GetHeaderItem(const QString& name, int index = 0) const;
    // The first non-empty of "Reply-To", "From", "Sender", "Return-Path".
    QString GetReplyTo() const;
    // The bytes after the first empty line, or nothing.
    QByteArray GetRawBody() const;
    QString GetBody() const;

    // Bytes of a mail as text: UTF-8 when valid, else Windows-1252.
    static QString text(const QByteArray& bytes);

private:
    QByteArray m_message;
};
