/*
 * Splits the bytes a POP3 server sent into replies and turns a reply into numbers, ids or message
 * text. Bytes first pass scan, which finds the reply's end under a cap and tells how much to drop;
 * the parsers then work on the reply without that end. Both listings share one walker that checks
 * line count and numbering, and they hand over their values only when the whole listing is good.
 * No state is kept between calls, so the caller holds the buffer and the position already
 * searched.
 */
#include "Mailglance/Pop3Replies.h"

#include <algorithm>
#include <limits>

namespace Pop3Reply {

namespace {

constexpr QByteArrayView kLineEnd("\r\n");
constexpr QByteArrayView kListingEnd("\r\n.\r\n");

bool isBlank(char character)
{
    return character == ' ' || character == '\t';
}

bool isSpace(char character)
{
    return isBlank(character) || character == '\r' || character == '\n';
}

QByteArrayView trimmed(QByteArrayView text)
{
    while (!text.isEmpty() && isSpace(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isSpace(text.back()))
        text.chop(1);
    return text;
}

// Decimal digits only, no sign, at most max.
bool parseNumber(QByteArrayView digits, qint64 max, qint64* value)
{
    if (digits.isEmpty())
        return false;
    qint64 result = 0;
    for (const char character : digits) {
        if (character < '0' || character > '9')
            return false;
        const int digit = character - '0';
        // Both tests run before the multiplication, so result never passes max or overflows. With
        // max 25 and result 2, the digit 5 passes (20 is not above 20) and the digit 6 fails (20
        // is above 19).
        if (result > max / 10 || result * 10 > max - digit)
            return false;
        result = result * 10 + digit;
    }
    *value = result;
    return true;
}

// The next word (a run without blanks) of text from position on; position
// ends after it.
QByteArrayView nextWord(QByteArrayView text, qsizetype* position)
{
    qsizetype index = *position;
    while (index < text.size() && isBlank(text[index]))
        ++index;
    const qsizetype start = index;
    while (index < text.size() && !isBlank(text[index]))
        ++index;
    *position = index;
    // With no word left this is an empty view, which parseNumber refuses; so "+OK 2" without a
    // size fails in parseStat.
    return text.sliced(start, index - start);
}

// Walks the lines of a listing's body, "n rest", checking that each message
// number 1 to count comes exactly once; take(n, rest) keeps a line's value.
template <typename Take>
bool forEachListingLine(QByteArrayView reply, int count, Take take)
{
    if (!isPositive(reply) || count < 0 || count > kMaxMessages)
        return false;
    const qsizetype firstLineEnd = reply.indexOf(kLineEnd);
    // scan cuts the end off at the status line's own "\r\n", so an empty listing arrives as the
    // status line alone, which is right only for a mailbox of no messages.
    if (firstLineEnd < 0)
        return count == 0;
    QByteArrayView body = reply.sliced(firstLineEnd + kLineEnd.size());
    // As many lines as messages before any room is taken for them.
    if ((body.isEmpty() ? 0 : body.count(kLineEnd) + 1) != count)
        return false;
    QList<bool> seen(count, false);
    int lines = 0;
    while (!body.isEmpty()) {
        qsizetype end = body.indexOf(kLineEnd);
        const QByteArrayView line = end < 0 ? body : body.first(end);
        body = end < 0 ? QByteArrayView() : body.sliced(end + kLineEnd.size());
        qsizetype position = 0;
        qint64 number = 0;
        if (!parseNumber(nextWord(line, &position), count, &number) || number < 1 || seen[number - 1])
            return false;
        seen[number - 1] = true;
        ++lines;
        if (!take(static_cast<int>(number), trimmed(line.sliced(position))))
            return false;
    }
    return lines == count;
}

} // namespace

Scan scan(QByteArrayView received, bool multiLine, qsizetype cap, qsizetype* replyLength, qsizetype* consumed,
          qsizetype searchedUpTo)
{
    const qsizetype lineEnd = received.indexOf(kLineEnd);
    const qsizetype statusCap = std::min(cap, kMaxStatusLineBytes);
    // Without a line end the reply may still grow, but only up to the status line's own cap, which
    // holds for multi-line replies with a far larger cap too.
    if (lineEnd < 0)
        return received.size() >= statusCap ? Scan::TooLong : Scan::Incomplete;
    if (lineEnd + kLineEnd.size() > statusCap)
        return Scan::TooLong;
    // A refused listing or message has no terminating line, so waiting for one here would block
    // until the time-out.
    if (!multiLine || !isPositive(received.first(lineEnd))) {
        *replyLength = lineEnd;
        *consumed = lineEnd + kLineEnd.size();
        return isPositive(received.first(lineEnd)) ? Scan::Complete : Scan::Negative;
    }
    // The status line's own "\r\n" may begin the end of an empty listing.
    const qsizetype from = std::max(lineEnd, searchedUpTo - (kListingEnd.size() - 1));
    // The search steps back four bytes, one less than the five of the end mark, so that a mark
    // split between two reads is found. With searchedUpTo 100 it starts at 96 and still sees a
    // mark whose last byte is at 100.
    const qsizetype end = received.indexOf(kListingEnd, from);
    if (end < 0)
        return received.size() >= cap ? Scan::TooLong : Scan::Incomplete;
    if (end + kListingEnd.size() > cap)
        return Scan::TooLong;
    *replyLength = end;
    *consumed = end + kListingEnd.size();
    return Scan::Complete;
}

bool isPositive(QByteArrayView reply)
{
    return reply.startsWith("+OK");
}

QByteArrayView GetFirstCharInResponse(QByteArrayView reply)
{
    const qsizetype lineFeed = reply.indexOf('\n');
    return lineFeed < 0 ? QByteArrayView() : reply.sliced(lineFeed + 1);
}

bool parseStat(QByteArrayView reply, int* count, qint64* size)
{
    if (!isPositive(reply))
        return false;
    const qsizetype lineEnd = reply.indexOf(kLineEnd);
    const QByteArrayView line = lineEnd < 0 ? reply : reply.first(lineEnd);
    qsizetype position = 0;
    // Steps over the status word: in "+OK 2 320" position stops at 3, and the next two words give
    // 2 messages and 320 bytes.
    while (position < line.size() && !isBlank(line[position]))
        ++position;
    qint64 messages = 0;
    qint64 bytes = 0;
    if (!parseNumber(nextWord(line, &position), kMaxMessages, &messages)
        || !parseNumber(nextWord(line, &position), std::numeric_limits<qint64>::max(), &bytes))
        return false;
    *count = static_cast<int>(messages);
    *size = bytes;
    return true;
}

bool parseList(QByteArrayView reply, int count, QList<qint64>* sizes)
{
    sizes->clear();
    QList<qint64> found;
    const bool parsed = forEachListingLine(reply, count, [&](int number, QByteArrayView rest) {
        // Sized here and not before the walk, because the walker calls this only after the line
        // count has matched; from the second line on it changes nothing.
        found.resize(count);
        return parseNumber(rest, std::numeric_limits<qint64>::max(), &found[number - 1]);
    });
    if (parsed)
        *sizes = std::move(found);
    return parsed;
}

bool parseUidl(QByteArrayView reply, int count, QList<QByteArray>* ids)
{
    ids->clear();
    QList<QByteArray> found;
    const bool parsed = forEachListingLine(reply, count, [&](int number, QByteArrayView rest) {
        found.resize(count);
        found[number - 1] = rest.toByteArray();
        return true;
    });
    if (parsed)
        *ids = std::move(found);
    return parsed;
}

QByteArray messageText(QByteArrayView reply)
{
    const QByteArrayView body = GetFirstCharInResponse(reply);
    QByteArray text;
    text.reserve(body.size());
    bool atLineStart = true;
    for (const char character : body) {
        // Only the first dot of a line goes, as atLineStart is false for the next character: "..a"
        // becomes ".a". The body starts right after the status line, so its first character counts
        // as a line start.
        if (!(atLineStart && character == '.'))
            text.append(character);
        atLineStart = character == '\n';
    }
    return text;
}

} // namespace Pop3Reply
