/*
 * Runs a text leftward through a window by keeping a row of text boxes and shifting their logical
 * origins. New text goes through ResetUpdate, which drops the row and leaves one box; a change of
 * font or gap only sets m_relayout. OnDraw does the rest: it decides whether the text needs the
 * full row, measures it, waits out the delay and moves the boxes. It uses the elapsed time that
 * OnUpdate left, so an update belongs before each drawing pass.
 */
#include "LCDStreamingText.h"

#include "LCDFonts.h"
#include "LCDGfx.h"
#include "WidgetClock.h"

#include <algorithm>
#include <cmath>

CLCDStreamingText::CLCDStreamingText()
    : m_startTime(GetTickCount())
{
    m_font = lcdfonts::makeFontOrDefault(m_faceName, CLCDText::kDefaultWeight, 8);
}

CLCDStreamingText::~CLCDStreamingText() = default;

int32_t CLCDStreamingText::Initialize()
{
    m_state = kStartDelay;
    m_startDelay = 2000;
    m_speed = 7;
    m_scrollingStep = 1;
    m_startTime = GetTickCount();
    m_elapsed = 0;
    m_firstBox = nullptr;
    m_fraction = 0;
    SetFont(lcdfonts::makeFontOrDefault(QStringLiteral("Verdana"), CLCDText::kDefaultWeight, 8));
    return 0;
}

void CLCDStreamingText::SetText(const QString& text)
{
    if (!text.isNull() && text != m_text) {
        m_text = text;
        m_relayout = true;
        ResetUpdate();
    }
    for (const auto& box : m_ownedBoxes)
        box->SetFont(m_font);
}

void CLCDStreamingText::SetGapText(const QString& gap)
{
    if (!gap.isNull() && gap != m_gapText) {
        m_gapText = gap;
        m_relayout = true;
    }
}

// Only marks the row: at the next drawing pass a single box is given the font and a longer row is
// rebuilt with it. The state is left alone, so a ticker already streaming does not wait out its
// start delay again.
void CLCDStreamingText::SetFont(const QFont& font)
{
    m_font = font;
    m_relayout = true;
}

void CLCDStreamingText::SetFontFaceName(const QString& faceName)
{
    if (!faceName.isNull() && faceName != m_faceName)
        m_faceName = faceName;
    SetFont(lcdfonts::makeFontOrDefault(m_faceName, m_font.weight(), lcdfonts::pointSize(m_font)));
    for (const auto& box : m_ownedBoxes)
        box->SetFont(m_font);
}

void CLCDStreamingText::SetFontPointSize(int points)
{
    SetFont(lcdfonts::makeFontOrDefault(m_faceName, m_font.weight(), points));
    for (const auto& box : m_ownedBoxes)
        box->SetFont(m_font);
}

void CLCDStreamingText::SetFontWeight(int weight)
{
    // The boxes take the font at the next re-layout.
    SetFont(lcdfonts::makeFontOrDefault(m_font.family(), lcdfonts::weightFromFontWeightArgument(weight), lcdfonts::pointSize(m_font)));
}

void CLCDStreamingText::SetFontColor(const QColor& color)
{
    SetForegroundColor(color);
    for (const auto& box : m_ownedBoxes)
        box->SetForegroundColor(color);
}

void CLCDStreamingText::SetForegroundColor(const QColor& color)
{
    CLCDCollection::SetForegroundColor(color);
    if (!m_objects.empty() && m_objects.front())
        m_objects.front()->SetForegroundColor(color);
}

void CLCDStreamingText::SetOrigin(QPointF origin)
{
    m_origin = origin;
    SetOrigin(static_cast<int>(origin.x()), static_cast<int>(origin.y()));
}

