#include "Server/QVBitmapConverter.h"

#include "DBConfigManager/IAppletSessionRecord.h"
#include "Server/QVPictures.h"
#include "Server/QVResults.h"
#include "Server/QVUtilities.h"

#include "WidgetClock.h"

#include <cstring>

namespace {

constexpr int kPictureTop = 30;
constexpr int kLegendTop = 150;
constexpr size_t kColorPixelBytes = 4;

// Copies the word out with memcpy because the bytes need not be aligned for a uint32_t. The caller
// has to make sure that four bytes are there.
uint32_t FormatWordOf(const uint8_t* record)
{
    uint32_t format = 0;
    std::memcpy(&format, record, sizeof format);
    return format;
}

// The refill with zeros also wipes what an earlier conversion left, so pixels not written
// afterwards are black.
void StartRecord(std::vector<uint8_t>& buffer, uint32_t bytes, uint32_t format)
{
    buffer.assign(bytes, 0);
    std::memcpy(buffer.data(), &format, sizeof format);
}

} // namespace

QVBitmapConverter::~QVBitmapConverter()
{
    // A surface exists only once its page was built, so it also tells whether there are widgets to
    // take out. The widgets are declared after the page and thus destroyed before it; removing
    // them first keeps the page from holding pointers to dead objects.
    if (m_colorGfx) {
        for (CLCDBase* widget : {static_cast<CLCDBase*>(&m_leftWidget), static_cast<CLCDBase*>(&m_rightWidget),
                                 static_cast<CLCDBase*>(&m_cancelWidget), static_cast<CLCDBase*>(&m_okWidget),
                                 static_cast<CLCDBase*>(&m_caption)})
            m_colorPage.RemoveObject(widget);
        m_colorGfx->Shutdown();
    }
    if (m_monochromeGfx) {
        for (CLCDScrollingText& line : m_noticeLines)
            m_monochromePage.RemoveObject(&line);
        m_monochromeGfx->Shutdown();
    }
}

void QVBitmapConverter::InitYourself(const IAppletSessionRecord* session)
{
    m_session = session;
}

// Passing no frame makes keep() copy the bytes, so the caller may reuse its buffer afterwards.
int QVBitmapConverter::BitmapReceivedFromApplet(const uint8_t* bitmap, size_t length)
{
    return keep(bitmap, length, nullptr);
}

int QVBitmapConverter::BitmapReceivedFromApplet(const QVFrame& frame)
{
    return keep(frame.data(), frame.size(), &frame);
}

int QVBitmapConverter::keep(const uint8_t* bitmap, size_t length, const QVFrame* shared)
{
    using namespace QVLCDKind;
    // Too short to hold a header, so the format word must not be read. Ignored input still reports
    // success, as does an unknown format below.
    if (!bitmap || length < kHeaderBytes)
        return QVResult::kSuccess;
    // Either way exactly the format's size is kept, and surplus bytes at the end of a longer
    // record are dropped.
    const auto take = [&](QVFrame& into, size_t bytes) {
        if (shared)
            into = shared->First(bytes);
        else
            into.Assign(bitmap, bytes);
    };
    const uint32_t format = FormatWordOf(bitmap);
    // A record shorter than its format needs changes nothing: the bitmap kept before stays
    // current. The received flags are only ever set, so one good bitmap makes the applet count as
    // a sender of that format from then on.
    if (format == kMonochromeFormat && length >= kMonochromeBitmapBytes) {
        take(m_appletMonochrome, kMonochromeBitmapBytes);
        m_monochromeReceived = true;
    } else if (format == kColorFormat && length >= kColorBitmapBytes) {
        take(m_appletColor, kColorBitmapBytes);
        m_colorReceived = true;
    }
    return QVResult::kSuccess;
}

bool QVBitmapConverter::BitmapFormatNeeded(uint32_t format) const
{
    if (format == QVLCDKind::kMonochromeFormat)
        return m_monochromeReceived;
    if (format == QVLCDKind::kColorFormat)
        return m_colorReceived;
    return false;
}

