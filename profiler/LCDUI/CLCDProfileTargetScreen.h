#pragma once

#include "Model/Interface/IQVD_Object.h"

#include "LCDUI/ZKLCDPageKit.h"

#include "LCDBitmap.h"
#include "LCDCollection.h"
#include "LCDScrollingText.h"
#include "LCDText.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>

class IQVD_Profile;

// The choice of a profile's target program on the LCD: the user brings the
// program to the front and presses OK, which writes that program's path into
// the profile (43); Cancel clears the target (44). The monochrome and the
// colour page hold the same choice: whichever ends it ends it on both, and
// the target is written once.
class CLCDProfileTargetScreen : public CLCDPage, public IQVD_Object
{
public:
    enum : std::int32_t { kIdle = 0, kRefused = 1, kConfirming = 2 };
    // How long the refusal stays up at least.
    static constexpr std::uint32_t kRefusalTime = 2000;
    static constexpr int kOKButton = 0x4;
    static constexpr int kCancelButton = 0x8;

    CLCDProfileTargetScreen();
    ~CLCDProfileTargetScreen() override;

    int32_t Initialize() override;
    void OnDraw(CLCDGfxBase& gfx) override;
    void OnUpdate(uint32_t timestamp) override;
    bool HasExpired() const override;
    void OnLCDButtonDown(int buttons) override;
    void OnLCDButtonUp(int buttons) override;
    void OnNotification(std::uint32_t id, IQVD_Object* sender, void* context) override;
    virtual void UpdateCurrentProfile();

    // The executable of the program in front; the default asks the desktop.
    static void SetForegroundSource(std::function<QString()> source);

    void SetProfile(IQVD_Profile* profile);
    void RemoveProfile(IQVD_Profile* profile);
    void UpdateProfile(IQVD_Profile* profile);
    bool IsSuccessState() const { return m_nState == kConfirming; }

    IQVD_Profile* GetProfile() const { return m_pProfile; }
    std::int32_t GetState() const { return m_nState; }
    bool IsMessageShown() const { return m_message.IsVisible(); }
    QString GetMessage() const { return m_message.GetText(); }

protected:
    void OnOK();
    void OnNotifOK();
    void OnCancel();
    // The foreground check and what follows it; the refusal message is shown
    // only on the page whose button was pressed.
    void confirm(bool showRefusal);
    void registerButtons();

    IQVD_Profile* m_pProfile = nullptr;
    std::int32_t m_nState = kIdle;
    std::uint32_t m_dwStateTime = 0;

    CLCDScrollingText m_profileLine;
    CLCDIcon m_okIcon;
    CLCDIcon m_cancelIcon;
    CLCDText m_bar;
    CLCDText m_message;

private:
    bool m_registered = false;
};

class CLCDProfileTargetColorScreen : public CLCDProfileTargetScreen
{
public:
    static constexpr int kColorOKButton = 0x400;
    static constexpr int kColorCancelButton = 0x800;

    int32_t Initialize() override;
    void OnLCDButtonUp(int buttons) override;
    void UpdateCurrentProfile() override;

    QString GetProfileName() const { return m_profileName.GetText(); }

private:
    zklcd::TealFrame m_frame;
    CLCDText m_instruction1;
    CLCDText m_instruction2;
    CLCDText m_profileName;
    CLCDBitmap m_okPicture;
    CLCDBitmap m_cancelPicture;
};
