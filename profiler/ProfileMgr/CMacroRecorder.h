#pragma once

#include "Model/Interface/IQVD_Event.h"
#include "Model/Interface/IQVD_Object.h"
#include "Model/Shared/CEventSequence.h"

#include <QPointer>
#include <QWindow>

#include <cstdint>
#include <memory>


namespace platform::input {
class KeyEventSource;
struct KeyEvent;
} // namespace platform::input

// Records the user's keystrokes as the events of a multi-key macro. Every key
// press and release (modifier keys included) becomes notification 24 or 23
// with a device event record (device 0); the recorder observes those
// notifications while it records and appends a key event, preceded by a
// delay event when pauses are recorded, announcing each new event with
// notification 6.
//
// An exclusive recording takes the keyboard grab for a window of this
// program, so the keys reach no other application; a non-exclusive one only
// listens, and the keys go on to where they were going. Main thread only.
class CMacroRecorder : public IQVD_Object
{
public:
    // The event count at which recording stops.
    static constexpr std::uint32_t MAX_EVENTS = 1024;

    CMacroRecorder();
    ~CMacroRecorder() override;

    CMacroRecorder(const CMacroRecorder&) = delete;
    CMacroRecorder& operator=(const CMacroRecorder&) = delete;

    // The window that holds the keyboard grab during exclusive recordings;
    // without one, the application's focused window.
    void SetGrabWindow(QWindow* window);

    // Empties the recorded events and records from now on. QVD_E_FAIL, with
    // nothing changed and no recording started, when the keyboard cannot be
    // watched (no X display) or, exclusive, cannot be grabbed (another
    // program holds it, no window of this program is shown).
    std::uint32_t StartRecording(bool exclusive);
    // Both end the recording (the keyboard grab is given back); the recorded
    // events stay until the next start.
    std::uint32_t StopRecording();
    virtual std::uint32_t AbortRecording();

    virtual bool IsRecording() const { return m_bRecording; }
    bool IsExclusive() const { return m_bExclusive; }
    // Takes effect for the next key recorded.
    void SetRecordPauses(bool recordPauses) { m_bRecordPauses = recordPauses; }
    // The recorder's own events; copy them (CopyFrom) to keep them.
    CEventSequence& GetEventSequence() { return m_Events; }
    // The device on which a quick macro is recorded; 0 for none.
    std::uint32_t GetRecordingDevice() const { return m_dwRecordingDevice; }

    void OnNotification(std::uint32_t id, IQVD_Object* sender, void* context) override;

    // Appends a key event of the given type (1 down, 2 up), after a delay
    // event when pauses are recorded and the gap since the last key lies
    // between 21 ms and a day. Does nothing while not recording; at
    // MAX_EVENTS announces the end (notification 6 without an event) and
    // adds nothing.
    void AddEvent(IQVD_Event::EVENT_TYPE type, std::int32_t keyCode, std::uint32_t time);

    // The modifier key whose flag changed between the stored modifier flags
    // and newFlags (which become the stored ones), and its new state in
    // direction (1 pressed, 0 released). Changes that match no modifier give
    // 57 with direction -1: nothing is recorded for them.
    std::int32_t GetKeycodeFromFlag(std::uint64_t newFlags, std::int8_t& direction);

    // Called after each recorded key event, and with NULL when the limit is
    // reached.
    virtual void OnMacroRecorderEvent(IQVD_Event* event) {}

    // Modifier flags of the recorder's flag word.
    static constexpr std::uint64_t kFlagCapsLock = 0x10000;
    static constexpr std::uint64_t kFlagFn = 0x800000;
    // The flag of a modifier key (Caps Lock's is its lock); 0 for other keys.
    static std::uint64_t ModifierFlagForKeyCode(std::int32_t keyCode);

protected:
    std::uint32_t m_dwRecordingDevice = 0;

private:
    platform::input::KeyEventSource* SourceFor(bool exclusive);
    void OnKeyEvent(const platform::input::KeyEvent& event);
    std::uint64_t CurrentModifierFlags(const platform::input::KeyEventSource& source) const;
    void StopSource();
    void AppendEvent(IQVD_Event* event);

    bool m_bRecordPauses = false;
    std::uint32_t m_dwLastTime = 0;
    CEventSequence m_Events;
    bool m_bRecording = false;
    bool m_bExclusive = false;
    std::uint64_t m_qwModifierFlags = 0;
    // Sources are made at the first recording that needs them and kept.
    std::unique_ptr<platform::input::KeyEventSource> m_pListenSource;
    std::unique_ptr<platform::input::KeyEventSource> m_pGrabSource;
    QPointer<QWindow> m_pGrabSourceWindow;
    QPointer<QWindow> m_pGrabWindow;
    platform::input::KeyEventSource* m_pActiveSource = nullptr;
    bool m_bFirstEvent = false;
    // X server time plus this gives TickCount time; set by the first key of
    // each recording, so gaps between keys are the server's own.
    std::uint32_t m_dwTimeOffset = 0;
    bool m_bTimeOffsetSet = false;
};
