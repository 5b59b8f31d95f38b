#pragma once

// The pages the EZ wrapper's tests send: "Hello" on the monochrome page and
// a half-filled bar on the colour page.

#include "EzLcd.h"
#include "LCDGfx.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

// Builds and shows both pages, the colour one last. Call it inside
// ASSERT_NO_FATAL_FAILURE.
inline void ShowSamplePages(CEzLcd& ez)
{
    const EzWidgetHandle text = ez.AddText(kEzStaticText, QV_TEXT_SIZE_2, 0, 160, 1);
    ASSERT_EQ(ez.SetText(text, QStringLiteral("Hello")), kEzSuccess);
    ASSERT_TRUE(ez.ShowPage(0));
    ez.ModifyDisplay(kDisplayColor);
    const EzWidgetHandle bar = ez.AddProgressBar(QV_PROGRESS_FILLED);
    ASSERT_EQ(ez.SetProgressBarPosition(bar, 50), kEzSuccess);
    ASSERT_TRUE(ez.ShowPage(0));
}

// The page as the monochrome target renders it: the record Vistrel should get.
inline std::vector<uint8_t> RenderedMonochromePage(CEzLcd& ez)
{
    CLCDGfxMono gfx;
    gfx.Initialize();
    gfx.BeginDraw();
    gfx.ClearScreen();
    ez.ModifyDisplay(kDisplayMonochrome);
    ez.GetActivePage()->OnDraw(gfx);
    gfx.EndDraw();
    const uint8_t* record = gfx.GetLCDScreen();
    return std::vector<uint8_t>(record, record + 6884);
}
