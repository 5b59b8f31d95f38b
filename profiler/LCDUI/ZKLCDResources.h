#pragma once

#include <QImage>
#include <QString>

#include <cstdint>

// The pictures and texts of the profiler's LCD pages.

// A picture by the name a page asks for ("LCD_Locked.ico", "bkgnd_teal.png"):
// the profiler's own PNG of that name without its extension. A null image
// for a name the profiler has no picture of.
QImage ZKLCDPicture(const QString& name);

// The profiler's text for a numeric key (the key itself when missing).
QString ZKLCDString(std::uint32_t id);

// The icon of a program file: the icon of the installed desktop entry whose
// Exec runs that executable, else the profiler's generic program picture.
QImage ZKIconForFile(const QString& path);
