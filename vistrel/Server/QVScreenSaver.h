#pragma once

#include "EventBus/QVListener.h"
#include "Threads/QVMutex.h"

#include "LCDBitmap.h"
#include "LCDCollection.h"
#include "LCDGfx.h"
#include "LCDText.h"

#include <QString>

#include <memory>

class IArbitrator;
class QVProxyLCD;

// The logo an LCD shows when no applet is shown: a built-in client of the
// device's arbitrator that renders one full-screen page and hands it to its
// virtual LCD once, as a synchronous bitmap at priority 128. The arbitrator
// decides when that virtual LCD is shown. Goes down when the device is lost.
class QVScreenSaver : public QVListener {
public:
    static constexpr int kPriority = 128;

    QVScreenSaver(IArbitrator* arbitrator, int lcdType);
    ~QVScreenSaver() override;

    // Holds the virtual LCD, listens to it, renders the page and sends it. 1.
    int Init(QVProxyLCD* proxy);
    // Category 16 only: 515 takes the screen saver down; other codes 1.
    // Other categories are refused (0x80000001).
    int CompletionRoutine(int32_t category, int32_t code, intptr_t value, void* data) override;
    void HandleDeviceLostFromVirtualLCD();
    // Takes the widgets out of the page and shuts the graphics target down.
    void GoDown();

    int PageObjectCount() const;
    bool IsGoingDown() const;
    bool IsDeviceLost() const;

    // The picture of an LCD type, among Vistrel's data files.
    static QString PictureName(int lcdType);

private:
    void CreateLcdGfx();
    void CreateScreenSaverControls();
    void DrawScreenSaverContents();
    void SendBitmapToVirtualLCD();

    // The owning arbitrator, which decides when our virtual LCD is shown; the
    // screen saver itself never calls it.
    [[maybe_unused]] IArbitrator* const m_arbitrator;
    const int m_lcdType;
    bool m_goingDown = false;
    bool m_deviceLost = false;
    mutable QVMutex m_mutex;
    QVProxyLCD* m_proxy = nullptr;
    std::unique_ptr<CLCDGfxBase> m_gfx;
    CLCDCollection m_page;
    CLCDBitmap m_pictureWidget;
    QImage m_picture;
    CLCDText m_textWidget;
};
