/*
 * Turns a raw header value into readable text: the value is unfolded and cut into pieces, each
 * piece is decoded by itself, and the results are joined. An encoded word goes through Base64 or
 * quoted-printable to bytes and then through its named charset to text, while a plain piece passes
 * unchanged. No state is kept between calls. The first piece that fails ends the whole decode, and
 * Decode writes its result only after the last piece has succeeded.
 */
#include "Mailglance/MessageHeaderDecoder.h"

#include "Mailglance/Base64Coder.h"
#include "Mailglance/CharsetConversion.h"
#include "Mailglance/LCDPOP3Utils.h"

#include <QtGlobal>

namespace {

const QString kWordStart = QStringLiteral("=?");
const QString kWordEnd = QStringLiteral("?=");

// The result is a view into text, not a copy, so the string behind it must outlive the result.
// Text made up wholly of the given characters gives an empty view.
QStringView trimmedOf(QStringView text, QStringView characters)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && characters.contains(text[begin]))
        ++begin;
    while (end > begin && characters.contains(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

QStringView trimmedBlanks(QStringView text)
{
    return trimmedOf(text, u" \t");
}

// A header value folded over several lines as one line: a line break
// followed by a blank is taken out, the blank stays.
QString unfoldedLines(const QString& value)
{
    if (!value.contains(u'\n'))
        return value;
    QString text;
    text.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        // For CR LF the test looks at the line feed, so both characters go together. In "a\r\n b",
        // i = 1 gives lineFeed = 2 and a blank at 3; i moves to 2, the loop goes on at 3, and the
        // result is "a b". A break with no blank after it is kept.
        const qsizetype lineFeed = value[i] == u'\r' && i + 1 < value.size() && value[i + 1] == u'\n' ? i + 1 : i;
        const bool folded = value[lineFeed] == u'\n' && lineFeed + 1 < value.size()
                            && (value[lineFeed + 1] == u' ' || value[lineFeed + 1] == u'\t');
        if (folded)
            i = lineFeed; // the blank after it is kept
        else
            text.append(value[i]);
    }
    return text;
}

// Where the encoded word starting at "=?" ends: past its "?=", which is
// looked for only after the charset and the encoding letter, since Q text
// may itself begin with "=". -1 when there is no end.
qsizetype encodedWordEnd(QStringView text)
{
    // In "=?utf-8?Q?=41?=" the charset ends at 7 and the second "?" stands at 9, so the search
    // starts at 10, finds "?=" at 13 and gives 15. A search from 2 would take the "?=" at 9 and
    // cut the word short.
    const qsizetype charsetEnd = text.indexOf(u'?', kWordStart.size());
    qsizetype textStart = kWordStart.size();
    // A word without this layout is still searched from just after its "=?"; if an end turns up,
    // DecodeString makes the same layout test and rejects the word.
    if (charsetEnd >= 0 && charsetEnd + 2 < text.size() && text[charsetEnd + 2] == u'?')
        textStart = charsetEnd + 3;
    const qsizetype end = text.indexOf(kWordEnd, textStart);
    return end < 0 ? -1 : end + kWordEnd.size();
}

} // namespace

bool CMessageHeaderDecoder::Decode(const QString& value, QString* out) const
{
    if (!out)
        return false;
    if (value.size() > kMaxValueLength) {
        qWarning("Decode: header value too long (%lld characters)", static_cast<long long>(value.size()));
        return false;
    }
    QStringList pieces;
    if (!SeparateEncodedStrings(value, &pieces))
        return false;
    for (QString& piece : pieces) {
        QString decoded;
        if (!DecodeString(piece, &decoded))
            return false;
        // Each piece is replaced in place, so the order of the value is kept for the join.
        piece = std::move(decoded);
    }
    *out = AssembleStrings(pieces);
    return true;
}

QString CMessageHeaderDecoder::DecodeForDisplay(const QString& value, qsizetype maxCharacters)
{
    QString text;
    if (!CMessageHeaderDecoder().Decode(value, &text))
        text = value;
    if (text.size() <= maxCharacters)
        return text;
    // A negative maxCharacters counts as 0 and gives an empty text.
    qsizetype cut = qMax<qsizetype>(maxCharacters, 0);
    // The partner of a high surrogate here would lie beyond the cut, so this half goes too and the
    // result is one shorter than maxCharacters.
    if (cut > 0 && text[cut - 1].isHighSurrogate())
        --cut;
    return text.first(cut);
}

