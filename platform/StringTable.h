#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

// Localized texts of a program, looked up by key or by numeric id.
//
// A table is a UTF-8 text file in the program's installed data folder,
// <programDataFolder(program)>/<table>.strings, with one entry a line:
//
//   # Comment lines start with '#'.
//   1080 = My Desktop
//   Profile_Delete_Title = Delete the profile?
//   Long_Text = First line\nsecond line
//
// The key is the text before the first '=', the value the text after it,
// both with surrounding blanks removed. Escapes: \n (new line), \t (tab),
// \s (a space, for one that starts or ends a value),
// \\ (backslash), \= (an '=' in a key) and \# (a key that starts with '#').
// Translations sit beside the base table as <table>.<language>.strings
// (for example Localizable.de.strings or Localizable.pt_BR.strings) and
// override its entries for the user's languages.
namespace platform {

class StringTable {
public:
    StringTable() = default;

    // The table of `program` for the given UI languages (most preferred
    // first, "de-DE" or "de_DE" style; by default the user's). Missing files
    // give an empty table; lines that cannot be read are reported with
    // qWarning and skipped.
    static StringTable load(const QString& program, const QString& table = QStringLiteral("Localizable"),
                            const QStringList& languages = defaultLanguages());

    static QStringList defaultLanguages();

    // Adds the entries of one file's text, later ones replacing earlier ones.
    // Returns the problems found ("line 3: ..."); the lines they name are
    // skipped, everything else is kept.
    QStringList addText(const QByteArray& text);

    // Adds the entries of one file; false and an error when it cannot be read.
    bool addFile(const QString& path, QString* error = nullptr);

    // The text of `key`, or `defaultValue` when the table has no such entry.
    QString lookup(const QString& key, const QString& defaultValue) const;
    // The text whose key is `id` in decimal.
    QString lookup(quint32 id, const QString& defaultValue) const;

    bool contains(const QString& key) const { return m_entries.contains(key); }
    qsizetype size() const { return m_entries.size(); }
    bool isEmpty() const { return m_entries.isEmpty(); }

    // The process-wide table that the free lookups below read; a program sets
    // it once at start-up. Reading it is safe from any thread.
    static void setMainTable(StringTable table);
    static StringTable mainTable();

private:
    QHash<QString, QString> m_entries;
};

// Lookups in the main table.
QString localizedString(const QString& key, const QString& defaultValue);
QString localizedString(quint32 id, const QString& defaultValue);

} // namespace platform
