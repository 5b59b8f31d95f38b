/*
 * Switches login items on and off by writing, reading and deleting one desktop entry per id in an
 * autostart folder. contains, add and remove check the id before they build a path from it, so an
 * id cannot lead out of that folder. add checks the whole item before it touches the disk, quotes
 * the command through execValue and replaces the entry through QSaveFile. contains reads the entry
 * back line by line and looks for the keys that switch it off.
 */
#include "platform/LoginItems.h"

#include "platform/SuiteTrees.h"

#include "platform/FileContents.h"
#include "platform/Places.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <algorithm>

namespace platform {

namespace {

// Valid ids are plain ASCII, so 200 characters and the 8 of ".desktop" make a file name of 208
// bytes, below the 255 that Linux file systems commonly allow.
constexpr int kLongestId = 200;
constexpr qint64 kLargestEntry = 64 * 1024;

bool hasControlCharacter(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

// One argument of an Exec key: quoted when it holds a reserved character,
// with '"', '`', '$' and '\' escaped inside the quotes, and '%' doubled (a
// single one would start a field code).
QString quotedArgument(const QString& argument)
{
    static const QString reserved = QStringLiteral(" \t\"'\\><~|&;$*?#()`");
    QString text = argument;
    text.replace(QLatin1Char('%'), QLatin1String("%%"));
    // An empty argument needs its quotes, or it would vanish between the spaces of the joined
    // line. A percent sign alone needs none: 50% goes out as 50%%.
    const bool needsQuotes =
        text.isEmpty() || std::any_of(text.begin(), text.end(), [](QChar c) { return reserved.contains(c); });
    if (!needsQuotes)
        return text;
    QString quoted = QStringLiteral("\"");
    for (QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    return quoted + QLatin1Char('"');
}

// A value of type string in a desktop entry escapes its backslashes once
// more.
QString stringValue(QString text)
{
    // This layer comes on top of the quoting, so a backslash in an argument doubles twice: a\b
    // becomes "a\\b" in quotedArgument and "a\\\\b" here.
    return text.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
}

} // namespace

LoginItems::LoginItems(QString folder)
    : m_folder(folder.isEmpty() ? Places::preferencesFolder() + QStringLiteral("/autostart") : std::move(folder))
{
}

bool LoginItems::isValidId(const QString& id)
{
    if (id.isEmpty() || id.size() > kLongestId || id.startsWith(QLatin1Char('.')))
        return false;
    // With no slash in the allowed set, the id stays a single file name below the folder.
    return std::all_of(id.begin(), id.end(), [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') || c == QLatin1Char('_')
            || c == QLatin1Char('-');
    });
}

QString LoginItems::entryPath(const QString& id) const
{
    return m_folder + QLatin1Char('/') + id + QStringLiteral(".desktop");
}

QString LoginItems::execValue(const QString& program, const QStringList& arguments)
{
    // Control characters are refused rather than escaped: a line feed would end the Exec line and
    // start another key.
    if (!QDir::isAbsolutePath(program) || hasControlCharacter(program))
        return {};
    QStringList parts {quotedArgument(program)};
    for (const QString& argument : arguments) {
        if (hasControlCharacter(argument))
            return {};
        parts.append(quotedArgument(argument));
    }
    return stringValue(parts.join(QLatin1Char(' ')));
}

bool LoginItems::contains(const QString& id) const
{
    if (!isValidId(id))
        return false;
    const std::optional<QByteArray> contents = readFileContents(entryPath(id), kLargestEntry);
    if (!contents)
        return false;
    // The desktop's settings switch an entry off in place.
    bool inMainGroup = false;
    for (const QByteArray& rawLine : contents->split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.startsWith('[')) {
            // Only keys under this header count; the same key in another group does not switch the
            // entry off.
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (!inMainGroup || equals < 0)
            continue;
        const QByteArray key = line.left(equals).trimmed();
        const QByteArray value = line.mid(equals + 1).trimmed();
        if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false"))
            return false;
    }
    return true;
}

bool LoginItems::add(const LoginItem& item)
{
    const QString exec = execValue(item.program, item.arguments);
    if (!isValidId(item.id) || exec.isEmpty() || hasControlCharacter(item.name))
        return false;
    if (!SuiteTrees::isInstalledProgram(item.program))
        return false;
    if (!QDir().mkpath(m_folder))
        return false;
    const QString name = item.name.isEmpty() ? item.id : item.name;
    // The two-value arg fills both places in one pass, so a name such as "Top %2" is not taken for
    // a place marker.
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=%1\n"
                                         "Exec=%2\n"
                                         "Terminal=false\n")
                              .arg(stringValue(name), exec);
    QSaveFile file(entryPath(item.id));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(entry.toUtf8());
    return file.commit();
}

bool LoginItems::remove(const QString& id)
{
    if (!isValidId(id))
        return false;
    QFile entry(entryPath(id));
    return !entry.exists() || entry.remove();
}

} // namespace platform
