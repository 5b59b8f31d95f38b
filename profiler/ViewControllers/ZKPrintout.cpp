/*
 * Turns a profile into an HTML page and passes such a page on to a printer or a browser. Both
 * generators share the helpers for the head, the description and the cell texts, which escape what
 * they take from the profile or the string table. The generators only append text: PrintPage hands
 * the finished page to a library loaded at run time, while ViewPrintout saves it to a file and
 * opens that.
 */
#include "ViewControllers/ZKPrintout.h"

#include "DialogControllers/ZKHelp.h"

#include "Model/Interface/IQVD_GameKey.h"
#include "Model/Interface/IQVD_KeyboardModel.h"
#include "Model/Interface/IQVD_Macro.h"
#include "Model/Interface/IQVD_Profile.h"
#include "ProfileMgr/IQVD_ProfileMgr.h"

#include "platform/Places.h"
#include "platform/StringTable.h"
#include "platform/TrustedLibrary.h"

#include "Printing/ZKPrintingModule.h"

#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>

#include <array>

#include <dlfcn.h>

namespace {

// Escapes after the lookup, so a translated text and the English fallback are treated alike.
QString localized(quint32 id, const char* english)
{
    return EscapedForHTML(platform::localizedString(id, QString::fromUtf8(english)));
}

// A null object gives an empty string.
QString nameOf(const IQVD_Name_SIDObject* object)
{
    IQVD_String name;
    if (object)
        object->GetName(name);
    return EscapedForHTML(name.c_str());
}

// The escaped name of the macro on a key, or the text for none.
QString cellText(IQVD_Profile* profile, IQVD_GameKey* key, int shiftState, ASSIGNMENT_FAMILY family)
{
    // A null key counts as unassigned without asking the profile; the profile itself must not be
    // null.
    IQVD_Macro* macro =
        key ? profile->GetMacroOnGameKey(key, static_cast<GAMEKEY_SHIFTSTATE>(shiftState), family) : nullptr;
    return macro ? nameOf(macro) : localized(1025, "Unassigned");
}

// Null while no profile manager exists. The keyboard page then shows each key as unassigned, and
// the table page has its header row alone.
IQVD_KeyboardModel* modelOf(ASSIGNMENT_FAMILY family)
{
    return IQVD_ProfileMgr::HasInstance() ? IQVD_ProfileMgr::GetInstance()->GetKeyboardModel(family) : nullptr;
}

// The document type, the comment, the head's start; the title and first
// heading come between this and the rest of the head.
void appendHeadStart(IQVD_String& out)
{
    out.append(QStringLiteral(
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\">\n"));
    out.append(QStringLiteral("<!-- Quorvant(r) Ludeska(tm) Profile Printout -->\n"));
    out.append(QStringLiteral("<html>\n"));
    out.append(QStringLiteral("\t<head>\n"));
    // Must agree with ViewPrintout, which writes the page's UTF-16 units unchanged.
    out.append(QStringLiteral("<meta http-equiv=\"content-type\" content=\"text-html; charset=utf-16\">\n"));
}

// Closes the head that appendHeadStart opened and begins the body. Title and heading are inserted
// as they are, so the caller passes them already escaped.
void appendTitle(IQVD_String& out, const QString& title, const QString& heading)
{
    out.append(QStringLiteral("\t<title>") + title + QStringLiteral("</title>\n"));
    out.append(QStringLiteral("\t</head>\n"));
    out.append(QStringLiteral("<body>\n"));
    out.append(QStringLiteral("\t<H1>") + heading + QStringLiteral("</H1>\n"));
}

// Writes into the body, below the heading: the description, left out when empty, and a rule. It
// therefore has to follow appendTitle.
void appendHeadEnd(IQVD_String& out, IQVD_Profile* profile)
{
    IQVD_String description;
    profile->GetDescription(description);
    if (!QString(description.c_str()).isEmpty())
        out.append(QStringLiteral("\t<H3>") + EscapedForHTML(description.c_str()) + QStringLiteral("</H3>\n"));
    out.append(QStringLiteral("<HR>\n"));
}

} // namespace