// m_origin must be stored first, since ResetUpdate builds the new box from it through AddText.
// Giving the head its present origin again does not restart the scroll. ResetUpdate destroys the
// owned boxes, so head must not be used after it.
void CLCDStreamingText::SetOrigin(int x, int y)
{
    m_origin = QPointF(x, y);
    if (m_objects.empty() || !m_objects.front())
        return;
    CLCDBase* head = m_objects.front();
    const QPointF before = head->GetOrigin();
    head->SetOrigin(QPointF(x, y));
    if (before != QPointF(x, y))
        ResetUpdate(); // the row is built again at the new place
}

// m_ownedBoxes owns the new box; the collection gets only the raw pointer. The call also sets
// m_relayout, so code that adds boxes during a layout must clear the mark afterwards, as OnDraw
// does.
int CLCDStreamingText::AddText(const QString& text)
{
    auto box = std::make_unique<CLCDText>();
    box->Initialize();
    box->SetForegroundColor(m_foregroundColor);
    box->SetText(text);
    box->SetOrigin(QPointF(static_cast<int>(m_origin.x()), static_cast<int>(m_origin.y())));
    box->SetLogicalOrigin(static_cast<int>(m_logicalOrigin.x()), static_cast<int>(m_logicalOrigin.y()));
    box->SetSize(GetWidth(), GetHeight());
    box->SetFont(m_font);
    m_relayout = true;
    CLCDText* added = box.get();
    m_ownedBoxes.push_back(std::move(box));
    AddObject(added);
    m_lastBox = added;
    if (!m_firstBox)
        m_firstBox = added;
    return GetObjectCount() - 1;
}

void CLCDStreamingText::RemoveText(int index)
{
    CLCDBase* box = RetrieveObject(index);
    if (!box)
        return;
    RemoveObject(index);
    // The head and tail pointers never outlive their boxes.
    if (box == m_firstBox)
        m_firstBox = m_objects.empty() ? nullptr : dynamic_cast<CLCDText*>(m_objects.front());
    if (box == m_lastBox)
        m_lastBox = m_objects.empty() ? nullptr : dynamic_cast<CLCDText*>(m_objects.back());
    // Ownership is given up last: the tests above still need the pointer, and the box must have
    // left the collection before it is destroyed.
    std::erase_if(m_ownedBoxes, [box](const std::unique_ptr<CLCDText>& owned) { return owned.get() == box; });
}

void CLCDStreamingText::RemoveAllText()
{
    RemoveAll();
    m_ownedBoxes.clear();
    m_lastBox = nullptr;
    m_firstBox = nullptr;
}

void CLCDStreamingText::ResetUpdate()
{
    m_state = kStartDelay;
    m_elapsed = 0;
    m_startTime = GetTickCount();
    m_firstBox = nullptr;
    m_fraction = 0;
    m_relayout = true;
    RemoveAllText();
    AddText(m_text);
}

bool CLCDStreamingText::IsStill() const
{
    if (m_relayout)
        return m_objects.empty() || !m_firstBox;
    // The same limit as in OnDraw, which starts streaming only once the delay is exceeded: at 2000
    // of 2000 ms the row still waits.
    if (m_state == kStartDelay)
        return m_elapsed <= m_startDelay;
    return m_objects.size() <= 1;
}

void CLCDStreamingText::OnUpdate(uint32_t timestamp)
{
    // Unsigned subtraction gives the right interval even when the tick count wraps past zero
    // between the two readings.
    m_elapsed = timestamp - m_startTime;
}

// Sets the boxes end to end from the head's offset. It reads the measured extents, so it must run
// after a measuring pass. With widths 100, 10, 100 and 10 and the head at 0, they land at 0, 100,
// 110 and 210.
void CLCDStreamingText::LayoutRow()
{
    if (m_objects.size() < 2)
        return;
    int x = 0;
    for (CLCDBase* child : m_objects) {
        auto* box = dynamic_cast<CLCDText*>(child);
        if (!box)
            continue; // only the ticker's own boxes take part in the row
        const QSizeF extent = box->GetHExtent();
        box->SetLogicalSize(static_cast<int>(extent.width() + 1), static_cast<int>(extent.height()));
        const QPointF own = box->GetLogicalOrigin();
        if (x == 0)
            x = static_cast<int>(own.x()); // the head keeps its offset
        box->SetLogicalOrigin(QPointF(x, own.y()));
        x = static_cast<int>(x + extent.width());
    }
}

