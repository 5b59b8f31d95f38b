/*
 * Checks how raw POP3 bytes become values, using tables of input and expected result, with no
 * socket or server. The order follows a reply's own path: scan finds where it ends in the received
 * bytes, parseStat, parseUidl and parseList read numbers and ids from it, messageText turns it
 * into mail text, and CPop3Message looks up fields in such text. The parse functions get their
 * replies in the form scan reports them, without the closing line end or the final dot line. The
 * last test covers plain string lookups: the refusal for a mailbox in use and the names of the
 * security settings.
 */
#include "Mailglance/Pop3Connection.h"
#include "Mailglance/Pop3Message.h"
#include "Mailglance/Pop3Replies.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace {

using Pop3Reply::Scan;

struct ScanCase {
    const char* what;
    QByteArray received;
    bool multiLine;
    qsizetype cap;
    Scan scan;
    QByteArray reply;   // on Complete and Negative
    qsizetype consumed; // on Complete and Negative
};

// The reported reply leaves out its end while consumed counts it, so a caller can cut exactly that
// much and keep the bytes of the next reply. "+OK ready" is 9 bytes and 11 are consumed. The
// two-line listing consumes 20 bytes for a reply of 15, because the line end, the dot and the
// dot's line end make 5.
TEST(Pop3Reply, FindsTheEndOfEachReply)
{
    // Caps count the line ends too. With a cap of 9, "+OK 123" and its line end just fit, one more
    // digit is TooLong, and so are 9 bytes without a line end, since no further byte could
    // complete them in time. The status line of a listing has a smaller limit of its own: 5004
    // bytes fail although the cap is 1048576.
    const ScanCase cases[] = {
        {"one line", "+OK ready\r\n", false, 4096, Scan::Complete, "+OK ready", 11},
        {"one line, the next reply's bytes stay", "+OK 1\r\n+OK 2\r\n", false, 4096, Scan::Complete, "+OK 1", 7},
        {"no line end yet", "+OK rea", false, 4096, Scan::Incomplete, {}, 0},
        {"a bare line feed does not end a line", "+OK ready\n", false, 4096, Scan::Incomplete, {}, 0},
        {"a refusal", "-ERR no\r\n", false, 4096, Scan::Negative, "-ERR no", 9},
        {"a listing", "+OK\r\n1 10\r\n2 20\r\n.\r\n", true, 4096, Scan::Complete, "+OK\r\n1 10\r\n2 20", 20},
        {"an empty listing ends right after its status line", "+OK 0 messages\r\n.\r\n", true, 4096, Scan::Complete,
         "+OK 0 messages", 19},
        {"a listing without its end", "+OK\r\n1 10\r\n", true, 4096, Scan::Incomplete, {}, 0},
        {"a doubled dot does not end a listing", "+OK\r\n..\r\n", true, 4096, Scan::Incomplete, {}, 0},
        {"a refusal of a multi-line command is one line", "-ERR no such message\r\n", true, 4096, Scan::Negative,
         "-ERR no such message", 22},
        {"a one-line reply at its cap", "+OK 123\r\n", false, 9, Scan::Complete, "+OK 123", 9},
        {"a one-line reply over its cap", "+OK 1234\r\n", false, 9, Scan::TooLong, {}, 0},
        {"a line without end reaching its cap", "+OK 12345", false, 9, Scan::TooLong, {}, 0},
        {"a status line over the status cap in a listing", "+OK " + QByteArray(5000, 'x'), true, 1 << 20,
         Scan::TooLong, {}, 0},
        {"a listing over its cap", "+OK\r\n" + QByteArray(40, 'x'), true, 32, Scan::TooLong, {}, 0},
        {"a listing whose end passes its cap", "+OK\r\n1 2\r\n.\r\n", true, 12, Scan::TooLong, {}, 0},
    };
    for (const ScanCase& row : cases) {
        SCOPED_TRACE(row.what);
        // No row expects -1, so an output that scan leaves unset cannot pass for a result.
        qsizetype length = -1;
        qsizetype consumed = -1;
        // A mismatch ends the whole test here, because length and consumed say nothing useful
        // after a wrong result.
        ASSERT_EQ(Pop3Reply::scan(row.received, row.multiLine, row.cap, &length, &consumed), row.scan);
        if (row.scan == Scan::Complete || row.scan == Scan::Negative) {
            EXPECT_EQ(row.received.first(length), row.reply);
            EXPECT_EQ(consumed, row.consumed);
        }
    }
}

