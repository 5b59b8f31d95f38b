#pragma once

#include "LCDCollection.h"
#include "qvLcd.h"

#include <cstdint>

class CLCDGfxBase;

// One opened LCD of one kind. It holds the pages a program made for that LCD
// (without owning them), shows one, lets the next live page take over when
// the shown one expires, renders the shown page through its graphics target
// and sends the bitmap through the client library with its screen priority,
// and turns the device's soft-button masks into button-down and button-up
// calls on the shown page.
//
// Buttons: each output keeps the last mask its device reported; a button
// whose bit turned on gives OnLCDButtonDown with its own mask, one whose bit
// turned off OnLCDButtonUp with its own mask. A repeated report changes
// nothing.
class CLCDOutput : public CLCDCollection {
public:
    static constexpr uint32_t kDefaultPriority = 128;

    CLCDOutput() = default;
    ~CLCDOutput() override;

    // The target the output renders with (not owned; set once).
    void SetGfx(CLCDGfxBase* gfx) { m_gfx = gfx; }
    CLCDGfxBase* GetGfx() const { return m_gfx; }

    bool Open(qvLcdOpenContext& context);
    bool OpenByType(qvLcdOpenByTypeContext& context);
    void Close();
    void Shutdown() override;
    bool IsOpened() const { return m_device != -1; }
    int32_t GetDeviceId() const { return m_device; }

    // Initializes the page and appends it.
    bool AddPage(CLCDPage* page);
    // The page is not destroyed and stays shown when it was.
    void RemovePage(CLCDPage* page);
    // Shows the page; with show clear, expires it at once instead.
    void ShowPage(CLCDPage* page, bool show = true);
    CLCDPage* GetShowingPage() const { return m_shownPage; }
    // Shows nothing any more, without a hook or a send (for an owner about
    // to destroy the shown page).
    void ForgetShownPage() { m_shownPage = nullptr; }

    void SetScreenPriority(uint32_t priority) { m_priority = priority; }
    uint32_t GetScreenPriority() const { return m_priority; }
    // With a device open, asks for the LCD's foreground; 0 without one.
    int32_t SetAsForeground(bool foreground);
    // 1167 (the device is gone) closes the output; returns the result.
    int32_t HandleErrorFromAPI(int32_t result);

    using CLCDCollection::OnDraw;
    // Renders on the redraw flag or when nothing was rendered yet, then
    // sends the last bitmap; nothing without a shown page and a device.
    virtual void OnDraw(int redraw);
    void OnUpdate(uint32_t timestamp) override;
    virtual void OnLCDButtonDown(int buttons);
    virtual void OnLCDButtonUp(int buttons);
    virtual void OnSoftButtonEvent(uint32_t buttons);
    // Every bitmap is sent.
    virtual bool DoesBitmapNeedUpdate(const qvLcdBitmapHeader* bitmap);
    virtual void OnPageShown(CLCDCollection* page) {}
    virtual void OnPageExpired(CLCDCollection* page) {}
    virtual void OnEnteringIdle() {}
    virtual void OnClosingDevice(int device) {}

private:
    void HandleButtonState(uint32_t state, uint32_t button);

    CLCDPage* m_shownPage = nullptr;
    int32_t m_device = -1;
    uint32_t m_priority = kDefaultPriority;
    CLCDGfxBase* m_gfx = nullptr;
    const uint8_t* m_lastBitmap = nullptr;
    uint32_t m_lastButtons = 0;
};
