#pragma once

#include <QObject>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

// The soft-button and configure side shared by the applet dialogs that talk
// to Vistrel through a plain LCD connection. The client library calls the
// static callbacks, with the dialog as context, on its own thread: a press
// keeps one newly pressed button and queues it; the dialog's device timer
// takes them on the main thread. A configure request is handed to the main
// thread, where OnConfigure runs.
class LCDButtonDialog {
public:
    // Colour buttons; the monochrome ones are 0x1 to 0x8 from the left, and
    // 0x10 to 0x80 are queued but no page uses them.
    static constexpr uint32_t kLeft = 0x100, kRight = 0x200, kOK = 0x400, kCancel = 0x800, kUp = 0x1000,
                              kDown = 0x2000, kMenu = 0x4000;

    LCDButtonDialog();
    virtual ~LCDButtonDialog();
    LCDButtonDialog(const LCDButtonDialog&) = delete;
    LCDButtonDialog& operator=(const LCDButtonDialog&) = delete;

    static int OnButtonCB(int32_t device, uint32_t buttons, void* context);
    static int OnConfigureCB(int32_t connection, void* context);

    // Of the buttons newly pressed since the previous mask, queues the one
    // of highest priority (monochrome first, then cancel, menu, OK, right,
    // left, down, up); the others of this mask are dropped. A release or a
    // held button queues nothing.
    void OnButtons(unsigned long buttons);
    // The oldest queued button; false when none waits.
    bool TakeButton(uint32_t& button);

protected:
    // Main thread, for a configure request.
    virtual void OnConfigure() = 0;

    uint32_t m_dwLastButtons = 0;
    std::deque<uint32_t> m_ButtonList;
    std::mutex m_ButtonListMutex;

private:
    // Lives on the main thread; configure requests queued to it die with it.
    std::unique_ptr<QObject> m_mainThread;
};
