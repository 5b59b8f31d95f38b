/*
 * Decodes a binary property list held in memory into nested QVariant values. The trailer is
 * checked first, because its widths, object count and table position are what later steps index
 * with; then the top object is resolved and its references are followed recursively. Decoded
 * objects stay in one map under their index. A failure travels up as false, null or an empty
 * optional, while its message waits in the reader for the caller to collect.
 */
#include "platform/BinaryPropertyList.h"

#include "platform/PropertyList.h"

#include <QDateTime>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

namespace platform {

namespace {

using BinaryPropertyList::maximumValues;

// The array also holds a terminating zero, so comparisons use kHeaderSize and not its sizeof.
constexpr char kMagic[] = "bplist00";
constexpr quint64 kHeaderSize = 8;
constexpr quint64 kTrailerSize = 32;

// Dates count seconds from 2001-01-01T00:00:00Z.
QDateTime referenceDate()
{
    return QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
}

// Keeps a bare pointer into the caller's bytes, which must outlive the reader; the values it
// produces are copies.
class BinaryReader {
public:
    explicit BinaryReader(const QByteArray& bytes)
        : m_bytes(reinterpret_cast<const uchar*>(bytes.constData())), m_size(quint64(bytes.size()))
    {
    }

    std::optional<QVariant> document()
    {
        if (!trailer())
            return std::nullopt;
        // The last argument is the position of the trailer's top-object field, so that an error
        // about the reference names that byte.
        const Object* top = object(m_top, 0, m_size - kTrailerSize + 16);
        if (!top)
            return std::nullopt;
        return top->value;
    }

    const QString& error() const { return m_error; }

private:
    // An entry of the object map. While `complete` is false, the object is still being read
    // further up the call stack.
    struct Object {
        bool complete = false;
        QVariant value;
        // Spelled out: the values it holds, itself included, and the
        // dictionaries and arrays nested in it, itself included.
        quint64 values = 1;
        // A plain value has 0, an empty array 1, and an array holding that array 2.
        int height = 0;
    };

    // Keeps the first message only, so the cause found deepest is not overwritten on the way out.
    // Returns false so that callers can pass it straight on.
    bool fail(quint64 at, const QString& message)
    {
        if (m_error.isEmpty())
            m_error = QStringLiteral("binary property list, byte %1: %2").arg(at).arg(message);
        return false;
    }

    // The big-endian number of `size` bytes (1 to 8) at `at`, or nothing
    // when they do not all lie before `end`.
    std::optional<quint64> number(quint64 at, quint64 size, quint64 end)
    {
        // Compared by subtraction, since `at + size` could wrap around for huge values. The first
        // test keeps `end - at` from wrapping.
        if (at > end || size > end - at) {
            fail(at, QStringLiteral("%1 bytes run past byte %2").arg(size).arg(end));
            return std::nullopt;
        }
        quint64 value = 0;
        // The bytes 01 2C give 1, then 256 + 44 = 300.
        for (quint64 i = 0; i < size; ++i)
            value = value << 8 | m_bytes[at + i];
        return value;
    }

