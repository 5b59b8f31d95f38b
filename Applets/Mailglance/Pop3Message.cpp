/*
 * Takes header fields and readable text out of one stored mail. The first empty line splits the
 * bytes: field look-up works on the part before it, the body is the part after it, and both go
 * through the same conversion to text. Nothing is cached, so a field look-up searches the bytes
 * anew on each call.
 */
#include "Mailglance/Pop3Message.h"

#include "Mailglance/CharsetConversion.h"

namespace {

constexpr QByteArrayView kHeaderEnd("\r\n\r\n");
constexpr QByteArrayView kLineEnd("\r\n");

} // namespace

QByteArray CPop3Message::GetHeader() const
{
    const qsizetype end = m_message.indexOf(kHeaderEnd);
    return end < 0 ? m_message : m_message.first(end);
}

QString CPop3Message::GetHeaderItem(const QString& name, int index) const
{
    if (name.isEmpty() || index < 0)
        return {};
    // With a line end in front, the first field is found like every other.
    const QByteArray header = kLineEnd.toByteArray() + GetHeader();
    // Upper-casing changes bytes in place and keeps the length, so an offset found here also holds
    // in header, from which the value is cut with its own letter case.
    const QByteArray upperHeader = header.toUpper();
    const QByteArray field = kLineEnd.toByteArray() + name.toUtf8().toUpper() + ':';
    qsizetype start = -1;
    for (int occurrence = 0; occurrence <= index; ++occurrence) {
        start = upperHeader.indexOf(field, start < 0 ? 0 : start + 1);
        if (start < 0)
            return {};
    }
    const qsizetype valueStart = start + field.size();
    // Folded lines (a line end followed by a blank or a tab) belong to the value.
    qsizetype valueEnd = valueStart;
    for (;;) {
        valueEnd = header.indexOf(kLineEnd, valueEnd);
        // GetHeader leaves out the last line's end, so the last field runs to the end of the
        // bytes.
        if (valueEnd < 0) {
            valueEnd = header.size();
            break;
        }
        const qsizetype next = valueEnd + kLineEnd.size();
        // In "Subject: a\r\n b\r\nTo: c" the blank after the first line end carries the value on,
        // and the "T" after the second ends it, which gives "a b".
        if (next >= header.size() || (header[next] != ' ' && header[next] != '\t'))
            break;
        valueEnd = next;
    }
    QByteArray value = header.sliced(valueStart, valueEnd - valueStart);
    value.replace(kLineEnd, "");
    value.replace('\t', ' ');
    return text(value.trimmed());
}

QString CPop3Message::GetReplyTo() const
{
    for (const char* name : {"Reply-To", "From", "Sender", "Return-Path"}) {
        QString value = GetHeaderItem(QString::fromLatin1(name));
        if (!value.isEmpty())
            return value;
    }
    return {};
}

QByteArray CPop3Message::GetRawBody() const
{
    const qsizetype end = m_message.indexOf(kHeaderEnd);
    return end < 0 ? QByteArray() : m_message.sliced(end + kHeaderEnd.size());
}

QString CPop3Message::GetBody() const
{
    return text(GetRawBody());
}

QString CPop3Message::text(const QByteArray& bytes)
{
    QString result;
    convertCharset(bytes, QString(), &result);
    return result;
}
