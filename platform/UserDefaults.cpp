/*
 * Keeps a program's settings in memory and merges them with a property list file on request.
 * Readers search the maps from layers() in order; the typed ones pass over a value that does not
 * convert. setValue and remove change memory and note the key in m_changed, and synchronize later
 * applies just those keys to a fresh reading of the file. m_mutex guards the maps; lookUp and
 * typed leave locking to their callers.
 */
#include "platform/UserDefaults.h"

#include "platform/AsciiText.h"
#include "platform/Places.h"
#include "platform/PropertyList.h"

#include <QFileInfo>

#include <optional>

namespace platform {

namespace {

// The identifier becomes part of a path, so a slash is refused; refusing a leading dot also rules
// out "..".
bool isFileName(const QString& identifier)
{
    // [A-Za-z0-9_-][A-Za-z0-9._-]*
    const auto allowed = [](char16_t c) { return IsAsciiAlphanumeric(c) || c == u'_' || c == u'-' || c == u'.'; };
    return IsRunOf(identifier, allowed) && !identifier.startsWith(u'.');
}

// Bool is not counted here; asInteger and asReal accept it by a test of their own.
bool isInteger(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

bool isReal(const QVariant& value)
{
    return value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float;
}

// Reals lose their fraction toward zero: 3.9 gives 3 and -3.9 gives -3. Text must be a whole
// number, so " 42 " gives 42 while "4.2" gives nothing.
std::optional<qint64> asInteger(const QVariant& value)
{
    if (isInteger(value) || value.typeId() == QMetaType::Bool)
        return value.toLongLong();
    if (isReal(value)) {
        // NaN fails both comparisons and so also ends up without a value.
        const double real = value.toDouble();
        // Outside this range the conversion to an integer is undefined.
        if (real > -9.2e18 && real < 9.2e18)
            return qint64(real);
        return std::nullopt;
    }
    if (value.typeId() == QMetaType::QString) {
        bool ok = false;
        const qint64 number = value.toString().trimmed().toLongLong(&ok);
        if (ok)
            return number;
    }
    return std::nullopt;
}

// Text may use an exponent here: "1e3" gives 1000, which asInteger would not accept.
std::optional<double> asReal(const QVariant& value)
{
    if (isReal(value) || isInteger(value) || value.typeId() == QMetaType::Bool)
        return value.toDouble();
    if (value.typeId() == QMetaType::QString) {
        bool ok = false;
        const double number = value.toString().trimmed().toDouble(&ok);
        if (ok)
            return number;
    }
    return std::nullopt;
}

// Words are tried before numbers: "Yes" is true, "0" is false and "2.5" is true. "on" is neither,
// so typed moves on to the next layer.
std::optional<bool> asBoolean(const QVariant& value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString().trimmed().toLower();
        if (text == u"yes" || text == u"true")
            return true;
        if (text == u"no" || text == u"false")
            return false;
    }
    if (const auto number = asReal(value))
        return *number != 0;
    return std::nullopt;
}

// Does no conversion: a stored number 5 is not handed out as the text "5".
template <class Type>
std::optional<Type> asExactly(const QVariant& value, QMetaType::Type type)
{
    if (value.typeId() == type)
        return value.value<Type>();
    return std::nullopt;
}

} // namespace

// With an unusable identifier m_filePath stays empty; readFile then yields an empty map and
// synchronize returns false.
UserDefaults::UserDefaults(const QString& bundleIdentifier) : m_bundleIdentifier(bundleIdentifier)
{
    if (isFileName(bundleIdentifier))
        m_filePath = Places::preferencesFolder() + "/" + bundleIdentifier + ".plist";
    else
        qWarning("UserDefaults: \"%s\" cannot name a settings file; settings are kept in memory only",
                 qUtf8Printable(bundleIdentifier));
    load();
}

// Tells two cases apart: an empty map means there is no file yet, nullopt that a file exists but
// cannot be used. load treats both as empty, but synchronize must not save over the second. It
// takes no lock, because synchronize calls it with m_mutex held.
std::optional<QVariantMap> UserDefaults::readFile() const
{
    if (m_filePath.isEmpty() || !QFileInfo::exists(m_filePath))
        return QVariantMap{};
    PropertyListError error;
    const auto contents = PropertyList::readFile(m_filePath, &error);
    if (!contents) {
        qWarning("UserDefaults: %s is damaged and is read as empty: %s", qUtf8Printable(m_filePath),
                 qUtf8Printable(error.toString()));
        return std::nullopt;
    }
    if (contents->typeId() != QMetaType::QVariantMap) {
        qWarning("UserDefaults: %s does not hold a dictionary and is read as empty", qUtf8Printable(m_filePath));
        return std::nullopt;
    }
    return contents->toMap();
}

void UserDefaults::load()
{
    // The file is read before locking, so other threads are not held up by the disk.
    QVariantMap values = readFile().value_or(QVariantMap{});
    std::lock_guard lock(m_mutex);
    m_values = std::move(values);
}

// Adds to what was registered before, replacing equal keys. The keys are not put in m_changed, so
// registering does not cause them to be saved.
void UserDefaults::registerDefaults(const QVariantMap& defaults)
{
    std::lock_guard lock(m_mutex);
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it)
        m_registered.insert(it.key(), it.value());
}

