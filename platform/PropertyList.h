#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

// Reads and writes XML property lists, the format of every settings file the
// suite keeps, over Qt's value types (binary property lists are read too, see
// BinaryPropertyList.h):
//
//   <dict>     QVariantMap (a QVariantHash is written too)
//   <array>    QVariantList (a QStringList is written too)
//   <string>   QString
//   <integer>  qint64; values above its range up to 2^64-1 read as quint64;
//              any integer QVariant is written
//   <real>     double (a float is written too)
//   <true/>, <false/>  bool
//   <data>     QByteArray (base64 in the file)
//   <date>     QDateTime in UTC, whole seconds, YYYY-MM-DDTHH:MM:SSZ
//
// Files are UTF-8 with the usual XML declaration, DOCTYPE and
// <plist version="1.0"> root, so other plist readers and writers interoperate.
// Reading never trusts the input: anything malformed, truncated, nested too
// deeply or of an unknown kind, and anything beyond platform::XmlLimits (a
// document type with declarations of its own, too much text), yields an
// error with its line and column.
namespace platform {

struct PropertyListError {
    QString message;
    // Place in the text, both from 1; 0 when the error has no place (a file
    // that cannot be opened, a value that cannot be written).
    qint64 line = 0;
    qint64 column = 0;

    // "line 3, column 7: <message>", or just the message when it has no place.
    QString toString() const;
};

class PropertyList {
public:
    // Dictionaries and arrays deeper than this are refused when reading and
    // writing, so hostile input cannot exhaust the stack.
    static constexpr int maximumDepth = 256;

    // XML, or a binary property list when the bytes start as one.
    static std::optional<QVariant> parse(const QByteArray& bytes, PropertyListError* error = nullptr);
    static std::optional<QVariant> readFile(const QString& path, PropertyListError* error = nullptr);

    // Fails for values the format cannot hold: an empty QVariant, an invalid
    // date, an unknown type, or a string with characters XML 1.0 forbids
    // (control characters, lone surrogates); store such text as data.
    static std::optional<QByteArray> serialize(const QVariant& value, PropertyListError* error = nullptr);

    // False for text XML 1.0 cannot carry: control characters other than
    // tab, line feed and carriage return, lone surrogates, U+FFFE and U+FFFF.
    static bool isStorableText(QStringView text);

    // Replaces the file atomically: the new contents go to a temporary file
    // beside it that is renamed over the old one only once complete and
    // flushed to disk, so a failed or interrupted save leaves the old file as
    // it was. Creates the parent folder when missing.
    static bool writeFile(const QString& path, const QVariant& value, PropertyListError* error = nullptr);
};

} // namespace platform