QString EscapedForHTML(const QString& text)
{
    QString escaped;
    escaped.reserve(text.size());
    // One pass over the source text, so the ampersand of a reference written here is not escaped a
    // second time.
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'<': escaped += QStringLiteral("&lt;"); break;
        case u'>': escaped += QStringLiteral("&gt;"); break;
        case u'&': escaped += QStringLiteral("&amp;"); break;
        case u'"': escaped += QStringLiteral("&quot;"); break;
        default: escaped += c; break;
        }
    }
    return escaped;
}

void GenerateHTMLOutput(IQVD_Profile* profile, IQVD_String& out, const QString& pictureFolder, int keyCount)
{
    if (!profile)
        return;
    const QString name = nameOf(profile);
    appendHeadStart(out);
    appendTitle(out, QStringLiteral("Profile:") + name, QStringLiteral("Profile:") + name);
    appendHeadEnd(out, profile);

    IQVD_KeyboardModel* model = modelOf(QVDAF_KEYBOARD);
    const QString folder = EscapedForHTML(pictureFolder);
    const char* const titles[] = {"M1", "M2", "M3"};
    for (int shift = 0; shift < 3; ++shift) {
        // The string ids run in step with the shift state: shift 2 looks up 1042 and falls back to
        // "M3".
        const QString title = localized(static_cast<quint32>(1040 + shift), titles[shift]);
        out.append(QStringLiteral("<!-- ") + title + QStringLiteral(" keyset -->\n"));
        out.append(QStringLiteral("\n"));
        out.append(QStringLiteral("<h3><i><center>") + title + QStringLiteral("</center></i></h3>\n"));
        for (int i = 0; i < keyCount; ++i) {
            IQVD_GameKey* key = model ? model->GetGameKeyByCode(i) : nullptr;
            const QString text = cellText(profile, key, shift, QVDAF_KEYBOARD);
            // A table opens at every sixth key and a row at every third. With 8 keys, i = 6 opens
            // the second table and its first row, and i = 7 is the last cell, leaving both to be
            // closed after the loop.
            if (i % 6 == 0)
                out.append(QStringLiteral("    <table cellspacing=\"0\" align=\"center\">\n"));
            if (i % 3 == 0)
                out.append(QStringLiteral("        <tr>\n"));
            // Key codes count from 0 but the pictures from 1, so code 0 shows
            // button_P1_normal.png.
            out.append(QStringLiteral("            <td><img src=\"") + folder + QStringLiteral("/button_P") +
                       QString::number(i + 1) +
                       QStringLiteral("_normal.png\" align=\"middle\" height=\"28\" width=\"33\"></td>\n"));
            out.append(QStringLiteral("            <td width=\"150\">") + text + QStringLiteral("</td>\n"));
            if (i % 3 == 2)
                out.append(QStringLiteral("        </tr>\n"));
            if (i % 6 == 5)
                out.append(QStringLiteral("    </table>\n"));
        }
        // A last group of fewer keys is closed too.
        if (keyCount > 0 && keyCount % 3 != 0)
            out.append(QStringLiteral("        </tr>\n"));
        // Tested apart from the row: 9 keys end on a full row, closed inside the loop, but leave
        // the second table open.
        if (keyCount > 0 && keyCount % 6 != 0)
            out.append(QStringLiteral("    </table>\n"));
    }
    out.append(QStringLiteral("</body>\n"));
    out.append(QStringLiteral("</html>\n"));
}

void GenerateTableHTMLOutput(IQVD_Profile* profile, IQVD_String& out, ASSIGNMENT_FAMILY family)
{
    if (!profile)
        return;
    const QString title = localized(1142, "Profile") + QStringLiteral(": ") + nameOf(profile);
    appendHeadStart(out);
    appendTitle(out, title, title);
    appendHeadEnd(out, profile);
    out.append(QStringLiteral("<table border=1><tr><th>PKey</th><th>M1</th><th>M2</th><th>M3</th></tr>"));
    if (IQVD_KeyboardModel* model = modelOf(family)) {
        for (int code = 0; code < model->GetGameKeyCount(); ++code) {
            IQVD_GameKey* key = model->GetGameKeyByCode(code);
            // A code without a key still gets its row, with an empty name and three unassigned
            // cells.
            out.append(QStringLiteral("<tr><td>") + (key ? nameOf(key) : QString()) + QStringLiteral("</td>"));
            for (int shift = 0; shift < 3; ++shift)
                out.append(QStringLiteral("<td>") + cellText(profile, key, shift, family) + QStringLiteral("</td>"));
            out.append(QStringLiteral("</tr>"));
        }
    }
    out.append(QStringLiteral("</table>"));
}

