/*
 * Fixes style, palette and font for the process, then compares window pictures with stored ones
 * pixel by pixel. A picture passes when the sizes agree and few enough pixels differ by more than
 * the channel slack.
 */
#include "WindowGoldens.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QStyle>
#include <QStyleFactory>

#include <cstdlib>

namespace testsupport {

namespace {

const char* const kFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int kChannelSlack = 24;

bool close(QRgb a, QRgb b)
{
    // Each channel is judged alone: 100 against 124 is close, 100 against 125 is not.
    return std::abs(qRed(a) - qRed(b)) <= kChannelSlack && std::abs(qGreen(a) - qGreen(b)) <= kChannelSlack
        && std::abs(qBlue(a) - qBlue(b)) <= kChannelSlack;
}

} // namespace

void pinWindowRendering()
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(QApplication::style()->standardPalette());
    const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(kFontFile));
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    // If the font file cannot be loaded the family list is empty, and the font is asked for by
    // name instead.
    QFont font(families.value(0, QStringLiteral("DejaVu Sans")));
    font.setPointSize(9);
    font.setHintingPreference(QFont::PreferFullHinting);
    QApplication::setFont(font);
}

bool matchesWindowGolden(const QImage& picture, const QString& path, QString* why, double tolerance)
{
    const QImage shot = picture.convertToFormat(QImage::Format_RGB32);
    // Returns before the golden is read, so the result says whether the file was written.
    if (qEnvironmentVariableIntValue("SUITE_UPDATE_GOLDENS") == 1)
        return shot.save(path);
    const QImage golden = QImage(path).convertToFormat(QImage::Format_RGB32);
    qsizetype differing = 0;
    if (golden.size() == shot.size()) {
        for (int y = 0; y < shot.height(); ++y) {
            const auto* a = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
            const auto* b = reinterpret_cast<const QRgb*>(golden.constScanLine(y));
            for (int x = 0; x < shot.width(); ++x) {
                if (a[x] != b[x] && !close(a[x], b[x]))
                    ++differing;
            }
        }
        // The product is cut to a whole number: 105 by 50 pixels at 0.002 gives 10.5, so 10
        // differing pixels pass and 11 fail.
        if (differing <= qsizetype(tolerance * shot.width() * shot.height()))
            return true;
    }
    const QString kept = QDir::tempPath() + "/" + QFileInfo(path).completeBaseName() + "-actual.png";
    shot.save(kept);
    // With unequal sizes no pixels were compared, so the count reads 0 and the two sizes tell the
    // difference.
    if (why) {
        *why = golden.isNull() ? QStringLiteral("no golden at %1").arg(path)
                               : QStringLiteral("%1 pixels differ (%2x%3 against %4x%5); the picture is %6")
                                     .arg(differing)
                                     .arg(shot.width())
                                     .arg(shot.height())
                                     .arg(golden.width())
                                     .arg(golden.height())
                                     .arg(kept);
    }
    return false;
}

} // namespace testsupport
