/*
 * Keeps two timers' settings in memory and in the user defaults. loadSettings first repairs the
 * stored dictionaries, then copies them into mFirst and mSecond, which the getters read. Writing
 * goes the other way but touches the defaults only, so new values reach the getters after the next
 * read. The Use methods do the reverse: they change memory and store nothing.
 */
#include "CountdownSettings.h"

#include "AppletEnvironment.h"

#include "platform/StringTable.h"
#include "platform/UserDefaults.h"

namespace {

const QString kTimer1Key = QStringLiteral("Timer1");
const QString kTimer2Key = QStringLiteral("Timer2");
const QString kEnable = QStringLiteral("EnableTimer");
const QString kLabel = QStringLiteral("Label");
const QString kSoundFile = QStringLiteral("SoundFilename");
const QString kLoad = QStringLiteral("Load");
const QString kSound = QStringLiteral("Sound");
const QString kLoop = QStringLiteral("Loop");
const QString kMode = QStringLiteral("Mode");

const QString& keyOf(int which)
{
    return which ? kTimer1Key : kTimer2Key;
}

// The integer keys with their accepted ranges.
struct IntegerKey {
    // Refers to one of the key constants above, which live as long as the table does.
    const QString& key;
    int minimum;
    int maximum;
};
const IntegerKey kIntegerKeys[] = {
    {kEnable, 0, 1}, {kLoad, 0, CCountdownSettings::kLongestTime}, {kSound, 0, 1}, {kLoop, 0, 1}, {kMode, 0, 1},
};

// The stored dictionary with every missing or unreadable key at its default.
QVariantMap completed(const QVariantMap& stored, const QVariantMap& defaults)
{
    // Starting from the stored map keeps entries under keys this code does not know.
    QVariantMap result = stored;
    for (const IntegerKey& key : kIntegerKeys)
        result[key.key] = applet::SettingInteger(stored, key.key, defaults.value(key.key).toInt(), key.minimum,
                                                 key.maximum);
    for (const QString& key : {kLabel, kSoundFile}) {
        const QVariant value = stored.value(key);
        // Only a real string is accepted; a stored number is not converted but replaced by the
        // default. An empty string counts as present and stays.
        if (value.typeId() != QMetaType::QString)
            result[key] = defaults.value(key);
    }
    return result;
}

} // namespace

Settings CCountdownSettings::settingsWithDictionary(const QVariantMap& dictionary)
{
    // Expects a completed dictionary. A missing key would read as 0 or an empty string here, not
    // as the timer's default: without "EnableTimer" the timer would be off.
    Settings settings;
    settings.Enabled = static_cast<int8_t>(dictionary.value(kEnable).toInt());
    settings.Loop = static_cast<int8_t>(dictionary.value(kLoop).toInt());
    settings.PlaySound = static_cast<int8_t>(dictionary.value(kSound).toInt());
    settings.Mode = dictionary.value(kMode).toInt();
    settings.Time = dictionary.value(kLoad).toInt();
    settings.Label = dictionary.value(kLabel).toString();
    settings.SoundFilename = dictionary.value(kSoundFile).toString();
    return settings;
}

CCountdownSettings::CCountdownSettings(platform::UserDefaults& defaults) : m_defaults(defaults) {}

QVariantMap CCountdownSettings::defaultDictionary(int which)
{
    // Timer 1 starts as a countdown of 300000 ms, which is 5 minutes, and timer 2 as a stopwatch
    // from 0; both are enabled.
    const platform::StringTable strings = platform::StringTable::mainTable();
    // An empty file name means no sound (a property list cannot hold the
    // one-character string of a NUL).
    return QVariantMap{
        {kEnable, 1},
        {kLabel, strings.lookup(which ? QStringLiteral("Countdown") : QStringLiteral("Stopwatch"), QString())},
        {kSoundFile, QString()},
        {kLoad, which ? 300000 : 0},
        {kSound, 0},
        {kLoop, 0},
        {kMode, which ? 0 : 1},
    };
}

QVariantMap CCountdownSettings::storedDictionary(int which) const
{
    return completed(m_defaults.dictionary(keyOf(which)), defaultDictionary(which));
}

void CCountdownSettings::loadSettings()
{
    loadDefaultSettings();
    readSettingsFromPlist();
}

void CCountdownSettings::loadDefaultSettings()
{
    // Only what is missing or unreadable is replaced; the other timer and
    // the good keys stay as stored.
    bool changed = false;
    for (const int which : {1, 0}) {
        const QVariant stored = m_defaults.value(keyOf(which));
        const QVariantMap complete = storedDictionary(which);
        // Comparing with the completed map means a good dictionary is not written again, so a
        // second load in a row changes nothing.
        if (stored.typeId() != QMetaType::QVariantMap || stored.toMap() != complete) {
            m_defaults.setValue(keyOf(which), complete);
            changed = true;
        }
    }
    if (changed)
        m_defaults.synchronize();
    recount();
}

void CCountdownSettings::readSettingsFromPlist()
{
    // Reading through storedDictionary fills the gaps again, so this also works without
    // loadDefaultSettings before it.
    mFirst = settingsWithDictionary(storedDictionary(1));
    mSecond = settingsWithDictionary(storedDictionary(0));
    recount();
}

QVariantMap CCountdownSettings::createDictionaryWithSettings(const Settings& settings)
{
    // The int8_t fields are widened so that the variants hold int, the type the defaults use.
    return QVariantMap{
        {kEnable, int(settings.Enabled)}, {kLabel, settings.Label},     {kSoundFile, settings.SoundFilename},
        {kLoad, settings.Time},           {kSound, int(settings.PlaySound)}, {kLoop, int(settings.Loop)},
        {kMode, settings.Mode},
    };
}

void CCountdownSettings::writeSettingsToPlist(const Settings& first, const Settings& second)
{
    // mFirst, mSecond and the count keep their old values until readSettingsFromPlist or
    // loadSettings runs.
    m_defaults.setValue(kTimer1Key, createDictionaryWithSettings(first));
    m_defaults.setValue(kTimer2Key, createDictionaryWithSettings(second));
    m_defaults.synchronize();
}

void CCountdownSettings::UseFirstTimer(int8_t use)
{
    mFirst.Enabled = use;
    recount();
}

void CCountdownSettings::UseSecondTimer(int8_t use)
{
    mSecond.Enabled = use;
    recount();
}

void CCountdownSettings::recount()
{
    // Has to follow each change of an Enabled field, because timersCount returns this stored
    // number (0 to 2) and the soft buttons choose their timer by it.
    mCount = 0;
    if (mFirst.Enabled)
        ++mCount;
    if (mSecond.Enabled)
        ++mCount;
}

CountdownController::CountdownController(platform::UserDefaults& defaults) : mCountdownSetting(defaults)
{
    // The getters are usable from the start. Creating the controller can therefore already write
    // to the user defaults.
    mCountdownSetting.loadSettings();
}
