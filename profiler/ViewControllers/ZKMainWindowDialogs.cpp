/*
 * Fills the main window's dialog table with callbacks and builds a window that has them wired. A
 * typical callback places its window over the main one, runs it modally and translates the result
 * code, where 1 means accepted, into a bool, a pointer or changed reference arguments. Some
 * controllers are kept between calls in one shared KeptDialogs, others live for a single call. The
 * print callbacks first build an HTML page and report trouble through the alert entry of the same
 * table.
 */
#include "ViewControllers/ZKAppController.h"
#include "ViewControllers/ZKAppHelpers.h"
#include "ViewControllers/ZKImages.h"
#include "ViewControllers/ZKMainWindow.h"
#include "ViewControllers/ZKPrintout.h"

#include "DialogControllers/ZKAssignKeyStrokeController.h"
#include "DialogControllers/ZKAssignShortcutController.h"
#include "DialogControllers/ZKAssignTextBlockController.h"
#include "DialogControllers/ZKConflictProfile.h"
#include "DialogControllers/ZKGameSettingsToGoController.h"
#include "DialogControllers/ZKProfilePropertiesController.h"
#include "DialogControllers/ZKScanForNewGamesController.h"
#include "DialogControllers/ZKTestProfileController.h"
#include "MacroManager/ZKMMController.h"
#include "Model/Interface/IQVD_String.h"
#include "platform/desktop/DesktopNotice.h"

#include <QDBusConnection>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace {

// The windows the main window made on first use and keeps, as the popovers
// keep what the user typed last.
struct KeptDialogs
{
    // A null pointer means that dialog has not been opened yet. A reused controller still holds
    // its last state, which is why the text block and shortcut callbacks load or clear the fields
    // before they run it.
    std::unique_ptr<ZKProfilePropertiesController> properties;
    std::unique_ptr<ZKAssignKeyStrokeController> keyStroke;
    std::unique_ptr<ZKAssignTextBlockController> textBlock;
    std::unique_ptr<ZKAssignShortcutController> shortcut;
};

} // namespace

