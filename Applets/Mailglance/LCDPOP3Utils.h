#pragma once

#include <QByteArray>
#include <QByteArrayView>

class CLCDPOP3Utils {
public:
    enum QPFlags : unsigned {
        // A "." at the start of a line is dropped (dot-stuffed POP3 text).
        kQPDropLeadingDot = 1u << 0,
        // "_" stands for a blank, as in the Q encoding of header words;
        // "=5F" still gives "_".
        kQPUnderscoreIsBlank = 1u << 1,
    };

    // Quoted-printable to bytes: "=" and two hexadecimal digits give one
    // byte, "=" CR LF is a soft line break, CR and LF are dropped. Any other
    // "=" (at the end, before a non-hexadecimal character, or before CR
    // without LF) fails, and decoded is then empty. Nothing is cut.
    static bool QPDecode(QByteArrayView source, QByteArray* decoded, unsigned flags);
};
