/*
 * Supplies the LCD pages with pictures, localized texts and program icons. Pictures come from the
 * built-in resources and are decoded once, then shared through a cache guarded by a mutex. A
 * program's icon is found by reading the installed desktop entries and comparing the executable
 * each one runs with the given file, and the generic picture from the same cache stands in when
 * none fits. That search is not cached: each call reads the entries again until one matches.
 */
#include "LCDUI/ZKLCDResources.h"

#include "Utilities/LocalizedString.h"
#include "platform/PngImage.h"

#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QFile>
#include <QHash>
#include <QStandardPaths>

#include <mutex>

QImage ZKLCDPicture(const QString& name)
{
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return QImage();
    // Only the last extension goes: "LCD_Locked.ico" becomes "LCD_Locked" and "a.b.png" becomes
    // "a.b". A name whose only dot comes first is kept whole.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? name.left(dot) : name;
    // Several pages on both LCDs show the same art (a 300 KB background
    // each): they share one decoded copy. Never destroyed, as a drawing
    // thread may still ask while the program ends.
    struct DecodedPictures {
        std::mutex lock;
        QHash<QString, QImage> byName;
    };
    static auto* decoded = new DecodedPictures;
    // Held during decoding as well, so two threads asking for the same new picture do not both
    // decode it.
    std::lock_guard lock(decoded->lock);
    const auto found = decoded->byName.constFind(base);
    if (found != decoded->byName.cend())
        return *found;
    QImage picture = platform::readPng(QStringLiteral(":/ZentrikLCD/%1.png").arg(base));
    // Whatever was read is kept, a null image included, so a missing picture is not looked for
    // again.
    decoded->byName.insert(base, picture);
    return picture;
}

QString ZKLCDString(std::uint32_t id)
{
    IQVD_String text;
    LoadLocalizedString(id, text);
    return text.c_str();
}

namespace {

// The executable an Exec line runs: its first word, without quotes, found on
// the PATH when it is not a path.
QString executableOfExecLine(const QString& line)
{
    QString word = line.trimmed();
    if (word.startsWith(QLatin1Char('"'))) {
        const qsizetype end = word.indexOf(QLatin1Char('"'), 1);
        // The quoted form keeps spaces: "/opt/My Game/run" %U gives /opt/My Game/run. Without a
        // closing quote, the rest of the line is taken.
        word = end > 0 ? word.mid(1, end - 1) : word.mid(1);
    } else {
        word = word.section(QLatin1Char(' '), 0, 0);
    }
    if (word.isEmpty())
        return QString();
    if (!word.contains(QLatin1Char('/')))
        word = QStandardPaths::findExecutable(word);
    // Resolves symbolic links, as ZKIconForFile does for its target, so both sides compare as real
    // paths. A file that does not exist gives an empty string.
    return word.isEmpty() ? QString() : QFileInfo(word).canonicalFilePath();
}

// The keys of a desktop entry's main group, values unescaped no further.
QHash<QString, QString> desktopEntryKeys(const QString& entryPath)
{
    QHash<QString, QString> keys;
    QFile file(entryPath);
    // An entry that cannot be opened or is larger than 1 MiB counts as having no keys.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text) || file.size() > 1 << 20)
        return keys;
    bool inMainGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Any other group header ends the main group, so the Exec of an additional action does
            // not replace the program's own.
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Splits at the first equals sign, so a value may contain more of them. A repeated key
        // keeps its last value.
        if (inMainGroup && equals > 0 && !line.startsWith(QLatin1Char('#')))
            keys.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return keys;
}

QImage iconNamed(const QString& icon)
{
    if (icon.isEmpty())
        return QImage();
    const QIcon found = QFileInfo(icon).isAbsolute() ? QIcon(icon) : QIcon::fromTheme(icon);
    if (found.isNull())
        return QImage();
    return found.pixmap(64, 64).toImage();
}

} // namespace

QImage ZKIconForFile(const QString& path)
{
    const QString target = QFileInfo(path).canonicalFilePath();
    // An empty target means the file does not exist. Searching with it would match every entry
    // whose executable is not found either, since both paths would be empty.
    if (!target.isEmpty()) {
        const QStringList folders = QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
        for (const QString& folder : folders) {
            const QDir dir(folder);
            for (const QString& file : dir.entryList({QStringLiteral("*.desktop")}, QDir::Files, QDir::Name)) {
                const QHash<QString, QString> keys = desktopEntryKeys(dir.filePath(file));
                if (executableOfExecLine(keys.value(QStringLiteral("Exec"))) != target)
                    continue;
                const QImage icon = iconNamed(keys.value(QStringLiteral("Icon")));
                // A matching entry without a usable icon does not end the search; a later entry
                // for the same executable may have one.
                if (!icon.isNull())
                    return icon;
            }
        }
    }
    return ZKLCDPicture(QStringLiteral("generic_program.png"));
}
