/*
 * Turns Base64 text into bytes and back, keeping each result in the object until the next call of
 * the same kind. Decoding looks up each character's six bits in a table built at compile time and
 * gathers them until a byte is full; a refused character also discards what was decoded before it.
 */
#include "Mailglance/Base64Coder.h"

#include <array>
#include <cstdint>

namespace {

constexpr char Base64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kNotInAlphabet = 0xFF;

constexpr std::array<uint8_t, 256> makeDecodeTable()
{
    std::array<uint8_t, 256> table{};
    table.fill(kNotInAlphabet);
    for (uint8_t value = 0; value < 64; ++value)
        table[static_cast<uint8_t>(Base64Digits[value])] = value;
    return table;
}

constexpr std::array<uint8_t, 256> kDecodeTable = makeDecodeTable();

// Bytes for which this is true are skipped by Decode, not refused.
bool _IsBadMimeChar(uint8_t byte)
{
    return (byte >= 7 && byte <= 13) || byte == ' ';
}

} // namespace

bool Base64Coder::Decode(QByteArrayView text)
{
    m_decoded.clear();
    m_decoded.reserve(text.size() / 4 * 3 + 3);
    uint32_t bits = 0;
    int bitCount = 0;
    for (const char character : text) {
        const auto byte = static_cast<uint8_t>(character);
        if (_IsBadMimeChar(byte))
            continue;
        if (byte == '=') {
            // Padding ends the group: its left-over bits are zero fill, and
            // a word glued on after it starts afresh.
            bits = 0;
            bitCount = 0;
            continue;
        }
        const uint8_t value = kDecodeTable[byte];
        if (value == kNotInAlphabet) {
            m_decoded.clear();
            return false;
        }
        bits = (bits << 6) | value;
        bitCount += 6;
        // With "TW" the values 19 and 22 give bits 1238 and bitCount 12: the top eight are 77,
        // "M", and the low four, 6, wait for the next character.
        if (bitCount >= 8) {
            bitCount -= 8;
            m_decoded.append(static_cast<char>((bits >> bitCount) & 0xFF));
            bits &= (1u << bitCount) - 1;
        }
    }
    return true;
}

void Base64Coder::Encode(QByteArrayView bytes)
{
    m_encoded = bytes.toByteArray().toBase64();
}