// The mark that ends a listing is 5 bytes long and arrives here spread over five calls. At the
// last call 17 of the 18 bytes have been searched, yet the mark starts at offset 13, so a search
// that began exactly at searched would miss it.
TEST(Pop3Reply, FindsTheEndOfAListingWhenItArrivesByteByByte)
{
    const QByteArray listing = "+OK\r\n1 a\r\n2 b\r\n.\r\n";
    QByteArray received;
    qsizetype searched = 0;
    for (qsizetype index = 0; index < listing.size(); ++index) {
        received.append(listing[index]);
        qsizetype length = 0;
        qsizetype consumed = 0;
        const Scan scan = Pop3Reply::scan(received, true, 4096, &length, &consumed, searched);
        searched = received.size();
        // Each shorter prefix has to stay Incomplete, even the one that stops right after the dot.
        ASSERT_EQ(scan, index + 1 == listing.size() ? Scan::Complete : Scan::Incomplete) << index;
        if (scan == Scan::Complete) {
            EXPECT_EQ(received.first(length), "+OK\r\n1 a\r\n2 b");
        }
    }
}

struct StatCase {
    const char* what;
    QByteArray reply;
    // Without a value, parseStat has to refuse the reply.
    std::optional<std::pair<int, qint64>> parsed;
};

TEST(Pop3Reply, ReadsStat)
{
    // The count may be 1000000 at most, while the size is 64 bits wide, so 8589934592 (2 to the
    // power of 33) passes. 4294967296 as a count is 2 to the power of 32 and would turn into 0 if
    // it were cut to 32 bits instead of refused.
    const StatCase cases[] = {
        {"count and size", "+OK 250 123456", std::pair{250, qint64(123456)}},
        {"an empty mailbox", "+OK 0 0", std::pair{0, qint64(0)}},
        {"tabs and more words", "+OK\t3\t400 octets", std::pair{3, qint64(400)}},
        {"a size beyond 32 bits", "+OK 1 8589934592", std::pair{1, qint64(8589934592)}},
        {"+OK alone", "+OK", std::nullopt},
        {"one number", "+OK 5", std::nullopt},
        {"a refusal", "-ERR 1 2", std::nullopt},
        {"a negative count", "+OK -1 0", std::nullopt},
        {"a count beyond 32 bits", "+OK 4294967296 0", std::nullopt},
        {"the most messages taken", "+OK 1000000 7", std::pair{1'000'000, qint64(7)}},
        {"a count above the most taken", "+OK 1000001 7", std::nullopt},
        {"a count of 50,000,000", "+OK 50000000 7", std::nullopt},
        {"a count of 2147483647", "+OK 2147483647 7", std::nullopt},
        {"words instead of numbers", "+OK five 10", std::nullopt},
    };
    for (const StatCase& row : cases) {
        SCOPED_TRACE(row.what);
        // No row expects -7, so finding it afterwards means that nothing was written.
        int count = -7;
        qint64 size = -7;
        ASSERT_EQ(Pop3Reply::parseStat(row.reply, &count, &size), row.parsed.has_value());
        if (row.parsed) {
            EXPECT_EQ(count, row.parsed->first);
            EXPECT_EQ(size, row.parsed->second);
        } else {
            // A refused reply must leave the caller's count as it was.
            EXPECT_EQ(count, -7);
        }
    }
}