// The callbacks keep main and delegate as raw pointers, so both must outlive the last call. A null
// delegate is allowed: the macro manager and the profile test then do nothing, and the LCD
// question is answered with no.
void wireZKMainWindowDialogs(ZKMainWindow& main, ZKAppController* delegate)
{
    // Shared, because four callbacks capture it by value; the controllers live until the last of
    // these copies is gone.
    auto kept = std::make_shared<KeptDialogs>();
    ZKMainWindowDialogs& dialogs = main.dialogs();
    ZKMainWindow* window = &main;

    // True only when the button labelled with yes was clicked; Cancel, Escape and closing the box
    // all give false.
    dialogs.confirm = [window](const QString& title, const QString& message, const QString& yes) {
        QMessageBox box(QMessageBox::Critical, title, message, QMessageBox::Cancel, window->window());
        box.setWindowModality(Qt::WindowModal);
        QPushButton* destroy = box.addButton(yes, QMessageBox::DestructiveRole);
        box.setDefaultButton(destroy);
        box.exec();
        return box.clickedButton() == destroy;
    };
    dialogs.alert = [window](const QString& title, const QString& message) {
        QMessageBox box(QMessageBox::Warning, title, message, QMessageBox::Ok, window->window());
        box.setWindowModality(Qt::WindowModal);
        box.exec();
    };
    dialogs.chooseImportFile = [window](const QString& folder) {
        return QFileDialog::getOpenFileName(window->window(), QString(), folder, QStringLiteral("Profiles (*.qvp)"));
    };
    dialogs.chooseExportFile = [window](const QString& folder, const QString& name) {
        // The proposal is joined from its parts: folder "/tmp" and name "Racing" offer
        // "/tmp/Racing.qvp".
        return QFileDialog::getSaveFileName(window->window(), QString(),
                                            folder + QLatin1Char('/') + name + QStringLiteral(".qvp"),
                                            QStringLiteral("Profiles (*.qvp)"));
    };
    dialogs.conflict = [window](const QString& name) {
        ZKConflictProfile question;
        question.setProfileName(name);
        PlaceOverWindow(question.window(), window->window());
        return question.run() == 1 ? question.copyOption() : 0;
    };
    // Returns null when the window was not accepted, and browseForTarget then keeps the caller's
    // value.
    dialogs.profileProperties = [kept, window, delegate](IQVD_Profile* profile, bool saveAs,
                                                          bool& browseForTarget) -> IQVD_Profile* {
        if (!kept->properties) {
            kept->properties = std::make_unique<ZKProfilePropertiesController>();
            // Passed as a question rather than an answer, since the controller outlives this call
            // and the device may come or go before the next one.
            kept->properties->setLCDDeviceAvailable([delegate] { return delegate && delegate->IsLCDDeviceAvailable(); });
            kept->properties->setRefreshProfileDictionary([window] { window->refreshProfileDictionary(); });
        }
        ZKProfilePropertiesController& properties = *kept->properties;
        properties.updateWindowForProfile(profile, saveAs);
        PlaceOverWindow(properties.window(), window->window());
        if (StartModalSessionForWindow(properties.window()) != 1)
            return nullptr;
        browseForTarget = properties.isBrowseForTargetSelected();
        return properties.profile();
    };
    // selectedMacroSID goes both ways: it sets the manager's selection before the window opens and
    // receives the selection afterwards.
    dialogs.macroManager = [window, delegate](IQVD_Profile* copy, bool create, QString& selectedMacroSID) {
        if (!delegate)
            return false;
        ZKMMController manager(delegate->userDefaults());
        manager.setProfile(copy);
        manager.setSelectedMacroSID(selectedMacroSID);
        PlaceOverWindow(manager.window(), window->window());
        manager.showMMWindowAndCreateMacro(create);
        const int code = StartModalSessionForWindow(manager.window());
        IQVD_String sid;
        manager.getSelectedMacroSID(sid);
        // Written back whether or not the window was accepted, so the caller's selection can
        // change even when the result is false.
        selectedMacroSID = sid.c_str();
        return code == 1;
    };
    dialogs.keyStroke = [kept, window](std::int32_t& scanCode, std::uint16_t& modifiers) {
        if (!kept->keyStroke)
            kept->keyStroke = std::make_unique<ZKAssignKeyStrokeController>();
        ZKAssignKeyStrokeController& popover = *kept->keyStroke;
        // Accepting the popover is not enough: with a negative scan code the result is still
        // false, and neither output argument is touched.
        if (popover.runModal(window->window(), window->popoverPoint()) != 1 || popover.scanCode() < 0)
            return false;
        scanCode = popover.scanCode();
        modifiers = popover.modifierBitmask();
        return true;
    };
    dialogs.textBlock = [kept, window](ZKMainWindowDialogs::TextBlock& block) {
        if (!kept->textBlock)
            kept->textBlock = std::make_unique<ZKAssignTextBlockController>();
        ZKAssignTextBlockController& popover = *kept->textBlock;
        // A block counts as new only if both fields are empty. One without a name but with the
        // text "gg" takes the other branch and fills the popover.
        if (block.name.isEmpty() && block.text.isEmpty()) {
            popover.clearAllFields();
        } else {
            popover.setName(block.name);
            popover.setDelay(block.delay);
            popover.setText(block.text);
            popover.setUnicodePlayback(block.unicodePlayback);
        }
        if (popover.runModal(window->window(), window->popoverPoint()) != 1)
            return false;
        // Filled by position: name, text, delay, Unicode flag. Reordering the members of TextBlock
        // means changing this line too.
        block = {popover.name(), popover.text(), popover.delay(), popover.isUnicodePlayback()};
        return true;
    };
    dialogs.shortcut = [kept, window](ZKMainWindowDialogs::Shortcut& shortcut) {
        if (!kept->shortcut)
            kept->shortcut = std::make_unique<ZKAssignShortcutController>();
        ZKAssignShortcutController& popover = *kept->shortcut;
        // Here the path alone decides: without one the popover is cleared, even if a name or
        // folder is set.
        if (shortcut.path.isEmpty()) {
            popover.clearAllFields();
        } else {
            popover.setShortcutPath(shortcut.path);
            popover.setShortcutDirectory(shortcut.folder);
            popover.setShortcutName(shortcut.name);
        }
        if (popover.runModal(window->window(), window->popoverPoint()) != 1)
            return false;
        // The order is name, path, folder, unlike that of the setters above.
        shortcut = {popover.shortcutName(), popover.shortcutPath(), popover.shortcutDirectory()};
        return true;
    };
    dialogs.testProfile = [window, delegate](IQVD_Profile* profile) {
        if (!delegate)
            return;
        // Three questions instead of three values, so the test can ask for the main window's
        // current selection while it is open.
        ZKTestProfileController::MainWindowState shown{
            [window] { return window->selectedProfile(); }, [window] { return window->selectedShiftState(); },
            [window] { return static_cast<ASSIGNMENT_FAMILY>(window->selectedAssignment()); }};
        ZKTestProfileController test(delegate->userDefaults(), std::move(shown));
        test.setCurrentProfile(profile);
        PlaceOverWindow(test.window(), window->window());
        test.runModal();
    };
    dialogs.profilesToGo = [window](std::uint32_t device) {
        ZKGameSettingsToGoController profilesToGo(device);
        PlaceOverWindow(profilesToGo.window(), window->window());
        return profilesToGo.run() == 1;
    };
    // The list in found is replaced, not extended, and only when the scan was accepted. The
    // controller is destroyed on return, so the chosen profiles are taken out of it first.
    dialogs.gameScan = [window, delegate](std::vector<IQVD_Profile*>& found) {
        ZKScanForNewGamesController scan;
        scan.setLCDDeviceAvailable([delegate] { return delegate && delegate->IsLCDDeviceAvailable(); });
        // At the first start the main window has only just been shown: the
        // scan goes over it once the window system has placed it.
        WaitUntilWindowIsPlaced(window->window());
        PlaceOverWindow(scan.window(), window->window());
        if (scan.run() != 1)
            return false;
        found = scan.takeChosenProfiles();
        return true;
    };
    // A notice on the desktop; where no notification server takes it, a
    // small window of its own says the same.
    dialogs.keptRunning = [notice = std::make_shared<platform::DesktopNotice>(
                               QStringLiteral("Halvex Zentrik"), QDBusConnection::sessionBus())] {
        const QString summary =
            ZKDialogController::localized("Kept_Running_Title", "Halvex Zentrik keeps running");
        const QString body = ZKDialogController::localized(
            "Kept_Running_Message",
            "It goes on playing your macros with its window closed. Start Halvex Zentrik again, or choose it in "
            "the applications menu, to bring the window back.");
        // The fallback captures both texts by value, because it may run after this callback has
        // returned.
        notice->show(summary, body, QString(), 10'000, [summary, body] {
            // show() returns at once, so the box lives on the heap and deletes itself when closed.
            // It has no parent and thus stands apart from the main window.
            auto* box = new QMessageBox(QMessageBox::Information, summary, body, QMessageBox::Ok);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->show();
        });
    };
    dialogs.installedGames = [] { return ZKScanForNewGamesController::installedGameCount(); };
    // The printout's page: the gameboard's table, or the keyboard's key sets.
    const auto page = [window](IQVD_Profile* profile, int family) {
        IQVD_String page;
        // Only QVDAF_LHC gets the plain table; any other family takes the keyboard page, with the
        // key count the window reports.
        if (family == QVDAF_LHC)
            GenerateTableHTMLOutput(profile, page, static_cast<ASSIGNMENT_FAMILY>(family));
        else
            GenerateHTMLOutput(profile, page, ZKImageFolder(), window->getLayoutMaxPKeysAvailable());
        return QString(page.c_str());
    };
    dialogs.print = [window, page](IQVD_Profile* profile, int family) {
        const PrintResult printed = PrintPage(page(profile, family), window->window());
        // Success and a declined dialog stay silent, which leaves Failed and Unavailable to
        // report. The alert entry is looked up now rather than captured, as it may be empty or
        // replaced by then.
        if (printed.outcome == PrintResult::Outcome::Printed || printed.outcome == PrintResult::Outcome::Cancelled
            || !window->dialogs().alert)
            return;
        window->dialogs().alert(ZKDialogController::localized("Print_Failed_Title", "The printout could not be printed"),
                                printed.detail);
    };
    dialogs.viewPrintout = [window, page](IQVD_Profile* profile, int family) {
        // A false result means the page could not be written, so the message names the file's
        // path.
        if (!ViewPrintout(page(profile, family), window->window()) && window->dialogs().alert)
            window->dialogs().alert(ZKDialogController::localized("Print_Failed_Title", "The printout could not be shown"),
                                    PrintoutPath());
    };
}

std::unique_ptr<ZKMainWindowController> makeZKMainWindow(ZKAppController* delegate)
{
    auto main = std::make_unique<ZKMainWindow>(delegate);
    wireZKMainWindowDialogs(*main, delegate);
    return main;
}