// Shifts the row, then sends the head to the end once it has moved by its own width. Take boxes at
// -105, -5, 5 and 105 whose head is 100 wide: the gap at -5 becomes the head, and the new layout
// is -5, 5, 105 and 115, so nothing visible jumps.
void CLCDStreamingText::MoveRow(float distance)
{
    for (CLCDBase* box : m_objects) {
        if (!box)
            continue;
        const QPointF own = box->GetLogicalOrigin();
        box->SetLogicalOrigin(QPointF(static_cast<int>(own.x() + distance), own.y()));
    }
    if (!m_firstBox)
        return;
    const int headX = static_cast<int>(m_firstBox->GetLogicalOrigin().x());
    if (std::abs(headX) >= m_firstBox->GetHExtent().width()) {
        CLCDBase* head = m_objects.front();
        m_objects.erase(m_objects.begin());
        m_objects.push_back(head);
        LayoutRow();
        m_firstBox = dynamic_cast<CLCDText*>(m_objects.front());
    }
}

void CLCDStreamingText::OnDraw(CLCDGfxBase& gfx)
{
    if (m_relayout) {
        if (m_objects.empty() || !m_firstBox)
            return;
        // A font or gap change on a row already built starts the row again
        // from the text, instead of appending another gap, text and gap.
        if (m_objects.size() > 1) {
            RemoveAllText();
            AddText(m_text);
        }
        m_firstBox->SetFont(m_font);
        m_firstBox->CalculateExtent(true);
        if (m_firstBox->GetHExtent().width() > GetWidth()) {
            m_firstBox->SetAlignment(CLCDText::kAlignLeft);
            AddText(m_gapText);
            AddText(m_text);
            AddText(m_gapText);
        } else {
            m_firstBox->SetAlignment(m_alignment);
        }
        // Measure every box as drawing does, without showing the row before
        // it is laid out.
        gfx.SaveState();
        gfx.ClipToRect(QRectF(0, 0, 0, 0));
        CLCDCollection::OnDraw(gfx);
        gfx.RestoreState();
        LayoutRow();
        m_relayout = false;
    } else if (m_state == kStartDelay) {
        if (m_elapsed > m_startDelay) {
            // This pass moves nothing; restarting the clock keeps the delay from counting as
            // scrolled distance.
            m_state = kStreaming;
            m_elapsed = 0;
            m_startTime = GetTickCount();
        }
    } else if (m_state == kStreaming) {
        const uint32_t product = m_elapsed * m_speed;
        const float distance = static_cast<float>(product) / 1000.0f;
        m_startTime = GetTickCount();
        if (m_objects.size() > 1) {
            // Whole pixels move the row and the rest is carried over: at 7 pixels per second, 500
            // ms add 3.5, which with 0.2 carried makes 3.7, so the row moves 3 and keeps 0.7.
            // Below the scrolling step the entire sum is carried.
            float accumulated = m_fraction + distance;
            const bool move = accumulated >= static_cast<float>(m_scrollingStep);
            m_fraction = move ? accumulated - std::trunc(accumulated) : accumulated;
            accumulated = std::max(accumulated, 0.0f);
            m_fraction = std::max(m_fraction, 0.0f);
            if (move)
                MoveRow(-std::trunc(accumulated));
        }
    }

    if (m_backgroundColor && m_lastBox) {
        // m_lastBox is the box added last, wherever it now stands in the row. Only its top and
        // height are used, so the band does not move sideways with it.
        const QRectF bound = m_lastBox->GetBoundRect();
        m_backgroundBand = QRectF(0, bound.y(), 320, bound.height());
        gfx.SetColor(*m_backgroundColor);
        gfx.FillRect(m_backgroundBand);
    }
    CLCDCollection::OnDraw(gfx);
}
