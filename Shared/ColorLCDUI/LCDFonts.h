#pragma once

#include <QFont>
#include <QFontMetricsF>
#include <QList>
#include <QString>

#include <optional>

// The suite's one decision on LCD fonts.
//
// The faces the LCD pages ask for by name are not installed on Linux. Each is
// mapped through one substitution table to DejaVu Sans, which is registered
// from its own files so that fontconfig cannot hand us another face that
// happens to be installed. LCD images are 72 dots per inch and fonts are sized
// in pixels, so a font of N points is N pixels tall on either LCD, exactly as
// the pages were designed. The CJK faces the applets name ("Osaka",
// "STFangsong", "Apple LiSung", "AppleMyungjo") are drawn, the same way, with
// the Noto Sans CJK family of their language (JP, SC, TC, KR). Text on the
// monochrome LCD is drawn without antialiasing (the graphics target takes
// care of that).
//
// A QGuiApplication must exist before any function here is called.
namespace lcdfonts {

// The family every substituted name resolves to.
QString substituteFamily();

// Where the substitute family is loaded from; SUITE_LCD_FONT_DIR overrides the
// folder (for installations that keep the font elsewhere).
QString fontFolder();

// Where the CJK families are loaded from; SUITE_LCD_CJK_FONT_DIR overrides
// the folder.
QString cjkFontFolder();

// The family to draw a requested face with: the substitute for the faces in
// the table, the face itself when it is installed, or none.
std::optional<QString> resolveFamily(const QString& requested);

// Weights of the font manager's scale (0 to 15; 5 is regular, 9 bold) as
// the 100-to-900 weights QFont uses.
int weightFromManagerScale(int managerWeight);

// The weight SetFontWeight draws for its argument: the argument divided by
// 100 (whole numbers, so 8 gives 0 and 700 gives 7) on the font manager's
// scale.
int weightFromFontWeightArgument(int argument);

// A font of the requested face (resolved as above) with no traits, the given
// 100-to-900 weight and the size in points (= pixels on the LCD). Returns none
// when the face cannot be resolved. The substitute has a regular and a bold
// face only (as have the CJK families), so its weights snap to those two
// (below 600 regular), as the font manager picks the nearer of a face's
// regular and bold.
std::optional<QFont> makeFont(const QString& face, int weight, int points);

// The font used when a requested face is unknown.
QFont defaultFont(int weight = 400, int points = 9);

// makeFont, or the default font of that weight and size when the face is
// unknown.
QFont makeFontOrDefault(const QString& face, int weight, int points);

// The size in points of a font made by makeFont.
int pointSize(const QFont& font);

// Metrics measured on a 72-dpi device, the same as the LCD images.
QFontMetricsF metrics(const QFont& font);

// Where each line of a text wrapped at word boundaries in a width starts,
// as text drawn with Qt::TextWordWrap is broken on the LCD images; the
// first is 0.
QList<qsizetype> lineStarts(const QFont& font, qreal width, const QString& text);

// Where the tallest letters (b, d, h, k, l) of a first line laid out from
// lineTop start, as the font is drawn: the baseline falls on a whole pixel.
qreal lettersTop(const QFont& drawn, qreal lineTop);

// How many pixels lower the monochrome LCD draws text laid out from lineTop
// whose first line must show below visibleTop (the top of the widget's
// clip). The pages were laid out with faces whose letters stand lower in
// their line than the substitute's do once it is hinted to the LCD's small
// sizes, and place lines so that those letters just clear the top of the
// widget; drawn where the layout puts it, the substitute loses its top row
// or two there. Only then is the text moved, and only as far as its letters
// need: 0 for other faces, for lines whose letters show anyway, and for
// lines that the layout itself moves out of sight (a page scrolled on).
int monochromeDrop(const QFont& drawn, qreal lineTop, qreal visibleTop);

} // namespace lcdfonts
