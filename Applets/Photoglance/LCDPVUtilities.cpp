/*
 * Turns a picture file into a canvas of the asked size, with small helpers for file types and
 * text. The declared size is read first and refused if invalid or too large; then the place on the
 * canvas is worked out and the picture decoded, at a reduced size where the format can. When
 * decoding fails and the picture has to shrink, the line reader takes over. Failures are reported
 * as a message drawn on the black canvas, not as a null image.
 */
#include "LCDPVUtilities.h"

#include "LCDFonts.h"
#include "LCDPVLineReader.h"

#include "platform/StringTable.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <cmath>

// Scales by the smaller of the two ratios and centres the result: 1000x1000 into 320x240 gives
// 0.24, so 240x240 at x = 40. Small pictures are enlarged too; an empty one yields an empty
// rectangle at the target's corner.
QRectF LCDPVUtilities::proportionalRectForImageWithRect(const QRectF& image, const QRectF& target)
{
    if (image.width() <= 0 || image.height() <= 0)
        return QRectF(target.topLeft(), QSizeF(0, 0));
    const float scale = std::min(static_cast<float>(target.width() / image.width()),
                                 static_cast<float>(target.height() / image.height()));
    const float width = static_cast<float>(image.width()) * scale;
    const float height = static_cast<float>(image.height()) * scale;
    const auto x = static_cast<float>(target.x() + (target.width() - width) * 0.5);
    const auto y = static_cast<float>(target.y() + (target.height() - height) * 0.5);
    return QRectF(x, y, width, height);
}

namespace {

QString pictureMessage(const char* key, const char* fallback)
{
    const QString found = platform::StringTable::mainTable().lookup(QString::fromLatin1(key), QString());
    return found.isEmpty() ? QString::fromUtf8(fallback) : found;
}

// The black canvas saying why it shows no picture, as the page's messages do.
QImage withMessage(QImage canvas, const QString& message)
{
    QPainter painter(&canvas);
    QFont font = lcdfonts::makeFontOrDefault(QStringLiteral("Verdana"), 400, 18);
    font.setPixelSize(18);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(canvas.rect().adjusted(20, 0, -20, 0), Qt::AlignCenter | Qt::TextWordWrap, message);
    return canvas;
}

// The picture as stored turned upright by its orientation tag: mirrored and
// flipped first, then turned a quarter clockwise.
QImage turnedUpright(const QImage& stored, QImageIOHandler::Transformations transformation)
{
    // Mirror and flip together make a half turn, and with the rotation three quarters, so three
    // flags cover all eight orientations as long as this order is kept.
    QImage picture = stored.mirrored(transformation.testFlag(QImageIOHandler::TransformationMirror),
                                     transformation.testFlag(QImageIOHandler::TransformationFlip));
    if (transformation.testFlag(QImageIOHandler::TransformationRotate90))
        picture = picture.transformed(QTransform().rotate(90));
    return picture;
}

} // namespace

QImage LCDPVUtilities::imageForDisplayingInRect(const QRect& rect, const QString& path, bool scaleToFit)
{
    QImage canvas(rect.size(), QImage::Format_RGB32);
    canvas.fill(Qt::black);

    QImageReader reader(path);
    reader.setAutoTransform(true);
    // In Qt this limit is static, so it also binds other readers in the program.
    reader.setAllocationLimit(kDecodeAllocationLimitMiB);
    const QSize declared = reader.size();
    if (!declared.isValid())
        return withMessage(canvas, pictureMessage("PICTURE_UNREADABLE", "This picture cannot be read."));
    // Multiplied in 64 bits, since 70000 x 70000 already overflows an int.
    if (qint64(declared.width()) * declared.height() > kMaxDeclaredPixels)
        return withMessage(canvas, pictureMessage("PICTURE_TOO_LARGE", "This picture is too large to show."));
    // The orientation tag turns the picture a quarter for these transforms.
    const QImageIOHandler::Transformations transformation = reader.transformation();
    const bool turned = transformation.testFlag(QImageIOHandler::TransformationRotate90);
    const QSize upright = turned ? declared.transposed() : declared;

    QRectF destination;
    QSize fitted = upright;
    if (scaleToFit) {
        destination = proportionalRectForImageWithRect(QRectF(QPointF(0, 0), upright), QRectF(rect));
        // Decode at the fitted size where the format can; the reader wants
        // the size before the orientation is applied.
        fitted = QSize(std::max(1, static_cast<int>(std::lround(destination.width()))),
                       std::max(1, static_cast<int>(std::lround(destination.height()))));
        // The reader takes sizes as stored: 4000x3000 with a quarter turn is 3000x4000 upright,
        // fits 320x240 as 180x240 and is asked for as 240x180. A picture that would grow is
        // decoded whole and enlarged by the painter.
        if (reader.supportsOption(QImageIOHandler::ScaledSize) && fitted.width() < upright.width())
            reader.setScaledSize(turned ? fitted.transposed() : fitted);
    } else {
        destination = QRectF((rect.width() - upright.width()) * 0.5, (rect.height() - upright.height()) * 0.5,
                             upright.width(), upright.height());
    }
    QImage picture = reader.read();
    if (picture.isNull() && scaleToFit && fitted.width() < upright.width()) {
        // Too large to decode whole within the bound in a format the reader
        // cannot scale while it decodes: read line by line at the fitted size.
        picture = readPictureLineByLine(path, turned ? fitted.transposed() : fitted,
                                        qint64(kDecodeAllocationLimitMiB) * 1024 * 1024);
        // read() applies the orientation itself, but the line reader returns the picture as
        // stored, so it is turned here.
        if (!picture.isNull())
            picture = turnedUpright(picture, transformation);
    }
    if (picture.isNull())
        return withMessage(canvas, pictureMessage("PICTURE_UNREADABLE", "This picture cannot be read."));
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Whatever size was decoded is drawn into the destination, so a picture the reader could not
    // scale is shrunk here.
    painter.drawImage(destination.translated(-rect.topLeft()), picture);
    return canvas;
}

QStringList LCDPVUtilities::validFileTypes()
{
    // No reader on this system decodes "pict", so it is left out.
    return {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("jpe"), QStringLiteral("bmp"),
            QStringLiteral("tif"), QStringLiteral("tiff"), QStringLiteral("png"), QStringLiteral("JPG")};
}

// Judges by the name alone, by what follows the last dot and without regard to case; the content
// is not looked at, and a name without a suffix fails.
bool LCDPVUtilities::isValidFileType(const QString& path)
{
    const QString extension = QFileInfo(path).suffix();
    const QStringList types = validFileTypes();
    return std::any_of(types.begin(), types.end(), [&](const QString& type) {
        return extension.compare(type, Qt::CaseInsensitive) == 0;
    });
}

QString stringByDeletingCharactersNotInSet(const QString& text, bool (*isMember)(QChar))
{
    if (text.isNull() || !isMember)
        return QString();
    // Empty but not null, so a caller can tell that no character was kept from a null result,
    // which means the text or the test was missing.
    QString kept = QStringLiteral("");
    for (const QChar c : text) {
        if (isMember(c))
            kept.append(c);
    }
    return kept;
}
