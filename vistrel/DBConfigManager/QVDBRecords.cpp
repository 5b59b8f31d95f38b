/*
 * Moves text into and out of the records' fixed 256-byte fields, and checks at compile time that
 * DBLCDSettings agrees with the plug-ins' struct in size and in the offsets of five fields.
 * RecordText reads back what SetRecordText stored.
 */
#include "DBConfigManager/QVDBRecords.h"

#include "EDMPlugInInterface.h"

#include <cstddef>
#include <cstring>

// Settings pass to the plug-ins byte for byte.
static_assert(sizeof(DBLCDSettings) == sizeof(LCDDeviceSettings));
static_assert(offsetof(DBLCDSettings, manualModeApplet) == offsetof(LCDDeviceSettings, secondText));
static_assert(offsetof(DBLCDSettings, brightness) == offsetof(LCDDeviceSettings, brightness));
static_assert(offsetof(DBLCDSettings, invertLCDColor) == offsetof(LCDDeviceSettings, invertColours));
static_assert(offsetof(DBLCDSettings, delay) == offsetof(LCDDeviceSettings, switchDelay));
static_assert(offsetof(DBLCDSettings, reserved) == offsetof(LCDDeviceSettings, reserved));

void SetRecordText(char (&field)[256], const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    // One byte stays free for the terminating zero. With 254 ASCII letters and a two-byte
    // character, 256 bytes give a length of 255, which the loop lowers to 254.
    qsizetype length = std::min<qsizetype>(bytes.size(), sizeof field - 1);
    // Back off over continuation bytes to the start of the cut character.
    if (length < bytes.size())
        while (length > 0 && (static_cast<unsigned char>(bytes[length]) & 0xC0) == 0x80)
            --length;
    std::memset(field, 0, sizeof field);
    std::memcpy(field, bytes.constData(), static_cast<size_t>(length));
}

QString RecordText(const char (&field)[256])
{
    return QString::fromUtf8(field, static_cast<qsizetype>(strnlen(field, sizeof field)));
}
