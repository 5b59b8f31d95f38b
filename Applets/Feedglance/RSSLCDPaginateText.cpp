/*
 * Splits a text into pages of whole lines and draws the current one. The setters only mark the
 * layout as out of date; the counting is done in DoPaginate, which the page queries, the page
 * changes and OnDraw call first, so no caller has to order it. The page number, the lines per page
 * and the shrunken m_size it leaves are what ShiftToCurrentPage and PageText work from. OnDraw
 * ends the cycle by recording the layout it drew.
 */
#include "RSSLCDPaginateText.h"

#include "LCDFonts.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace {

// Height of the box a wrapped text is measured in, large enough not to limit it.
constexpr qreal kUnlimited = 1.0e6;

} // namespace

void RSSLCDPaginateText::SetSize(QSizeF size)
{
    CLCDText::SetSize(size);
    m_sizeChanged = true;
    // DoPaginate cuts m_size down to whole lines, so the height asked for is kept apart. Of 33
    // pixels, lines of 14 leave 28; a later font with lines of 11 still gets three lines from 33,
    // where 28 would give two.
    m_origSize = m_size;
}

void RSSLCDPaginateText::SetSize(int width, int height)
{
    SetSize(QSizeF(width, height));
}

void RSSLCDPaginateText::SetMeasure(Measure measure)
{
    m_measure = std::move(measure);
    // The layout generation is not touched here, so the flag is what forces a new count with the
    // new heights.
    m_sizeChanged = true;
}

qreal RSSLCDPaginateText::Measured(const QString& text, qreal width) const
{
    if (m_measure)
        return m_measure(text, width);
    const QFontMetricsF metrics = lcdfonts::metrics(m_font);
    const QRectF bounds = width > 0 ? metrics.boundingRect(QRectF(0, 0, width, kUnlimited), TextFlags(true), text)
                                    : QRectF(QPointF(0, 0), metrics.size(TextFlags(false), text));
    // Whole pixels, as the text widget lays lines out.
    return std::ceil(bounds.height() - 1.0e-6);
}

bool RSSLCDPaginateText::NeedsPaginating() const
{
    return m_sizeChanged || m_drawnGeneration != LayoutGeneration();
}

void RSSLCDPaginateText::DoPaginate()
{
    if (!NeedsPaginating())
        return;
    // Without an area there are no pages at all, unlike an empty text, which has one.
    if (m_origSize.width() <= 0 || m_origSize.height() <= 0) {
        m_linePerPage = m_totalPageNum = m_iCurPageNum = 0;
        ShiftToCurrentPage();
        return;
    }
    const qreal lineHeight = Measured(QStringLiteral("Hello"), 0);
    const qreal textHeight = m_text.isEmpty() ? 0 : Measured(m_text, m_size.width());
    m_hExtent = QSizeF(m_hExtent.width(), lineHeight);
    m_vExtent = QSizeF(m_size.width(), textHeight);
    // Example: height 33, lines of 14 and a text of 70 give 2 lines per page and a page height of
    // 28. 70 / 28 gives 2 full pages and the remainder of 14 a third; a text of 56 gives exactly
    // 2.
    m_linePerPage = lineHeight > 0 ? static_cast<int>(m_origSize.height() / lineHeight) : 0;
    const qreal pageHeight = m_linePerPage * lineHeight;
    // The widget shows whole lines only; the text is laid out in its full
    // height, which the paging moves up.
    m_size.setHeight(pageHeight);
    SetLogicalSize(QSizeF(static_cast<int>(m_size.width()), std::max(static_cast<int>(textHeight),
                                                                       static_cast<int>(pageHeight))));
    // A line taller than the widget leaves no page, and the division below must not see a zero
    // height.
    if (pageHeight <= 0) {
        m_linePerPage = m_totalPageNum = m_iCurPageNum = 0;
    } else {
        const int whole = static_cast<int>(textHeight);
        const int page = static_cast<int>(pageHeight);
        m_iCurPageNum = 0;
        m_totalPageNum = std::max(1, static_cast<int>(textHeight / pageHeight) + (whole % page > 0 ? 1 : 0));
    }
    ShiftToCurrentPage();
}

void RSSLCDPaginateText::ShiftToCurrentPage()
{
    // Page 2 with a page height of 28 puts the origin at -56.
    SetLogicalOrigin(QPointF(0, static_cast<int>(-m_iCurPageNum * m_size.height())));
}

void RSSLCDPaginateText::OnDraw(CLCDGfxBase& gfx)
{
    DoPaginate();
    // A measure given from outside need not break lines where the font does, so PageText could
    // pick the wrong ones; such a text is drawn whole and shifted.
    if (m_totalPageNum < 2 || m_linePerPage < 1 || m_measure) {
        CLCDText::OnDraw(gfx);
    } else if (IsVisible()) {
        // The whole text moved up by its pages would show the tops of the
        // next line's tall letters and accents below the page's last line,
        // and cut those of its first line: the page's lines are drawn from
        // the widget's own top instead, as a text of one page is.
        const QPointF shift = GetLogicalOrigin();
        // Cancels the paging shift for this drawing; the opposite call below restores it for
        // whatever is drawn next.
        gfx.Translate(-shift.x(), -shift.y());
        const qreal rise = 0.5 * lcdfonts::metrics(m_font).descent();
        const QRectF box(m_origin.x(), m_origin.y() - rise, m_size.width(), m_size.height());
        // The lines are taken from the font that gfx really draws with, so that they wrap here as
        // they do on the display.
        gfx.DrawText(m_pagePicture, box, TextFlags(true) | Qt::TextDontClip, PageText(gfx.DrawnFont(m_font)), m_font,
                     m_foregroundColor);
        gfx.Translate(shift.x(), shift.y());
    }
    m_drawnGeneration = LayoutGeneration();
    m_sizeChanged = false;
}

QString RSSLCDPaginateText::PageText(const QFont& drawn) const
{
    const QList<qsizetype> starts = lcdfonts::lineStarts(drawn, m_size.width(), m_text);
    const qsizetype firstLine = static_cast<qsizetype>(m_iCurPageNum) * m_linePerPage;
    if (firstLine >= starts.size())
        return {};
    const qsizetype from = starts.at(firstLine);
    const qsizetype lineAfter = firstLine + m_linePerPage;
    QString page = lineAfter < starts.size() ? m_text.mid(from, starts.at(lineAfter) - from) : m_text.mid(from);
    // A newline left at the end would be laid out as one more, empty line.
    if (page.endsWith(QLatin1Char('\n')))
        page.chop(1);
    return page;
}

int RSSLCDPaginateText::GetTotalPages()
{
    DoPaginate();
    return m_totalPageNum;
}

int RSSLCDPaginateText::GetCurPage()
{
    DoPaginate();
    return m_iCurPageNum;
}

void RSSLCDPaginateText::SetCurPage(int page)
{
    DoPaginate();
    // With no pages the upper bound is -1, and the outer max brings the result back to 0.
    m_iCurPageNum = std::max(0, std::min(page, m_totalPageNum - 1));
    ShiftToCurrentPage();
}

bool RSSLCDPaginateText::GotoNextPage()
{
    DoPaginate();
    if (m_iCurPageNum >= m_totalPageNum - 1)
        return false;
    SetCurPage(m_iCurPageNum + 1);
    return true;
}
