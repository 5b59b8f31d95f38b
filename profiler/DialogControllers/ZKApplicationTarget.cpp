/*
 * Turns a path chosen by the user into the canonical path of an executable regular file, or into
 * an empty string. A path that ends in ".desktop" is read as a desktop entry, and the first word
 * of its Exec value is taken as the program; other paths are checked directly. An absolute program
 * is checked as it stands, and a bare name is first looked up through PATH. Each successful way
 * ends in executableFile(), so results have their symbolic links resolved.
 */
#include "DialogControllers/ZKApplicationTarget.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// A desktop entry is small; anything larger is no desktop entry.
constexpr qint64 kMaxDesktopEntrySize = 256 * 1024;

QString executableFile(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isExecutable())
        return {};
    const QString canonical = info.canonicalFilePath();
    // The link's target is checked again as a regular file, because a directory can carry the
    // execute permission too.
    const QFileInfo target(canonical);
    return target.isFile() && target.isExecutable() ? canonical : QString();
}

// The first word of an Exec value, with the quoting desktop entries use.
QString firstWord(const QString& exec)
{
    QString word;
    bool quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted) {
            // Inside quotes a backslash makes the next character literal, so \" does not end the
            // quoting. As a whole, "/opt/My App/run" %U in an Exec value gives /opt/My App/run.
            if (c == u'\\' && i + 1 < exec.size()) {
                word += exec[++i];
            } else if (c == u'"') {
                quoted = false;
            } else {
                word += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c.isSpace()) {
            // Leading spaces are skipped; the first space after some text ends the word.
            if (!word.isEmpty())
                break;
        } else {
            word += c;
        }
    }
    return word;
}

} // namespace

QString DesktopEntryExecutable(const QByteArray& desktopEntry)
{
    bool inMainGroup = false;
    for (const QByteArray& rawLine : desktopEntry.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.startsWith('[')) {
            // Each group header sets this anew, so an Exec line under another group, such as an
            // action's, is passed over.
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup || !line.startsWith("Exec"))
            continue;
        const qsizetype equals = line.indexOf('=');
        // The prefix test above also lets longer keys through that merely begin with Exec; the
        // exact comparison drops them. Trimming accepts "Exec = name".
        if (equals < 0 || line.left(equals).trimmed() != "Exec")
            continue;
        // The first Exec line of the main group decides, even when it yields nothing.
        const QString program = firstWord(QString::fromUtf8(line.mid(equals + 1)));
        // A field code is no program.
        return program.startsWith(u'%') ? QString() : program;
    }
    return {};
}

QString ApplicationExecutableForPath(const QString& path)
{
    if (path.trimmed().isEmpty())
        return {};
    if (!path.endsWith(QStringLiteral(".desktop")))
        return executableFile(path);
    QFile entry(path);
    if (entry.size() > kMaxDesktopEntrySize || !entry.open(QIODevice::ReadOnly))
        return {};
    const QString program = DesktopEntryExecutable(entry.read(kMaxDesktopEntrySize));
    if (program.isEmpty())
        return {};
    if (program.startsWith(u'/'))
        return executableFile(program);
    // A relative path with a slash is neither absolute nor a bare name to look up through PATH.
    if (program.contains(u'/'))
        return {};
    const QString found = QStandardPaths::findExecutable(program);
    return found.isEmpty() ? QString() : executableFile(found);
}
