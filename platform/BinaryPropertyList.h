#pragma once

#include <QByteArray>
#include <QVariant>

#include <optional>

// Reads binary property lists ("bplist00"), the compact form other programs
// may have left a settings file in, into the same Qt values as the XML form
// (see PropertyList.h); the suite itself writes XML only.
//
// The file is a header, the objects, a table of their offsets and a 32-byte
// trailer naming the sizes of offsets and references, the object count, the
// top object and where the offset table starts. Every size, offset and
// reference is checked against the file before it is used, an object that
// contains itself is refused, and so are values XML cannot carry (text with
// control characters or broken surrogate pairs, dates outside the years 1 to
// 9999), a nesting deeper than PropertyList::maximumDepth and a value that,
// spelled out, holds more than maximumValues values (objects may be shared,
// so a small file could otherwise stand for an immense one).
namespace platform {

struct PropertyListError;

namespace BinaryPropertyList {

inline constexpr quint64 maximumValues = quint64(1) << 20;

// True for bytes that start as a binary property list of any version.
bool isBinary(const QByteArray& bytes);

// The value of the top object. Errors name the byte they were found at and
// have no line.
std::optional<QVariant> parse(const QByteArray& bytes, PropertyListError* error = nullptr);

} // namespace BinaryPropertyList

} // namespace platform
