/*
 * Builds the texts, bars, pictures and popups of an EZ page with preset looks, and changes them
 * later by handle. The Add calls that make a widget end in Own, which registers it in the shared
 * table, keeps a share in m_held, lists it as a child and returns its handle. The setters go the
 * other way: GetObject turns the handle back into a child of this page, or into null, which they
 * answer with kEzBadHandle. Looks are picked from m_color while a widget is being made, so the
 * page's kind has to be set before anything is added.
 */
#include "EzLcdPage.h"

#include "LCDBitmap.h"
#include "LCDPopup.h"
#include "LCDProgressBar.h"
#include "LCDProgressBarEx.h"
#include "LCDScrollingText.h"
#include "LCDStreamingText.h"
#include "LCDText.h"

#include <algorithm>
#include <array>

namespace {

struct TextLook {
    int lineHeight;
    int points;
};

// Line height and font size by text size 0 to 3; other sizes take the last
// entry. Monochrome pages have no size 0 and use their default for it.
constexpr std::array<TextLook, 5> kMonochromeLooks = {{{14, 12}, {12, 9}, {14, 12}, {16, 14}, {14, 12}}};
constexpr std::array<TextLook, 5> kColorLooks = {{{16, 14}, {19, 16}, {24, 21}, {37, 33}, {24, 21}}};
// Speeds of colour streaming texts by size 0 to 3, in pixels per second.
constexpr std::array<uint32_t, 4> kColorTickerSpeeds = {15, 22, 30, 45};

constexpr int kBoldWeight = 700;
constexpr uint32_t kTickerStartDelay = 2000;
constexpr uint32_t kMonochromeTickerSpeed = 7;
constexpr uint32_t kCoarseTickerStep = 7;

// True when the size has an entry of its own: 0 to 3 on colour pages, 1 to 3 on monochrome ones. A
// listed size is therefore also a valid index into the tables.
bool isListed(QVTextSize size, bool color)
{
    return size >= (color ? 0 : 1) && size <= 3;
}

// Size 1 on a colour page gives a line of 19 and a font size of 16. Size 0 on a monochrome page is
// not listed and takes the last entry, 14 and 12; size 7 on a colour page ends at 24 and 21.
TextLook lookOf(QVTextSize size, bool color)
{
    const auto& looks = color ? kColorLooks : kMonochromeLooks;
    return isListed(size, color) ? looks[static_cast<size_t>(size)] : looks.back();
}

CLCDProgressBar::ePROGRESS_STYLE styleOf(QVProgressBarType type)
{
    switch (type) {
    case QV_PROGRESS_CURSOR: return CLCDProgressBar::STYLE_CURSOR;
    case QV_PROGRESS_FILLED: return CLCDProgressBar::STYLE_FILLED;
    default: return CLCDProgressBar::STYLE_DASHED_CURSOR;
    }
}

// Face, alignment, white, size and font size: what every EZ text gets, plain
// or streaming.
template <typename Text>
void styleText(Text& text, bool color, int alignment)
{
    text.SetFontFaceName(QString::fromLatin1(color ? QV_COLOR_FONT : QV_FONT));
    text.SetAlignment(alignment);
    text.SetFontColor(QColor(Qt::white));
}

// The object type set here is what SetEzWidgetText later goes by, so a text without it could not
// be changed by handle.
template <typename Text>
void sizeText(Text& text, int width, int height, int points, QVObjectType type)
{
    text.SetSize(width, height);
    text.SetFontPointSize(points);
    text.SetLogicalOrigin(0, 0);
    text.SetObjectType(type);
}

} // namespace

CEzLcdPage::CEzLcdPage(CEzLcd* wrapper)
    : m_wrapper(wrapper)
{
}

CEzLcdPage::~CEzLcdPage()
{
    // In list order; a widget that other pages also hold stays with them.
    RemoveAll();
    // A vector does not promise the order in which it destroys its elements, so the shares are let
    // go one by one from the front.
    for (std::shared_ptr<CLCDBase>& held : m_held)
        held.reset();
}

