#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QVariant>

#include <array>
#include <mutex>
#include <optional>

namespace platform {

// A program's settings under its bundle identifier: defaults the program
// registers at start-up, overlaid by the user's own values, which live in one
// property list per identifier, <preferences folder>/<bundle id>.plist.
// Values keep their shape: a dictionary of arrays reads back as one.
//
// Volatile values override the user's for as long as the object lives and
// are never written: a program can force a setting for a while (and change
// the user's own value meanwhile) without risking that a save, or being
// killed before restoring it, leaves the forced value in the file.
//
// The file (XML or binary) is read when the object is made. Changes stay in
// memory until synchronize() saves them atomically. A file that cannot be
// read (damaged, or not holding a dictionary) is reported and read as empty,
// and is never overwritten: saves are refused until it is mended or removed,
// so none of its values are lost.
//
// All members may be called from any thread.
class UserDefaults {
public:
    // An identifier that cannot name a file (empty, with a '/', starting with
    // a '.', or with characters outside letters, digits, '.', '-' and '_')
    // gives settings that work in memory but are never read or saved.
    explicit UserDefaults(const QString& bundleIdentifier);

    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    const QString& bundleIdentifier() const { return m_bundleIdentifier; }
    // Empty when the identifier cannot name a file.
    const QString& filePath() const { return m_filePath; }

    // Adds to the registered defaults (a key registered again takes the new
    // value). Registered defaults are never saved.
    void registerDefaults(const QVariantMap& defaults);

    // The volatile value, else the user's value, else the registered
    // default, else an empty QVariant.
    QVariant value(const QString& key) const;
    bool hasUserValue(const QString& key) const;

    // Typed reads. Layers are tried in the order value() uses, and a layer
    // whose value is missing or does not hold the type is passed over,
    // failing all of them the empty value of the type. Numbers convert among themselves and from decimal text;
    // bool also reads "YES"/"NO" and "true"/"false".
    QString string(const QString& key) const;
    qint64 integer(const QString& key) const;
    bool boolean(const QString& key) const;
    double real(const QString& key) const;
    QByteArray data(const QString& key) const;
    QVariantList array(const QString& key) const;
    QVariantMap dictionary(const QString& key) const;

    // Sets the user's value; an empty QVariant removes it. A value that a
    // property list cannot hold (see PropertyList) is refused with a warning,
    // so that it cannot block every later save.
    bool setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);

    // The user's values, without the registered defaults or the volatile
    // values.
    QVariantMap userValues() const;

    // Overrides the key's value until removed; an empty QVariant removes it.
    // Never saved, and setting or removing it leaves the user's value alone.
    void setVolatileValue(const QString& key, const QVariant& value);
    void removeVolatileValue(const QString& key);
    QVariantMap volatileValues() const;

    // With unsaved changes: merges them into the file's current contents
    // (other programs may have changed other keys) and saves atomically;
    // a file that already holds what the save would write is left as it is.
    // Without: reads the file again. False, with a warning, when the save
    // fails or the file cannot be read; the changes then stay pending.
    bool synchronize();

    // The layers a read looks in, first to last.
    using Layers = std::array<const QVariantMap*, 3>;

private:
    Layers layers() const { return {&m_volatile, &m_values, &m_registered}; }
    QVariant lookUp(const QString& key) const;
    void load();
    // Empty when there is no file; nothing when it cannot be read.
    std::optional<QVariantMap> readFile() const;

    const QString m_bundleIdentifier;
    QString m_filePath;
    mutable std::mutex m_mutex;
    QVariantMap m_registered;
    QVariantMap m_values;
    QVariantMap m_volatile;
    // Keys set or removed since the last save.
    QSet<QString> m_changed;
};

} // namespace platform
