#pragma once

#include "LCDBase.h"
#include "LCDGfx.h"

#include <cstdint>
#include <vector>

// Plain widgets for geometry tests: they draw fixed shapes relative to their
// own origin, so that clipping and shifting show in the pixels.
namespace lcdtest {

// Fills its origin and logical size with the foreground colour.
class Filler : public CLCDBase {
public:
    void OnDraw(CLCDGfxBase& gfx) override
    {
        ++draws;
        gfx.SetColor(m_foregroundColor);
        gfx.FillRect(QRectF(m_origin, m_logicalSize));
    }
    void OnUpdate(uint32_t timestamp) override { updates.push_back(timestamp); }

    int draws = 0;
    std::vector<uint32_t> updates;
};

// A horizontal bar two pixels high, `row` pixels below its origin, as wide
// as the widget's logical width.
class Bar : public CLCDBase {
public:
    explicit Bar(int row) : m_row(row) {}
    void OnDraw(CLCDGfxBase& gfx) override
    {
        gfx.SetColor(m_foregroundColor);
        gfx.FillRect(QRectF(m_origin.x(), m_origin.y() + m_row, m_logicalSize.width(), 2));
    }

private:
    int m_row;
};

// Draws a one-pixel frame around its rectangle.
class Frame : public CLCDBase {
public:
    void OnDraw(CLCDGfxBase& gfx) override
    {
        gfx.SetColor(m_foregroundColor);
        gfx.FrameRect(QRectF(m_origin, m_size));
    }
};

} // namespace lcdtest
