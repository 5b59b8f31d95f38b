#pragma once

#include "Model/Interface/IQVD_Object.h"

#include "LCDCollection.h"
#include "LCDConnection.h"
#include "LCDOutput.h"
#include "LCDScrollingText.h"
#include "LCDText.h"

#include <QHash>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <memory>
#include <vector>

namespace platform {
class UserDefaults;
}
struct QVD_SCRIPT_OUTPUT_LCD;

// The script's text on the monochrome LCD: the last four non-empty lines,
// oldest at the top.
class CLCDLuaScriptingScreen : public CLCDPage
{
public:
    CLCDLuaScriptingScreen();
    int32_t Initialize() override;
    // Line n (1 to 4); other n do nothing.
    virtual void SetLine(const QString& text, int n);
    // Scrolls up: the text goes to line 4.
    virtual void SetText(const QString& text);
    virtual void Clear();
    QString GetLine(int n) const { return n >= 1 && n <= 4 ? m_lines[n - 1].GetText() : QString(); }

protected:
    CLCDScrollingText m_lines[4];
};

// The colour page's text widget, which can measure any text as it would
// lay it out.
class CLCDScriptText : public CLCDText
{
public:
    // The height of `text` wrapped within the widget's width.
    qreal HeightOf(const QString& text) const;
};

// The whole text on the colour LCD, its end in view; the up and down
// buttons move it 20 pixels, and any button restarts the display time.
// The text is measured paragraph by paragraph (a paragraph's height is kept
// for the next time), and only the paragraphs in view are laid out and
// drawn, so a long text costs little more than a short one.
class CLCDLuaScriptingColorScreen : public CLCDLuaScriptingScreen
{
public:
    static constexpr int kUpButton = 0x1000;
    static constexpr int kDownButton = 0x2000;
    static constexpr int kStep = 20;

    int32_t Initialize() override;
    void SetLine(const QString&, int) override {}
    void SetText(const QString& text) override;
    void Clear() override;
    void SetExpiration(uint32_t timeout) override;
    void OnLCDButtonDown(int buttons) override;

    QString GetText() const { return m_wholeText; }
    qreal GetTextOffset() const { return m_offset; }
    qreal GetTextHeight() const { return m_textHeight; }
    int GetBoxHeight() const { return m_text.GetHeight(); }
    // What the text widget holds now: the paragraphs in view.
    QString GetTextInView() const { return m_text.GetText(); }

private:
    struct Paragraph
    {
        qsizetype start;
        qsizetype length;
        qreal top;
        qreal height;
    };
    qreal paragraphHeight(QStringView paragraph);
    void showTextInView();

    CLCDScriptText m_text;
    uint32_t m_duration = 0;
    QString m_wholeText;
    std::vector<Paragraph> m_paragraphs;
    QHash<QString, qreal> m_heights;
    qreal m_textHeight = 0;
    qreal m_offset = 0;
};

// The outputs of the script's connection: a page shown asks for the screen
// at the alert priority (and says so with notification 39, context 1);
// idle, the output falls back to the normal priority (39 with NULL).
class CLCDOutputScripting : public CLCDOutput, public IQVD_Object
{
public:
    static constexpr uint32_t kAlertPriority = 255;
    void OnPageShown(CLCDCollection* page) override;
    void OnEnteringIdle() override;
};

class CLCDConnectionScripting : public CLCDConnection
{
public:
    CLCDOutput* AllocMonoOutput() override;
    CLCDOutput* AllocColorOutput() override;
};

// What a profile's script writes to the LCD: its LCD messages always, its
// log text while "ScriptLCDOutput" is on, on a connection of its own.
// Main thread only.
class CScriptLCD : public IQVD_Object
{
public:
    static constexpr std::uint32_t kLogDuration = 5000;
    // The text kept for the display: its last 8 KiB, cut at a line start.
    static constexpr qsizetype kKeptText = 8192;

    explicit CScriptLCD(platform::UserDefaults* settings = nullptr);
    ~CScriptLCD() override;
    CScriptLCD(const CScriptLCD&) = delete;
    CScriptLCD& operator=(const CScriptLCD&) = delete;

    virtual int Initialize();
    void OnLCDUpdate();
    void Shutdown();
    void OnNotification(std::uint32_t id, IQVD_Object* sender, void* context) override;

    void OnLCDMessage(const QVD_SCRIPT_OUTPUT_LCD& record);
    void OnLogMessage(const QString& text);
    void OnToggleScriptLog(bool enabled);
    void ClearLCD();

    bool IsEnabled() const { return m_enabled; }
    const QString& GetText() const { return m_text; }
    CLCDConnection& Connection() { return m_connection; }
    // Asking for a page builds the pages.
    CLCDLuaScriptingScreen& MonoPage() { return pages().mono; }
    CLCDLuaScriptingColorScreen& ColorPage() { return pages().color; }
    bool PagesBuilt() const { return m_pages != nullptr; }

private:
    // Built when an LCD is first opened or a text is first shown; until
    // then both pages are as new ones are (expired, empty).
    struct Pages {
        CLCDLuaScriptingScreen mono;
        CLCDLuaScriptingColorScreen color;
    };
    Pages& pages();
    void append(const QString& text);
    void UpdateDisplay(std::uint32_t ms);

    platform::UserDefaults* m_settings;
    bool m_enabled = false;
    // Before the connection, so that its outputs go first.
    std::unique_ptr<Pages> m_pages;
    QString m_text;
    QString m_applicationName;
    CLCDConnectionScripting m_connection;
    bool m_initialized = false;
};
