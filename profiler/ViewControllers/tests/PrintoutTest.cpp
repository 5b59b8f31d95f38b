// The printout's pages as strings, from profiles made by the real
// factories and the profile manager's key layouts, and printed through the
// print dialog of the printing module the build makes.

#include "ViewControllers/ZKPrintout.h"

#include "Model/Interface/IQVD_GameKey.h"
#include "Model/Interface/IQVD_KeyboardModel.h"
#include "ProfileMgr/CProfileMgr.h"

#include "platform/StringTable.h"
#include "platform/UserDefaults.h"
#include "platform/desktop/DesktopOpener.h"
#include "ViewControllers/ZKImages.h"

#include "ModelFactories.h"
#include "PrintDialogDriver.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <optional>

namespace {

// Checks the HTML that GenerateHTMLOutput and GenerateTableHTMLOutput make of a profile, by exact
// markup and by counting tags, then what PrintPage and ViewPrintout do with such a page. Each test
// starts with a fresh profile called Raid; assign() adds macros to it, and keyboardPage() and
// tablePage() render it as it stands at the call, so later changes need a new page. Labels are
// looked up by string id, which keeps the expectations independent of their wording. The PDF test
// needs pdftotext and pdftoppm on the path.
QString text(quint32 id)
{
    return platform::localizedString(id, QString());
}

class Printout : public ModelTest
{
protected:
    void SetUp() override
    {
        m_ProfileFactory.BeginConstruction();
        m_ProfileFactory.GenerateSID();
        m_ProfileFactory.SetName(QStringLiteral("Raid"));
        profile = m_ProfileFactory.GetProduct();
    }

    void TearDown() override
    {
        // The profile goes back to the factory that made it while the base fixture is still up.
        m_ProfileFactory.Destroy(profile);
        ModelTest::TearDown();
    }

    // Gives key `code` of a family a macro of that name in a shift state.
    void assign(ASSIGNMENT_FAMILY family, int code, int shift, const QString& name)
    {
        m_MacroFactory.BeginConstruction();
        m_MacroFactory.SetMacroFamily(QVDM_MULTI_KEY);
        m_MacroFactory.GenerateSID();
        m_MacroFactory.SetName(name);
        IQVD_Macro* macro = m_MacroFactory.GetProduct();
        profile->AddMacro(macro);
        // Codes count from zero: code 0 is P1 and code 11 is P12.
        IQVD_GameKey* key = manager.GetKeyboardModel(family)->GetGameKeyByCode(code);
        // A failed ASSERT leaves only this helper; the test goes on with the failure recorded, but
        // the null key is never used.
        ASSERT_TRUE(key);
        // Shift 0, 1 and 2 stand for M1, M2 and M3.
        ASSERT_EQ(profile->SetAssignment(key, static_cast<GAMEKEY_SHIFTSTATE>(shift), macro, family), 0u);
    }

    QString keyboardPage(int keys, const QString& folder = QStringLiteral("/pictures"))
    {
        IQVD_String out;
        GenerateHTMLOutput(profile, out, folder, keys);
        return out.c_str();
    }

    QString tablePage(ASSIGNMENT_FAMILY family = QVDAF_LHC)
    {
        IQVD_String out;
        GenerateTableHTMLOutput(profile, out, family);
        return out.c_str();
    }

    // Declared before the manager, which is constructed from it: members are built in this order
    // and destroyed in reverse.
    platform::UserDefaults settings{QStringLiteral("com.quorvant.printout-test")};
    CProfileMgr manager{settings};
    IQVD_Profile* profile = nullptr;
};

} // namespace

TEST_F(Printout, HeadLinesComeFirstAndTheDescriptionOnlyWhenThereIsOne)
{
    const QString page = keyboardPage(6);
    // The head is compared character for character, so even a changed tab or line break fails
    // here.
    EXPECT_TRUE(page.startsWith(
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\">\n"
        "<!-- Quorvant(r) Ludeska(tm) Profile Printout -->\n"
        "<html>\n\t<head>\n"
        "<meta http-equiv=\"content-type\" content=\"text-html; charset=utf-16\">\n"
        "\t<title>Profile:Raid</title>\n\t</head>\n<body>\n\t<H1>Profile:Raid</H1>\n<HR>\n"))
        << page.left(600).toStdString();
    EXPECT_FALSE(page.contains("<H3>"));
    EXPECT_TRUE(page.endsWith("</body>\n</html>\n"));

    profile->SetDescription(QStringLiteral("Night raids"));
    EXPECT_TRUE(keyboardPage(6).contains("\t<H1>Profile:Raid</H1>\n\t<H3>Night raids</H3>\n<HR>\n"));
    EXPECT_TRUE(tablePage().contains("\t<H3>Night raids</H3>\n<HR>\n<table border=1>"));

    // Both generators get the same string, so output from either one for a null profile would
    // show.
    IQVD_String nothing;
    GenerateHTMLOutput(nullptr, nothing, QStringLiteral("/pictures"), 6);
    GenerateTableHTMLOutput(nullptr, nothing, QVDAF_LHC);
    EXPECT_TRUE(QString(nothing.c_str()).isEmpty());
}

