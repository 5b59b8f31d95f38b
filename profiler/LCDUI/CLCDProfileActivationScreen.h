#pragma once

#include "LCDUI/ZKLCDPageKit.h"

#include "LCDBitmap.h"
#include "LCDCollection.h"
#include "LCDScrollingText.h"
#include "LCDStreamingText.h"
#include "LCDText.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <vector>

// The page that names the profile just activated or the macro a P-key just
// started, on the monochrome LCD. A page with no name counts as expired.
class CLCDProfileActivationScreen : public CLCDPage
{
public:
    CLCDProfileActivationScreen();

    int32_t Initialize() override;
    void OnUpdate(uint32_t timestamp) override;
    bool HasExpired() const override;
    virtual void SetActivateName(const QString& name);

    // A profile: the lock icon shows exactly when it is locked to its process.
    void SetActivateProfileName(const QString& name, bool locked);
    // A macro: the lock icon keeps its state.
    void SetActivateMacroName(const QString& name);

    bool IsProfile() const { return m_isProfile; }
    const QString& GetActivateName() const { return m_name; }
    bool IsLockShown() const { return m_lockIcon.IsVisible(); }

protected:
    QString headingText() const;

    CLCDIcon m_lockIcon;
    CLCDStreamingText m_heading;
    CLCDStreamingText m_nameLine;
    bool m_isProfile = true;
    QImage m_lockPicture;
    QString m_name;
};

// The colour form: the teal frame, the target program's icon and the name.
class CLCDProfileActivationColorScreen : public CLCDProfileActivationScreen
{
public:
    int32_t Initialize() override;
    void OnUpdate(uint32_t timestamp) override;
    void SetActivateName(const QString& name) override;
    void SetGameExeIcon(const QImage& picture);
    QImage GetGameExeIcon() const { return m_targetIcon.GetIcon(); }

private:
    CLCDText m_colorHeading;
    zklcd::TealFrame m_frame;
    CLCDIcon m_targetIcon;
    CLCDText m_colorName;
};

// The busy page shown while profiles are read from or written to a
// device's flash.
class CLCDProfilesToGoScreen : public CLCDPage
{
public:
    CLCDProfilesToGoScreen();
    int32_t Initialize() override;
    // The monochrome busy animation restarts.
    virtual void SetDeviceName(const QString& name);
    QString GetDeviceName() const { return m_deviceName.GetText(); }

protected:
    CLCDText m_deviceName;
    CLCDText m_message;
    CLCDAnimatedBitmap m_busy;
};

class CLCDProfilesToGoColorScreen : public CLCDProfilesToGoScreen
{
public:
    int32_t Initialize() override;
    void OnLCDButtonDown(int) override {}
    void SetDeviceName(const QString& name) override;

private:
    zklcd::TealFrame m_frame;
    CLCDAnimatedBitmap m_colorBusy;
};

// The credits, one name at a time under its group's heading, then a
// closing line for at least 15 s, and again from the start.
class CLCDCreditsScreen : public CLCDPage
{
public:
    // The closing line stays at least this long.
    static constexpr uint32_t kClosingDelay = 15000;
    static constexpr uint32_t kNameDelay = 2500;

    CLCDCreditsScreen();
    int32_t Initialize() override;
    void ResetUpdate() override;
    void OnUpdate(uint32_t timestamp) override;
    void OnLCDButtonDown(int buttons) override;
    void ProcessNextNode();

    QString GetTitle() const { return m_title.GetText(); }
    QString GetLine() const { return m_line.GetText(); }
    bool IsClosing() const { return m_icon.IsVisible(); }
    // The table: entries starting with '@' are headings.
    static const std::vector<const char*>& Credits();
    static QString ClosingLine();

private:
    CLCDIcon m_icon;
    CLCDText m_title;
    CLCDScrollingText m_line;
    CLCDAnimatedBitmap m_picture;
    uint32_t m_next = 0;
};
