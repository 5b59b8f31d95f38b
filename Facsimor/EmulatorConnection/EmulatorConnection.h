#pragma once

// What Facsimor and the emulator plug-in agree on besides the two
// introspection files beside this header: names on the session bus, call
// time limits, frame sizes and how records travel as byte arrays.

#include "EDMPlugInInterface.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>

namespace emulator {

inline const QString kServiceName = QStringLiteral("com.quorvant.Facsimor");
inline const QString kServerPath = QStringLiteral("/EmulatorConnection");
inline const QString kClientPath = QStringLiteral("/EmulatorClient");
inline const QString kVistrelServiceName = QStringLiteral("com.quorvant.Vistrel");

// "EmulatorLaunchNotification": Facsimor announces itself with
// {"NSApplicationName": "Facsimor"}; Vistrel names itself when it started
// the emulator.
inline const QString kLaunchNotification = QStringLiteral("EmulatorLaunchNotification");
inline const QString kApplicationNameKey = QStringLiteral("NSApplicationName");

// Every call between the two sides gives up after this long; the caller then
// takes its fallback result.
constexpr int kCallTimeoutMs = 2000;
// The bus library's "no timeout" (DBUS_TIMEOUT_INFINITE), for the calls
// nobody waits for, whose answer matters however late it comes: a peer that
// leaves first has them answered with an error by the bus.
constexpr int kNoCallTimeout = std::numeric_limits<int>::max();

// A frame: the 4-byte format word, then the pixels.
constexpr std::uint32_t kMonochromeFrameBytes = 4 + 160 * 43;
constexpr std::uint32_t kColorFrameBytes = 4 + 320 * 240 * 4;

// Device ids: 5001 to 5050 for monochrome windows, 5051 to 5100 for colour.
constexpr std::uint32_t kFirstMonochromeId = 5001;
constexpr std::uint32_t kFirstColorId = 5051;
constexpr std::uint32_t kIdsPerKind = 50;

inline bool IsMonochromeId(std::uint32_t id)
{
    return id >= kFirstMonochromeId && id < kFirstMonochromeId + kIdsPerKind;
}
inline bool IsColorId(std::uint32_t id)
{
    return id >= kFirstColorId && id < kFirstColorId + kIdsPerKind;
}

// Records cross as their bytes in the contract's little-endian layout.
template <class Record>
QByteArray RecordBytes(const Record& record)
{
    static_assert(std::is_trivially_copyable_v<Record>);
    return QByteArray(reinterpret_cast<const char*>(&record), sizeof record);
}

// The record, or nothing when the bytes are not exactly one record.
template <class Record>
std::optional<Record> RecordFromBytes(const QByteArray& bytes)
{
    static_assert(std::is_trivially_copyable_v<Record>);
    if (bytes.size() != static_cast<qsizetype>(sizeof(Record)))
        return std::nullopt;
    Record record;
    std::memcpy(&record, bytes.constData(), sizeof record);
    return record;
}

} // namespace emulator
