#pragma once

#include "LCDUI/ZKLCDPageKit.h"

#include "LCDBitmap.h"
#include "LCDCollection.h"
#include "LCDText.h"

#include <QImage>
#include <QSet>
#include <QString>

#include <cstdint>

struct QVD_EVENT;

// What the quick-macro recorder is doing (armed 0, recording 1, done 2,
// aborted 3) and, when the user wants it, each key that goes into the
// macro, on the monochrome LCD: the last four keys, newest at the top.
class CLCDQuickMacroScreen : public CLCDPage
{
public:
    CLCDQuickMacroScreen();

    int32_t Initialize() override;
    virtual void SetQuickMacroEvent(const QVD_EVENT* event);
    virtual void SetQuickMacroNotification(std::uint32_t state);
    virtual void ShowMacroEvents(bool show);

    bool IsRecording() const { return m_recording; }
    bool IsModifierExists(const QString& name) const { return m_heldModifiers.contains(name); }
    void ToggleQuickMacroLED(bool on);

    QString GetStatusText() const { return m_status.GetText(); }
    bool IsStatusShown() const { return m_status.IsVisible(); }
    QString GetEventLine(int index) const { return m_lines[index].GetText(); }
    bool IsEventLineShown(int index) const { return m_lines[index].IsVisible(); }
    // Whether the key icon beside a line shows the key-down picture.
    bool IsEventLineDown(int index) const;
    bool IsLampOn() const;

protected:
    // The key's display name (one letter upper-cased) and whether it went
    // down; a modifier goes down and up on alternate appearances.
    QString keyName(const QVD_EVENT& event, int limit, bool& down);
    void setStatus(std::uint32_t state, std::uint32_t armedText);

    CLCDText m_status;
    CLCDText m_lines[4];
    CLCDIcon m_keyIcons[4];
    CLCDBitmap m_lamp;
    QSet<QString> m_heldModifiers;
    bool m_recording = false;
    QImage m_keyUp;
    QImage m_keyDown;
    QImage m_lampOn;
    QImage m_lampOff;
};

// The colour form: every key of the recording in a list that shows its
// newest lines, under the teal frame and the target program's icon.
class CLCDQuickMacroColorScreen : public CLCDQuickMacroScreen
{
public:
    // Height of the list's content: past it the list starts over.
    static constexpr int kContentHeight = 1250;
    static constexpr int kListHeight = 126;

    int32_t Initialize() override;
    void SetQuickMacroEvent(const QVD_EVENT* event) override;
    void SetQuickMacroNotification(std::uint32_t state) override;
    void ShowMacroEvents(bool show) override;
    void SetGameExeIcon(const QImage& picture);
    QImage GetGameExeIcon() const { return m_targetIcon.GetIcon(); }
    void setOffsetValue(double freeSpace) { m_freeSpace = freeSpace; }
    double getOffsetValue() const { return m_freeSpace; }

    QString GetEventsText() const { return m_eventsText; }
    bool IsEventListShown() const { return m_list.IsVisible(); }
    QPointF GetListContentOrigin() const { return m_list.GetLogicalOrigin(); }
    // The running correction of the list's scroll position, shared by
    // every colour quick-macro page.
    static int Diff();

private:
    void addEvent(const QString& line);

    double m_freeSpace = 0.0;
    CLCDText m_list;
    QString m_eventsText;
    QString m_upPrefix;
    QString m_downPrefix;
    CLCDText m_heading;
    zklcd::TealFrame m_frame;
    CLCDIcon m_targetIcon;
};
