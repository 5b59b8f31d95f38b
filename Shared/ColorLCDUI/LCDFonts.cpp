#include "LCDFonts.h"

#include <QDir>
#include <QHash>
#include <QFontDatabase>
#include <QImage>
#include <QTextLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

namespace lcdfonts {
namespace {

constexpr auto kSubstitute = "DejaVu Sans";

// The face the pages were laid out with (Verdana) leaves this much of its
// line above its tallest letters: its ascent (1.005 em) less the height of
// b, d, h, k and l (0.76 em).
constexpr qreal kDesignLetterGap = 0.245;

// The faces the LCD pages name; every one is drawn with the substitute.
constexpr std::array<const char*, 5> kSubstitutedFaces = {
    "Verdana", "Geneva", "Lucida Grande", "Helvetica", "Arial",
};

// Regular, bold and their slanted forms; the pages ask for no other style.
constexpr std::array<const char*, 4> kSubstituteFiles = {
    "DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans-Oblique.ttf",
    "DejaVuSans-BoldOblique.ttf",
};

// The CJK faces the applets name for their Japanese, Chinese and Korean
// texts, each drawn with the Noto Sans CJK family of that language.
struct CjkFace {
    const char* requested;
    const char* family;
};
constexpr std::array<CjkFace, 4> kCjkFaces = {{
    {"Osaka", "Noto Sans CJK JP"},
    {"STFangsong", "Noto Sans CJK SC"},
    {"Apple LiSung", "Noto Sans CJK TC"},
    {"AppleMyungjo", "Noto Sans CJK KR"},
}};

// Each file holds every language's family, in one weight.
constexpr std::array<const char*, 2> kCjkFiles = {"NotoSansCJK-Regular.ttc", "NotoSansCJK-Bold.ttc"};

bool loadSubstitute()
{
    bool loaded = false;
    const QDir folder(fontFolder());
    for (const char* file : kSubstituteFiles) {
        const int id = QFontDatabase::addApplicationFont(folder.filePath(QString::fromLatin1(file)));
        if (id >= 0 && QFontDatabase::applicationFontFamilies(id).contains(QLatin1String(kSubstitute)))
            loaded = true;
    }
    return loaded;
}

bool substituteAvailable()
{
    static std::once_flag once;
    static bool available = false;
    std::call_once(once, [] { available = loadSubstitute(); });
    return available;
}

// The CJK families loaded from their files.
const QStringList& cjkFamilies()
{
    static const QStringList families = [] {
        QStringList loaded;
        const QDir folder(cjkFontFolder());
        for (const char* file : kCjkFiles) {
            const int id = QFontDatabase::addApplicationFont(folder.filePath(QString::fromLatin1(file)));
            if (id >= 0)
                loaded += QFontDatabase::applicationFontFamilies(id);
        }
        return loaded;
    }();
    return families;
}

bool drawnInTwoWeights(const QString& family)
{
    return family == substituteFamily()
        || std::any_of(kCjkFaces.begin(), kCjkFaces.end(),
                       [&](const CjkFace& face) { return family == QLatin1String(face.family); });
}

const QImage& measuringDevice()
{
    static const QImage device = [] {
        QImage image(1, 1, QImage::Format_Grayscale8);
        image.setDotsPerMeterX(2835);
        image.setDotsPerMeterY(2835);
        return image;
    }();
    return device;
}

} // namespace

QString substituteFamily()
{
    return QString::fromLatin1(kSubstitute);
}

QString fontFolder()
{
    const QByteArray overridden = qgetenv("SUITE_LCD_FONT_DIR");
    if (!overridden.isEmpty())
        return QString::fromLocal8Bit(overridden);
    return QStringLiteral("/usr/share/fonts/truetype/dejavu");
}

QString cjkFontFolder()
{
    const QByteArray overridden = qgetenv("SUITE_LCD_CJK_FONT_DIR");
    if (!overridden.isEmpty())
        return QString::fromLocal8Bit(overridden);
    return QStringLiteral("/usr/share/fonts/opentype/noto");
}

std::optional<QString> resolveFamily(const QString& requested)
{
    const QString name = requested.trimmed();
    for (const CjkFace& face : kCjkFaces) {
        if (name.compare(QLatin1String(face.requested), Qt::CaseInsensitive) == 0) {
            const QString family = QString::fromLatin1(face.family);
            return cjkFamilies().contains(family) ? std::optional<QString>(family) : std::nullopt;
        }
    }
    const bool substituted =
        name.compare(QLatin1String(kSubstitute), Qt::CaseInsensitive) == 0
        || std::any_of(kSubstitutedFaces.begin(), kSubstitutedFaces.end(), [&](const char* face) {
               return name.compare(QLatin1String(face), Qt::CaseInsensitive) == 0;
           });
    if (substituted)
        return substituteAvailable() ? std::optional<QString>(substituteFamily()) : std::nullopt;
    if (!name.isEmpty() && QFontDatabase::hasFamily(name))
        return name;
    return std::nullopt;
}

int weightFromManagerScale(int managerWeight)
{
    static constexpr std::array<int, 16> kWeights = {
        100, 100, 200, 300, 350, 400, 500, 600, 600, 700, 800, 900, 900, 900, 900, 900,
    };
    return kWeights[static_cast<size_t>(std::clamp(managerWeight, 0, 15))];
}

int weightFromFontWeightArgument(int argument)
{
    return weightFromManagerScale(argument / 100);
}

std::optional<QFont> makeFont(const QString& face, int weight, int points)
{
    const std::optional<QString> family = resolveFamily(face);
    if (!family)
        return std::nullopt;
    QFont font(*family);
    font.setPixelSize(std::max(points, 1));
    // fontconfig may know more faces of the family (a light one, say) than
    // the two loaded files; only those two are ever drawn.
    if (drawnInTwoWeights(*family))
        weight = weight < QFont::DemiBold ? QFont::Normal : QFont::Bold;
    font.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 1, 1000)));
    font.setStyle(QFont::StyleNormal);
    font.setHintingPreference(QFont::PreferFullHinting);
    font.setKerning(true);
    return font;
}

