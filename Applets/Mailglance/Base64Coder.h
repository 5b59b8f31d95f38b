#pragma once

#include <QByteArray>

// Base64 of RFC 2045. Decoding skips blanks and line breaks, takes "=" as the
// end of a group and refuses any other character outside the alphabet, so a
// damaged word is reported rather than turned into wrong bytes.
class Base64Coder {
public:
    // False when the text holds a character that is neither in the alphabet,
    // nor "=", nor a blank or control character 7 to 13.
    bool Decode(QByteArrayView text);
    void Encode(QByteArrayView bytes);

    // The result of the last call, with its exact length (it may hold zero bytes).
    const QByteArray& DecodedMessage() const { return m_decoded; }
    const QByteArray& EncodedMessage() const { return m_encoded; }

private:
    QByteArray m_decoded;
    QByteArray m_encoded;
};