TEST_F(Printout, KeyboardSetsAreTablesOfTwoRowsOfThreeKeys)
{
    assign(QVDAF_KEYBOARD, 0, 0, QStringLiteral("Jump"));
    assign(QVDAF_KEYBOARD, 11, 2, QStringLiteral("Heal"));
    // Twelve keys in three shift states make 36 cells. At six cells a table that is 6 tables, and
    // at three cells a row 12 rows.
    const QString page = keyboardPage(12);
    for (quint32 id : {1040u, 1041u, 1042u})
        EXPECT_EQ(page.count("<h3><i><center>" + text(id) + "</center></i></h3>\n"), 1) << id;
    EXPECT_EQ(page.count("    <table cellspacing=\"0\" align=\"center\">\n"), 6);
    EXPECT_EQ(page.count("    </table>\n"), 6);
    EXPECT_EQ(page.count("        <tr>\n"), 12);
    EXPECT_EQ(page.count("        </tr>\n"), 12);
    EXPECT_TRUE(page.contains("            <td><img src=\"/pictures/button_P1_normal.png\" align=\"middle\" "
                              "height=\"28\" width=\"33\"></td>\n            <td width=\"150\">Jump</td>\n"));
    EXPECT_TRUE(page.contains("button_P12_normal.png"));
    // Key 12 has its macro only in M3; every other cell says unassigned.
    EXPECT_EQ(page.count("<td width=\"150\">Heal</td>"), 1);
    // Two of the 36 cells carry Jump and Heal, which leaves 34 with the unassigned label.
    EXPECT_EQ(page.count("<td width=\"150\">" + text(1025) + "</td>"), 36 - 2);
    // The M3 set comes last, so its macro must stand after the last set's heading.
    EXPECT_GT(page.indexOf("Heal"), page.lastIndexOf(text(1042)));
}

TEST_F(Printout, UnfinishedGroupsAreClosed)
{
    // Seven keys fill one table and start a second, four end one cell into the second row, and one
    // leaves even the first row short.
    for (int keys : {7, 4, 1}) {
        const QString page = keyboardPage(keys);
        const qsizetype lastSet = page.lastIndexOf(text(1042));
        const QString last = page.mid(lastSet);
        EXPECT_EQ(last.count("<tr>"), last.count("</tr>")) << keys;
        // The opening tag is counted without its bracket because it carries attributes.
        EXPECT_EQ(last.count("<table"), last.count("</table>")) << keys;
        EXPECT_TRUE(page.contains("</td>\n        </tr>\n    </table>\n</body>")) << keys;
    }
}

TEST_F(Printout, GameboardTableHasOneRowPerKey)
{
    assign(QVDAF_LHC, 0, 1, QStringLiteral("Dash"));
    const QString page = tablePage();
    const int keys = manager.GetKeyboardModel(QVDAF_LHC)->GetGameKeyCount();
    // With no keys the row count below would match an empty table and prove nothing.
    ASSERT_GT(keys, 0);
    EXPECT_TRUE(page.contains("\t<title>" + text(1142) + ": Raid</title>\n"));
    EXPECT_TRUE(page.contains("<table border=1><tr><th>PKey</th><th>M1</th><th>M2</th><th>M3</th></tr><tr><td>"));
    // The heading row opens with a th cell, so this pattern counts key rows only.
    EXPECT_EQ(page.count("<tr><td>"), keys);
    EXPECT_TRUE(page.endsWith("</tr></table>"));
    IQVD_String firstName;
    manager.GetKeyboardModel(QVDAF_LHC)->GetGameKeyByCode(0)->GetName(firstName);
    // Dash sits in the M2 column between two unassigned cells. The two-argument arg() fills all
    // places in one pass, so a percent sign in the key's name cannot disturb the second.
    EXPECT_TRUE(page.contains(QStringLiteral("<tr><td>%1</td><td>%2</td><td>Dash</td><td>%2</td></tr>")
                                  .arg(QString(firstName.c_str()).toHtmlEscaped(), text(1025))));
}

TEST_F(Printout, InsertedTextsAreEscaped)
{
    profile->SetName(QStringLiteral("<b>&\"x"));
    profile->SetDescription(QStringLiteral("<script>alert(1)</script>"));
    assign(QVDAF_KEYBOARD, 0, 0, QStringLiteral("a<b"));
    assign(QVDAF_LHC, 0, 0, QStringLiteral("c>d"));
    // The quote in the folder name would end the src attribute early if it were not escaped.
    const QString page = keyboardPage(3, QStringLiteral("/odd\"folder"));
    EXPECT_TRUE(page.contains("<title>Profile:&lt;b&gt;&amp;&quot;x</title>"));
    EXPECT_TRUE(page.contains("<H1>Profile:&lt;b&gt;&amp;&quot;x</H1>"));
    EXPECT_TRUE(page.contains("<H3>&lt;script&gt;alert(1)&lt;/script&gt;</H3>"));
    EXPECT_TRUE(page.contains(">a&lt;b</td>"));
    EXPECT_TRUE(page.contains("src=\"/odd&quot;folder/button_P1_normal.png\""));
    EXPECT_FALSE(page.contains("<script>"));
    EXPECT_TRUE(tablePage().contains("<td>c&gt;d</td>"));
}