// Call with m_mutex held. Returns the first value found whatever its type, and an invalid QVariant
// when no layer has the key.
QVariant UserDefaults::lookUp(const QString& key) const
{
    for (const QVariantMap* layer : layers())
        if (const auto found = layer->constFind(key); found != layer->cend())
            return *found;
    return {};
}

QVariant UserDefaults::value(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    return lookUp(key);
}

// Looks at m_values alone, so a registered default or a volatile value does not count.
bool UserDefaults::hasUserValue(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    return m_values.contains(key);
}

namespace {

// The first layer's value that converts to the type, else the type's empty
// value.
template <class Type, class Convert>
Type typed(const UserDefaults::Layers& layers, const QString& key, Convert convert)
{
    // A value of the wrong kind does not hide a usable one: with "abc" in one layer and 5 in the
    // next, integer() gives 5.
    for (const QVariantMap* layer : layers)
        if (const auto found = layer->constFind(key); found != layer->cend())
            if (const std::optional<Type> result = convert(*found))
                return *result;
    // Gives 0, false or an empty value, so callers cannot tell a missing key from one that stores
    // the same.
    return Type{};
}

} // namespace

QString UserDefaults::string(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    return typed<QString>(layers(), key,
                          [](const QVariant& v) { return asExactly<QString>(v, QMetaType::QString); });
}

qint64 UserDefaults::integer(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    return typed<qint64>(layers(), key, asInteger);
}

bool UserDefaults::boolean(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    return typed<bool>(layers(), key, asBoolean);
}

double UserDefaults::real(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    return typed<double>(layers(), key, asReal);
}

QByteArray UserDefaults::data(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    return typed<QByteArray>(layers(), key,
                             [](const QVariant& v) { return asExactly<QByteArray>(v, QMetaType::QByteArray); });
}

QVariantList UserDefaults::array(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    return typed<QVariantList>(layers(), key, [](const QVariant& v) -> std::optional<QVariantList> {
        // A QStringList has its own type id although toList() converts it, so it needs its own
        // test.
        if (v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QStringList)
            return v.toList();
        return std::nullopt;
    });
}

QVariantMap UserDefaults::dictionary(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    return typed<QVariantMap>(layers(), key,
                              [](const QVariant& v) { return asExactly<QVariantMap>(v, QMetaType::QVariantMap); });
}

bool UserDefaults::setValue(const QString& key, const QVariant& value)
{
    // An invalid value means removal, and this succeeds even when the key was not set.
    if (!value.isValid()) {
        remove(key);
        return true;
    }
    PropertyListError error;
    // A trial run on this one value: without it, a value that a property list cannot hold would
    // make the later save of the whole map fail.
    if (!PropertyList::serialize(QVariantMap{{key, value}}, &error)) {
        qWarning("UserDefaults: %s of %s is not set: %s", qUtf8Printable(key), qUtf8Printable(m_bundleIdentifier),
                 qUtf8Printable(error.toString()));
        return false;
    }
    std::lock_guard lock(m_mutex);
    m_values.insert(key, value);
    m_changed.insert(key);
    return true;
}

