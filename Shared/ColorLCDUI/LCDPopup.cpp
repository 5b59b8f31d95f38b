/*
 * Lays out a popup centred on a 320 x 240 screen: a rounded background, a message band at the top
 * and, depending on the popup type, pictures or picture-and-label rows below it. Initialize styles
 * the parts and adds them to the collection. SetText, SetBitmaps and SetPopupType each store their
 * input and then run RecalcLayout, which measures, sizes and places the parts again, so after
 * Initialize they can come in any order.
 */
#include "LCDPopup.h"

#include "LCDGfx.h"

#include <algorithm>

namespace {

constexpr int kScreenWidth = 320;
constexpr int kScreenHeight = 240;
// Space around the message and the rows, and between a picture and its label.
constexpr int kPadding = 12;

} // namespace

void CLCDPopupBackground::SetSize(int width, int height)
{
    // The base stores the size first, because the path is built from m_size.
    CLCDBase::SetSize(width, height);
    RecalcRoundedRectangle();
}

void CLCDPopupBackground::SetAlphaLevel(uint8_t start, uint8_t end)
{
    m_cAlphaStart = start;
    m_cAlphaEnd = end;
}

void CLCDPopupBackground::SetRoundedRecteRadius(int radius)
{
    m_nRectRadius = radius;
    RecalcRoundedRectangle();
}

// Rebuilds the outline from the current origin, size and corner radius, so it has to run after a
// change to any of them to keep the drawn shape in step.
void CLCDPopupBackground::RecalcRoundedRectangle()
{
    QPainterPath path;
    path.addRoundedRect(QRectF(m_origin, m_size), m_nRectRadius, m_nRectRadius);
    m_pGraphicsPath = path;
}

void CLCDPopupBackground::OnDraw(CLCDGfxBase& gfx)
{
    // There is no path until a size or radius has been set, and nothing is drawn before that.
    // Without a colour of its own the background is filled with the target's current colour.
    if (!m_pGraphicsPath)
        return;
    if (m_cfColor)
        gfx.SetColor(*m_cfColor);
    gfx.ClipToPath(*m_pGraphicsPath);
    gfx.FillPath(*m_pGraphicsPath);
}

CLCDPopup::CLCDPopup() = default;

int32_t CLCDPopup::Initialize(int maxWidth)
{
    // A width of 0 selects the default limit.
    m_nMaxPopupWidth = maxWidth == 0 ? kDefaultMaxWidth : maxWidth;
    m_Background.Initialize();
    m_Background.SetOrigin(0, 0);

    m_MessageText.SetOrigin(kPadding, kPadding);
    m_MessageText.SetFontFaceName(QStringLiteral("Verdana"));
    m_MessageText.SetFontPointSize(12);
    m_MessageText.SetFontWeight(700);
    m_MessageText.SetWordWrap(true);
    m_MessageText.SetSize(kScreenWidth, kScreenHeight);
    for (CLCDText* label : {&m_OKText, &m_CancelText}) {
        label->SetFontFaceName(QStringLiteral("Verdana"));
        label->SetFontPointSize(12);
        label->SetFontWeight(500);
        label->SetWordWrap(true);
        // Labels stay hidden until PlaceRow gives them a row.
        label->Show(false);
    }

    // A second Initialize must not add the parts twice.
    RemoveAll();
    for (CLCDBase* part : std::initializer_list<CLCDBase*>{&m_Background, &m_MessageText, &m_OKBitmap,
                                                          &m_CancelBitmap, &m_OKText, &m_CancelText})
        AddObject(part);
    return 0;
}

void CLCDPopup::SetBitmaps(const QImage& okPicture, const QImage& cancelPicture)
{
    m_OKBitmap.SetBitmap(okPicture);
    m_CancelBitmap.SetBitmap(cancelPicture);
    RecalcLayout();
}

void CLCDPopup::SetText(const QString& message, const QString& okLabel, const QString& cancelLabel)
{
    // A null string keeps the present text, while an empty but non-null one replaces it. Passing
    // QString() for both labels therefore changes only the message.
    if (!message.isNull())
        m_MessageText.SetText(message);
    if (!okLabel.isNull())
        m_OKText.SetText(okLabel);
    if (!cancelLabel.isNull())
        m_CancelText.SetText(cancelLabel);
    RecalcLayout();
}

void CLCDPopup::SetPopupType(PB_TYPE type)
{
    m_pbType = type;
    RecalcLayout();
}

// Measures the text wrapped within boxWidth and then shrinks its box to the measured extent. The
// wide box must be set before measuring, since the wrapping depends on it.
QSize CLCDPopup::FitText(CLCDText& text, int boxWidth)
{
    text.SetSize(boxWidth, kScreenHeight);
    text.CalculateExtent(false);
    const QSizeF extent = text.GetVExtent();
    const QSize size(static_cast<int>(extent.width()), static_cast<int>(extent.height()));
    text.SetSize(size.width(), size.height());
    return size;
}

