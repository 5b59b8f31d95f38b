#pragma once

#include "Model/Interface/IQVD_Object.h"

#include "LCDUI/ZKLCDPageKit.h"

#include "LCDBitmap.h"
#include "LCDCollection.h"
#include "LCDConnection.h"
#include "LCDText.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class IQVD_Profile;
namespace platform {
class UserDefaults;
}

// What the profile selector asks of the application around it.
struct ZKSelectorHost {
    platform::UserDefaults* settings = nullptr;
    // The executable of the program in front.
    std::function<QString()> foregroundAppPath;
    // Whether the profile edit window is the modal window: the pages then
    // draw without refreshing.
    std::function<bool()> editWindowIsModal;
};

// What both selector pages share: the selection, the lock toggle and the
// persistent profile.
class CLCDProfileSelectorBase : public CLCDPage, public IQVD_Object
{
public:
    explicit CLCDProfileSelectorBase(const ZKSelectorHost& host) : m_host(host) {}

    // The locked profile, or none.
    IQVD_Profile* GetPersistentProfile() const;
    // Locks the profile at the position, or unlocks it when it is the locked
    // one; true when it locked.
    bool OnLockToggle(int position);

    int GetSelected() const { return m_nSelected; }
    int GetFirstVisible() const { return m_nFirstVisible; }

protected:
    // The lock button's release: the toggle, then 7, 60 and, after an
    // unlock, 8 with the program in front.
    void lockPressed();
    bool persistentEnabled() const;
    QString persistentSID() const;
    // The selection within the list and the window of `rows` rows round it.
    void clampSelection(int count, int rows);

    const ZKSelectorHost& m_host;
    int m_nSelected = 0;
    int m_nFirstVisible = 0;
};

// Three rows of profile names on the monochrome LCD, a mark for the active
// or the locked profile, and up, down and lock buttons.
class CLCDProfileSelectorMonoScreen : public CLCDProfileSelectorBase
{
public:
    static constexpr int kRows = 3;
    using CLCDProfileSelectorBase::CLCDProfileSelectorBase;

    int32_t Initialize() override;
    void OnDraw(CLCDGfxBase& gfx) override;
    void OnLCDButtonDown(int buttons) override;
    void OnLCDButtonUp(int buttons) override;

    QString GetRowName(int row) const { return m_rows[row].name.GetText(); }
    bool IsRowNameShown(int row) const { return m_rows[row].name.IsVisible(); }
    bool IsRowSelected(int row) const { return m_rows[row].name.IsInverted(); }
    bool IsRowMarkShown(int row) const { return m_rows[row].mark.IsVisible(); }
    QImage GetRowMark(int row) const { return m_rows[row].mark.GetIcon(); }
    QImage GetLockIcon() const { return m_lockIcon.GetIcon(); }
    int GetProfileCountSeen() const { return m_nProfileCount; }

private:
    struct Row {
        CLCDIcon mark;
        CLCDText name;
        IQVD_Profile* profile = nullptr;
    };
    void drawStarInFrontOfProfile(IQVD_Profile* active);

    int m_nProfileCount = 0;
    Row m_rows[kRows];
    CLCDIcon m_upIcon;
    CLCDIcon m_downIcon;
    CLCDIcon m_lockIcon;
    QImage m_activePicture;
    QImage m_lockedPicture;
    QImage m_unlockedPicture;
};

// Seven rows on the colour LCD under the teal header, a selection bar, a
// scroll bar for longer lists and the active or locked mark.
class CLCDProfileSelectorColorScreen : public CLCDProfileSelectorBase
{
public:
    static constexpr int kRows = 7;
    static constexpr int kUpButton = 0x1000;
    static constexpr int kDownButton = 0x2000;
    static constexpr int kOKButton = 0x400;
    using CLCDProfileSelectorBase::CLCDProfileSelectorBase;

    int32_t Initialize() override;
    void OnDraw(CLCDGfxBase& gfx) override;
    void OnLCDButtonDown(int buttons) override;
    void OnLCDButtonUp(int buttons) override;
    virtual void OnDownScrollButtonPressed();
    virtual void OnUpScrollButtonPressed();
    void updateScrollbar(int count);

    QString GetRowText(int row) const { return m_rows[row].GetText(); }
    QPointF GetBarOrigin() const { return m_bar.GetOrigin(); }
    bool IsScrollBarShown() const { return m_thumbMiddle.IsVisible(); }
    QPointF GetThumbTop() const { return m_thumbTop.GetOrigin(); }
    QPointF GetThumbMiddle() const { return m_thumbMiddle.GetOrigin(); }
    QSizeF GetThumbMiddleSize() const { return m_thumbMiddle.GetSize(); }
    QPointF GetThumbBottom() const { return m_thumbBottom.GetOrigin(); }
    bool IsActiveMarkShown() const { return m_activeMark.IsVisible(); }
    QPointF GetActiveMarkOrigin() const { return m_activeMark.GetOrigin(); }
    bool IsLockMarkShown() const { return m_lockMark.IsVisible(); }
    QPointF GetLockMarkOrigin() const { return m_lockMark.GetOrigin(); }

private:
    void drawStarInFrontOfProfile(IQVD_Profile* active);
    void showScrollBar(bool show);

    bool m_bOKPressed = false;
    CLCDBitmap m_background;
    CLCDBitmap m_header;
    CLCDBitmap m_bar;
    CLCDBitmap m_headerIcon;
    CLCDText m_title;
    CLCDText m_rows[kRows];
    CLCDText m_pressedName;
    CLCDBitmap m_scrollBase;
    CLCDBitmap m_thumbTop;
    CLCDBitmap m_thumbMiddle;
    CLCDBitmap m_thumbBottom;
    CLCDBitmap m_scrollHighlight;
    CLCDIcon m_activeMark;
    CLCDIcon m_lockMark;
};

// The profiler's list of profiles on the LCD, where the user locks one
// profile for every program. A connection of its own that Vistrel lists
// (and may start the profiler for). Main thread only.
class CProfileSelectorLCD : public IQVD_Object
{
public:
    explicit CProfileSelectorLCD(ZKSelectorHost host = {});
    ~CProfileSelectorLCD() override;
    CProfileSelectorLCD(const CProfileSelectorLCD&) = delete;
    CProfileSelectorLCD& operator=(const CProfileSelectorLCD&) = delete;

    void OnNotification(std::uint32_t id, IQVD_Object* sender, void* context) override;
    virtual int Initialize();
    virtual void OnLCDUpdate();

    CLCDConnection& Connection() { return m_connection; }
    // Asking for a page builds the pages.
    CLCDProfileSelectorMonoScreen& MonoPage() { return pages().mono; }
    CLCDProfileSelectorColorScreen& ColorPage() { return pages().color; }
    bool PagesBuilt() const { return m_pages != nullptr; }

private:
    // The pages draw the profiles as they are when drawn: they are built,
    // and shown, when an LCD is first opened.
    struct Pages {
        explicit Pages(const ZKSelectorHost& host) : mono(host), color(host) {}
        CLCDProfileSelectorMonoScreen mono;
        CLCDProfileSelectorColorScreen color;
    };
    Pages& pages();

    ZKSelectorHost m_host;
    // Before the connection, so that its outputs go first.
    std::unique_ptr<Pages> m_pages;
    CLCDConnection m_connection;
    bool m_initialized = false;
};