    // Once this returns true, every slot of the offset table lies inside the file and the top
    // index is valid; object() relies on both.
    bool trailer()
    {
        // At least 8 + 1 + 32 = 41 bytes. This must come first, as the reads below, including the
        // unchecked dereferences of number(), need a whole trailer.
        if (m_size < kHeaderSize + 1 + kTrailerSize)
            return fail(0, QStringLiteral("%1 bytes are too few for a binary property list").arg(m_size));
        if (std::memcmp(m_bytes, kMagic, kHeaderSize) != 0)
            return fail(0, QStringLiteral("version \"%1\" is not supported")
                               .arg(QString::fromLatin1(reinterpret_cast<const char*>(m_bytes) + 6, 2)));
        const quint64 at = m_size - kTrailerSize;
        m_offsetSize = m_bytes[at + 6];
        m_referenceSize = m_bytes[at + 7];
        m_count = *number(at + 8, 8, m_size);
        m_top = *number(at + 16, 8, m_size);
        m_tableStart = *number(at + 24, 8, m_size);
        const auto valid = [](quint64 size) { return size == 1 || size == 2 || size == 4 || size == 8; };
        if (!valid(m_offsetSize))
            return fail(at + 6, QStringLiteral("an offset size of %1 bytes is not 1, 2, 4 or 8").arg(m_offsetSize));
        if (!valid(m_referenceSize))
            return fail(at + 7,
                        QStringLiteral("a reference size of %1 bytes is not 1, 2, 4 or 8").arg(m_referenceSize));
        if (m_count == 0)
            return fail(at + 8, QStringLiteral("the file holds no objects"));
        // Leaves room for at least one object byte after the header, and keeps the subtraction
        // below from wrapping.
        if (m_tableStart <= kHeaderSize || m_tableStart > at)
            return fail(at + 24, QStringLiteral("the offset table's start %1 lies outside bytes %2 to %3")
                                     .arg(m_tableStart)
                                     .arg(kHeaderSize + 1)
                                     .arg(at));
        // Divides because `m_count * m_offsetSize` could overflow. A table of 10 bytes with 2-byte
        // offsets admits 5 objects. The width was checked above, so it is not zero.
        if (m_count > (at - m_tableStart) / m_offsetSize)
            return fail(at + 8, QStringLiteral("%1 objects do not fit the offset table of %2 bytes")
                                    .arg(m_count)
                                    .arg(at - m_tableStart));
        if (m_top >= m_count)
            return fail(at + 16, QStringLiteral("the top object %1 is not among the %2 objects").arg(m_top).arg(m_count));
        return true;
    }

    // The object, read once and then shared by every reference to it.
    // `depth` counts the dictionaries and arrays around it; `from` is where
    // the reference stands.
    const Object* object(quint64 index, int depth, quint64 from)
    {
        if (index >= m_count) {
            fail(from, QStringLiteral("object %1 is not among the %2 objects").arg(index).arg(m_count));
            return nullptr;
        }
        // Elements of an unordered map stay where they are as it grows.
        auto [place, first] = m_objects.try_emplace(index);
        Object& entry = place->second;
        // An entry that exists but is incomplete is an ancestor of this reference: array 3 listing
        // object 3 ends here instead of recursing forever.
        if (!first && !entry.complete) {
            fail(from, QStringLiteral("object %1 contains itself").arg(index));
            return nullptr;
        }
        if (first) {
            const quint64 slot = m_tableStart + index * m_offsetSize;
            // The dereference holds because trailer() made sure that all slots end before the
            // trailer.
            const quint64 offset = *number(slot, m_offsetSize, m_size - kTrailerSize);
            // Keeps the marker byte that read() fetches between the header and the offset table.
            if (offset < kHeaderSize || offset >= m_tableStart) {
                fail(slot, QStringLiteral("object %1 is said to start at byte %2, outside bytes %3 to %4")
                               .arg(index)
                               .arg(offset)
                               .arg(kHeaderSize)
                               .arg(m_tableStart - 1));
                return nullptr;
            }
            if (!read(offset, depth, entry))
                return nullptr;
            entry.complete = true;
        }
        // Tested for shared objects too, as they may be met again at a deeper place. An object of
        // height 3 first read at depth 1 reaches level 4, but referenced at depth 10 it reaches
        // 13.
        if (depth + entry.height > PropertyList::maximumDepth) {
            tooDeep(from);
            return nullptr;
        }
        return &entry;
    }

    bool tooDeep(quint64 at)
    {
        return fail(at, QStringLiteral("dictionaries and arrays nested deeper than %1 levels")
                            .arg(PropertyList::maximumDepth));
    }

