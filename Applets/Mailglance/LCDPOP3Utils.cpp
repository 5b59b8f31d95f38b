/*
 * Turns quoted-printable text back into bytes in one forward pass. Each character is taken as an
 * escape, a soft line break, a line end or plain text, and the two flags alter how "." and "_" are
 * treated. hexValue reports a non-digit as -1, which QPDecode turns into a failure with an emptied
 * result.
 */
#include "Mailglance/LCDPOP3Utils.h"

namespace {

int hexValue(char character)
{
    if (character >= '0' && character <= '9')
        return character - '0';
    if (character >= 'A' && character <= 'F')
        return character - 'A' + 10;
    if (character >= 'a' && character <= 'f')
        return character - 'a' + 10;
    return -1;
}

} // namespace

bool CLCDPOP3Utils::QPDecode(QByteArrayView source, QByteArray* decoded, unsigned flags)
{
    if (!decoded)
        return false;
    decoded->clear();
    decoded->reserve(source.size());
    bool atLineStart = true;
    const qsizetype size = source.size();
    for (qsizetype index = 0; index < size; ++index) {
        const char character = source[index];
        if (character == '=') {
            if (index + 1 >= size) {
                decoded->clear();
                return false;
            }
            const char first = source[index + 1];
            if (first == '\r') {
                if (index + 2 < size && source[index + 2] == '\n') {
                    index += 2;
                    continue;
                }
                decoded->clear();
                return false;
            }
            const int high = hexValue(first);
            // A source that ends after one digit gives low the value -1 here and so fails, instead
            // of being read past its end.
            const int low = index + 2 < size ? hexValue(source[index + 2]) : -1;
            if (high < 0 || low < 0) {
                decoded->clear();
                return false;
            }
            // For "=3D" the digits are 3 and 13, giving 3 * 16 + 13 = 61, the equals sign. The
            // byte is appended directly, so the underscore rule below does not touch it.
            decoded->append(static_cast<char>(high * 16 + low));
            index += 2;
            atLineStart = false;
            continue;
        }
        if (character == '\r' || character == '\n') {
            atLineStart = true;
            continue;
        }
        if (atLineStart && character == '.' && (flags & kQPDropLeadingDot)) {
            atLineStart = false;
            continue;
        }
        atLineStart = false;
        if (character == '_' && (flags & kQPUnderscoreIsBlank))
            decoded->append(' ');
        else
            decoded->append(character);
    }
    return true;
}
