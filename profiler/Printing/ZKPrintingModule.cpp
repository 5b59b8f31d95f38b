/*
 * Shows the print dialog and prints one HTML page for a host that reaches it through the exported
 * table. The result is a code, and only a failure puts a name into the caller's buffer.
 */
#include "ZKPrintingModule.h"

#include <QPrintDialog>
#include <QPrinter>
#include <QTextDocument>

#include <algorithm>

namespace {

bool printHTMLPage(const QString& page, QPrinter& printer)
{
    if (!printer.isValid())
        return false;
    QTextDocument document;
    document.setHtml(page);
    document.print(&printer);
    return printer.printerState() != QPrinter::Error;
}

void copyOut(const QString& text, uint16_t* where, size_t capacity)
{
    if (where == nullptr || capacity == 0)
        return;
    // One unit is kept for the closing 0: with a capacity of 4, "Laser" becomes "Las" and the 0.
    const size_t count = std::min(static_cast<size_t>(text.size()), capacity - 1);
    std::copy_n(reinterpret_cast<const uint16_t*>(text.utf16()), count, where);
    where[count] = 0;
}

int32_t printPage(void* parentWidget, const uint16_t* page, size_t pageLength, uint16_t* where, size_t whereCapacity)
{
    // Emptied first, so that a printed or cancelled page leaves no old text there.
    copyOut(QString(), where, whereCapacity);
    QPrinter printer;
    QPrintDialog dialog(&printer, static_cast<QWidget*>(parentWidget));
    dialog.setWindowModality(Qt::WindowModal);
    if (dialog.exec() != QDialog::Accepted)
        return kZKPrintCancelled;
    const QString text = page ? QString::fromUtf16(reinterpret_cast<const char16_t*>(page), static_cast<qsizetype>(pageLength))
                              : QString();
    if (printHTMLPage(text, printer))
        return kZKPrintPrinted;
    // The file name is empty unless the output goes to a file; then the printer's name is given.
    copyOut(printer.outputFileName().isEmpty() ? printer.printerName() : printer.outputFileName(), where,
            whereCapacity);
    return kZKPrintFailed;
}

} // namespace

extern "C" __attribute__((visibility("default"))) const ZKPrintingModule ZKPrintingModuleTable = {
    ZK_PRINTING_MODULE_VERSION,
    &printPage,
};