    // The marker's high four bits choose the type and the low four carry a size or count: 0x53 is
    // a Latin-1 text of 3 characters, 0xA2 an array of 2 references. `at` must lie before the
    // offset table.
    bool read(quint64 at, int depth, Object& entry)
    {
        const uchar marker = m_bytes[at];
        const int info = marker & 0x0F;
        switch (marker >> 4) {
        case 0x0:
            if (info == 0x8 || info == 0x9) {
                entry.value = info == 0x9;
                return true;
            }
            return fail(at, QStringLiteral("marker 0x%1 (null or fill) holds no value").arg(marker, 2, 16, QLatin1Char('0')));
        case 0x1:
            return integer(at, info, entry.value);
        case 0x2:
            return real(at, info, entry.value);
        case 0x3:
            return info == 0x3 ? date(at, entry.value) : unknown(at, marker);
        case 0x4:
            return data(at, info, entry.value);
        case 0x5:
            return latin1(at, info, entry.value);
        case 0x6:
            return utf16(at, info, entry.value);
        case 0x8:
            return fail(at, QStringLiteral("an archived object's UID is no settings value"));
        case 0xA:
            return array(at, info, depth, entry);
        case 0xC:
            return fail(at, QStringLiteral("sets are not supported"));
        case 0xD:
            return dictionary(at, info, depth, entry);
        default:
            return unknown(at, marker);
        }
    }

    bool unknown(quint64 at, uchar marker)
    {
        return fail(at, QStringLiteral("unknown object marker 0x%1").arg(marker, 2, 16, QLatin1Char('0')));
    }

    // `info` is a power of two: 0 means 1 byte, 3 means 8 bytes and 4 means 16.
    bool integer(quint64 at, int info, QVariant& value)
    {
        if (info > 4)
            return fail(at, QStringLiteral("an integer of %1 bytes is not supported").arg(quint64(1) << info));
        if (info == 4) {
            // 16 bytes, as writers give values above the signed 64-bit range.
            const auto high = number(at + 1, 8, m_tableStart);
            const auto low = high ? number(at + 9, 8, m_tableStart) : std::nullopt;
            if (!low)
                return false;
            // A zero high half is a non-negative number, kept signed if it fits and unsigned
            // otherwise, so 2^63 becomes a quint64. A high half of all ones needs the low half's
            // top bit set to be a negative number that fits 64 bits; sixteen FF bytes give -1.
            if (*high == 0)
                value = *low <= quint64(std::numeric_limits<qint64>::max()) ? QVariant(qint64(*low)) : QVariant(*low);
            else if (*high == ~quint64(0) && (*low >> 63) != 0)
                value = qint64(*low);
            else
                return fail(at, QStringLiteral("the integer is out of range"));
            return true;
        }
        // Marker 0x10 followed by FF gives 255, while 0x13 followed by eight FF bytes gives -1.
        const auto bits = number(at + 1, quint64(1) << info, m_tableStart);
        if (!bits)
            return false;
        // Up to 4 bytes the number is unsigned; 8 bytes are two's complement.
        value = qint64(*bits);
        return true;
    }

    bool real(quint64 at, int info, QVariant& value)
    {
        if (info != 2 && info != 3)
            return fail(at, QStringLiteral("a real of %1 bytes is not supported").arg(quint64(1) << info));
        const auto bits = number(at + 1, quint64(1) << info, m_tableStart);
        if (!bits)
            return false;
        // The bits are reinterpreted, not converted: 3F C0 00 00 is the float 1.5, which is then
        // widened to double.
        value = info == 2 ? double(std::bit_cast<float>(quint32(*bits))) : std::bit_cast<double>(*bits);
        return true;
    }