struct ListingCase {
    const char* what;
    QByteArray reply;
    int count;
    std::optional<QList<QByteArray>> values; // UIDL ids, or LIST sizes as text
};

// Runs one row through parseUidl or parseList. LIST sizes are turned back into text, so that both
// listings share one case type and one comparison.
void expectListing(const ListingCase& row, bool uidl)
{
    SCOPED_TRACE(row.what);
    QList<QByteArray> values;
    bool parsed = false;
    if (uidl) {
        parsed = Pop3Reply::parseUidl(row.reply, row.count, &values);
    } else {
        QList<qint64> sizes;
        parsed = Pop3Reply::parseList(row.reply, row.count, &sizes);
        for (const qint64 size : sizes)
            values << QByteArray::number(size);
    }
    // In a function of its own, a failed assertion leaves just this row; the caller's loop goes on
    // with the next one.
    ASSERT_EQ(parsed, row.values.has_value());
    // For a refused listing the expected list is empty, so lines read before the bad one must not
    // be left in it.
    EXPECT_EQ(values, row.values.value_or(QList<QByteArray>()));
}

// A listing is taken when it has one line for each number from 1 to count, in whatever order. The
// number decides the place: "2 b" before "1 a" still gives a, b. A missing, repeated or outside
// number refuses the whole listing, because ids would otherwise end up with the wrong message.
TEST(Pop3Reply, ReadsUidlListings)
{
    const ListingCase cases[] = {
        {"two ids", "+OK\r\n1 whqtswO00WBw418f9t5JxYwZ\r\n2 QhdPYR:00WBw1Ph7x7", 2,
         QList<QByteArray>{"whqtswO00WBw418f9t5JxYwZ", "QhdPYR:00WBw1Ph7x7"}},
        {"an empty mailbox", "+OK", 0, QList<QByteArray>{}},
        {"an empty mailbox with a status text", "+OK 0 messages", 0, QList<QByteArray>{}},
        {"the same empty listing for a mailbox of one", "+OK", 1, std::nullopt},
        {"trailing blanks of the last line go", "+OK\r\n1 abc\r\n2 def  \t", 2, QList<QByteArray>{"abc", "def"}},
        {"letter case is kept", "+OK\r\n1 AbC\r\n2 abc", 2, QList<QByteArray>{"AbC", "abc"}},
        {"ids ending in digits and blanks stay with their own line", "+OK\r\n1 x2 \r\n2 y", 2,
         QList<QByteArray>{"x2", "y"}},
        {"lines in another order", "+OK\r\n2 b\r\n1 a", 2, QList<QByteArray>{"a", "b"}},
        {"a message without an id keeps its place", "+OK\r\n1\r\n2 b", 2, QList<QByteArray>{"", "b"}},
        {"message 12 is not message 2", "+OK\r\n1 a\r\n12 b", 2, std::nullopt},
        {"a missing message", "+OK\r\n1 a\r\n3 c", 3, std::nullopt},
        {"a number twice", "+OK\r\n1 a\r\n1 b", 2, std::nullopt},
        {"more lines than messages", "+OK\r\n1 a\r\n2 b", 1, std::nullopt},
        {"message 0", "+OK\r\n0 a", 1, std::nullopt},
        {"an empty line", "+OK\r\n1 a\r\n\r\n2 b", 2, std::nullopt},
        {"a refusal", "-ERR\r\n1 a", 1, std::nullopt},
        // Counts the server made up: refused without room taken for them.
        {"one line for 50,000,000 messages", "+OK\r\n1 a", 50'000'000, std::nullopt},
        {"one line for 2147483647 messages", "+OK\r\n1 a", 2147483647, std::nullopt},
        {"a line fewer than the most messages", "+OK\r\n1 a", 1'000'000, std::nullopt},
    };
    for (const ListingCase& row : cases)
        expectListing(row, true);
}