// Sizes and shows one picture with its label and returns the row's height, the taller of the two.
// The popup width only ever grows here. With a message 200 wide and a picture 32 wide, the label
// gets 200 - 32 - 12 = 156; a label measured at 150 needs 150 + 32 + 36 = 218, the 36 being the
// padding left, between and right.
int CLCDPopup::PlaceRow(CLCDText& label, CLCDBitmap& picture, int messageWidth, int* width)
{
    const int boxWidth = messageWidth - picture.GetWidth() - kPadding;
    // Without a message its width is 0 and the box would be negative, so the label is measured
    // against the whole screen width instead.
    const QSize labelSize = FitText(label, boxWidth < 0 ? kScreenWidth : boxWidth);
    *width = std::max(*width, labelSize.width() + picture.GetWidth() + 3 * kPadding);
    label.Show(true);
    picture.Show(true);
    return std::max(picture.GetHeight(), labelSize.height());
}

void CLCDPopup::RecalcLayout()
{
    // The message band. The message is measured within the whole screen
    // width each time, not within the box an earlier, shorter message left
    // it, which would wrap a longer one into a narrow column.
    int width = 0;
    // Without a message the band is a single padding high and the width starts at 0.
    int height = kPadding;
    if (!m_MessageText.GetText().isEmpty()) {
        QSize extent = FitText(m_MessageText, kScreenWidth);
        width = extent.width() + 2 * kPadding;
        if (width > m_nMaxPopupWidth) {
            extent = FitText(m_MessageText, m_nMaxPopupWidth);
            width = extent.width() + 2 * kPadding;
        }
        height = extent.height() + 2 * kPadding;
    } else {
        m_MessageText.SetSize(0, 0);
    }
    const int bandHeight = height;

    // Each picture takes its image's own size. The cases below read a width above 0 as the sign
    // that a picture is there.
    for (CLCDBitmap* picture : {&m_OKBitmap, &m_CancelBitmap}) {
        const QImage image = picture->GetBitmap();
        if (!image.isNull())
            picture->SetSize(image.width(), image.height());
    }

    switch (m_pbType) {
    case PB_MESSAGE:
        m_OKBitmap.Show(false);
        m_CancelBitmap.Show(false);
        break;
    case PB_ONE_PICTURE:
        if (m_OKBitmap.GetWidth() > 0) {
            height = bandHeight + m_OKBitmap.GetHeight() + kPadding;
            m_OKBitmap.Show(true);
        }
        break;
    case PB_TWO_PICTURES:
        if (m_OKBitmap.GetWidth() > 0 && m_CancelBitmap.GetWidth() > 0) {
            height = bandHeight + m_OKBitmap.GetHeight() + kPadding;
            m_OKBitmap.Show(true);
            m_CancelBitmap.Show(true);
        }
        break;
    // Each row adds its height and one padding. A band of 44 with two rows of 32 gives 44 + 32 +
    // 12 = 88, then 88 + 32 + 12 = 132. The second row adds to the running height, so it also
    // works when the first is absent.
    case PB_TWO_ROWS: {
        const int messageWidth = m_MessageText.GetWidth();
        if (m_OKBitmap.GetWidth() > 0)
            height = bandHeight + PlaceRow(m_OKText, m_OKBitmap, messageWidth, &width) + kPadding;
        if (m_CancelBitmap.GetWidth() > 0)
            height += PlaceRow(m_CancelText, m_CancelBitmap, messageWidth, &width) + kPadding;
        break;
    }
    default:
        break;
    }

    // Centred on the screen; the message in the band at the top, the rows
    // below it.
    CLCDBase::SetSize(width, height);
    // The parts are placed in screen coordinates, each offset by this corner. A popup of 224 x 132
    // starts at (48, 54).
    const int x = (kScreenWidth - width) / 2;
    const int y = (kScreenHeight - height) / 2;
    SetOrigin(x, y);
    if (m_MessageText.GetText().isEmpty())
        m_MessageText.SetOrigin(x, y);
    else
        m_MessageText.SetOrigin(x + kPadding, y + kPadding);
    // The band height already ends with a padding, so the first row starts directly below it.
    const int rowTop = y + bandHeight;
    const int secondRowTop = rowTop + m_OKBitmap.GetHeight() + kPadding;
    m_OKBitmap.SetOrigin(x + kPadding, rowTop);
    m_OKText.SetOrigin(x + kPadding + m_OKBitmap.GetWidth() + kPadding, rowTop);
    m_CancelBitmap.SetOrigin(x + kPadding, secondRowTop);
    m_CancelText.SetOrigin(x + kPadding + m_CancelBitmap.GetWidth() + kPadding, secondRowTop);
    // The origin is set before the size because SetSize rebuilds the rounded path from both; the
    // other way round the path would be built at the previous place.
    m_Background.SetOrigin(x, y);
    m_Background.SetSize(width, height);
}
