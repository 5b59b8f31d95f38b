#include "Mailglance/Pop3Message.h"
#include "Mailglance/Pop3Replies.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>

// The bytes a POP3 server sends, through every reader of the client: the
// search for a reply's end (byte by byte and at once, under a small and a
// large cap), the STAT, LIST and UIDL readers for the message counts 0 to 3
// and one the first byte gives, and the header lookup of a TOP reply.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    for (const bool multiLine : {false, true}) {
        for (const qsizetype cap : {qsizetype(64), qsizetype(1) << 20}) {
            qsizetype length = 0;
            qsizetype consumed = 0;
            const Pop3Reply::Scan whole = Pop3Reply::scan(bytes, multiLine, cap, &length, &consumed);
            if (whole == Pop3Reply::Scan::Complete || whole == Pop3Reply::Scan::Negative) {
                if (length < 0 || consumed < length || consumed > bytes.size())
                    __builtin_trap();
            }
            // Piece by piece, the same reply must be found at the same place
            // (on short inputs: each piece searches the status line anew).
            qsizetype searched = 0;
            for (qsizetype end = 1; bytes.size() <= 2048 && end <= bytes.size(); ++end) {
                qsizetype pieceLength = 0;
                qsizetype pieceConsumed = 0;
                const Pop3Reply::Scan piece =
                    Pop3Reply::scan(bytes.first(end), multiLine, cap, &pieceLength, &pieceConsumed, searched);
                searched = end;
                if (piece == Pop3Reply::Scan::Incomplete)
                    continue;
                if (piece != whole || ((piece == Pop3Reply::Scan::Complete || piece == Pop3Reply::Scan::Negative)
                                       && (pieceLength != length || pieceConsumed != consumed)))
                    __builtin_trap();
                break;
            }
        }
    }
    int count = 0;
    qint64 mailboxSize = 0;
    (void)Pop3Reply::parseStat(bytes, &count, &mailboxSize);
    const int counts[] = {0, 1, 2, 3, size > 0 ? data[0] : 0};
    for (const int messages : counts) {
        QList<qint64> sizes;
        QList<QByteArray> ids;
        if (Pop3Reply::parseList(bytes, messages, &sizes) && sizes.size() != messages)
            __builtin_trap();
        if (Pop3Reply::parseUidl(bytes, messages, &ids) && ids.size() != messages)
            __builtin_trap();
    }
    CPop3Message message;
    message.SetMessage(Pop3Reply::messageText(bytes));
    for (const char* name : {"From", "Subject", "X"})
        (void)message.GetHeaderItem(QString::fromLatin1(name), size > 1 ? data[1] % 3 : 0);
    (void)message.GetReplyTo();
    (void)message.GetBody();
    return 0;
}