bool CMessageHeaderDecoder::SeparateEncodedStrings(const QString& value, QStringList* pieces) const
{
    if (!pieces)
        return false;
    pieces->clear();
    // This must stay a named local: rest is a view into it for the whole loop.
    const QString unfolded = unfoldedLines(value);
    QStringView rest = trimmedBlanks(unfolded);
    bool afterWord = false;
    for (;;) {
        const qsizetype start = rest.indexOf(kWordStart);
        if (start < 0)
            break;
        if (start > 0) {
            // Blanks alone between two encoded words belong to neither and
            // go, however many; beside plain text they stay.
            const QStringView between = rest.first(start);
            // After a word, blanks up to the next "=?" are skipped and afterWord stays set. In
            // "=?..?= x =?..?=" the middle part " x " is not blank, so it is kept whole with both
            // its blanks.
            if (!afterWord || !trimmedBlanks(between).isEmpty()) {
                pieces->append(between.toString());
                afterWord = false;
            }
            rest = rest.sliced(start);
            continue;
        }
        const qsizetype end = encodedWordEnd(rest);
        if (end < 0) {
            qWarning("SeparateEncodedStrings: encoding is incorrect");
            return false;
        }
        pieces->append(rest.first(end).toString());
        // The end is at least 4, the length of "=?" and "?=" together, so rest shrinks with each
        // word and the loop comes to an end.
        rest = rest.sliced(end);
        afterWord = true;
    }
    if (!rest.isEmpty())
        pieces->append(rest.toString());
    return true;
}

bool CMessageHeaderDecoder::DecodeString(const QString& piece, QString* out) const
{
    if (!out)
        return false;
    // Plain pieces from SeparateEncodedStrings never hold "=?", so this test tells the two kinds
    // apart.
    if (!piece.contains(kWordStart)) {
        *out = piece;
        return true;
    }
    // This matters to a piece handed in directly, perhaps in quotes. A word cut by
    // SeparateEncodedStrings begins with "=?" and ends with "?=", so nothing is trimmed from it.
    const QString word = trimmedOf(piece, u" \t\"").toString();
    if (!word.startsWith(kWordStart)) {
        qWarning("DecodeString: encoded string is corrupt");
        return false;
    }
    const qsizetype charsetEnd = word.indexOf(u'?', kWordStart.size());
    if (charsetEnd < 0 || charsetEnd + 2 >= word.size() || word[charsetEnd + 2] != u'?') {
        qWarning("DecodeString: encoding method in encoded string is corrupt");
        return false;
    }
    const QChar method = word[charsetEnd + 1].toUpper();
    if (method != u'B' && method != u'Q') {
        qWarning("DecodeString: encoding method not correct");
        return false;
    }
    // For "=?utf-8?Q?=41?=" charsetEnd is 7, textStart 10 and textEnd 13: the charset is the 5
    // characters from 2 and the text is "=41".
    const qsizetype textStart = charsetEnd + 3;
    const qsizetype textEnd = word.indexOf(kWordEnd, textStart);
    if (textEnd < 0) {
        qWarning("DecodeString: ending of encoded string is corrupt");
        return false;
    }
    QString charSetName = word.sliced(kWordStart.size(), charsetEnd - kWordStart.size());
    // A language after "*" (charset*language) says nothing about the bytes.
    const qsizetype languageStart = charSetName.indexOf(u'*');
    if (languageStart >= 0)
        charSetName.truncate(languageStart);
    const QString text = word.sliced(textStart, textEnd - textStart);
    return method == u'B' ? DecodeBase64(text, charSetName, out) : DecodeQuotedPrintable(text, charSetName, out);
}

bool CMessageHeaderDecoder::DecodeBase64(const QString& text, const QString& charSetName, QString* out) const
{
    Base64Coder coder;
    if (!coder.Decode(text.toUtf8())) {
        qWarning("DecodeBase64: text is not Base64");
        return false;
    }
    if (!MapToCharset(coder.DecodedMessage(), charSetName, out)) {
        qWarning("DecodeBase64: failed to map characters to corresponding charset");
        return false;
    }
    return true;
}

bool CMessageHeaderDecoder::DecodeQuotedPrintable(const QString& text, const QString& charSetName,
                                                  QString* out) const
{
    QByteArray bytes;
    // The leading-dot flag is left out, so a word whose text begins with "." keeps it.
    if (!CLCDPOP3Utils::QPDecode(text.toUtf8(), &bytes, CLCDPOP3Utils::kQPUnderscoreIsBlank)) {
        qWarning("DecodeQuotedPrintable: text is not quoted-printable");
        return false;
    }
    // The charset is applied to the whole run of bytes, since one character may take several:
    // "=C3=A9" gives two bytes that UTF-8 reads as a single letter.
    if (!MapToCharset(bytes, charSetName, out)) {
        qWarning("DecodeQuotedPrintable: failed to map characters to corresponding charset");
        return false;
    }
    return true;
}

bool CMessageHeaderDecoder::MapToCharset(const QByteArray& bytes, const QString& charSetName, QString* out) const
{
    if (!out)
        return false;
    if (!convertCharset(bytes, charSetName, out)) {
        qWarning("DecodeBase64: MultiByteToWideChar failed");
        return false;
    }
    return true;
}

// Nothing is put between the pieces, because the blanks that count are still inside the plain
// ones. Two neighbouring words holding "Hel" and "lo" thus give "Hello".
QString CMessageHeaderDecoder::AssembleStrings(const QStringList& pieces)
{
    return pieces.join(QString());
}
