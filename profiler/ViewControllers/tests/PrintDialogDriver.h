#pragma once

// Answers the print dialog that Print… shows, through its controls as a user
// would. The dialog lives in the printing module the program loads, so it is
// found by its class name: the tests do not link the printing library.

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QString>
#include <QTimer>

#include <functional>

namespace printtest {

// The print dialog on screen; null when none is.
inline QDialog* ShownPrintDialog()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->inherits("QPrintDialog") && widget->isVisible())
            return qobject_cast<QDialog*>(widget);
    return nullptr;
}

// Chooses "Print to File (PDF)" with the file `pdf` and presses Print; false
// (the dialog left open) when a control is missing.
inline bool PrintToPdf(QDialog* dialog, const QString& pdf)
{
    auto* printers = dialog ? dialog->findChild<QComboBox*>(QStringLiteral("printers")) : nullptr;
    auto* file = dialog ? dialog->findChild<QLineEdit*>(QStringLiteral("filename")) : nullptr;
    auto* buttons = dialog ? dialog->findChild<QDialogButtonBox*>() : nullptr;
    const int toFile = printers ? printers->findText(QStringLiteral("PDF"), Qt::MatchContains) : -1;
    if (toFile < 0 || !file || !buttons)
        return false;
    printers->setCurrentIndex(toFile);
    file->setText(pdf);
    for (QAbstractButton* button : buttons->buttons()) {
        if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole) {
            button->click();
            return true;
        }
    }
    return false;
}

// Runs `print`, declining the print dialog should it come up; whether it
// did. The answer waits in the loop that `print` runs while it asks.
inline bool DeclinedPrintDialog(const std::function<void()>& print)
{
    bool shown = false;
    QObject answering;
    QTimer::singleShot(0, &answering, [&shown] {
        if (QDialog* dialog = ShownPrintDialog()) {
            shown = true;
            dialog->reject();
        }
    });
    print();
    return shown;
}

} // namespace printtest
