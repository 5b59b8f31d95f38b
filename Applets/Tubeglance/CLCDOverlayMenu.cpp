/*
 * Lays out and steers a pop-up list of titled commands. The constructor measures the titles, sizes
 * the centred panel and adds background, lines and highlight to the page by raw pointer; the
 * destructor takes them off again, so the page must outlive the menu. Stepping changes the
 * selected index and moves the highlight bar, and the caller then asks for the command at that
 * index, where 0 means there is nothing to run.
 */
#include "Tubeglance/CLCDOverlayMenu.h"

#include "Tubeglance/TubeglanceResources.h"

#include "LCDFonts.h"

namespace {

constexpr float kScreenWidth = 320;
constexpr float kScreenHeight = 240;
// The panel's largest height and width, and its margin round the lines.
constexpr float kMaxExtent = 280;
constexpr float kMargin = 5;

} // namespace

QSizeF CLCDOverlayMenu::MeasureTitle(const QString& title)
{
    const QFont font = lcdfonts::makeFontOrDefault(QStringLiteral("Helvetica"), 400, 14);
    return lcdfonts::metrics(font).size(Qt::TextSingleLine, title);
}

// The count is taken before the list is moved away, which holds because m_nItems is declared
// before m_Items in the class; swapping the two would count an emptied list.
CLCDOverlayMenu::CLCDOverlayMenu(CLCDPage* page, int, QList<OverlayMenuItem> items, Measure measure)
    : m_pPage(page)
    , m_nItems(static_cast<int>(items.size()))
    , m_Items(std::move(items))
{
    if (!measure)
        measure = &CLCDOverlayMenu::MeasureTitle;

    m_Background.SetBitmap(TubeglancePicture("Popupback.png"));
    m_Background.SetAlphaValue(0.8f);
    m_Background.Show(false);
    m_pPage->AddObject(&m_Background);

    for (const OverlayMenuItem& item : m_Items) {
        auto text = std::make_unique<CLCDText>();
        text->SetFontPointSize(14);
        text->SetText(item.title);
        text->SetFontFaceName(QStringLiteral("Helvetica"));
        text->SetFontWeight(400);
        text->SetBackgroundMode(CLCDBase::kOpaque);
        text->SetFontColor(Qt::white);
        text->Show(false);
        text->SetWordWrap(false);
        text->SetLineBreakMode(CLCDText::kBreakByTruncatingTail);
        text->CalculateExtent(true);
        m_pPage->AddObject(text.get());
        // The line height follows the widest title.
        const QSizeF size = measure(item.title);
        if (size.width() > m_fMaxWidth) {
            m_fMaxWidth = static_cast<float>(size.width());
            m_fItemHeight = static_cast<float>(size.height());
        }
        m_ppItemTexts.push_back(std::move(text));
    }

    if (m_nItems > 0 && m_nItems * m_fItemHeight + 2 * kMargin > kMaxExtent)
        m_fItemHeight = kMaxExtent / m_nItems - 2 * kMargin;
    if (m_fMaxWidth > kMaxExtent) {
        m_fWidth = kMaxExtent;
        m_fMaxWidth = kMaxExtent - 2 * kMargin;
    } else {
        m_fWidth = m_fMaxWidth + 2 * kMargin;
    }
    m_fHeight = m_nItems * m_fItemHeight + 2 * kMargin;
    // With three titles, the widest 100 by 17, the panel is 110 by 61 at (105, 89.5). The casts
    // below cut fractions, so the lines start at y 94, 111 and 128.
    m_fX = kScreenWidth / 2 - m_fWidth / 2;
    m_fY = kScreenHeight / 2 - m_fHeight / 2;

    m_Background.SetOrigin(static_cast<int>(m_fX), static_cast<int>(m_fY));
    m_Background.SetSize(static_cast<int>(m_fWidth), static_cast<int>(m_fHeight));
    for (int i = 0; i < m_nItems; ++i) {
        CLCDText& text = *m_ppItemTexts[static_cast<size_t>(i)];
        text.SetOrigin(static_cast<int>(m_fX + kMargin), static_cast<int>(m_fY + kMargin + i * m_fItemHeight));
        text.SetSize(static_cast<int>(m_fMaxWidth), static_cast<int>(m_fItemHeight));
    }

    m_Highlight.SetOrigin(static_cast<int>(m_fX), static_cast<int>(m_fY + kMargin));
    m_Highlight.SetSize(static_cast<int>(m_fWidth), static_cast<int>(m_fItemHeight));
    m_Highlight.SetBitmap(TubeglancePicture("highlight_broad.png"));
    m_Highlight.SetAlphaValue(0.3f);
    m_Highlight.Show(false);
    // Last, so that it lies over the lines.
    m_pPage->AddObject(&m_Highlight);
}

CLCDOverlayMenu::~CLCDOverlayMenu()
{
    // The page was given bare pointers, so they must go before the members they point to are
    // destroyed.
    m_pPage->RemoveObject(&m_Background);
    m_pPage->RemoveObject(&m_Highlight);
    for (const auto& text : m_ppItemTexts)
        m_pPage->RemoveObject(text.get());
}

void CLCDOverlayMenu::showMenu(bool show)
{
    m_bVisible = show;
    if (show) {
        m_nSelected = 0;
        moveHighlight();
    }
    m_Background.Show(show);
    m_Highlight.Show(show);
    for (const auto& text : m_ppItemTexts)
        text->Show(show);
}

void CLCDOverlayMenu::nextMenuItem()
{
    if (m_nItems == 0)
        return;
    // In entry, separator, entry the index goes from 0 to 1 and on to 2. If the separator is the
    // last line, the choice stays where it was instead of wrapping.
    const int old = m_nSelected;
    m_nSelected = m_nSelected + 1 >= m_nItems ? 0 : m_nSelected + 1;
    if (m_Items[m_nSelected].command == 0)
        m_nSelected = m_nSelected + 1 >= m_nItems ? old : m_nSelected + 1;
    moveHighlight();
}

void CLCDOverlayMenu::prevMenuItem()
{
    if (m_nItems == 0)
        return;
    const int old = m_nSelected;
    m_nSelected = m_nSelected - 1 < 0 ? m_nItems - 1 : m_nSelected - 1;
    if (m_Items[m_nSelected].command == 0)
        m_nSelected = m_nSelected - 1 < 0 ? old : m_nSelected - 1;
    moveHighlight();
}

int CLCDOverlayMenu::getSelectedItemCmd() const
{
    // An empty menu still has index 0, so the range check answers 0 for it.
    return m_nSelected >= 0 && m_nSelected < m_nItems ? m_Items[m_nSelected].command : 0;
}

void CLCDOverlayMenu::updateMenu()
{
    moveHighlight();
}

void CLCDOverlayMenu::moveHighlight()
{
    // The same sum as for the line origins in the constructor, so that the bar is cut to the same
    // pixel as its line.
    m_Highlight.SetOrigin(static_cast<int>(m_fX), static_cast<int>(m_fY + kMargin + m_nSelected * m_fItemHeight));
}
