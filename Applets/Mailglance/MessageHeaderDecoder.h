#pragma once

#include <QString>
#include <QStringList>

// Decodes a mail header value (a sender or a subject) that may hold MIME
// encoded words, "=?" charset "?" B or Q "?" text "?=", into text. Every
// failure is a false result and one line on the log; the caller then keeps
// the raw value.
class CMessageHeaderDecoder {
public:
    // Values longer than this are not decoded.
    static constexpr qsizetype kMaxValueLength = 16384;

    // True with the decoded value in out; false for a null out, an overlong
    // value, or when any piece fails.
    bool Decode(const QString& value, QString* out) const;

    // The value as the mail list shows it: decoded when that succeeds, else
    // raw, then cut to maxCharacters (never inside a surrogate pair).
    static QString DecodeForDisplay(const QString& value, qsizetype maxCharacters);

    // The value, unfolded to one line, cut into plain pieces and encoded
    // words, in order; the blanks between two encoded words are no piece.
    // False when an encoded word has no end.
    bool SeparateEncodedStrings(const QString& value, QStringList* pieces) const;
    // One piece: plain text unchanged, an encoded word decoded.
    bool DecodeString(const QString& piece, QString* out) const;
    bool DecodeBase64(const QString& text, const QString& charSetName, QString* out) const;
    bool DecodeQuotedPrintable(const QString& text, const QString& charSetName, QString* out) const;
    bool MapToCharset(const QByteArray& bytes, const QString& charSetName, QString* out) const;
    static QString AssembleStrings(const QStringList& pieces);
};