// Ownership moves from the unique_ptr to the shared count that Adopt starts; after release() only
// that count may delete the widget. The share is stored before the page lists the raw pointer.
EzWidgetHandle CEzLcdPage::Own(std::unique_ptr<CLCDBase> widget)
{
    CLCDBase* raw = widget.release();
    std::shared_ptr<CLCDBase> share = EzWidgetTable::Instance().Adopt(raw);
    m_held.push_back(share);
    AddObject(raw);
    return EzWidgetTable::Instance().HandleOf(raw);
}

void CEzLcdPage::AddExistingObject(CLCDBase* widget)
{
    if (!widget)
        return;
    // For a widget that another page already holds, Adopt hands out a further share of the same
    // count, so there is still one owner count and one handle.
    std::shared_ptr<CLCDBase> share = EzWidgetTable::Instance().Adopt(widget);
    if (!share)
        return; // being destroyed
    m_held.push_back(std::move(share));
    AddObject(widget);
}

CLCDBase* CEzLcdPage::GetObject(EzWidgetHandle handle) const
{
    // The table is shared between pages, so a handle it resolves may belong to another page; the
    // search through m_objects decides whether it is a child of this one.
    CLCDBase* widget = EzWidgetTable::Instance().Find(handle);
    if (!widget || std::find(m_objects.begin(), m_objects.end(), widget) == m_objects.end())
        return nullptr;
    return widget;
}

EzWidgetHandle CEzLcdPage::AddText(QVObjectType kind, QVTextSize size, int alignment, int width, int lines)
{
    // The bold weight shows at size 3 and, on colour pages, also on streaming texts of kind
    // kEzStreamingText at any size.
    return MakeText(kind, size, alignment, width, lines, kBoldWeight);
}

EzWidgetHandle CEzLcdPage::AddColorText(QVObjectType kind, QVTextSize size, int alignment, int width,
                                        int lines, int weight)
{
    // On a monochrome page the given weight has no effect: size 3 is bold there whatever the
    // caller asks for.
    return MakeText(kind, size, alignment, width, lines, weight);
}

EzWidgetHandle CEzLcdPage::MakeText(QVObjectType kind, QVTextSize size, int alignment, int width,
                                    int lines, int weight)
{
    const TextLook look = lookOf(size, m_color);
    // Size 3 is drawn bold on monochrome pages, in the caller's weight on
    // colour pages.
    const bool weighted = size == QV_TEXT_SIZE_3;
    const int sizeWeight = m_color ? weight : kBoldWeight;

    if (kind == kEzBlankStreamingText || kind == kEzStreamingText) {
        auto ticker = std::make_unique<CLCDStreamingText>();
        ticker->Initialize();
        ticker->SetOrigin(0, 0);
        styleText(*ticker, m_color, alignment);
        // This kind takes the monochrome speed and step on colour pages too, and the caller's
        // weight reaches it only at size 3.
        if (kind == kEzBlankStreamingText) {
            ticker->SetText(QStringLiteral(" "));
            ticker->SetGapText(QStringLiteral(" "));
            ticker->SetSpeed(kMonochromeTickerSpeed);
            ticker->SetScrollingStep(kCoarseTickerStep);
            ticker->SetStartDelay(kTickerStartDelay);
        } else if (!m_color) {
            ticker->SetSpeed(kMonochromeTickerSpeed);
            ticker->SetStartDelay(kTickerStartDelay);
            ticker->SetScrollingStep(kCoarseTickerStep);
        } else {
            ticker->SetFontWeight(weight);
            ticker->SetStartDelay(kTickerStartDelay);
            // A size without a speed of its own must not index the array; the ticker then keeps
            // the speed it already has.
            if (size >= 0 && size < static_cast<int>(kColorTickerSpeeds.size()))
                ticker->SetSpeed(kColorTickerSpeeds[static_cast<size_t>(size)]);
        }
        if (weighted)
            ticker->SetFontWeight(sizeWeight);
        sizeText(*ticker, width, look.lineHeight, look.points, QV_OBJECT_STREAMING_TEXT);
        return Own(std::move(ticker));
    }

    std::unique_ptr<CLCDText> text;
    // The paginated text derives from CLCDText and also gets object type QV_OBJECT_TEXT below, so
    // SetText treats both kinds alike.
    if (kind == kEzPaginatedText)
        text = std::make_unique<CLCDPaginateText>();
    else if (kind == kEzStaticText)
        text = std::make_unique<CLCDText>();
    else
        return kNoWidget;
    text->Initialize();
    text->SetOrigin(0, 0);
    styleText(*text, m_color, alignment);
    text->SetBackgroundMode(CLCDBase::kOpaque);
    // One line's height for sizes not listed, and for a colour paginated
    // text of size 0 whatever the line count.
    int height = look.lineHeight * lines;
    // A static text of size 1 and three lines on a colour page is 19 * 3 = 57 high. With size 7 it
    // stays at 24, although word wrap is still turned on for the three lines.
    if (!isListed(size, m_color) || (m_color && kind == kEzPaginatedText && size == QV_TEXT_SIZE_0))
        height = look.lineHeight;
    if (weighted)
        text->SetFontWeight(sizeWeight);
    sizeText(*text, width, height, look.points, QV_OBJECT_TEXT);
    if (lines > 1)
        text->SetWordWrap(true);
    return Own(std::move(text));
}