namespace {

// What a program prints on stdout; nothing when it fails.
std::optional<QString> run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    // A program that cannot be started also ends up here, as does one still running after a
    // minute.
    if (!process.waitForFinished(60'000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    // A program that succeeds silently yields an empty string, which still counts as a value; the
    // pdftoppm check relies on that.
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Whether a rendered page holds anything but white.
bool hasInk(const QString& path)
{
    // An image that cannot be read has height zero and so counts as having no ink.
    const QImage page(path);
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x)
            if (qGray(page.pixel(x, y)) < 200)
                return true;
    return false;
}

} // namespace

TEST_F(Printout, PagesPrintToPDFWithEveryNameOnThem)
{
    assign(QVDAF_KEYBOARD, 0, 0, QStringLiteral("Jump"));
    assign(QVDAF_KEYBOARD, 5, 1, QStringLiteral("Crouch"));
    assign(QVDAF_KEYBOARD, 11, 2, QStringLiteral("Heal"));
    assign(QVDAF_LHC, 3, 0, QStringLiteral("Dash"));
    QTemporaryDir folder;
    const struct
    {
        const char* file;
        QString page;
        QStringList shown;
    } rows[] = {
        {"keyboard", keyboardPage(12, ZKImageFolder()),
         {"Raid", text(1040), text(1041), text(1042), "Jump", "Crouch", "Heal"}},
        {"gameboard", tablePage(), {"Raid", "PKey", "M1", "M2", "M3", "Dash"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        const QString pdf = folder.filePath(QLatin1String(row.file) + ".pdf");
        bool chosen = false;
        QObject answering;
        // PrintPage does not return until the dialog is answered, so the answer is queued first
        // and runs in the dialog's event loop. Should the timer never fire, it dies with its
        // context object before the captured locals do.
        QTimer::singleShot(0, &answering, [&] { chosen = printtest::PrintToPdf(printtest::ShownPrintDialog(), pdf); });
        const PrintResult printed = PrintPage(row.page, nullptr);
        // Checked before the outcome, so that a missing dialog is reported as such and not as a
        // failed print.
        ASSERT_TRUE(chosen) << "the print dialog was not shown or lacks its controls";
        ASSERT_EQ(printed.outcome, PrintResult::Outcome::Printed) << printed.detail.toStdString();
        const QString text = run(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}).value_or(QString());
        ASSERT_FALSE(text.isEmpty()) << "pdftotext read nothing";
        for (const QString& shown : row.shown)
            EXPECT_TRUE(text.contains(shown)) << shown.toStdString();
        const QString stem = folder.filePath(QLatin1String(row.file));
        // Twenty dots per inch is enough to find ink and keeps the pixel loop short: an A4 page is
        // about 165 by 234 pixels.
        ASSERT_TRUE(run(QStringLiteral("pdftoppm"),
                        {QStringLiteral("-r"), QStringLiteral("20"), QStringLiteral("-png"), pdf, stem}));
        // pdftoppm appends a page number to the stem, hence the wildcard.
        const QStringList pages = QDir(folder.path()).entryList({QLatin1String(row.file) + "-*.png"});
        // Without a page the loop below would pass having checked nothing.
        ASSERT_FALSE(pages.isEmpty());
        for (const QString& page : pages)
            EXPECT_TRUE(hasInk(folder.filePath(page))) << page.toStdString();
    }
}

TEST_F(Printout, ViewingWritesUtf16WithAByteOrderMarkAndOpensIt)
{
    struct Recording : platform::DesktopOpener
    {
        bool openUrl(const QUrl& url) override
        {
            opened << url;
            return true;
        }
        bool launchApplication(Application) override { return false; }
        QList<QUrl> opened;
    };
    auto opener = std::make_shared<Recording>();
    // The opener is shared by the whole process. Only EXPECT checks stand before it is reset, so
    // no failed check can leave the recorder installed for later tests.
    platform::DesktopOpener::setShared(opener);
    const QString page = keyboardPage(6);
    EXPECT_TRUE(ViewPrintout(page));
    // The second call writes to the same path; had it appended, the comparison at the end would
    // find the page twice.
    EXPECT_TRUE(ViewPrintout(page)) << "replaced whole";
    platform::DesktopOpener::setShared(nullptr);
    EXPECT_EQ(opener->opened.size(), 2);
    EXPECT_EQ(opener->opened.value(0), QUrl::fromLocalFile(PrintoutPath()));
    QFile file(PrintoutPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    ASSERT_GE(bytes.size(), 2);
    // FF FE is the mark of little-endian UTF-16.
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0xFE);
    // The mark is skipped and the remaining bytes are halved into code units: a 10-byte file holds
    // (10 - 2) / 2 = 4. Without a mark fromUtf16 assumes the host's byte order, so this expects a
    // little-endian machine.
    EXPECT_EQ(QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2),
              page);
}
