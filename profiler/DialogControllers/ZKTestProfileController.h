#pragma once

#include "Model/Interface/GameKeyTypes.h"
#include "Model/Interface/ZKCocoaNotifListener.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class IQVD_Profile;
class QPushButton;
class QTableWidget;
class ZKDialogView;

namespace platform {
class UserDefaults;
namespace input {
class EventPoster;
class KeyEventSource;
struct KeyEvent;
} // namespace input
} // namespace platform

// The keys of a logged row.
inline constexpr char EVENT_STRING[] = "EVENT_STRING"; // the event's text
inline constexpr char EVENT_IMAGE[] = "EVENT_IMAGE";   // "key_down.png", "key_up.png" or "Mouse.png"
inline constexpr char EVENT_TIME[] = "EVENT_TIME";     // QDateTime the row was made

// The window in which the user tries out a profile without a game. While the
// window is the key window the profile is forced active (in the settings'
// volatile layer, so the user's own choice is never overwritten, not even by
// a crash), and the window logs, each with a picture and a time stamp:
// - the keys typed into it (it holds the keyboard while key; auto-repeats
//   are dropped, Caps Lock still switches its lock);
// - the P-keys pressed and released, with a text block's text;
// - the keys, buttons and wheel steps the profile's macros would post: a
//   logging poster stands in front of the playback's, so they reach no
//   program. Mouse moves pass, and so do real clicks, which are not logged.
//
//   ZKTestProfileController test(settings);
//   test.setCurrentProfile(profile);
//   StartModalSessionForWindow(test.window()); // 1 when closed
//
// Main thread only; the logging poster may be called from any thread and
// hands its rows to the main thread.
class ZKTestProfileController : public QObject, public ZKCocoaNotifListener
{
public:
    // What the P-key rows ask of the main window: the profile, shift state
    // and assignment family it shows. Each one left empty: the profile under
    // test, M1 and the device's family.
    struct MainWindowState
    {
        std::function<IQVD_Profile*()> selectedProfile;
        std::function<GAMEKEY_SHIFTSTATE()> selectedShiftState;
        std::function<ASSIGNMENT_FAMILY()> selectedAssignment;
    };

    explicit ZKTestProfileController(platform::UserDefaults& settings, MainWindowState mainWindow = {});
    ~ZKTestProfileController() override;

    // The profile under test. setProfile requires that none was set.
    void setCurrentProfile(IQVD_Profile* profile);
    void setProfile(IQVD_Profile* profile);
    IQVD_Profile* profile() const { return mSelectedProfile; }

    QWidget* window() const;
    // Shows the window and runs its modal session: 1 once it is closed.
    int runModal();
    QTableWidget* eventList() const { return mEventList; }
    QPushButton* clearButton() const { return mClearButton; }
    QPushButton* helpButton() const { return mHelpButton; }
    QPushButton* okButton() const { return mOKButton; }

    // The rows logged so far, oldest first.
    const std::vector<QVariantMap>& events() const { return mEventSequence; }
    // The texts of the rows, oldest first.
    QStringList eventTexts() const;
    // "%H:%M:%S:%F" of a row's time: hours, minutes, seconds, milliseconds.
    static QString timeText(const QVariantMap& row);

    // --- actions ---
    void clear();
    void help();
    // Stops the logging, hides the window and ends its session with 1.
    void ok();

    // --- the window's focus ---
    void windowDidBecomeKey();
    void windowDidResignKey();
    bool isTapping() const { return mTapping; }

    // --- logging ---
    void notificationDidOccur(std::uint32_t id, IQVD_Object* sender, void* context) override;
    void gameKeyDown(GAMEKEY_CODE keyCode, std::uint32_t time, ASSIGNMENT_FAMILY family);
    void gameKeyUp(GAMEKEY_CODE keyCode, std::uint32_t time, ASSIGNMENT_FAMILY family);
    void keyboardDown(int keyCode);
    void keyboardUp(int keyCode);
    // Event types 1 to 4 (left and right button down and up), 22 (wheel),
    // 25 and 26 (another button down and up).
    void insertMouseEvent(int eventType, int buttonNumber, int wheelDelta);

    // A change of the modifier flags: the key it stands for and whether that
    // key went down. Bit 16 is Caps Lock's lock (57), bit 23 the function key
    // (63); of the low 16 bits exactly one of 0x1 (59), 0x2 (56), 0x4 (60),
    // 0x8 (55), 0x10 (54), 0x20 (58), 0x40 (61), 0x2000 (62). Anything else is
    // 57 released.
    struct FlagChange
    {
        int keyCode;
        bool down;
        bool operator==(const FlagChange&) const = default;
    };
    static FlagChange keycodeForFlagChange(std::uint32_t oldFlags, std::uint32_t newFlags);
    // The same against the flags seen last, which the new ones replace.
    FlagChange getKeycodeFromFlag(std::uint64_t flags);
    // The flag bit of a modifier key; 0 for other keys.
    static std::uint32_t flagOfModifierKey(int keyCode);

    void installEventTapping();
    void removeEventTapping();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class LoggingPoster;

    void buildWindow();
    void observe(bool on);
    void typedKey(const platform::input::KeyEvent& key);
    // Adds a row made now where `order` (TickCount of the event) places it
    // among the rows that arrived earlier; answers its index. A device's key
    // goes before the rows of its own millisecond.
    enum class RowPlace
    {
        AfterTies,
        BeforeTies,
    };
    std::size_t addRow(const QString& text, const char* image, std::uint32_t order,
                       RowPlace place = RowPlace::AfterTies);
    void insertRow(std::size_t at, QVariantMap row, std::uint32_t order);
    void reloadData();
    void fillRow(int index);
    void scrollToLastRow();
    void forceProfile(bool on);
    QString keyName(int keyCode) const;
    QString gameKeyName(GAMEKEY_CODE keyCode, ASSIGNMENT_FAMILY family) const;

    platform::UserDefaults& mSettings;
    MainWindowState mMainWindow;
    std::unique_ptr<ZKDialogView> mWindow;
    QTableWidget* mEventList = nullptr;
    QPushButton* mClearButton = nullptr;
    QPushButton* mHelpButton = nullptr;
    QPushButton* mOKButton = nullptr;

    std::vector<QVariantMap> mEventSequence;
    std::vector<std::uint32_t> mEventOrder;
    IQVD_Profile* mSelectedProfile = nullptr;
    std::shared_ptr<LoggingPoster> mEventTap;
    std::shared_ptr<platform::input::EventPoster> mPassedPoster;
    std::unique_ptr<platform::input::KeyEventSource> mSource;
    std::uint64_t mOldFlags = 0;
    // The moment a row handed over by the logging poster was posted; 0
    // outside its hand-over.
    std::uint32_t mPendingOrder = 0;
    bool mTapping = false;
    bool mForced = false;
    bool mObserving = false;
    bool mInSession = false;
};