// Follows the same numbering rules as UIDL, but is stricter about the value: a UIDL line without
// an id keeps its place with an empty id, while a LIST line without a plain, non-negative number
// refuses the listing.
TEST(Pop3Reply, ReadsListListings)
{
    const ListingCase cases[] = {
        {"two sizes", "+OK 2 messages\r\n1 120\r\n2 4500", 2, QList<QByteArray>{"120", "4500"}},
        {"an empty mailbox", "+OK", 0, QList<QByteArray>{}},
        {"the same empty listing for a mailbox of two", "+OK", 2, std::nullopt},
        {"trailing blanks do not make more sizes", "+OK\r\n1 7  \r\n2 8\t", 2, QList<QByteArray>{"7", "8"}},
        {"a size that is no number", "+OK\r\n1 7k", 1, std::nullopt},
        {"a line without a size", "+OK\r\n1", 1, std::nullopt},
        {"a negative size", "+OK\r\n1 -7", 1, std::nullopt},
        {"one line for 2147483647 messages", "+OK\r\n1 7", 2147483647, std::nullopt},
    };
    for (const ListingCase& row : cases)
        expectListing(row, false);
}

TEST(Pop3Reply, MessageTextDropsTheStatusLineAndDoubledDots)
{
    // One dot goes from each line that starts with one, so "..." becomes "..", while the dot at
    // the end of "A: b." stays. The last row gives its sizes, 10 and 5, because a byte array made
    // from a bare literal would end at the zero byte.
    const std::pair<QByteArray, QByteArray> cases[] = {
        {"+OK\r\nSubject: a\r\n\r\nbody", "Subject: a\r\n\r\nbody"},
        {"+OK\r\n..hidden\r\nx\r\n..\r\n...", ".hidden\r\nx\r\n.\r\n.."},
        {"+OK 12 octets\r\nA: b.\r\n.", "A: b.\r\n"},
        {"+OK no text", ""},
        {"+OK\r\n", ""},
        {QByteArray("+OK\r\nA: \0b", 10), QByteArray("A: \0b", 5)},
    };
    for (const auto& [reply, text] : cases)
        EXPECT_EQ(Pop3Reply::messageText(reply), text) << reply.constData();
}

struct FieldCase {
    const char* what;
    QByteArray message;
    QString name;
    // Counts the occurrences of the name from 0, whatever their letter case.
    int index;
    // Empty for a field that is absent as well as for one without text; the comparison does not
    // tell a null string from an empty one.
    QString value;
};

TEST(Pop3Message, LooksUpHeaderFields)
{
    // Holds one trap per rule: a Subject folded onto a second line, Received in two letter cases,
    // and another Subject after the empty line, which belongs to the body.
    const QByteArray header = "From: Ann <ann@example.org>\r\n"
                              "Subject: a\r\n\tb\r\n"
                              "Received: one\r\n"
                              "received: two\r\n"
                              "X-Tabs:\t a\tb \r\n"
                              "X-Empty:\r\n"
                              "\r\n"
                              "Subject: in the body\r\n";
    // Bytes that are valid UTF-8 are read as such, and others as Windows-1252, where 0xE9 is an
    // accented e and 0x80 the euro sign.
    const FieldCase cases[] = {
        {"the first line", header, "From", 0, "Ann <ann@example.org>"},
        {"a folded value is joined", header, "Subject", 0, "a b"},
        {"a lookup in another letter case", header, "SUBJECT", 0, "a b"},
        {"a lower-case field", "from: x@example.org\r\n", "From", 0, "x@example.org"},
        {"the second occurrence", header, "Received", 1, "two"},
        {"past the last occurrence", header, "Received", 2, ""},
        {"tabs become blanks, ends trimmed", header, "X-Tabs", 0, "a b"},
        {"an empty field", header, "X-Empty", 0, ""},
        {"a missing field", header, "To", 0, ""},
        {"the body is not the header", header, "Subject", 1, ""},
        {"a name only inside another name", header, "Tabs", 0, ""},
        {"a header without a body", "To: b\r\nCc: c", "Cc", 0, "c"},
        {"a doubled dot was taken out before",
         Pop3Reply::messageText("+OK\r\n..X-Dot: no\r\nSubject: ..dots\r\n\r\n"), ".X-Dot", 0, "no"},
        {"UTF-8 bytes", "Subject: caf\xc3\xa9\r\n", "Subject", 0, QString::fromUtf8("caf\xc3\xa9")},
        {"other 8-bit bytes as Windows-1252", "Subject: caf\xe9 \x80\r\n", "Subject", 0,
         QString::fromUtf8("caf\xc3\xa9 \xe2\x82\xac")},
    };
    for (const FieldCase& row : cases) {
        SCOPED_TRACE(row.what);
        CPop3Message message;
        message.SetMessage(row.message);
        EXPECT_EQ(message.GetHeaderItem(row.name, row.index), row.value);
    }
}

