#include "RenderHelpers.h"

#include <QDir>
#include <QFile>

namespace {

// The shared test main makes its QApplication before any test runs, also
// when ctest only lists the tests, and then without the tests' environment.
// These tests draw offscreen only; never let them open an X connection.
const bool offscreenPlatform = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return true;
}();

} // namespace

namespace lcdtest {

bool matchesGolden(const std::vector<uint8_t>& record, const QRect& region, const QString& name,
                   QString* message)
{
    const QString path = QDir(QStringLiteral(LCD_GOLDEN_DIR)).filePath(name);
    const bool update = qEnvironmentVariableIntValue("SUITE_UPDATE_GOLDENS") == 1;
    const bool mono = formatWord(record) == CLCDGfxBase::kFormatMonochrome;

    if (mono) {
        const QByteArray art = monoArt(record, region.x(), region.y(), region.width(), region.height()).toLatin1();
        QFile file(path);
        if (update) {
            if (!file.open(QIODevice::WriteOnly))
                return *message = QStringLiteral("cannot write ") + path, false;
            file.write(art);
            return true;
        }
        if (!file.open(QIODevice::ReadOnly))
            return *message = QStringLiteral("missing golden ") + path, false;
        const QByteArray expected = file.readAll();
        if (expected == art)
            return true;
        *message = QStringLiteral("differs from %1; rendered:\n%2").arg(path, QString::fromLatin1(art));
        return false;
    }

    const QImage rendered = recordImage(record).copy(region).convertToFormat(QImage::Format_RGBA8888);
    if (update)
        return rendered.save(path, "PNG") ? true : (*message = QStringLiteral("cannot write ") + path, false);
    QImage expected(path);
    if (expected.isNull())
        return *message = QStringLiteral("missing golden ") + path, false;
    expected = expected.convertToFormat(QImage::Format_RGBA8888);
    if (expected == rendered)
        return true;
    *message = QStringLiteral("differs from ") + path;
    return false;
}

} // namespace lcdtest
