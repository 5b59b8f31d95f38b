#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QMap>
#include <QString>

#include <cstdint>
#include <optional>

// The records the profiler and the script editor exchange (see
// com.quorvant.ScriptEditor.xml): a u32 message type in native byte order,
// then the body. Each builder returns the whole record; the caller owns it
// and passes its data and size to AEController::sendEvent.
namespace scripteditor {

enum MessageType : std::uint32_t
{
    kAskForProfile = 0,     // editor: the selected profile's name and script
    kShowScriptOutput = 1,  // editor: u8 flag, script output on the LCD
    kProfileName = 2,       // profiler: the profile now shown; reply "scpt"
    kScript = 3,            // both: a script, UTF-8
    kLogText = 4,           // profiler: script log output, UTF-8
    kClearLog = 5,          // profiler
    kScriptBeforeQuit = 6,  // profiler: reply "scpt"
    kQuit = 7,              // profiler
    kLoadFailed = 8,        // profiler: u32 byte position
    kScriptError = 9,       // profiler: u32 line
    kFirstUnknownType = 10, // and above: never sent, ignored
};

inline constexpr std::size_t kTypeSize = sizeof(std::uint32_t);
// The reply's keys.
inline constexpr char kProfileKey[] = "prfl";
inline constexpr char kScriptKey[] = "scpt";

// Type 2: the name in UTF-16 and one zero unit (2 x length + 6 bytes).
QByteArray makeProfileNameRecord(const QString& name);
// Type 3: the script's bytes and one zero byte (length + 5 bytes).
QByteArray makeScriptRecord(QByteArrayView script);
// Type 4: the whole text in UTF-8 and one zero byte (UTF-8 length + 5 bytes).
QByteArray makeLogTextRecord(const QString& text);
// Types 5 to 9: the type and one u32 (8 bytes).
QByteArray makeValueRecord(MessageType type, std::uint32_t value = 0);

// The type of a record; nothing when it is shorter than the type.
std::optional<std::uint32_t> recordType(QByteArrayView record);
// The script of a type-3 record of at least 5 bytes, up to its first zero
// byte, when it is valid UTF-8; nothing for anything else.
std::optional<QByteArray> scriptOfRecord(QByteArrayView record);
// The name of a type-2 record of at least 6 bytes, up to its first zero
// unit; nothing for anything else.
std::optional<QString> profileNameOfRecord(QByteArrayView record);
// The u32 body of a record of types 5 to 9 (and of any record of 8 bytes).
std::optional<std::uint32_t> valueOfRecord(QByteArrayView record);

} // namespace scripteditor

// The reply of Message: key to record.
using ScriptEditorReply = QMap<QString, QByteArray>;
