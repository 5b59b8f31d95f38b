#pragma once

#include "Model/Interface/GameKeyTypes.h"
#include "Model/Interface/IQVD_String.h"

#include <QString>

class QWidget;

class IQVD_Profile;

// The printout of a profile's assignments: an HTML page that the user views
// and prints. Every text taken from the profile or the string table is
// escaped, so a profile from a file cannot put markup into the page.

// The keyboard page: the three key sets, each as tables of two rows of three
// keys, a key's picture ("button_P<n>_normal.png" in `pictureFolder`) beside
// its macro's name. Appends nothing without a profile.
void GenerateHTMLOutput(IQVD_Profile* profile, IQVD_String& output, const QString& pictureFolder, int keyCount);

// The table page of a family (the gameboard's): one row per P-key, one
// column per shift state. Appends nothing without a profile.
void GenerateTableHTMLOutput(IQVD_Profile* profile, IQVD_String& output, ASSIGNMENT_FAMILY family);

// How a print ended: printed, declined in the print dialog, failed at the
// printer or file in `detail`, or not started because printing is missing
// or broken, `detail` saying why.
struct PrintResult
{
    enum class Outcome { Printed, Cancelled, Failed, Unavailable };
    Outcome outcome = Outcome::Unavailable;
    QString detail;
};

// Asks in the print dialog, window-modal over `parent`, and prints the page
// on the printer or into the PDF file chosen there. The dialog and the
// printing live in the printing module, loaded on the first print (and
// tried again on the next while it cannot be loaded).
class QWidget;
PrintResult PrintPage(const QString& page, QWidget* parent);
// The printing module: lib/<suite>/ZentrikPrinting.so beside the program's
// bin/ folder, or the file SUITE_ZENTRIK_PRINTING_MODULE names.
QString PrintingModulePath();

// Writes the page, in UTF-16 with a byte-order mark, to
// "QVDCore_Printout.html" in the user's private temporary folder (replacing
// it whole) and opens it in the desktop's browser; false when it could not
// be written. When nothing opens it, a message over `over` (else the window
// that asked) says so.
bool ViewPrintout(const QString& page, QWidget* over = nullptr);
// Where ViewPrintout writes the page.
QString PrintoutPath();

// `<`, `>`, `&` and `"` as character references.
QString EscapedForHTML(const QString& text);
