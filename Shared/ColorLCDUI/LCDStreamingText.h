#pragma once

#include "LCDCollection.h"
#include "LCDText.h"

#include <QFont>
#include <QRectF>
#include <QString>

#include <memory>
#include <vector>

// A ticker: a text that runs from right to left through a one-line window
// without end, followed by a gap text and then by the text again. Its
// children are text boxes it creates and owns: one box for a text that fits
// (shown still, with the ticker's alignment), or the row text, gap, text,
// gap for one that does not. The row moves by the boxes' logical origins;
// the box that has left the window on the left is moved to the end of the
// row.
class CLCDStreamingText : public CLCDCollection {
public:
    enum State : int32_t { kStartDelay = 0, kStreaming = 1 };

    CLCDStreamingText();
    ~CLCDStreamingText() override;

    int32_t Initialize() override;
    void SetOrigin(QPointF origin) override;
    void SetOrigin(int x, int y) override;
    void ResetUpdate() override;
    void SetForegroundColor(const QColor& color) override;
    void OnDraw(CLCDGfxBase& gfx) override;
    void OnUpdate(uint32_t timestamp) override;
    virtual void SetFont(const QFont& font);

    void SetText(const QString& text);
    void SetGapText(const QString& gap);
    QFont GetFont() const { return m_font; }
    void SetFontFaceName(const QString& faceName);
    void SetFontPointSize(int points);
    void SetFontWeight(int weight);
    void SetFontColor(const QColor& color);
    void SetAlignment(int alignment) { m_alignment = alignment; }
    void SetStartDelay(uint32_t milliseconds) { m_startDelay = milliseconds; }
    void SetSpeed(uint32_t pixelsPerSecond) { m_speed = pixelsPerSecond; }
    // The row moves only when at least this many pixels have accumulated.
    void SetScrollingStep(uint32_t pixels) { m_scrollingStep = pixels; }

    int AddText(const QString& text);
    void RemoveText(int index);
    void RemoveAllText();

    QString GetText() const { return m_text; }
    QString GetGapText() const { return m_gapText; }
    QString GetFontFaceName() const { return m_faceName; }
    int GetAlignment() const { return m_alignment; }
    uint32_t GetStartDelay() const { return m_startDelay; }
    uint32_t GetSpeed() const { return m_speed; }
    uint32_t GetScrollingStep() const { return m_scrollingStep; }
    int32_t GetState() const { return m_state; }
    // Whether the next drawing pass draws the row as the last one did and
    // moves nothing on: laid out (or with nothing to lay out) and either
    // waiting out its start delay or too short to stream.
    bool IsStill() const;
    CLCDText* GetBox(int index) const { return dynamic_cast<CLCDText*>(RetrieveObject(index)); }

private:
    void LayoutRow();
    void MoveRow(float distance);

    uint32_t m_elapsed = 0;
    uint32_t m_startDelay = 2000;
    uint32_t m_speed = 7;
    uint32_t m_scrollingStep = 1;
    uint32_t m_startTime = 0;
    int32_t m_state = kStartDelay;
    bool m_relayout = true;
    CLCDText* m_firstBox = nullptr;
    QString m_text;
    QString m_gapText = QStringLiteral("   ");
    QFont m_font;
    QString m_faceName = QStringLiteral("Verdana");
    int m_alignment = CLCDText::kAlignLeft;
    float m_fraction = 0;
    QRectF m_backgroundBand;
    CLCDText* m_lastBox = nullptr;
    std::vector<std::unique_ptr<CLCDText>> m_ownedBoxes;
};
