#pragma once

#include <QString>
#include <QVariantMap>

namespace platform {
class UserDefaults;
}

// The settings of one timer.
struct Settings {
    QString Label;
    QString SoundFilename;
    int32_t Mode = 0; // 0 countdown, 1 stopwatch
    int32_t Time = 0; // countdown start value in milliseconds
    int8_t PlaySound = 0;
    int8_t Loop = 0;
    int8_t Enabled = 0;
};

// The two timers' settings in the user defaults: "Timer1" and "Timer2", each
// {"EnableTimer", "Label", "SoundFilename", "Load" (ms), "Sound", "Loop",
// "Mode"}. A missing dictionary or key, or a key of the wrong type, reads as
// its default and is written back; the rest is kept. Getters take a
// selector: non-zero timer 1, 0 timer 2.
class CCountdownSettings {
public:
    // The longest start value the window can make: 99:59:59.
    static constexpr int32_t kLongestTime = 99 * 3600000 + 59 * 60000 + 59 * 1000;

    explicit CCountdownSettings(platform::UserDefaults& defaults);

    // Fills in what is missing or wrong in the stored dictionaries, then
    // reads both.
    void loadSettings();
    void readSettingsFromPlist();
    void loadDefaultSettings();
    static QVariantMap createDictionaryWithSettings(const Settings& settings);
    static Settings settingsWithDictionary(const QVariantMap& dictionary);
    void writeSettingsToPlist(const Settings& first, const Settings& second);
    // The stored dictionary of a timer with every key present and valid.
    QVariantMap storedDictionary(int which) const;
    static QVariantMap defaultDictionary(int which);

    int32_t GetFirstTime(int which) const { return record(which).Time; }
    QString GetFirstLabel(int which) const { return record(which).Label; }
    QString GetSoundFile(int which) const { return record(which).SoundFilename; }
    bool IsFirstEnabled(int which) const { return record(which).Enabled != 0; }
    bool IsModeSelected(int which) const { return static_cast<int8_t>(record(which).Mode) != 0; }
    bool IsFirstLoop(int which) const { return record(which).Loop != 0; }
    bool IsFirstSoundEnabled(int which) const { return record(which).PlaySound != 0; }
    void UseFirstTimer(int8_t use);
    void UseSecondTimer(int8_t use);
    int32_t timersCount() const { return mCount; }

private:
    const Settings& record(int which) const { return which ? mFirst : mSecond; }
    void recount();

    platform::UserDefaults& m_defaults;
    Settings mFirst;
    Settings mSecond;
    int32_t mCount = 0;
};

// The store as the engine, the LCD pages and the settings window use it
// (`which` is 1 for timer 1, 0 for timer 2).
class CountdownController {
public:
    explicit CountdownController(platform::UserDefaults& defaults);

    void loadSettings() { mCountdownSetting.loadSettings(); }
    int32_t getSettings(int which) const { return mCountdownSetting.GetFirstTime(which); }
    QString getName(int which) const { return mCountdownSetting.GetFirstLabel(which); }
    QString getFileName(int which) const { return mCountdownSetting.GetSoundFile(which); }
    bool isTimerEabled(int which) const { return mCountdownSetting.IsFirstEnabled(which); }
    bool isModeSelected(int which) const { return mCountdownSetting.IsModeSelected(which); }
    bool isLoopEnabled(int which) const { return mCountdownSetting.IsFirstLoop(which); }
    bool isSoundEnabled(int which) const { return mCountdownSetting.IsFirstSoundEnabled(which); }
    void writeSettings(const Settings& first, const Settings& second)
    {
        mCountdownSetting.writeSettingsToPlist(first, second);
    }
    int32_t getTimersCount() const { return mCountdownSetting.timersCount(); }
    void useTimerOne(bool use) { mCountdownSetting.UseFirstTimer(use ? 1 : 0); }
    void useTimerSecond(bool use) { mCountdownSetting.UseSecondTimer(use ? 1 : 0); }
    QVariantMap timerDictionary(int which) const { return mCountdownSetting.storedDictionary(which); }

private:
    CCountdownSettings mCountdownSetting;
};
