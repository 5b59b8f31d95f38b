/*
 * Checks how key-and-value text becomes a lookup table, how files for a language are laid over a
 * base file, and how the main table can be replaced while threads read it. The parsing cases hand
 * their text straight to addText(), while the language case writes files into a temporary data
 * folder and goes through load(). The main table outlives the case that sets it, so that case ends
 * by putting an empty one back.
 */
#include "platform/StringTable.h"

#include "platform/Places.h"

#include "ScopedEnvironment.h"
#include "TestHome.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using platform::StringTable;

namespace {

// Writes one table file of `program` into its installed data folder.
void writeTable(const QString& program, const QString& fileName, const QByteArray& contents)
{
    // The folder is worked out anew on each call, so a caller has to redirect the data folder
    // before it writes a table.
    const QString folder = platform::Places::programDataFolder(program);
    QDir().mkpath(folder);
    QFile file(folder + "/" + fileName);
    // A fatal assertion leaves just this function: the case is marked as failed, yet its caller
    // goes on with the next line.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(contents);
}

} // namespace

TEST(StringTable, LinesReadAsKeysAndValues)
{
    StringTable table;
    // The text opens with a UTF-8 byte order mark in front of a comment. Were the mark kept, that
    // line would no longer start with '#' and would be reported for having no '='.
    const QStringList problems = table.addText(
        "\xEF\xBB\xBF# a comment\n"
        "1080 = My Desktop\n"
        "  Profile_Delete_Title=Delete the profile?   \r\n"
        "\n"
        "   # indented comment = not an entry\n"
        "Two_Lines = First\\nsecond\\tend\n"
        "Equation = a = b\n"
        "Suffix = \\sseconds\\s\n"
        "Key\\=With\\=Equals = value\n"
        "\\#NotAComment = hash\n"
        "Backslash = C:\\\\path\\q\n"
        "Empty =\n"
        "Umlaut = Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x8E\xAE\n"
        "1080 = Desktop again");
    EXPECT_TRUE(problems.isEmpty()) << problems.join("; ").toStdString();
    // The first '=' without a backslash ends the key, so "Equation = a = b" gives "a = b". Spaces
    // around key and value are trimmed, and \s is how a value keeps one at its edge. A doubled
    // backslash becomes one, while an unknown escape such as \q stays as written. When a key comes
    // twice, the later line wins.
    const struct {
        const char* key;
        QString value;
    } expected[] = {
        {"1080", "Desktop again"},
        {"Profile_Delete_Title", "Delete the profile?"},
        {"Two_Lines", "First\nsecond\tend"},
        {"Equation", "a = b"},
        {"Suffix", " seconds "},
        {"Key=With=Equals", "value"},
        {"#NotAComment", "hash"},
        {"Backslash", "C:\\path\\q"},
        {"Empty", ""},
        {"Umlaut", QStringLiteral(u"Grüße 🎮")},
    };
    for (const auto& row : expected) {
        SCOPED_TRACE(row.key);
        ASSERT_TRUE(table.contains(row.key));
        // The default differs from all the expected values, so an entry that got lost cannot pass
        // for the one whose value is empty.
        EXPECT_EQ(table.lookup(row.key, "missing"), row.value);
    }
    // Eleven lines hold an entry but 1080 stands twice, which leaves ten keys.
    EXPECT_EQ(table.size(), qsizetype(std::size(expected)));
}

TEST(StringTable, BadLinesAreReportedAndSkipped)
{
    StringTable table;
    const QStringList problems = table.addText("Good = yes\n"
                                               "no separator here\n"
                                               " = no key\n"
                                               "Broken = \xC3\x28 text\n"
                                               "Last = kept");
    // Broken UTF-8 is reported once for the whole text, ahead of the numbered lines. The byte C3
    // needs a continuation byte and 28 is none, but the entry around it is kept, so three of the
    // five lines count.
    EXPECT_EQ(problems, (QStringList{"the text is not valid UTF-8; broken characters are replaced",
                                     "line 2: no '=' between key and value", "line 3: the key is empty"}));
    EXPECT_EQ(table.lookup("Good", {}), "yes");
    EXPECT_EQ(table.lookup("Last", {}), "kept");
    EXPECT_TRUE(table.contains("Broken"));
    EXPECT_EQ(table.size(), 3);
}