EzWidgetHandle CEzLcdPage::AddIcon(const QImage& picture, int width, int height)
{
    auto icon = std::make_unique<CLCDIcon>();
    icon->SetOrigin(0, 0);
    icon->SetSize(width, height);
    icon->SetIcon(picture, width, height);
    icon->SetObjectType(QV_OBJECT_ICON);
    return Own(std::move(icon));
}

EzWidgetHandle CEzLcdPage::MakeProgressBar(std::unique_ptr<CLCDBase> colorBar, QVProgressBarType type)
{
    // The caller has already made the colour variant; on a monochrome page it is dropped unused
    // and a plain bar takes its place.
    std::unique_ptr<CLCDBase> made = m_color ? std::move(colorBar) : std::make_unique<CLCDProgressBar>();
    // The cast is unchecked, so whatever is passed as colorBar has to derive from CLCDProgressBar.
    auto* bar = static_cast<CLCDProgressBar*>(made.get());
    bar->Initialize();
    bar->SetOrigin(0, 0);
    bar->SetSize(160, 5);
    bar->SetRange(0, 100);
    bar->SetPos(0);
    bar->SetObjectType(QV_OBJECT_PROGRESS_BAR);
    // The qualified name calls the base version directly, even if the bar's own class overrides
    // it.
    bar->CLCDProgressBar::SetProgressStyle(styleOf(type));
    return Own(std::move(made));
}

EzWidgetHandle CEzLcdPage::AddProgressBar(QVProgressBarType type)
{
    return MakeProgressBar(std::make_unique<CLCDColorProgressBar>(), type);
}

EzWidgetHandle CEzLcdPage::AddSkinnedProgressBar(QVProgressBarType type)
{
    return MakeProgressBar(std::make_unique<CLCDSkinnedProgressBar>(), type);
}

EzWidgetHandle CEzLcdPage::AddProgressBarEx(QVProgressBarType type)
{
    return MakeProgressBar(std::make_unique<CLCDProgressBarEx>(), type);
}

EzWidgetHandle CEzLcdPage::AddBitmap(int width, int height)
{
    auto bitmap = std::make_unique<CLCDBitmap>();
    bitmap->SetOrigin(0, 0);
    bitmap->SetSize(width, height);
    return Own(std::move(bitmap));
}

