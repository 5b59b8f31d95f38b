#pragma once

#include "EzLcdPage.h"
#include "LCDConnection.h"
#include "LCDOutput.h"

#include <QColor>
#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace platform {
class SessionBusEnd;
class UserDefaults;
} // namespace platform
class VistrelObserver;

// Which LCD kinds an applet serves: 0 monochrome only, 1 colour only, any
// other value both.
enum AppletSupportType : int32_t { kAppletMonochromeOnly = 0, kAppletColorOnly = 1, kAppletBoth = 2 };
// Which output page calls address.
enum DisplayType : int32_t { kDisplayMonochrome = 0, kDisplayColor = 1 };

// Whether Vistrel runs: its name on the session bus has an owner.
bool isVistrelRunning();

// The page-oriented front every applet uses: a connection to Vistrel, a list
// of EZ pages for each LCD kind, widget calls by handle on the active page of
// the current output, and the soft buttons seen at the last two frames.
// Everything runs on the thread that called Initialize, which also runs the
// event loop that delivers the client library's callbacks.
class CEzLcd {
public:
    // Button indexes 0 to 10 and the masks they test.
    static constexpr uint32_t kButtonMasks[11] = {0x1,    0x2,    0x4,   0x8,   0x100, 0x200,
                                                  0x1000, 0x2000, 0x400, 0x800, 0x4000};

    CEzLcd();
    // Initialize with the name, monochrome only, no flags and no records.
    explicit CEzLcd(const QString& name);
    CEzLcd(const CEzLcd&) = delete;
    CEzLcd& operator=(const CEzLcd&) = delete;
    virtual ~CEzLcd();

    // Connects and opens the first device of each kind; whatever happens,
    // makes page 0 for both sides and leaves the monochrome output current.
    // kEzSuccess when connected, kEzBadHandle when not (Update retries).
    uint32_t Initialize(const QString& name, AppletSupportType support, bool autostart, bool persistent,
                        const qvLcdConfigureContext* configure = nullptr,
                        const qvLcdSoftbuttonsChangedContext* softButtons = nullptr,
                        std::optional<CLCDConnectionOptions> options = std::nullopt);
    // On: the program quits (exit code 0) when Vistrel, seen running since,
    // loses its name on the session bus, and on SIGTERM (log-out, power-off)
    // after saving the settings given. Off: Vistrel's end no longer quits.
    // Either way the program ends, the settings saved, when the session bus
    // goes (from the wrapper's construction on): without it Vistrel can
    // never be seen coming back.
    void QuitAppletOnConnectionLoss(bool quit, platform::UserDefaults* settings = nullptr);

    void ModifyDisplay(DisplayType display);
    CLCDOutput* GetCurrentOutput() const { return m_pCurrentOutput; }
    bool IsDeviceAvailable(DisplayType display) const;

    int AddNewPage();
    int AddNumberOfPages(int count);
    int GetPageCount() const;
    CEzLcdPage* GetActivePage() const;
    void SetActivePage(CEzLcdPage* page);
    bool ModifyControlsOnPage(int index);
    bool ShowPage(int index);
    int GetCurrentPageNumberShown() const;
    int GetCurrentPageNumber() const { return GetCurrentPageNumberShown(); }
    void SetCurrentPageNumberShown(int index);
    // Takes page n out of the list (it lives on with the wrapper); the new
    // count, or -1 out of range.
    int RemovePage(int index);

    EzWidgetHandle AddText(QVObjectType kind, QVTextSize size, int alignment, int width, int lines = 1,
                           int weight = 400);
    EzWidgetHandle AddIcon(const QImage& picture, int width, int height);
    EzWidgetHandle AddProgressBar(QVProgressBarType type);
    // Colour output only.
    EzWidgetHandle AddSkinnedProgressBar(QVProgressBarType type);
    EzWidgetHandle AddBitmap(int width, int height);
    // A picture widget of the active page only.
    uint32_t SetBitmap(EzWidgetHandle handle, const QImage& picture);
    // Colour side only: a full-screen picture, or the page's colour.
    void SetBackground(const QImage& picture);
    void SetBackground(const QColor& color);

