// Draws the profiler's pictures from its key layouts:
//   zentrik_art <layout folder> <image folder>
// For every "<name>.view.plist" of the layout folder: its device picture (and
// the bands the profiler keeps of it) and the picture of every key state that
// its image list "<name>.plist" names.
// Besides: the device tabs' "device_on.png" and "device_normal.png", the
// captions' "hilite_text.png" and the printout's "button_P<n>_normal.png".

#include "ViewControllers/ZKCompressedPicture.h"

#include "platform/PngImage.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>

#include <cstdio>

namespace {

// How a key looks, as drawKey paints it. Which entry of an image list gets which state is decided
// in stateOfEntry.
enum class KeyState { Normal, Pushed, Over, Checked };

const char* const kFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
constexpr int kPrintoutKeys = 29;

// Fallback family. main replaces it before anything is drawn, and labelFont reads it anew on every
// call.
QString gFontFamily = QStringLiteral("DejaVu Sans");

QFont labelFont(int pixels)
{
    QFont font(gFontFamily);
    // A size in pixels keeps labels independent of the screen's resolution, so they fit the
    // fixed-size pictures.
    font.setPixelSize(pixels);
    font.setBold(true);
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

// M-keys carry their label at the left, clear of the backlight colour
// region that colour layouts draw over their right part.
void drawKey(QPainter& painter, const QRectF& area, KeyState state, const QString& label, bool labelLeft = false)
{
    // The colours of a key at rest; the switch below replaces only what a state changes, which is
    // why Normal has nothing to do.
    QColor top(92, 98, 110), bottom(60, 65, 75), text(225, 228, 234), border(30, 32, 38);
    qreal shift = 0;
    switch (state) {
    case KeyState::Normal:
        break;
    case KeyState::Pushed:
        // Darker at the top than at the bottom, the reverse of the other states, so the key looks
        // sunk in; the label moves one pixel right and down with it.
        top = QColor(44, 47, 54);
        bottom = QColor(62, 66, 75);
        text = QColor(190, 194, 202);
        shift = 1;
        break;
    case KeyState::Over:
        top = QColor(118, 126, 140);
        bottom = QColor(78, 84, 96);
        border = QColor(232, 164, 48);
        break;
    case KeyState::Checked:
        top = QColor(246, 182, 70);
        bottom = QColor(196, 124, 22);
        text = QColor(40, 26, 6);
        border = QColor(120, 72, 10);
        break;
    }
    // The gradient spans the key's own area, so a key gets the same shading inside the device
    // picture as in a picture of its own.
    QLinearGradient face(area.topLeft(), area.bottomLeft());
    face.setColorAt(0, top);
    face.setColorAt(1, bottom);
    painter.setPen(QPen(border, state == KeyState::Over ? 2 : 1));
    painter.setBrush(face);
    // Low keys get smaller corners: a height of 28 gives min(6, 7) = 6, a height of 16 gives 4.
    const qreal radius = std::min<qreal>(6, area.height() / 4);
    // The inset of one pixel leaves room for the outer half of the two-pixel Over border, which
    // would otherwise be cut off at the edge of a key's own picture.
    painter.drawRoundedRect(area.adjusted(1, 1, -1, -1), radius, radius);
    painter.setPen(text);
    // About a third of the key's height, cut to whole pixels and held between 8 and 14: a height
    // of 28 gives 9.52, so 9.
    painter.setFont(labelFont(std::clamp(static_cast<int>(area.height() * 0.34), 8, 14)));
    const QRectF labelArea = labelLeft ? QRectF(area.left() + 6, area.top(), 28, area.height()) : area;
    painter.drawText(labelArea.translated(shift, shift), Qt::AlignCenter, label);
}

QImage blank(const QSize& size)
{
    QImage picture(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels. Clearing it also leaves the area outside the rounded
    // corners transparent.
    picture.fill(Qt::transparent);
    return picture;
}

bool save(const QImage& picture, const QString& folder, const QString& name)
{
    if (picture.save(folder + QLatin1Char('/') + name, "PNG"))
        return true;
    std::fprintf(stderr, "zentrik_art: cannot write %s\n", qPrintable(name));
    return false;
}

// The bands the profiler keeps of a device picture, made from the file just
// written as the profiler would make them, stored beside it.
bool saveBands(const QString& folder, const QString& name)
{
    const QString path = folder + QLatin1Char('/') + name;
    QFile source(path);
    QSaveFile bands(path + ZKStoredBandsSuffix());
    if (source.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = source.readAll();
        // Decodes the bytes read back from disk, and storedForm() below gets those same bytes, so
        // the bands match the file and not the image in memory.
        const ZKCompressedPicture picture(platform::readPngData(bytes));
        // The chain stops at the first failure. QSaveFile replaces the target only on commit(), so
        // a failed write leaves no half-written bands file.
        if (!picture.isNull() && bands.open(QIODevice::WriteOnly) && bands.write(picture.storedForm(bytes)) >= 0
            && bands.commit())
            return true;
    }
    std::fprintf(stderr, "zentrik_art: cannot write the bands of %s\n", qPrintable(name));
    return false;
}

// Reads left, top, width and height. A value that is missing or is no list converts to an empty
// list and so gives nullopt, which drawLayout relies on to notice keys without a place.
std::optional<QRect> rectOf(const QVariant& value)
{
    const QVariantList numbers = value.toList();
    if (numbers.size() != 4)
        return std::nullopt;
    return QRect(numbers[0].toInt(), numbers[1].toInt(), numbers[2].toInt(), numbers[3].toInt());
}

bool isMKey(int tag)
{
    return tag >= 3001 && tag <= 3003;
}

// The caption painted on a key: 1005 gives "P5" and 3002 gives "M2". 1030 has to be tested first,
// or it would come out as "P30".
QString labelOfTag(int tag)
{
    if (tag == 1030)
        return QStringLiteral("To Go");
    if (tag >= 3001)
        return QStringLiteral("M%1").arg(tag - 3000);
    return QStringLiteral("P%1").arg(tag - 1000);
}

// The states an image list's entries stand for: P-keys without a normal
// picture list pushed and mouse-over only.
KeyState stateOfEntry(int tag, int entries, int entry)
{
    // The order in which an image list names its pictures; a shorter list just stops early. For
    // tag 1005, two entries mean Pushed and Over, but three mean Normal, Pushed and Over. For tag
    // 3001, two entries mean Normal and Pushed.
    static constexpr KeyState kFull[] = {KeyState::Normal, KeyState::Pushed, KeyState::Over, KeyState::Checked};
    if (tag < 3001 && tag != 1030 && entries == 2)
        return entry == 0 ? KeyState::Pushed : KeyState::Over;
    // Entries past the fourth are drawn as Checked, which also keeps the index inside the array.
    return kFull[std::min(entry, 3)];
}

// Draws one layout: first the whole device with its bands, then the separate key pictures. Stops
// at the first failure, and files written before that stay in the image folder.
bool drawLayout(const QString& viewFile, const QString& imageFolder)
{
    const std::optional<QVariant> view = platform::PropertyList::readFile(viewFile);
    QString listFile = viewFile;
    listFile.replace(QStringLiteral(".view.plist"), QStringLiteral(".plist"));
    const std::optional<QVariant> list = platform::PropertyList::readFile(listFile);
    if (!view || !list) {
        std::fprintf(stderr, "zentrik_art: cannot read %s or its image list\n", qPrintable(viewFile));
        return false;
    }
    const QVariantMap layout = view->toMap();
    const QVariantMap images = list->toMap();
    const QVariantMap controls = layout.value(QStringLiteral("controls")).toMap();
    const QVariantList size = layout.value(QStringLiteral("size")).toList();
    // value() yields an invalid variant for a missing number, which becomes 0, so a missing or
    // short size list is turned away by isEmpty() before anything is painted.
    const QSize pictureSize(size.value(0).toInt(), size.value(1).toInt());
    if (pictureSize.isEmpty())
        return false;

    // The device: its body, a lighter key deck, and every key at rest.
    QImage device = blank(pictureSize);
    QPainter painter(&device);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor body(layout.value(QStringLiteral("bodyColour")).toString());
    QLinearGradient shade(0, 0, 0, pictureSize.height());
    shade.setColorAt(0, body.lighter(140));
    shade.setColorAt(1, body.darker(135));
    painter.setPen(QPen(body.darker(220), 2));
    painter.setBrush(shade);
    painter.drawRoundedRect(QRectF(1, 1, pictureSize.width() - 2, pictureSize.height() - 2), 26, 26);
    painter.setPen(Qt::NoPen);
    painter.setBrush(body.darker(160));
    // The deck keeps 12 pixels from the left, right and bottom edges: it starts at 190 and ends at
    // height - 202 + 190 = height - 12. The strip drawn next covers 140 to 186, leaving a gap of 4
    // above the deck.
    painter.drawRoundedRect(QRectF(12, 190, pictureSize.width() - 24, pictureSize.height() - 202), 14, 14);
    painter.setBrush(body.lighter(115));
    painter.drawRoundedRect(QRectF(12, 140, pictureSize.width() - 24, 46), 10, 10);
    // Keys are painted last, on top of body and deck. A control without a readable place is
    // skipped here; it stops the run only if the image list names it too.
    for (auto control = controls.cbegin(); control != controls.cend(); ++control) {
        if (const std::optional<QRect> place = rectOf(control.value()))
            drawKey(painter, QRectF(*place), KeyState::Normal, labelOfTag(control.key().toInt()),
                    isMKey(control.key().toInt()));
    }
    painter.end();
    const QString pictureName = layout.value(QStringLiteral("picture")).toString();
    // The picture must be written first, since saveBands reads that file back.
    if (!save(device, imageFolder, pictureName) || !saveBands(imageFolder, pictureName))
        return false;

    for (auto entry = images.cbegin(); entry != images.cend(); ++entry) {
        const int tag = entry.key().toInt();
        // The image list gives only tags and file names; the key's size comes from the control
        // with the same tag in the view file.
        const std::optional<QRect> place = rectOf(controls.value(entry.key()));
        if (!place) {
            std::fprintf(stderr, "zentrik_art: %s names a key without a place: %d\n", qPrintable(listFile), tag);
            return false;
        }
        const QStringList names = entry.value().toStringList();
        for (int index = 0; index < names.size(); ++index) {
            // Exactly as large as the key's place, with the key drawn from the origin, so the
            // picture covers the key in the device picture when laid over it.
            QImage key = blank(place->size());
            QPainter keyPainter(&key);
            keyPainter.setRenderHint(QPainter::Antialiasing);
            // The number of entries goes along because the meaning of an entry's position depends
            // on it for P-keys.
            drawKey(keyPainter, QRectF(QPointF(), QSizeF(place->size())), stateOfEntry(tag, names.size(), index),
                    labelOfTag(tag), isMKey(tag));
            keyPainter.end();
            if (!save(key, imageFolder, names[index]))
                return false;
        }
    }
    return true;
}

// A tab of the device strip: a tab shape with a small keyboard at its left.
QImage deviceTab(bool on)
{
    QImage tab = blank(QSize(140, 40));
    QPainter painter(&tab);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient face(0, 0, 0, 40);
    face.setColorAt(0, on ? QColor(84, 110, 160) : QColor(70, 72, 80));
    face.setColorAt(1, on ? QColor(44, 64, 104) : QColor(40, 42, 48));
    QPainterPath shape;
    // The outline is 140 wide at the bottom and narrows to 12..128 at the top; what lies outside
    // the slanted sides stays transparent.
    shape.moveTo(0, 40);
    shape.lineTo(6, 6);
    shape.quadTo(7, 2, 12, 2);
    shape.lineTo(128, 2);
    shape.quadTo(133, 2, 134, 6);
    shape.lineTo(140, 40);
    shape.closeSubpath();
    painter.setPen(QPen(on ? QColor(150, 180, 230) : QColor(96, 98, 106), 1));
    painter.setBrush(face);
    painter.drawPath(shape);
    painter.setPen(Qt::NoPen);
    painter.setBrush(on ? QColor(220, 228, 240) : QColor(160, 162, 170));
    painter.drawRoundedRect(QRectF(12, 17, 28, 13), 2, 2);
    // The same colour as the lower end of the tab's gradient, so the small keys look like holes in
    // the keyboard.
    painter.setBrush(on ? QColor(44, 64, 104) : QColor(40, 42, 48));
    // Five keys of 3 pixels, 5 apart, run from 14.5 to 37.5, which leaves 2.5 pixels on each side
    // of the keyboard's 12 to 40.
    for (int column = 0; column < 5; ++column)
        painter.drawRect(QRectF(14.5 + column * 5, 19.5, 3, 3));
    painter.drawRect(QRectF(17, 24.5, 17, 3));
    return tab;
}

// Draws the pictures that depend on no layout. drawn carries the first failure through, so nothing
// more is saved after it.
bool drawShared(const QString& imageFolder)
{
    bool drawn = save(deviceTab(true), imageFolder, QStringLiteral("device_on.png"))
        && save(deviceTab(false), imageFolder, QStringLiteral("device_normal.png"));

    QImage highlight = blank(QSize(120, 16));
    QPainter painter(&highlight);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(246, 196, 92));
    painter.drawRoundedRect(QRectF(0.5, 0.5, 119, 15), 7, 7);
    painter.end();
    drawn = drawn && save(highlight, imageFolder, QStringLiteral("hilite_text.png"));

    // Runs from P1 to P29, and ends early once a picture could not be saved.
    for (int key = 1; drawn && key <= kPrintoutKeys; ++key) {
        QImage printed = blank(QSize(33, 28));
        QPainter keyPainter(&printed);
        keyPainter.setRenderHint(QPainter::Antialiasing);
        drawKey(keyPainter, QRectF(0, 0, 33, 28), KeyState::Normal, QStringLiteral("P%1").arg(key));
        keyPainter.end();
        drawn = save(printed, imageFolder, QStringLiteral("button_P%1_normal.png").arg(key));
    }
    return drawn;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: zentrik_art <layout folder> <image folder>\n");
        return 2;
    }
    // Has to exist before the font calls below, as Qt's font database needs a running application
    // object.
    QGuiApplication application(argc, argv);
    const int font = QFontDatabase::addApplicationFont(QString::fromLatin1(kFontFile));
    // If the font file could not be loaded, the list of families is empty and value() returns the
    // name already set.
    gFontFamily = QFontDatabase::applicationFontFamilies(font).value(0, gFontFamily);

    const QDir layouts(QString::fromLocal8Bit(argv[1]));
    const QString imageFolder = QString::fromLocal8Bit(argv[2]);
    if (!QDir().mkpath(imageFolder))
        return 1;
    // Sorted by name, so that runs over the same folder handle the layouts in the same order.
    const QStringList viewFiles = layouts.entryList({QStringLiteral("*.view.plist")}, QDir::Files, QDir::Name);
    // A folder without any layout counts as a failure, so a wrong path does not pass as a finished
    // run.
    if (viewFiles.isEmpty())
        return 1;
    for (const QString& viewFile : viewFiles) {
        if (!drawLayout(layouts.filePath(viewFile), imageFolder))
            return 1;
    }
    // The exit status is 0 only when everything was written; 1 means a failed step, 2 a wrong
    // number of arguments.
    return drawShared(imageFolder) ? 0 : 1;
}
