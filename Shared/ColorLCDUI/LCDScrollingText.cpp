/*
 * Moves a text through a box smaller than itself, either by scrolling with time or page by page.
 * The scroller runs from a start delay through scrolling to an end delay, then starts over or
 * stops; OnUpdate records the time passed and OnDraw acts on it, so an update belongs before each
 * draw. The paginated text works out its pages on demand, whenever the layout generation differs
 * from the one it last used. Both shift the text through its logical origin.
 */
#include "LCDScrollingText.h"

#include "LCDFonts.h"
#include "WidgetClock.h"

#include <algorithm>
#include <cmath>

CLCDScrollingText::CLCDScrollingText()
    : m_startTime(GetTickCount())
{
}

int32_t CLCDScrollingText::Initialize()
{
    m_startDelay = 1000;
    m_speed = 20;
    // -1 means not measured yet; OnDraw replaces it with the number of pixels the text overhangs.
    m_scrollLimit = -1;
    m_elapsed = 0;
    m_startTime = GetTickCount();
    m_distance = 0;
    m_direction = SCROLL_HORZ;
    m_endDelay = 1000;
    m_repeat = true;
    return CLCDText::Initialize();
}

void CLCDScrollingText::SetScrollDirection(eSCROLL_DIR direction)
{
    m_direction = direction;
    // Vertical scrolling needs wrapped lines, horizontal scrolling one long line. The reset then
    // discards a limit measured along the other axis.
    SetWordWrap(direction == SCROLL_VERT);
    ResetUpdate();
}

void CLCDScrollingText::SetText(const QString& text)
{
    // Compared before the base class takes the new text. Setting the same text again therefore
    // does not restart the scrolling.
    if (!text.isNull() && text != m_text)
        ResetUpdate();
    CLCDText::SetText(text);
}

void CLCDScrollingText::ResetUpdate()
{
    m_state = kStartDelay;
    m_elapsed = 0;
    m_startTime = GetTickCount();
    m_scrollLimit = -1;
    m_distance = 0;
    SetLeftMargin(0);
    SetLogicalOrigin(QPointF(0, 0));
}

void CLCDScrollingText::OnUpdate(uint32_t timestamp)
{
    m_elapsed = timestamp - m_startTime;
}

bool CLCDScrollingText::IsStill() const
{
    if (m_textLength == 0)
        return true;
    // An unmeasured text has to be drawn once before it can rest.
    if (m_scrollLimit == -1)
        return false;
    switch (m_state) {
    // The reverse of the test in OnDraw: once the delay has run out, a draw is needed to change
    // the state.
    case kStartDelay: return m_elapsed <= m_startDelay;
    case kEndDelay: return m_elapsed <= m_endDelay;
    case kDone: return true;
    default: return false;
    }
}

void CLCDScrollingText::OnDraw(CLCDGfxBase& gfx)
{
    if (m_textLength == 0)
        return;
    if (m_scrollLimit == -1) {
        DrawTextStep(gfx);
        if (m_direction == SCROLL_VERT) {
            m_scrollLimit = std::max(0, static_cast<int>(m_vExtent.height() - GetHeight()));
            m_logicalSize = QSizeF(static_cast<int>(m_vExtent.width()), static_cast<int>(m_vExtent.height()));
        } else {
            // A text of 300 in a box of 200 can move 100 pixels. One that fits gets 0 and passes
            // straight from scrolling to the end delay.
            m_scrollLimit = std::max(0, static_cast<int>(m_hExtent.width() - GetWidth()));
            m_logicalSize = QSizeF(static_cast<int>(std::max<qreal>(m_hExtent.width(), m_size.width())),
                                   static_cast<int>(m_hExtent.height()));
        }
    }

    switch (m_state) {
    case kStartDelay:
        if (m_elapsed > m_startDelay) {
            m_state = kScrolling;
            m_elapsed = 0;
            m_startTime = GetTickCount();
        }
        break;
    case kScrolling: {
        const uint32_t product = m_elapsed * m_speed;
        // Fractions add up between draws: 33 ms at speed 20 is 0.66 pixels, so the text first
        // moves on the second such draw, at 1.32.
        m_distance += static_cast<float>(product) / 1000.0f;
        const int position = std::min(static_cast<int>(m_distance), m_scrollLimit);
        if (m_direction == SCROLL_VERT)
            m_logicalOrigin = QPointF(m_logicalOrigin.x(), -position);
        else
            m_logicalOrigin = QPointF(-position, m_logicalOrigin.y());
        // Restarts the clock so that the next update measures just the time since this draw; the
        // end delay counts from here as well.
        m_startTime = GetTickCount();
        if (position == m_scrollLimit)
            m_state = kEndDelay;
        break;
    }
    case kEndDelay:
        if (m_elapsed > m_endDelay) {
            if (m_repeat) {
                ResetUpdate();
            } else {
                m_elapsed = 0;
                m_startTime = GetTickCount();
                m_state = kDone;
            }
        }
        break;
    default:
        break;
    }
    DrawTextStep(gfx);
}

