#pragma once

#include "LCDText.h"

#include <QSizeF>
#include <QString>

#include <functional>

// A text shown one page at a time: a page is as many whole lines as fit into
// the height last asked for, and paging shifts the text up by whole pages
// through the widget's logical origin. The pages are counted again after
// every change of text, size or font, until the next drawing; in that span
// each count puts the text back on its first page. Of a text of several
// pages only the page's own lines are drawn, from the widget's top, so that
// no row of the next page's first line shows below them.
class RSSLCDPaginateText : public CLCDText {
public:
    // The height of a text laid out in a width (0: on one line); the line
    // height is that of "Hello". Tests give their own.
    using Measure = std::function<qreal(const QString& text, qreal width)>;

    RSSLCDPaginateText() = default;

    void SetSize(QSizeF size) override;
    void SetSize(int width, int height) override;
    void OnDraw(CLCDGfxBase& gfx) override;

    void DoPaginate();
    int GetTotalPages();
    int GetCurPage();
    // Clamped to the pages there are.
    void SetCurPage(int page);
    // False on the last page (or with none), which then stays.
    bool GotoNextPage();

    void SetMeasure(Measure measure);
    int LinesPerPage() const { return m_linePerPage; }

private:
    qreal Measured(const QString& text, qreal width) const;
    // The current page's lines alone, as the font drawn wraps them.
    QString PageText(const QFont& drawn) const;
    bool NeedsPaginating() const;
    void ShiftToCurrentPage();

    QSizeF m_origSize{0, 0};
    int m_linePerPage = 0;
    int m_totalPageNum = 0;
    int m_iCurPageNum = 0;
    // The text's layout and the size as last drawn.
    uint64_t m_drawnGeneration = UINT64_MAX;
    bool m_sizeChanged = true;
    Measure m_measure;
    CLCDTextPicture m_pagePicture;
};
