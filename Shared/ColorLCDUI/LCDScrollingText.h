#pragma once

#include "LCDText.h"

// A text that does not fit its rectangle, scrolled once across it (sideways
// to the left, or upward) at a set speed: wait, scroll, wait at the end, then
// start again or stop. It moves the text by its logical origin, which the
// parent applies when it draws it.
class CLCDScrollingText : public CLCDText {
public:
    enum eSCROLL_DIR : int32_t { SCROLL_HORZ = 0, SCROLL_VERT = 1 };
    enum State : int32_t { kStartDelay = 0, kScrolling = 1, kEndDelay = 2, kDone = 3 };

    CLCDScrollingText();

    int32_t Initialize() override;
    void ResetUpdate() override;
    void OnDraw(CLCDGfxBase& gfx) override;
    void OnUpdate(uint32_t timestamp) override;
    // A different text restarts the scroll.
    void SetText(const QString& text) override;

    void SetStartDelay(uint32_t milliseconds) { m_startDelay = milliseconds; }
    void SetEndDelay(uint32_t milliseconds) { m_endDelay = milliseconds; }
    void SetSpeed(uint32_t pixelsPerSecond) { m_speed = pixelsPerSecond; }
    // Upward scrolling wraps the text within the width; sideways does not.
    void SetScrollDirection(eSCROLL_DIR direction);
    eSCROLL_DIR GetScrollDirection() const { return m_direction; }
    bool IsScrollingDone() const { return m_state == kDone; }
    void EnableRepeat(bool repeat) { m_repeat = repeat; }

    int32_t GetState() const { return m_state; }
    int32_t GetScrollLimit() const { return m_scrollLimit; }
    // Whether the next drawing pass draws the text where the last one did
    // and moves nothing on: measured, and waiting at the start or the end
    // or done.
    bool IsStill() const;

private:
    uint32_t m_elapsed = 0;
    uint32_t m_startDelay = 1000;
    uint32_t m_endDelay = 1000;
    uint32_t m_speed = 20;
    uint32_t m_startTime = 0;
    bool m_repeat = true;
    int32_t m_scrollLimit = -1;
    float m_distance = 0;
    eSCROLL_DIR m_direction = SCROLL_HORZ;
    int32_t m_state = kStartDelay;
};

// A wrapped text cut into pages of whole lines, one page shown at a time.
// Any change of text, font, wrap, line-break mode or size paginates again at
// the next page operation or drawing pass and goes back to page 0.
class CLCDPaginateText : public CLCDText {
public:
    using CLCDText::SetSize;
    // Remembers the size asked for: the widget itself shrinks to whole lines.
    void SetSize(QSizeF size) override;
    void OnDraw(CLCDGfxBase& gfx) override;

    int GetTotalPages();
    int GetCurPage();
    void SetCurPage(int page);
    bool GotoNextPage();
    bool GotoPrevPage();

    int GetLinesPerPage();

protected:
    // Pages are cut from the text wrapped within the width.
    bool DrawsWrapped() const override { return true; }

private:
    void PaginateWhenStale();
    void Paginate();
    void MoveToPage();

    QSizeF m_boxSize{0, 0};
    int32_t m_linesPerPage = 0;
    int32_t m_pages = 0;
    int32_t m_currentPage = 0;
    // The layout generation the pages were cut for; the text widget's own
    // re-layout mark stays set after paginating so that drawing measures.
    uint64_t m_paginatedGeneration = UINT64_MAX;
};
