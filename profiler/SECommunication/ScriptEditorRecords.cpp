/*
 * Builds and parses the byte records of the script editor link. The builders start from header,
 * which writes the type and reserves room for the body, and then append the body. The readers
 * check the length before they touch the bytes and return nothing when a record does not fit.
 * Numbers are copied as they lie in memory, so both ends need the same byte order.
 */
#include "SECommunication/ScriptEditorRecords.h"

#include <QStringDecoder>

#include <cstring>

namespace scripteditor {
namespace {

QByteArray header(std::uint32_t type, qsizetype bodySize)
{
    QByteArray record;
    record.reserve(static_cast<qsizetype>(kTypeSize) + bodySize);
    record.append(reinterpret_cast<const char*>(&type), kTypeSize);
    return record;
}

QByteArray zeroTerminated(std::uint32_t type, QByteArrayView bytes)
{
    QByteArray record = header(type, bytes.size() + 1);
    record.append(bytes);
    record.append('\0');
    return record;
}

std::uint32_t u32At(QByteArrayView record, std::size_t offset)
{
    // Copied with memcpy because the bytes may not be aligned for a u32. The caller must have
    // checked that four bytes exist at the offset.
    std::uint32_t value = 0;
    std::memcpy(&value, record.data() + offset, sizeof value);
    return value;
}

} // namespace

QByteArray makeProfileNameRecord(const QString& name)
{
    // size() counts UTF-16 units: "Game B" has 6, so 12 bytes, and the record is 4 + 12 + 2 = 18
    // bytes.
    const auto bytes = static_cast<qsizetype>(name.size() * sizeof(char16_t));
    QByteArray record = header(kProfileName, bytes + 2);
    record.append(reinterpret_cast<const char*>(name.utf16()), bytes);
    record.append(2, '\0');
    return record;
}

QByteArray makeScriptRecord(QByteArrayView script)
{
    return zeroTerminated(kScript, script);
}

QByteArray makeLogTextRecord(const QString& text)
{
    return zeroTerminated(kLogText, text.toUtf8());
}

QByteArray makeValueRecord(MessageType type, std::uint32_t value)
{
    QByteArray record = header(type, sizeof value);
    record.append(reinterpret_cast<const char*>(&value), sizeof value);
    return record;
}

std::optional<std::uint32_t> recordType(QByteArrayView record)
{
    if (static_cast<std::size_t>(record.size()) < kTypeSize)
        return std::nullopt;
    return u32At(record, 0);
}

std::optional<QByteArray> scriptOfRecord(QByteArrayView record)
{
    // An empty script is 5 bytes with its zero and passes; a bare type of 4 bytes does not.
    if (record.size() < static_cast<qsizetype>(kTypeSize) + 1 || recordType(record) != kScript)
        return std::nullopt;
    QByteArrayView body = record.sliced(kTypeSize);
    if (const qsizetype end = body.indexOf('\0'); end >= 0)
        body.truncate(end);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Decoded only to find invalid UTF-8; the bytes themselves are returned.
    const QString decoded = utf8.decode(body);
    if (utf8.hasError())
        return std::nullopt;
    return body.toByteArray();
}

std::optional<QString> profileNameOfRecord(QByteArrayView record)
{
    if (record.size() < static_cast<qsizetype>(kTypeSize) + 2 || recordType(record) != kProfileName)
        return std::nullopt;
    const QByteArrayView body = record.sliced(kTypeSize);
    QString name;
    // An odd last byte is ignored: with 5 body bytes, at takes 0 and 2 and stops at 4.
    for (qsizetype at = 0; at + 1 < body.size(); at += 2) {
        char16_t unit = 0;
        std::memcpy(&unit, body.data() + at, sizeof unit);
        if (unit == 0)
            break;
        name.append(QChar(unit));
    }
    return name;
}

std::optional<std::uint32_t> valueOfRecord(QByteArrayView record)
{
    if (static_cast<std::size_t>(record.size()) < kTypeSize + sizeof(std::uint32_t))
        return std::nullopt;
    return u32At(record, kTypeSize);
}

} // namespace scripteditor