    // Whole seconds, as the XML form keeps them.
    bool date(quint64 at, QVariant& value)
    {
        const auto bits = number(at + 1, 8, m_tableStart);
        if (!bits)
            return false;
        // Rounds towards the past also before 2001: -0.5 becomes -1, the last second of the year
        // 2000.
        const double seconds = std::floor(std::bit_cast<double>(*bits));
        static const QDateTime reference = referenceDate();
        static const double earliest = double(reference.secsTo(QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC)));
        static const double latest =
            double(reference.secsTo(QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC)));
        // Written as a negated range so that NaN, which fails every comparison, is refused too. It
        // must precede the cast to qint64, which is undefined for values out of range.
        if (!(seconds >= earliest && seconds <= latest))
            return fail(at, QStringLiteral("the date lies outside the years 1 to 9999"));
        value = reference.addSecs(qint64(seconds));
        return true;
    }

    // The length of a data, text or container object, in its marker or in
    // the integer after it, and where its contents start.
    bool length(quint64 at, int info, quint64& count, quint64& start)
    {
        // Counts 0 to 14 sit in the marker itself; 15 says that an integer object follows. The
        // bytes 5F 10 14 mean 20 characters, with contents from `at + 3`.
        if (info != 0x0F) {
            count = quint64(info);
            start = at + 1;
            return true;
        }
        const quint64 marker = at + 1;
        // Wider integers are refused because number() takes at most 8 bytes.
        if (marker >= m_tableStart || (m_bytes[marker] >> 4) != 0x1 || (m_bytes[marker] & 0x0F) > 3)
            return fail(marker, QStringLiteral("the object's length is not an integer of 1 to 8 bytes"));
        const quint64 size = quint64(1) << (m_bytes[marker] & 0x0F);
        const auto value = number(marker + 1, size, m_tableStart);
        if (!value)
            return false;
        count = *value;
        start = marker + 1 + size;
        return true;
    }

    // `count` items of `unit` bytes from `start` lie before the offset table.
    bool fits(quint64 at, quint64 start, quint64 count, quint64 unit)
    {
        // length() leaves `start` no later than the table, so the subtraction cannot wrap, and
        // dividing avoids an overflow of `count * unit`. Passing also bounds the count by the
        // file's size before anything is allocated for it.
        if (count <= (m_tableStart - start) / unit)
            return true;
        return fail(at, QStringLiteral("an object of %1 items of %2 bytes runs past byte %3")
                            .arg(count)
                            .arg(unit)
                            .arg(m_tableStart));
    }

    bool data(quint64 at, int info, QVariant& value)
    {
        quint64 count = 0, start = 0;
        if (!length(at, info, count, start) || !fits(at, start, count, 1))
            return false;
        value = QByteArray(reinterpret_cast<const char*>(m_bytes + start), qsizetype(count));
        return true;
    }

    // The last step for both text encodings, so that the same rule is applied to the decoded
    // characters.
    bool text(quint64 at, QString text, QVariant& value)
    {
        if (!PropertyList::isStorableText(text))
            return fail(at, QStringLiteral("a text with a control character or a broken surrogate pair"));
        value = std::move(text);
        return true;
    }

    bool latin1(quint64 at, int info, QVariant& value)
    {
        quint64 count = 0, start = 0;
        if (!length(at, info, count, start) || !fits(at, start, count, 1))
            return false;
        return text(at, QString::fromLatin1(reinterpret_cast<const char*>(m_bytes + start), qsizetype(count)), value);
    }

    bool utf16(quint64 at, int info, QVariant& value)
    {
        quint64 count = 0, start = 0;
        if (!length(at, info, count, start) || !fits(at, start, count, 2))
            return false;
        // Left uninitialized because the loop below writes each unit; the high byte comes first,
        // so 00 41 is "A".
        QString units(qsizetype(count), Qt::Uninitialized);
        for (quint64 i = 0; i < count; ++i)
            units[qsizetype(i)] = QChar(char16_t(m_bytes[start + 2 * i] << 8 | m_bytes[start + 2 * i + 1]));
        return text(at, std::move(units), value);
    }