// The applet's own bitmap wins even if a converted one was made earlier. Null means that neither
// was received nor converted yet, so a conversion has to run before this is asked for the missing
// kind.
const uint8_t* QVBitmapConverter::GetBitmapOfFormat(uint32_t format) const
{
    if (format == QVLCDKind::kMonochromeFormat) {
        if (m_monochromeReceived)
            return m_appletMonochrome.data();
        return m_convertedMonochromeValid ? m_convertedMonochrome.data() : nullptr;
    }
    if (format == QVLCDKind::kColorFormat) {
        if (m_colorReceived)
            return m_appletColor.data();
        return m_convertedColorValid ? m_convertedColor.data() : nullptr;
    }
    return nullptr;
}

void QVBitmapConverter::Convert160x43ToQVGA32()
{
    using namespace QVLCDKind;
    StartRecord(m_convertedColor, kColorBitmapBytes, kColorFormat);
    uint8_t* colorPixels = m_convertedColor.data() + kHeaderBytes;

    // Without a monochrome bitmap from the applet the picture stays black.
    if (m_monochromeReceived) {
        const uint8_t* monoPixels = m_appletMonochrome.data() + kHeaderBytes;
        static constexpr uint8_t kWhite[kColorPixelBytes] = {255, 255, 255, 0};
        for (uint32_t row = 0; row < kMonochromeHeight; ++row) {
            for (uint32_t column = 0; column < kMonochromeWidth; ++column) {
                // The monochrome record has one byte per pixel, and any nonzero value counts as
                // lit. Dark pixels need no writing since the record starts out black.
                if (monoPixels[row * kMonochromeWidth + column] == 0)
                    continue;
                for (uint32_t dy = 0; dy < 2; ++dy) {
                    // Each lit pixel becomes a 2 by 2 block. The last source row, 42, lands on
                    // rows 30 + 84 = 114 and 115, and column 159 on columns 318 and 319, which
                    // just fills the width.
                    uint8_t* at = colorPixels
                        + ((kPictureTop + 2 * row + dy) * kColorWidth + 2 * column) * kColorPixelBytes;
                    std::memcpy(at, kWhite, kColorPixelBytes);
                    std::memcpy(at + kColorPixelBytes, kWhite, kColorPixelBytes);
                }
            }
        }
    }

    if (!m_colorGfx)
        BuildLegend();
    DrawPage(*m_colorGfx, m_colorPage);
    const uint8_t* screen = m_colorGfx->GetLCDScreen();
    // Only the rows from 150 down are taken from the drawn page, so the doubled picture above
    // survives. Without a large enough screen the legend is left out, yet the result still counts
    // as valid.
    if (screen && static_cast<uint32_t>(m_colorGfx->GetLCDScreenLength()) >= kColorBitmapBytes) {
        const size_t legendStart = size_t {kLegendTop} * kColorWidth * kColorPixelBytes;
        std::memcpy(colorPixels + legendStart, screen + kHeaderBytes + legendStart,
                    kColorBitmapBytes - kHeaderBytes - legendStart);
    }
    m_convertedColorValid = true;
}

// The applet's colour pixels are not read at all: the result is only the notice. If the surface
// gives no usable screen, the page stays blank but is handed out all the same.
void QVBitmapConverter::ConvertQVGA32To160x43()
{
    using namespace QVLCDKind;
    StartRecord(m_convertedMonochrome, kMonochromeBitmapBytes, kMonochromeFormat);
    if (!m_monochromeGfx)
        BuildNotice();
    DrawPage(*m_monochromeGfx, m_monochromePage);
    const uint8_t* screen = m_monochromeGfx->GetLCDScreen();
    if (screen && static_cast<uint32_t>(m_monochromeGfx->GetLCDScreenLength()) >= kMonochromeBitmapBytes)
        std::memcpy(m_convertedMonochrome.data() + kHeaderBytes, screen + kHeaderBytes,
                    kMonochromeBitmapBytes - kHeaderBytes);
    m_convertedMonochromeValid = true;
}

