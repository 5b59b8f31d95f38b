#pragma once

#include "EventBus/QVListener.h"
#include "EventBus/QVNotifier.h"
#include "Threads/QVMutex.h"
#include "Threads/QVRunInOtherThread.h"

#include "LCDCollection.h"
#include "LCDGfx.h"

#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class CLCDPropertySheet;
class QVThreadToRunIn;

// One screen of the on-LCD menu: the applet list or one setting. A page
// holds an initial value (what the settings say, or the last value OK
// committed) and a chosen value (what the user stepped to); OK commits the
// chosen value, Cancel brings the initial one back. The sheet drives the
// page with notifications (category 0x100) and asks it for its frame; a
// page never draws on its own and never talks to the device.
//
// Layouts create the graphics target and the widgets; the pages of the
// applet list override the list hooks. Every operation runs on the thread
// that drives the sheet.
class CLCDPropertyPage : public QVRunInOtherThread, public QVNotifier, public QVListener {
public:
    // Button values of notification 0x1000.
    enum Button : int { kResetPressed = 1, kResetReleased = 2, kOK = 3, kCancel = 4, kBackward = 5, kForward = 6 };
    static constexpr intptr_t kBitmapReturned = 0x20;

    explicit CLCDPropertyPage(CLCDPropertySheet* sheet = nullptr);
    ~CLCDPropertyPage() override;

    void OtherThreadIsRunningRoutine(QVWorkItem) override {}

    // Creates the layout's members, registers with `notifier` (the sheet's).
    virtual int InitYourself(QVNotifier* notifier);
    virtual void PrepareForTakeDown();
    virtual void YouAreBeingShown() {}
    virtual bool AnyItemsToDisplay() { return true; }
    virtual int GetInitialValueToUse() { return m_initialValue; }
    // Sets both values; the display follows at the next refresh.
    virtual void SetInitialValue(int value);
    virtual int GetValueChosen() { return m_chosenValue; }
    virtual void SetValueChosen(int value);
    // One frame of this page's LCD kind: the format word, then the pixels.
    virtual const uint8_t* GetBitmapToDisplay();
    virtual void CreateSizeDependentMembers() = 0;
    virtual void SetupYourControls() = 0;
    int CompletionRoutine(int32_t category, int32_t code, intptr_t value, void* data) override;

    // The applet list's hooks; other pages have no list.
    virtual std::optional<QVariantMap> GetClientInformationDict() { return std::nullopt; }
    virtual void SetShouldScrollDownAppList(signed char) {}
    virtual void SetShouldShowScreenSaver(signed char) {}
    virtual bool AreThereAnyEnabledClients() { return false; }

    virtual void OnOKButtonPressed();
    virtual void OnCancelButtonPressed();
    virtual void OnForwardButtonPressed() { ScrollUpList(); }
    virtual void OnBackwardButtonPressed() { ScrollDownList(); }
    virtual void OnResetButtonPressed() {}
    virtual void OnResetButtonReleased() {}
    virtual void OnSyncSetbitmapReturned() {}
    virtual void OnPropertySheetStateChange(unsigned long) {}
    virtual void SetupDisplayInfoForCurrentValue() {}
    virtual void ScrollDownList() {}
    virtual void ScrollUpList() {}

    bool IsInitialised() const { return m_initialised; }
    CLCDPropertySheet* GetPropertySheet() const { return m_sheet; }
    CLCDGfxBase* GetGfx() const { return m_gfx.get(); }
    CLCDCollection& GetControls() { return m_controls; }

protected:
    // Renders the collection onto the graphics target and returns its frame.
    const uint8_t* RenderControls();

    bool m_initialised = false;
    QVMutex m_lock;
    CLCDPropertySheet* const m_sheet;
    std::vector<uint8_t> m_frameBuffer;
    QVNotifier* m_notifier = nullptr;
    std::unique_ptr<CLCDGfxBase> m_gfx;
    CLCDCollection m_controls;
    int m_initialValue = 0;
    int m_chosenValue = 0;
    QVThreadToRunIn* m_workThread = nullptr;
};