QString PrintingModulePath()
{
    // A variable that is set but empty counts as not set.
    const QByteArray moved = qgetenv("SUITE_ZENTRIK_PRINTING_MODULE");
    if (!moved.isEmpty())
        return QString::fromLocal8Bit(moved);
    return QFileInfo(platform::Places::executableFolder() + QStringLiteral("/../lib/" SUITE_NAME "/ZentrikPrinting.so"))
        .absoluteFilePath();
}

PrintResult PrintPage(const QString& page, QWidget* parent)
{
    const QString path = PrintingModulePath();
    // Checked before loading, so that a missing module gets its own message instead of the
    // loader's.
    if (!QFileInfo::exists(path))
        return {PrintResult::Outcome::Unavailable,
                platform::localizedString(QStringLiteral("Print_Module_Missing"),
                                          QStringLiteral("Printing is not installed: %1 is missing."))
                    .arg(path)};
    QString problem;
    void* library = platform::loadTrustedLibrary(path, &problem);
    const auto* module =
        library ? static_cast<const ZKPrintingModule*>(::dlsym(library, ZK_PRINTING_MODULE_SYMBOL)) : nullptr;
    // The order matters: the pointer is tested before it is read, and the version before
    // printPage, as another version may lay the structure out differently.
    if (library && (!module || module->version != ZK_PRINTING_MODULE_VERSION || !module->printPage))
        problem = QStringLiteral("%1 is not a printing module of this version.").arg(path);
    if (!problem.isEmpty())
        return {PrintResult::Outcome::Unavailable, problem};
    // Room for any printer's name or file path the dialog may give.
    std::array<uint16_t, 4096> where{};
    // Both lengths are in UTF-16 units, not bytes; the page's buffer stays valid for the call
    // because page outlives it.
    const int32_t printed = module->printPage(parent, reinterpret_cast<const uint16_t*>(page.utf16()),
                                              static_cast<size_t>(page.size()), where.data(), where.size());
    switch (printed) {
    case kZKPrintPrinted:
        return {PrintResult::Outcome::Printed, {}};
    case kZKPrintCancelled:
        return {PrintResult::Outcome::Cancelled, {}};
    // Any other code counts as a failure. The buffer began as all zeros, so if the module wrote
    // nothing, the detail is an empty string.
    default:
        return {PrintResult::Outcome::Failed, QString::fromUtf16(reinterpret_cast<const char16_t*>(where.data()))};
    }
}

QString PrintoutPath()
{
    return platform::Places::temporaryItemsFolder() + QStringLiteral("/QVDCore_Printout.html");
}

bool ViewPrintout(const QString& page, QWidget* over)
{
    // QSaveFile writes to a temporary file and renames it in commit(), so a failed write leaves an
    // earlier printout untouched.
    QSaveFile file(PrintoutPath());
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Written in the machine's own byte order, like the page after it, so a reader can tell the
    // order from the mark.
    const char16_t bom = 0xFEFF;
    file.write(reinterpret_cast<const char*>(&bom), sizeof bom);
    // Counts bytes, two per unit: a page of 1000 units adds 2000 bytes to the 2 of the mark.
    file.write(reinterpret_cast<const char*>(page.utf16()), page.size() * qsizetype(sizeof(char16_t)));
    if (!file.commit())
        return false;
    // The page is on disk by now, so the result is true even if no program opens it.
    OpenOrTell(QUrl::fromLocalFile(PrintoutPath()),
               platform::localizedString(QStringLiteral("Print_Failed_Title"),
                                         QStringLiteral("The printout could not be shown")),
               QStringLiteral("%1.").arg(NoWebProgramMessage()), over);
    return true;
}
