/*
 * Turns lines of key=value text into a hash and answers lookups from it. StringTable::load works
 * out which files apply, addFile reads one of them and addText parses it; an entry added later
 * replaces an earlier one of the same key, so the order of the files decides which language wins.
 * One table is shared by the whole process behind a mutex. It is empty until setMainTable fills
 * it, and localizedString gives back the caller's default until then.
 */
#include "platform/StringTable.h"

#include "platform/AsciiText.h"
#include "platform/FileContents.h"
#include "platform/Places.h"

#include <QFileInfo>
#include <QLocale>
#include <QStringDecoder>

#include <algorithm>
#include <mutex>

namespace platform {

namespace {

// String tables are small; the bound keeps a mistaken path from filling memory.
constexpr qint64 maximumTableFileSize = 16 * 1024 * 1024;

// Position of the first '=' that no backslash escapes, or -1.
qsizetype separatorIn(QStringView line)
{
    for (qsizetype i = 0; i < line.size(); ++i) {
        // Steps over the escaped character too, so in a\=b=c the '=' at index 2 is passed and 4 is
        // returned. Backslashes are taken in pairs: in a\\=b the '=' at index 3 does separate.
        if (line[i] == u'\\')
            ++i;
        else if (line[i] == u'=')
            return i;
    }
    return -1;
}

// Works in one pass from left to right, so what an escape produces is not read again: \\n gives a
// backslash and an n, not a new line.
QString unescaped(QStringView text)
{
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A backslash that ends the text has nothing to escape and is kept. The test also keeps
        // the ++i below within the text.
        if (text[i] != u'\\' || i + 1 == text.size()) {
            result.append(text[i]);
            continue;
        }
        switch (text[++i].unicode()) {
        case u'n': result.append(u'\n'); break;
        case u't': result.append(u'\t'); break;
        case u's': result.append(u' '); break;
        case u'\\': result.append(u'\\'); break;
        case u'=': result.append(u'='); break;
        case u'#': result.append(u'#'); break;
        default:
            // Unknown escapes stay as written, so a stray backslash in a
            // translation does not eat the character after it.
            result.append(u'\\');
            result.append(text[i]);
            break;
        }
    }
    return result;
}

// "de-DE" and "de_DE" both name the files *.de_DE.strings and *.de.strings.
QStringList fileLanguages(const QStringList& languages)
{
    // [A-Za-z]{2,8}(_[A-Za-z0-9]{2,8})*: the name goes into a file's name.
    const auto safe = [](const QString& language) {
        // Splitting gives at least one part even for empty text, so front() is valid; an empty
        // language then fails on its length.
        const QList<QStringView> parts = QStringView(language).split(u'_');
        const auto sized = [](QStringView part) { return part.size() >= 2 && part.size() <= 8; };
        return sized(parts.front()) && IsRunOf(parts.front(), IsAsciiLetter)
               && std::all_of(parts.begin() + 1, parts.end(),
                              [&](QStringView part) { return sized(part) && IsRunOf(part, IsAsciiAlphanumeric); });
    };
    QStringList result;
    for (QString language : languages) {
        language.replace(u'-', u'_');
        if (!safe(language))
            continue;
        // "zh_Hant_TW" gives zh_Hant_TW and zh, but not zh_Hant. A repeated name keeps its first
        // place: de_DE, de_AT becomes de_DE, de, de_AT.
        for (const QString& candidate : {language, language.section(u'_', 0, 0)})
            if (!result.contains(candidate))
                result.append(candidate);
    }
    return result;
}

// Guards the table that mainTableStorage returns; hold it for as long as that reference is used.
std::mutex mainTableMutex;
StringTable& mainTableStorage()
{
    static StringTable table;
    return table;
}

} // namespace

QStringList StringTable::defaultLanguages()
{
    return QLocale::system().uiLanguages();
}

QStringList StringTable::addText(const QByteArray& text)
{
    QStringList problems;
    // Stateless makes a sequence cut off at the end of the text count as an error, where the
    // decoder would otherwise wait for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(text);
    if (decoder.hasError())
        problems.append(QStringLiteral("the text is not valid UTF-8; broken characters are replaced"));
    const auto lines = QStringView(decoded).split(u'\n');
    for (qsizetype number = 0; number < lines.size(); ++number) {
        QStringView line = lines[number];
        // trimmed() does not take a byte order mark for a blank, so one left here would become
        // part of the first key or hide the '#' of a comment.
        if (number == 0 && line.startsWith(QChar(0xFEFF)))
            line = line.mid(1);
        // This also drops the carriage return of files with Windows line ends.
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        // Searched in the line as written: once unescaped, an '=' from \= could not be told from
        // the separator.
        const qsizetype separator = separatorIn(line);
        if (separator < 0) {
            problems.append(QStringLiteral("line %1: no '=' between key and value").arg(number + 1));
            continue;
        }
        // Trimming comes before unescaping, so that a blank written as \s survives at either end.
        const QString key = unescaped(line.left(separator).trimmed());
        if (key.isEmpty()) {
            problems.append(QStringLiteral("line %1: the key is empty").arg(number + 1));
            continue;
        }
        // "key =" stores an empty value, and lookup then returns that empty text and not the
        // default.
        m_entries.insert(key, unescaped(line.mid(separator + 1).trimmed()));
    }
    return problems;
}

bool StringTable::addFile(const QString& path, QString* error)
{
    const auto contents = readFileContents(path, maximumTableFileSize, error);
    if (!contents)
        return false;
    for (const QString& problem : addText(*contents))
        qWarning("StringTable: %s: %s", qUtf8Printable(path), qUtf8Printable(problem));
    return true;
}

StringTable StringTable::load(const QString& program, const QString& table, const QStringList& languages)
{
    const QString stem = Places::programDataFolder(program) + "/" + table;
    QStringList paths{stem + ".strings"};
    // Least preferred first, so that the most preferred language wins.
    QStringList preferred = fileLanguages(languages);
    // For de-DE, en-US the files are read as base, en, en_US, de, de_DE, so a key in the last one
    // overrides the others.
    std::reverse(preferred.begin(), preferred.end());
    for (const QString& language : preferred)
        paths.append(stem + "." + language + ".strings");

    StringTable result;
    for (const QString& path : paths) {
        // A language without a file is normal and passes silently; a file that exists but cannot
        // be read is warned about, and the remaining ones still load.
        if (!QFileInfo::exists(path))
            continue;
        QString error;
        if (!result.addFile(path, &error))
            qWarning("StringTable: %s", qUtf8Printable(error));
    }
    return result;
}

QString StringTable::lookup(const QString& key, const QString& defaultValue) const
{
    return m_entries.value(key, defaultValue);
}

QString StringTable::lookup(quint32 id, const QString& defaultValue) const
{
    // The id is matched as plain decimal digits: 1080 finds the key "1080", not "01080".
    return lookup(QString::number(id), defaultValue);
}

void StringTable::setMainTable(StringTable table)
{
    std::lock_guard lock(mainTableMutex);
    mainTableStorage() = std::move(table);
}

StringTable StringTable::mainTable()
{
    // A copy shares the entries (Qt's implicit sharing), so this is cheap and
    // the caller reads it without holding the lock.
    std::lock_guard lock(mainTableMutex);
    return mainTableStorage();
}

QString localizedString(const QString& key, const QString& defaultValue)
{
    return StringTable::mainTable().lookup(key, defaultValue);
}

QString localizedString(quint32 id, const QString& defaultValue)
{
    return StringTable::mainTable().lookup(id, defaultValue);
}

} // namespace platform