void QVBitmapConverter::BuildLegend()
{
    m_colorGfx = std::make_unique<CLCDGfxColor>();
    m_colorGfx->Initialize();

    static constexpr const char* kPictureNames[] = {"LeftArrow24x24.bmp", "RightArrow24x24.bmp",
                                                    "OkArrow24x24.bmp", "CancelArrow24x24.bmp"};
    // A missing picture leaves its widget empty.
    for (size_t i = 0; i < m_pictures.size(); ++i)
        m_pictures[i] = LoadPicture(GetBundleResourcePath() + QLatin1Char('/') + QLatin1String(kPictureNames[i]));

    // Everything placed here must lie at row 150 or lower, because the conversion copies nothing
    // above that. The arrows cover rows 154 to 177 and the caption starts at 188.
    struct Placement {
        CLCDBitmap* widget;
        const QImage* picture;
        int x;
    };
    for (const Placement& p : {Placement {&m_leftWidget, &m_pictures[0], 20},
                               Placement {&m_rightWidget, &m_pictures[1], 80},
                               Placement {&m_okWidget, &m_pictures[2], 220},
                               Placement {&m_cancelWidget, &m_pictures[3], 275}}) {
        p.widget->Initialize();
        p.widget->SetOrigin(p.x, 154);
        p.widget->SetSize(24, 24);
        p.widget->SetBitmap(*p.picture);
        p.widget->Show(true);
    }

    m_caption.Initialize();
    m_caption.SetOrigin(20, 188);
    m_caption.SetSize(300, 24);
    m_caption.SetFontPointSize(12);
    m_caption.SetText(QStringLiteral("Buttons To Use On Device"));
    m_caption.SetFontColor(QColor::fromRgbF(0.4627451f, 0.627451f, 0.65882355f, 1.0f));
    m_caption.SetWordWrap(false);
    m_caption.SetAlignment(CLCDText::kAlignCenter);

    for (CLCDBase* widget : {static_cast<CLCDBase*>(&m_leftWidget), static_cast<CLCDBase*>(&m_rightWidget),
                             static_cast<CLCDBase*>(&m_cancelWidget), static_cast<CLCDBase*>(&m_okWidget),
                             static_cast<CLCDBase*>(&m_caption)})
        m_colorPage.AddObject(widget);
}

void QVBitmapConverter::BuildNotice()
{
    m_monochromeGfx = std::make_unique<CLCDGfxMono>();
    m_monochromeGfx->Initialize();
    // Read once, when the page is first built: a session set or renamed later does not change the
    // notice.
    m_appletName = m_session ? m_session->GetCopyOfClientInformation().GetFriendlyName() : QString();

    struct Line {
        int x, y, width;
        bool ownFont;
        QString text;
    };
    // Three lines of height 14 fit the 43 rows, the last one ending at 29 + 14 = 43. The applet's
    // name keeps the widget's default font, while the two fixed sentences get a small one.
    const Line lines[] = {
        {0, 0, 160, false, m_appletName},
        {0, 14, 160, true, QStringLiteral("cannot function in black & white mode.")},
        {2, 29, 158, true, QStringLiteral("The applet requires a color display")},
    };
    for (size_t i = 0; i < m_noticeLines.size(); ++i) {
        CLCDScrollingText& text = m_noticeLines[i];
        text.Initialize();
        text.SetOrigin(lines[i].x, lines[i].y);
        text.SetSize(lines[i].width, 14);
        if (lines[i].ownFont) {
            text.SetFontPointSize(8);
            text.SetFontWeight(8);
        }
        text.SetWordWrap(false);
        text.SetScrollDirection(CLCDScrollingText::SCROLL_HORZ);
        text.SetSpeed(14);
        text.SetText(lines[i].text);
        m_monochromePage.AddObject(&text);
    }
}

// Updating comes before drawing so that the page is drawn for the current tick. The converters
// copy the result, so scrolling text moves on the LCD only if the conversion is run again.
void QVBitmapConverter::DrawPage(CLCDGfxBase& gfx, CLCDCollection& page)
{
    gfx.BeginDraw();
    gfx.ClearScreen();
    page.OnUpdate(GetTickCount());
    page.OnDraw(gfx);
    gfx.EndDraw();
}