QFont defaultFont(int weight, int points)
{
    if (std::optional<QFont> font = makeFont(substituteFamily(), weight, points))
        return *font;
    QFont font;
    font.setPixelSize(std::max(points, 1));
    font.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 1, 1000)));
    return font;
}

QFont makeFontOrDefault(const QString& face, int weight, int points)
{
    if (std::optional<QFont> font = makeFont(face, weight, points))
        return *font;
    return defaultFont(weight, points);
}

int pointSize(const QFont& font)
{
    return font.pixelSize() > 0 ? font.pixelSize() : qRound(font.pointSizeF());
}

QFontMetricsF metrics(const QFont& font)
{
    return QFontMetricsF(font, &measuringDevice());
}

QList<qsizetype> lineStarts(const QFont& font, qreal width, const QString& text)
{
    // As the painter lays out text it draws in a rectangle.
    QString laidOut = text;
    laidOut.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(laidOut, font, &measuringDevice());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    option.setFlags(QTextOption::IncludeTrailingSpaces);
    layout.setTextOption(option);
    QList<qsizetype> starts;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        starts.append(line.textStart());
    }
    layout.endLayout();
    if (starts.isEmpty())
        starts.append(0);
    return starts;
}

qreal lettersTop(const QFont& drawn, qreal lineTop)
{
    struct Line {
        qreal ascent;
        qreal letters; // the letters' top above the baseline, negative
    };
    // Asked on every pass for every text the monochrome LCD draws, of a
    // handful of fonts.
    static std::mutex lock;
    static QHash<QString, Line> lines;
    const QString key = drawn.key();
    Line line{};
    {
        std::lock_guard guard(lock);
        const auto found = lines.constFind(key);
        if (found != lines.constEnd()) {
            line = *found;
        } else {
            const QFontMetricsF measured = metrics(drawn);
            line = {measured.ascent(), measured.tightBoundingRect(QStringLiteral("bdhkl")).top()};
            lines.insert(key, line);
        }
    }
    return std::round(lineTop + line.ascent) + line.letters;
}

int monochromeDrop(const QFont& drawn, qreal lineTop, qreal visibleTop)
{
    if (drawn.family() != substituteFamily())
        return 0;
    const qreal designTop = lineTop + kDesignLetterGap * pointSize(drawn);
    // A row cut off the design face's letters still showed in part, where
    // its edge was drawn grey; more than that, the layout meant to hide it.
    if (designTop <= visibleTop - 1.0)
        return 0;
    const qreal top = lettersTop(drawn, lineTop);
    return top < visibleTop ? static_cast<int>(std::ceil(visibleTop - top - 1.0e-6)) : 0;
}

} // namespace lcdfonts
