#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

// The POP3 reply grammar, kept apart from the socket so that every rule can
// be tried on literal bytes. Nothing here trusts a count or a size the
// server gave: every reply has a cap, and listings are checked against the
// message count of STAT line by line.
namespace Pop3Reply {

// What the bytes received so far hold.
enum class Scan {
    Incomplete, // no end of the reply yet, and still within its cap
    Complete,   // one whole reply: "+OK" for a one-line reply, or a whole multi-line one
    Negative,   // one whole status line that does not start with "+OK"
    TooLong,    // the reply, or its status line, has passed its cap
};

// Longest status line taken, "\r\n" included.
inline constexpr qsizetype kMaxStatusLineBytes = 4096;

// Most messages a mailbox may hold: a STAT count above it is refused, and so
// is a listing for more. Far above any real mailbox, and near what the
// largest listing reply the client takes can hold.
inline constexpr int kMaxMessages = 1'000'000;

// Finds the first reply in the bytes received. A one-line reply ends at
// "\r\n"; a multi-line one at "\r\n.\r\n", unless its status line already
// says it is not "+OK", in which case the status line is the whole reply.
// On Complete and Negative, replyLength is the reply without its end and
// consumed the bytes to drop from the front, end included. cap bounds the
// whole reply, end included. searchedUpTo, the size received at the last
// call, spares searching the same bytes again.
Scan scan(QByteArrayView received, bool multiLine, qsizetype cap, qsizetype* replyLength, qsizetype* consumed,
          qsizetype searchedUpTo = 0);

// A reply counts as success when its first three bytes are "+OK".
bool isPositive(QByteArrayView reply);

// The text after the first line feed, or an empty view when there is none.
QByteArrayView GetFirstCharInResponse(QByteArrayView reply);

// "+OK count size": the first two words after "+OK" as decimal numbers, the
// count at most kMaxMessages. Anything after them is ignored.
bool parseStat(QByteArrayView reply, int* count, qint64* size);

// A LIST listing ("+OK ..." and one "n size" line per message) for a mailbox
// of count messages: every number 1 to count exactly once, in any order.
// sizes[n - 1] is the size of message n. On failure sizes is empty. Room for
// the values is taken only once the listing holds count lines, so a count
// the server made up costs nothing.
bool parseList(QByteArrayView reply, int count, QList<qint64>* sizes);

// A UIDL listing ("+OK ..." and one "n id" line per message), checked as
// LIST's. ids[n - 1] is message n's unique id exactly as sent, trimmed of
// blanks, tabs and line ends only; a line with a number and no id leaves an
// empty id. On failure ids is empty.
bool parseUidl(QByteArrayView reply, int count, QList<QByteArray>* ids);

// The text of a TOP or RETR reply: the status line dropped, and the first
// dot of every line that starts with one removed (the server doubled it).
QByteArray messageText(QByteArrayView reply);

} // namespace Pop3Reply