void CLCDPaginateText::SetSize(QSizeF size)
{
    CLCDText::SetSize(size);
    // Paginate cuts the height in m_size down to whole lines, so the full box is kept apart for
    // the next pagination to start from.
    m_boxSize = size;
    MarkRelayout();
}

void CLCDPaginateText::PaginateWhenStale()
{
    if (m_paginatedGeneration != LayoutGeneration())
        Paginate();
}

void CLCDPaginateText::Paginate()
{
    m_paginatedGeneration = LayoutGeneration();
    m_linesPerPage = 0;
    m_pages = 0;
    m_currentPage = 0;
    if (m_boxSize.width() > 0 && m_boxSize.height() > 0) {
        MeasureExtents(true);
        // The height of one line, also for a text of several paragraphs.
        m_hExtent.setHeight(std::ceil(lcdfonts::metrics(m_font).height()));
        m_logicalSize = QSizeF(static_cast<int>(m_vExtent.width()), static_cast<int>(m_vExtent.height()));
        const qreal lineHeight = m_hExtent.height();
        // A box of 100 with lines of 16 holds 6 lines, a page of 96. A text 200 high then needs 3
        // pages, one of 192 exactly 2.
        m_linesPerPage = lineHeight > 0 ? static_cast<int>(m_boxSize.height() / lineHeight) : 0;
        const qreal pageHeight = lineHeight * m_linesPerPage;
        m_size.setHeight(pageHeight);
        // A box lower than one line has no pages. This test also keeps the remainder below from
        // dividing by zero.
        if (pageHeight < 1) {
            m_linesPerPage = 0;
        } else {
            const int textHeight = static_cast<int>(m_vExtent.height());
            const int wholePage = static_cast<int>(pageHeight);
            m_pages = static_cast<int>(m_vExtent.height() / pageHeight) + (textHeight % wholePage != 0 ? 1 : 0);
            m_pages = std::max(m_pages, 1);
        }
    }
    MoveToPage();
}

void CLCDPaginateText::MoveToPage()
{
    // A negative origin lifts the text: page 2 of 96 pixels each starts at -192.
    m_logicalOrigin = QPointF(0, -static_cast<int>(m_size.height() * m_currentPage));
}

void CLCDPaginateText::OnDraw(CLCDGfxBase& gfx)
{
    PaginateWhenStale();
    DrawTextStep(gfx);
}

int CLCDPaginateText::GetTotalPages()
{
    PaginateWhenStale();
    return m_pages;
}

int CLCDPaginateText::GetCurPage()
{
    PaginateWhenStale();
    return m_currentPage;
}

int CLCDPaginateText::GetLinesPerPage()
{
    PaginateWhenStale();
    return m_linesPerPage;
}

void CLCDPaginateText::SetCurPage(int page)
{
    // Has to come first, because a pagination returns to page 0 and would undo the choice.
    PaginateWhenStale();
    m_currentPage = m_pages > 0 ? std::clamp(page, 0, m_pages - 1) : 0;
    MoveToPage();
}

bool CLCDPaginateText::GotoNextPage()
{
    PaginateWhenStale();
    // Without pages this compares 0 with -1 and refuses the move.
    if (m_currentPage >= m_pages - 1)
        return false;
    SetCurPage(m_currentPage + 1);
    return true;
}

bool CLCDPaginateText::GotoPrevPage()
{
    PaginateWhenStale();
    if (m_currentPage < 1)
        return false;
    SetCurPage(m_currentPage - 1);
    return true;
}