    // The references of a container: `count` groups of `group` references.
    bool references(quint64 at, int info, int depth, quint64 group, quint64& count, quint64& start)
    {
        if (depth + 1 > PropertyList::maximumDepth)
            return tooDeep(at);
        // A dictionary takes two references for each entry: 3 entries with 1-byte references need
        // 6 bytes.
        if (!length(at, info, count, start) || !fits(at, start, count, group * m_referenceSize))
            return false;
        // Equality fails as well, because the container counts as a value itself: `count` children
        // make at least `count + 1`.
        if (count >= maximumValues)
            return tooMany(at);
        return true;
    }

    bool tooMany(quint64 at)
    {
        return fail(at, QStringLiteral("spelled out, the value holds more than %1 values").arg(maximumValues));
    }

    // Needs an index within what references() checked; that is why the result of number() is
    // dereferenced untested.
    const Object* item(quint64 start, quint64 index, int depth)
    {
        const quint64 at = start + index * m_referenceSize;
        return object(*number(at, m_referenceSize, m_tableStart), depth, at);
    }

    // Adds the child's full total at each reference, even if the object was decoded before. An
    // array listing the same two-number array twice counts 1 + 3 + 3 = 7. Without this, a small
    // file whose arrays each list the next one twice could double the total with every level.
    bool add(quint64 at, const Object& child, Object& entry, int& height)
    {
        entry.values += child.values;
        height = std::max(height, child.height);
        return entry.values <= maximumValues || tooMany(at);
    }

    bool array(quint64 at, int info, int depth, Object& entry)
    {
        quint64 count = 0, start = 0;
        if (!references(at, info, depth, 1, count, start))
            return false;
        QVariantList list;
        list.reserve(qsizetype(count));
        int height = 0;
        for (quint64 i = 0; i < count; ++i) {
            const Object* child = item(start, i, depth + 1);
            if (!child || !add(at, *child, entry, height))
                return false;
            list.append(child->value);
        }
        entry.value = std::move(list);
        // One level above the tallest child; an empty array still counts as one level.
        entry.height = height + 1;
        return true;
    }

    // All key references come first, then all values, so key i belongs to reference `count + i`:
    // with 3 entries, key 0 goes with reference 3. Keys are not added to the value total.
    bool dictionary(quint64 at, int info, int depth, Object& entry)
    {
        quint64 count = 0, start = 0;
        if (!references(at, info, depth, 2, count, start))
            return false;
        QVariantMap map;
        int height = 0;
        for (quint64 i = 0; i < count; ++i) {
            const Object* key = item(start, i, depth + 1);
            if (!key)
                return false;
            if (key->value.typeId() != QMetaType::QString)
                return fail(start + i * m_referenceSize, QStringLiteral("a dictionary's key is not text"));
            const Object* child = item(start, count + i, depth + 1);
            if (!child || !add(at, *child, entry, height))
                return false;
            // A repeated key replaces the earlier entry, so the last one stays.
            map.insert(key->value.toString(), child->value);
        }
        entry.value = std::move(map);
        entry.height = height + 1;
        return true;
    }

    const uchar* m_bytes;
    quint64 m_size;
    quint64 m_offsetSize = 0;
    quint64 m_referenceSize = 0;
    quint64 m_count = 0;
    quint64 m_top = 0;
    quint64 m_tableStart = 0;
    // Filled on demand: objects that the top object does not lead to are never decoded.
    std::unordered_map<quint64, Object> m_objects;
    QString m_error;
};

} // namespace

// Tests the six letters without the version, so a list of another version counts as binary here
// and is refused later by trailer().
bool BinaryPropertyList::isBinary(const QByteArray& bytes)
{
    return bytes.startsWith("bplist");
}

// `error` may be null and is written only on failure; the byte position is part of the message
// text.
std::optional<QVariant> BinaryPropertyList::parse(const QByteArray& bytes, PropertyListError* error)
{
    BinaryReader reader(bytes);
    auto value = reader.document();
    if (!value && error)
        *error = {reader.error(), 0, 0};
    return value;
}

} // namespace platform