// The first empty line divides the text and belongs to neither part; later empty lines stay in the
// body. Without one, the whole text is header.
TEST(Pop3Message, SplitsHeaderAndBody)
{
    CPop3Message message;
    message.SetMessage("Sender: s@example.org\r\nFrom: \r\n\r\nline\r\n\r\nmore");
    EXPECT_EQ(message.GetHeader(), "Sender: s@example.org\r\nFrom: ");
    EXPECT_EQ(message.GetRawBody(), "line\r\n\r\nmore");
    // The From field is there but empty, so the answer has to come from Sender.
    EXPECT_EQ(message.GetReplyTo(), "s@example.org");
    // Setting a second text on the same object must replace the first completely, or the old
    // Sender would still be found below.
    message.SetMessage("Return-Path: <r@example.org>");
    EXPECT_EQ(message.GetHeader(), "Return-Path: <r@example.org>");
    EXPECT_TRUE(message.GetRawBody().isEmpty());
    EXPECT_EQ(message.GetReplyTo(), "<r@example.org>");
}

TEST(Pop3Connection, TellsMailboxInUseAndSecurityNames)
{
    // The words "mailbox in use" count in lower case only, while the code in brackets counts in
    // either case. Both need a reply that starts with -ERR.
    const std::pair<const char*, bool> replies[] = {
        {"-ERR mailbox in use", true},
        {"-ERR mailbox in use by another session", true},
        {"-ERR [IN-USE] Mailbox is locked", true},
        {"-ERR [in-use] locked", true},
        {"-ERR [AUTH] Authentication failed.", false},
        {"-ERR Mailbox in use", false},
        {"+OK mailbox in use", false},
        {"", false},
    };
    for (const auto& [reply, inUse] : replies)
        EXPECT_EQ(CPop3Connection::IsMailboxInUseReply(QString::fromLatin1(reply)), inUse) << reply;

    // Letter case and outer blanks do not matter. An empty or unknown name gives StartTls, so a
    // mistyped setting does not switch encryption off.
    const std::pair<const char*, Pop3Security> settings[] = {
        {"STARTTLS", Pop3Security::StartTls}, {"TLS", Pop3Security::Tls},     {"tls", Pop3Security::Tls},
        {"None", Pop3Security::None},         {"NONE", Pop3Security::None},   {"", Pop3Security::StartTls},
        {"plain", Pop3Security::StartTls},    {" TLS ", Pop3Security::Tls},
    };
    for (const auto& [value, security] : settings) {
        EXPECT_EQ(pop3SecurityFromSetting(QString::fromLatin1(value)), security) << value;
        // The name written for a setting has to read back as the same setting.
        EXPECT_EQ(pop3SecurityFromSetting(pop3SecuritySetting(security)), security);
    }
}

} // namespace
