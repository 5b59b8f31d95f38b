#pragma once

#include "Model/Interface/GameKeyTypes.h"
#include "Model/Interface/IQVD_String.h"

#include <QString>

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

// Prints a page through the printer, which may write a PDF file; false when
// the printer cannot print.
class QPrinter;
bool PrintHTMLPage(const QString& page, QPrinter& printer);

// Writes the page, in UTF-16 with a byte-order mark, to
// "QVDCore_Printout.html" in the user's private temporary folder (replacing
// it whole) and opens it in the desktop's browser; false when it could not
// be written or opened.
bool ViewPrintout(const QString& page);
// Where ViewPrintout writes the page.
QString PrintoutPath();

// `<`, `>`, `&` and `"` as character references.
QString EscapedForHTML(const QString& text);
