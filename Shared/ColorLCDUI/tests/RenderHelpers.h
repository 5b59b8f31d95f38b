#pragma once

#include "LCDBase.h"
#include "LCDCollection.h"
#include "LCDGfx.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <vector>

// Failed comparisons of pixel art print the art itself.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << "\n" << text.toStdString();
}

// Small helpers shared by the widget tests: one drawing pass as the output
// object runs it, and readable access to the finished record.
namespace lcdtest {

// BeginDraw, ClearScreen, the root's OnDraw, EndDraw, GetLCDScreen; returns
// a copy of the record.
inline std::vector<uint8_t> renderPass(CLCDGfxBase& gfx, CLCDBase& root)
{
    gfx.BeginDraw();
    gfx.ClearScreen();
    root.OnDraw(gfx);
    gfx.EndDraw();
    const uint8_t* record = gfx.GetLCDScreen();
    return std::vector<uint8_t>(record, record + gfx.GetLCDScreenLength());
}

// One pass of a page holding only this widget, on a fresh target of each kind.
inline std::vector<uint8_t> renderOnPage(CLCDGfxBase& gfx, CLCDBase& widget,
                                         std::optional<QColor> background = {})
{
    CLCDPage page;
    page.SetBackgroundColor(background);
    page.AddObject(&widget);
    return renderPass(gfx, page);
}

inline std::vector<uint8_t> renderMono(CLCDBase& widget)
{
    CLCDGfxMono gfx;
    gfx.Initialize();
    return renderOnPage(gfx, widget);
}

inline std::vector<uint8_t> renderColor(CLCDBase& widget)
{
    CLCDGfxColor gfx;
    gfx.Initialize();
    return renderOnPage(gfx, widget);
}

inline uint32_t formatWord(const std::vector<uint8_t>& record)
{
    uint32_t word = 0;
    std::memcpy(&word, record.data(), sizeof word);
    return word;
}

// Grey level of a monochrome pixel.
inline uint8_t grey(const std::vector<uint8_t>& record, int x, int y)
{
    return record[4 + static_cast<size_t>(y) * 160 + static_cast<size_t>(x)];
}

struct Rgba {
    uint8_t r, g, b, a;
    bool operator==(const Rgba&) const = default;
};

inline Rgba rgba(const std::vector<uint8_t>& record, int x, int y)
{
    const size_t at = 4 + (static_cast<size_t>(y) * 320 + static_cast<size_t>(x)) * 4;
    return {record[at], record[at + 1], record[at + 2], record[at + 3]};
}

// A region of a monochrome record as text: '#' for a lit pixel (128 or
// more), '.' for a dark one; one line per row.
inline QString monoArt(const std::vector<uint8_t>& record, int x, int y, int width, int height)
{
    QString art;
    for (int row = y; row < y + height; ++row) {
        for (int column = x; column < x + width; ++column)
            art += grey(record, column, row) >= 128 ? QLatin1Char('#') : QLatin1Char('.');
        art += QLatin1Char('\n');
    }
    return art;
}

// The monochrome art of the rectangles expected lit, for geometry checks
// written from the arithmetic rather than from our renderer.
struct LitRect {
    int x, y, width, height;
};

inline QString expectedArt(std::initializer_list<LitRect> lit, int x, int y, int width, int height)
{
    QString art;
    for (int row = y; row < y + height; ++row) {
        for (int column = x; column < x + width; ++column) {
            bool on = false;
            for (const LitRect& r : lit)
                on = on || (column >= r.x && column < r.x + r.width && row >= r.y && row < r.y + r.height);
            art += on ? QLatin1Char('#') : QLatin1Char('.');
        }
        art += QLatin1Char('\n');
    }
    return art;
}

// The record's pixels as an image (for goldens and the sample program).
inline QImage recordImage(const std::vector<uint8_t>& record)
{
    if (formatWord(record) == CLCDGfxBase::kFormatColor)
        return QImage(record.data() + 4, 320, 240, 1280, QImage::Format_RGBA8888_Premultiplied).copy();
    return QImage(record.data() + 4, 160, 43, 160, QImage::Format_Grayscale8).copy();
}

// Compares a region with a golden file of our own (monochrome art in a
// .txt file, colour as a .png). With SUITE_UPDATE_GOLDENS=1 in the
// environment the golden is written instead, for a person to review.
bool matchesGolden(const std::vector<uint8_t>& record, const QRect& region, const QString& name,
                   QString* message);

} // namespace lcdtest
