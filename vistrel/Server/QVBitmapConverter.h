#pragma once

#include "LCDBitmap.h"
#include "LCDCollection.h"
#include "LCDGfx.h"
#include "LCDScrollingText.h"
#include "LCDText.h"

#include "Server/QVFrame.h"

#include <QImage>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class IAppletSessionRecord;

// An applet session's bitmaps of both LCD kinds: the last monochrome and the
// last colour bitmap the applet sent, and pages made for the kind it did not
// send. From a monochrome bitmap it makes a colour screen with the picture
// doubled and a legend of the colour LCD's buttons; from a colour bitmap a
// monochrome notice that the applet needs a colour display.
//
// It has no lock of its own: its session calls it under the session's lock.
// Bitmaps it hands out stay owned by it and valid until the next call.
class QVBitmapConverter {
public:
    QVBitmapConverter() = default;
    QVBitmapConverter(const QVBitmapConverter&) = delete;
    QVBitmapConverter& operator=(const QVBitmapConverter&) = delete;
    ~QVBitmapConverter();

    // The session whose friendly name the monochrome notice shows.
    void InitYourself(const IAppletSessionRecord* session);

    // Keeps a copy of a format 1 or format 3 bitmap (format word first, in
    // host byte order); any other format, or a record shorter than its
    // format's size, is ignored. 1.
    int BitmapReceivedFromApplet(const uint8_t* bitmap, size_t length);
    // The same, keeping the frame itself rather than a copy of it.
    int BitmapReceivedFromApplet(const QVFrame& frame);
    // Whether the applet itself has sent bitmaps of that format.
    bool BitmapFormatNeeded(uint32_t format) const;
    // The applet's own bitmap of that format, else the converted one, else
    // null (also for formats other than 1 and 3).
    const uint8_t* GetBitmapOfFormat(uint32_t format) const;

    // The applet's monochrome picture doubled on rows 30 to 115 of a colour
    // screen, the button legend on rows 150 to 239.
    void Convert160x43ToQVGA32();
    // The notice page for a monochrome LCD.
    void ConvertQVGA32To160x43();

private:
    void BuildLegend();
    void BuildNotice();
    static void DrawPage(CLCDGfxBase& gfx, CLCDCollection& page);
    // Keeps `shared` when given, else a copy of the bytes.
    int keep(const uint8_t* bitmap, size_t length, const QVFrame* shared);

    const IAppletSessionRecord* m_session = nullptr;

    QVFrame m_appletMonochrome;
    QVFrame m_appletColor;
    std::vector<uint8_t> m_convertedMonochrome;
    std::vector<uint8_t> m_convertedColor;
    bool m_monochromeReceived = false;
    bool m_colorReceived = false;
    bool m_convertedMonochromeValid = false;
    bool m_convertedColorValid = false;

    std::unique_ptr<CLCDGfxColor> m_colorGfx;
    CLCDCollection m_colorPage;
    CLCDText m_caption;
    // Left, right, OK, cancel.
    std::array<QImage, 4> m_pictures;
    CLCDBitmap m_cancelWidget;
    CLCDBitmap m_leftWidget;
    CLCDBitmap m_rightWidget;
    CLCDBitmap m_okWidget;

    std::unique_ptr<CLCDGfxMono> m_monochromeGfx;
    CLCDCollection m_monochromePage;
    std::array<CLCDScrollingText, 3> m_noticeLines;
    QString m_appletName;
};