    uint32_t SetText(EzWidgetHandle handle, const QString& text, bool restart = false);
    uint32_t SetTextBackground(EzWidgetHandle handle, int mode, std::optional<QColor> color);
    uint32_t SetTextFontColor(EzWidgetHandle handle, const QColor& color);
    uint32_t SetProgressBarPosition(EzWidgetHandle handle, float position);
    uint32_t SetProgressBarSize(EzWidgetHandle handle, int width, int height);
    uint32_t SetProgressBarBackgroundColor(EzWidgetHandle handle, const QColor& color);
    uint32_t SetProgressBarColors(EzWidgetHandle handle, const QColor& cursor, const QColor& border);
    uint32_t SetSkinnedProgressBarBackground(EzWidgetHandle handle, const QImage& picture, int width, int height);
    uint32_t SetSkinnedProgressBarFiller(EzWidgetHandle handle, const QImage& picture, int width, int height);
    uint32_t SetSkinnedProgressBarCursor(EzWidgetHandle handle, const QImage& picture, int width, int height);
    uint32_t SetSkinnedProgressBarHighlight(EzWidgetHandle handle, const QImage& picture, int width, int height);
    uint32_t SetSkinnedProgressBarThreePieceCursor(EzWidgetHandle handle, const QImage& left, int leftWidth,
                                                   int leftHeight, const QImage& middle, int middleWidth,
                                                   int middleHeight, const QImage& right, int rightWidth,
                                                   int rightHeight);
    uint32_t SetOrigin(EzWidgetHandle handle, int x, int y);
    uint32_t SetVisible(EzWidgetHandle handle, bool visible);

    uint32_t SetScreenPriority(uint32_t priority);
    uint32_t GetScreenPriority() const;
    uint32_t SetAsForeground(bool foreground);
    // Once per frame: the button snapshots move one step, then the
    // connection's Update.
    void Update(int redraw = 0);

    virtual void OnButtons(uint32_t buttons) { m_currentButtons = buttons; }
    static int OnButtonCB(int32_t device, uint32_t buttons, void* context);
    bool ButtonTriggered(int index) const;
    bool ButtonReleased(int index) const;
    bool ButtonIsPressed(int index) const;

    bool AnyDeviceOfThisFamilyPresent(uint32_t) const { return true; }
    uint32_t SetDeviceFamilyToUse(uint32_t) { return kEzSuccess; }
    uint32_t SetPreferredDisplayFamily(uint32_t) { return kEzSuccess; }

protected:
    CLCDConnection m_LCDConnection;
    CLCDOutput* m_pCurrentOutput = nullptr;

private:
    struct Side {
        std::vector<std::unique_ptr<CEzLcdPage>> pages;
        CEzLcdPage* active = nullptr;
        int shown = 0;
    };
    Side& CurrentSide();
    const Side& CurrentSide() const;
    // A live widget of any page (the handle checked first), or none.
    template <typename Widget>
    Widget* WidgetAs(EzWidgetHandle handle) const
    {
        return dynamic_cast<Widget*>(EzWidgetTable::Instance().Find(handle));
    }

    QString m_friendlyName;
    Side m_mono;
    Side m_color;
    // Pages taken out of their list; an output may still show them.
    std::vector<std::unique_ptr<CEzLcdPage>> m_removedPages;
    const qvLcdConfigureContext* m_configure = nullptr;
    bool m_persistent = false;
    bool m_autostart = false;
    std::unique_ptr<VistrelObserver> m_observer;
    platform::UserDefaults* m_settings = nullptr;
    std::unique_ptr<platform::SessionBusEnd> m_sessionBusEnd;
    uint32_t m_currentButtons = 0;
    uint32_t m_previousButtons = 0;
    uint32_t m_latestButtons = 0;
};
