#pragma once

#include <QByteArray>

#include <optional>

class CLCDPage;

// What a page of the profiler would draw now, as bytes that differ whenever
// its pixels could: every widget's place, visibility, colours, texts and
// fonts, pictures, and where its scrolling or animation stands. Nothing
// when the page holds a widget this does not know, or one that moves on at
// its next drawing pass (a ticker running, a scroll under way, an animation
// due for its next frame): such a page is drawn at every tick.
// Read after the page's OnUpdate of the tick and before it is drawn.
std::optional<QByteArray> ZKLCDPageState(const CLCDPage& page);