void UserDefaults::remove(const QString& key)
{
    std::lock_guard lock(m_mutex);
    m_values.remove(key);
    // Noted even though the key is gone from m_values: a noted key without a value is how
    // synchronize knows to delete it from the file.
    m_changed.insert(key);
}

QVariantMap UserDefaults::userValues() const
{
    std::lock_guard lock(m_mutex);
    return m_values;
}

// Volatile values skip both m_changed and the trial serialization, so they are not saved and may
// be of types a property list cannot hold.
void UserDefaults::setVolatileValue(const QString& key, const QVariant& value)
{
    if (!value.isValid()) {
        removeVolatileValue(key);
        return;
    }
    std::lock_guard lock(m_mutex);
    m_volatile.insert(key, value);
}

void UserDefaults::removeVolatileValue(const QString& key)
{
    std::lock_guard lock(m_mutex);
    m_volatile.remove(key);
}

QVariantMap UserDefaults::volatileValues() const
{
    std::lock_guard lock(m_mutex);
    return m_volatile;
}

// Merges by key, so changes other programs made to other keys survive. If the file held a=1, b=2,
// this object set a to 5 and another program has since written b=3, the result is a=5, b=3, in the
// file and in memory.
bool UserDefaults::synchronize()
{
    if (m_filePath.isEmpty())
        return false;
    // One save at a time, and no change may slip in between the merge and
    // the save, or it would be marked saved without being in the file.
    std::lock_guard lock(m_mutex);
    std::optional<QVariantMap> current = readFile();
    // With nothing to save this is a plain reload, which picks up what others have written; a file
    // that cannot be read leaves m_values empty.
    if (m_changed.isEmpty()) {
        m_values = current.value_or(QVariantMap{});
        return true;
    }
    if (!current) {
        // Saving would replace every value the file holds with ours alone.
        qWarning("UserDefaults: cannot save the settings of %s: %s cannot be read, and saving would lose "
                 "what it holds; mend or remove it to save again",
                 qUtf8Printable(m_bundleIdentifier), qUtf8Printable(m_filePath));
        return false;
    }
    // Copied before current is moved from, since the comparison below needs the file's values
    // without the changes.
    const QVariantMap onDisk = *current;
    QVariantMap merged = std::move(*current);
    for (const QString& key : std::as_const(m_changed)) {
        // A changed key missing from m_values was removed, so it must leave the file too.
        if (const auto value = m_values.constFind(key); value != m_values.cend())
            merged.insert(key, *value);
        else
            merged.remove(key);
    }
    // Changes that put back what the file holds (a setting set again to its
    // value, as programs do at every start) leave the file alone: a save
    // would only wait for the disk to store the same values.
    if (QFileInfo::exists(m_filePath)) {
        // Comparing the serialized forms asks whether the stored content would differ. If merged
        // cannot be serialized, control falls through to writeFile, which reports the error. A
        // missing file also reads as an empty map, so without the exists test an empty result
        // would not create it.
        const auto wanted = PropertyList::serialize(merged);
        if (wanted && wanted == PropertyList::serialize(onDisk)) {
            m_values = std::move(merged);
            m_changed.clear();
            return true;
        }
    }
    PropertyListError error;
    // On failure m_values and m_changed stay as they were, so the next call tries the same changes
    // again.
    if (!PropertyList::writeFile(m_filePath, merged, &error)) {
        qWarning("UserDefaults: cannot save the settings of %s: %s", qUtf8Printable(m_bundleIdentifier),
                 qUtf8Printable(error.toString()));
        return false;
    }
    // Memory takes over the merged map, including what others wrote, and m_changed is cleared only
    // now that the file holds the changes.
    m_values = std::move(merged);
    m_changed.clear();
    return true;
}

} // namespace platform
