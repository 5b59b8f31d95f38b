/*
 * Creates GUIDs and converts them to and from text, leaving random generation and parsing to
 * QUuid. The two private helpers copy field by field between the types, so the numeric fields keep
 * their values whatever the byte order.
 */
#include "Utilities/Guid.h"

#include "Model/Interface/IQVD_GenericFactory.h"

#include <QUuid>

#include <cstring>

namespace {

GUID fromUuid(const QUuid& uuid)
{
    GUID guid;
    guid.Data1 = uuid.data1;
    guid.Data2 = uuid.data2;
    guid.Data3 = uuid.data3;
    std::memcpy(guid.Data4, uuid.data4, sizeof guid.Data4);
    return guid;
}

QUuid toUuid(const GUID& guid)
{
    return QUuid(guid.Data1, guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2],
                 guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
}

} // namespace

std::uint32_t CoCreateGuid(GUID* guid)
{
    if (guid)
        *guid = fromUuid(QUuid::createUuid());
    return 0;
}

QString Guid2T(const GUID& guid)
{
    return toUuid(guid).toString(QUuid::WithoutBraces).toUpper();
}

bool IsGuidText(const QString& text)
{
    if (text.size() != 36)
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        const bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (hyphenPlace ? c != '-' : !hex)
            return false;
    }
    return true;
}

bool T2Guid(const QString& text, GUID& guid)
{
    guid = GUID{};
    // Checked first because QUuid also parses other spellings, such as text in braces, which must
    // be refused here.
    if (!IsGuidText(text))
        return false;
    guid = fromUuid(QUuid::fromString(text));
    return true;
}

bool IsEqualGUID(const GUID& a, const GUID& b)
{
    // Comparing raw bytes is enough: the fields fill all 16 bytes, so there is no padding to
    // differ.
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

QString GenerateGUIDText()
{
    GUID guid;
    CoCreateGuid(&guid);
    return Guid2T(guid);
}