TEST(StringTable, LookupByKeyOrIdGivesTheCallersDefaultWhenMissing)
{
    StringTable table;
    table.addText("1080 = My Desktop\nIDS_MOUSE = Mouse\n");
    // A numeric id finds the entry whose key is the same number in decimal text.
    EXPECT_EQ(table.lookup(1080u, "1080"), "My Desktop");
    EXPECT_EQ(table.lookup(1093u, "1093"), "1093");
    EXPECT_EQ(table.lookup(1093u, QString()), QString());
    EXPECT_EQ(table.lookup("IDS_MOUSE", "IDS_MOUSE"), "Mouse");
    EXPECT_EQ(table.lookup("IDS_JOYSTICK", "IDS_JOYSTICK"), "IDS_JOYSTICK");
}

TEST(StringTable, TranslationsOverrideTheBaseTableForTheUsersLanguages)
{
    // The installed data folder moves into the temporary home.
    testsupport::ScopedEnvironment data("SUITE_DATA_DIR", QFile::encodeName(testsupport::homeFolder() + "/share"));
    const QString program = "tabletest";
    writeTable(program, "Localizable.strings", "Cancel = Cancel\nDelete = Delete\nOK = OK\n1080 = My Desktop\n");
    writeTable(program, "Localizable.de.strings", "Cancel = Abbrechen\nDelete = L\xC3\xB6schen\n");
    writeTable(program, "Localizable.de_AT.strings", "Delete = Entfernen\n");
    writeTable(program, "Localizable.fr.strings", "Cancel = Annuler\n");

    // A regional file goes over the one for its language: with de-AT, Delete comes from de_AT and
    // Cancel, which that file lacks, from de. A later language fills the gaps of an earlier one,
    // so fr-FR before de gives Annuler and Löschen. Malformed names are dropped whole; cutting
    // "de_A" or "de\n" down to "de" would bring in the German file.
    const struct {
        QStringList languages;
        const char* cancel;
        QString remove;
    } cases[] = {
        {{}, "Cancel", "Delete"},
        {{"de-AT", "fr"}, "Abbrechen", "Entfernen"},
        {{"de_DE"}, "Abbrechen", QStringLiteral(u"Löschen")},
        {{"fr-FR", "de"}, "Annuler", QStringLiteral(u"Löschen")},
        {{"de-419"}, "Abbrechen", QStringLiteral(u"Löschen")},
        {{"../../etc", "x/y"}, "Cancel", "Delete"},  // names that cannot be a language are ignored
        {{"de_", "d_AT", "de_A", "deutschland", "de\n"}, "Cancel", "Delete"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.languages.join(',').toStdString());
        const StringTable table = StringTable::load(program, "Localizable", row.languages);
        EXPECT_EQ(table.lookup("Cancel", {}), row.cancel);
        EXPECT_EQ(table.lookup("Delete", {}), row.remove);
        // This key is in the base table alone, so it has to survive every choice of languages.
        EXPECT_EQ(table.lookup(1080u, {}), "My Desktop");
    }
    EXPECT_TRUE(StringTable::load("no-such-program").isEmpty());
}

TEST(StringTable, MainTableServesFreeLookupsFromAnyThread)
{
    StringTable first;
    first.addText("1024 = Profiler\nName = first");
    StringTable::setMainTable(first);
    EXPECT_EQ(platform::localizedString(1024u, "1024"), "Profiler");
    EXPECT_EQ(platform::localizedString(4000u, "4000"), "4000");

    // Both tables agree on 1024 and differ in Name, so whichever one a reader meets, the right
    // answers are known.
    StringTable second;
    second.addText("1024 = Profiler\nName = second");
    std::atomic<bool> stop = false;
    std::atomic<int> wrong = 0;
    std::vector<std::thread> readers;
    for (int reader = 0; reader < 4; ++reader) {
        readers.emplace_back([&] {
            while (!stop) {
                // A swap may fall between the two lookups, so each result is checked by itself and
                // not as a pair from one table.
                const QString name = platform::localizedString("Name", "none");
                if (platform::localizedString(1024u, "1024") != "Profiler" || (name != "first" && name != "second"))
                    ++wrong;
            }
        });
    }
    for (int swap = 0; swap < 200; ++swap)
        StringTable::setMainTable(swap % 2 ? first : second);
    // The readers loop until this is set; joining them first would wait forever.
    stop = true;
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(wrong, 0);
    StringTable::setMainTable({});
    EXPECT_EQ(platform::localizedString("Name", "none"), "none");
}