EzWidgetHandle CEzLcdPage::AddAnimatedBitmap(int width, int height)
{
    auto bitmap = std::make_unique<CLCDAnimatedBitmap>();
    bitmap->Initialize();
    bitmap->SetOrigin(0, 0);
    bitmap->SetSize(width, height);
    return Own(std::move(bitmap));
}

EzWidgetHandle CEzLcdPage::AddPopup()
{
    auto popup = std::make_unique<CLCDPopup>();
    popup->Initialize(0);
    popup->SetPopupType(CLCDPopup::PB_TWO_ROWS);
    popup->SetText(QStringLiteral(""), QStringLiteral(""), QStringLiteral(""));
    return Own(std::move(popup));
}

uint32_t CEzLcdPage::SetVisible(EzWidgetHandle handle, bool visible)
{
    CLCDBase* widget = GetObject(handle);
    if (!widget)
        return kEzBadHandle;
    widget->Show(visible);
    return kEzSuccess;
}

uint32_t CEzLcdPage::SetOrigin(EzWidgetHandle handle, int x, int y)
{
    CLCDBase* widget = GetObject(handle);
    if (!widget)
        return kEzBadHandle;
    widget->SetOrigin(x, y);
    return kEzSuccess;
}

uint32_t CEzLcdPage::SetBitmap(EzWidgetHandle handle, const QImage& picture)
{
    // A handle that is no child and a child of another class both come out as null here, because
    // dynamic_cast passes null through.
    CLCDBitmap* bitmap = ChildAs<CLCDBitmap>(handle);
    if (!bitmap || picture.isNull())
        return kEzBadHandle;
    bitmap->SetBitmap(picture);
    return kEzSuccess;
}

uint32_t CEzLcdPage::SetAnimatedBitmap(EzWidgetHandle handle, const QImage& picture)
{
    // Same path and same checks as SetBitmap, so a still bitmap's handle is accepted as well.
    return SetBitmap(handle, picture);
}

uint32_t CEzLcdPage::SetProgressBarSize(EzWidgetHandle handle, int width, int height)
{
    CLCDProgressBar* bar = ChildAs<CLCDProgressBar>(handle);
    // The class alone is not enough: a bar brought in through AddExistingObject is refused unless
    // its object type was set to progress bar.
    if (!bar || bar->GetObjectType() != QV_OBJECT_PROGRESS_BAR)
        return kEzBadHandle;
    bar->SetSize(width, height);
    return kEzSuccess;
}

uint32_t CEzLcdPage::SetProgressBarPosition(EzWidgetHandle handle, float position)
{
    CLCDProgressBar* bar = ChildAs<CLCDProgressBar>(handle);
    if (!bar || bar->GetObjectType() != QV_OBJECT_PROGRESS_BAR)
        return kEzBadHandle;
    bar->SetPos(position);
    return kEzSuccess;
}

uint32_t CEzLcdPage::SetText(EzWidgetHandle handle, const QString& text, bool restart)
{
    // A null from GetObject needs no check here, since SetEzWidgetText answers it with
    // kEzBadHandle.
    return SetEzWidgetText(GetObject(handle), text, restart);
}

uint32_t SetEzWidgetText(CLCDBase* widget, const QString& text, bool restart)
{
    if (!widget)
        return kEzBadHandle;
    // The object type picks the branch and the cast then confirms the class, since the type is a
    // settable value that need not match the class.
    if (widget->GetObjectType() == QV_OBJECT_TEXT) {
        auto* plain = dynamic_cast<CLCDText*>(widget);
        if (!plain)
            return kEzBadHandle;
        plain->SetText(text);
        return kEzSuccess;
    }
    if (widget->GetObjectType() == QV_OBJECT_STREAMING_TEXT) {
        auto* ticker = dynamic_cast<CLCDStreamingText*>(widget);
        if (!ticker)
            return kEzBadHandle;
        ticker->SetText(text);
        if (restart)
            ticker->ResetUpdate();
        return kEzSuccess;
    }
    return kEzBadHandle;
}
