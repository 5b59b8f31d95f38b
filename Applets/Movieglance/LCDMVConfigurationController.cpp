/*
 * Builds the settings window and moves values between its fields and the stored settings. Opening
 * it copies the settings into the fields; OK writes back only what differs and, if something did,
 * runs the app controller again for a new search. Cancel and closing only hide the window, so its
 * widgets live as long as this object, and abandoned edits are overwritten when the fields are
 * next filled. The text of a refused OK lives in a label, which OK, Cancel and closing each clear.
 */
#include "LCDMVConfigurationController.h"

#include "LCDMVAppController.h"

#include "platform/UserDefaults.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The window: closing it counts as Cancel.
class SettingsWindow final : public QWidget {
public:
    explicit SettingsWindow(std::function<void()> closed) : m_closed(std::move(closed)) {}

protected:
    // OK and Cancel call hide(), which sends no close event, so they do not come through here and
    // clear the problem text themselves.
    void closeEvent(QCloseEvent* event) override
    {
        QWidget::closeEvent(event);
        m_closed();
    }

private:
    // Called without a test, so it must not be empty.
    std::function<void()> m_closed;
};

} // namespace

LCDMVConfigurationController::LCDMVConfigurationController(LCDMVAppController& controller)
    : m_controller(controller)
{
    mConfigureWindow = std::make_unique<SettingsWindow>([this] { clearProblem(); });
    QWidget* window = mConfigureWindow.get();
    window->setWindowTitle(tr("Movieglance Settings"));
    // The widgets and layouts made with plain new below end up owned by the window through this
    // layout. The member pointers to them are valid only as long as mConfigureWindow is.
    auto* layout = new QVBoxLayout(window);
    auto* form = new QFormLayout;

    auto* folderRow = new QHBoxLayout;
    mDirectoryTextField = new QLineEdit;
    mDirectoryTextField->setMinimumWidth(280);
    m_choose = new QPushButton(tr("Choose…"));
    folderRow->addWidget(mDirectoryTextField, 1);
    folderRow->addWidget(m_choose);
    form->addRow(tr("Movie folder:"), folderRow);
    mRecursiveCheckBox = new QCheckBox(tr("Include subfolders"));
    form->addRow(QString(), mRecursiveCheckBox);
    layout->addLayout(form);

    m_problem = new QLabel;
    m_problem->setWordWrap(true);
    m_problem->setStyleSheet(QStringLiteral("color: #b00020"));
    m_problem->hide();
    layout->addWidget(m_problem);

    auto* buttons = new QHBoxLayout;
    m_help = new QPushButton(tr("Help"));
    m_cancel = new QPushButton(tr("Cancel"));
    m_ok = new QPushButton(tr("OK"));
    m_ok->setDefault(true);
    buttons->addWidget(m_help);
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_ok);
    layout->addLayout(buttons);

    connect(m_choose, &QPushButton::clicked, this, [this] { chooseDirectoryButtonClicked(); });
    connect(m_ok, &QPushButton::clicked, this, [this] { okButtonClicked(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { cancelButtonClicked(); });
    connect(m_help, &QPushButton::clicked, this, [this] { helpButtonClicked(); });
}

LCDMVConfigurationController::~LCDMVConfigurationController() = default;

void LCDMVConfigurationController::showConfigWindow()
{
    // Filling the fields of an open window would throw away what was typed. Qt counts a minimised
    // window as visible, so its edits are kept too.
    if (!mConfigureWindow->isVisible())
        loadDefaultValues();
    mConfigureWindow->show();
    mConfigureWindow->raise();
    mConfigureWindow->activateWindow();
}

void LCDMVConfigurationController::loadDefaultValues()
{
    platform::UserDefaults& defaults = m_controller.defaults();
    const QVariant folder = defaults.value(LCDMVAppController::kMovieSearchPath);
    // A setting that is not stored leaves its field as it was.
    if (folder.isValid())
        mDirectoryTextField->setText(folder.toString());
    const QVariant recursive = defaults.value(LCDMVAppController::kRecursiveSearch);
    // toInt() reads a stored bool and a stored number alike: true and 1 give 1, false and 0 give
    // 0.
    if (recursive.isValid())
        mRecursiveCheckBox->setChecked(recursive.toInt() != 0);
    clearProblem();
}

void LCDMVConfigurationController::chooseDirectoryButtonClicked()
{
    // The dialog is on the heap because open() below returns at once, while the user is still
    // choosing; it deletes itself when closed.
    auto* dialog = new QFileDialog(mConfigureWindow.get(), tr("Choose a movie folder"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setWindowModality(Qt::WindowModal);
    // A cancelled dialog is reported as well; openPanelDidEnd() tells the two apart by the
    // accepted flag.
    connect(dialog, &QFileDialog::finished, this, [this, dialog](int result) {
        const QStringList chosen = dialog->selectedFiles();
        openPanelDidEnd(result == QDialog::Accepted, chosen.isEmpty() ? QString() : chosen.first());
    });
    dialog->open();
}

void LCDMVConfigurationController::openPanelDidEnd(bool accepted, const QString& folder)
{
    // Only the field changes here. The folder is stored when OK is pressed, so Cancel can still
    // drop it.
    if (accepted && !folder.isEmpty())
        mDirectoryTextField->setText(folder);
}

void LCDMVConfigurationController::okButtonClicked()
{
    platform::UserDefaults& defaults = m_controller.defaults();
    // Trimmed before both the empty test and the comparison: spaces alone count as empty, and
    // "/films " matches a stored "/films", so it causes no new search.
    const QString typed = mDirectoryTextField->text().trimmed();
    // An empty folder would mean searching and watching the whole file
    // system: refused, the stored folder stays.
    if (typed.isEmpty()) {
        m_problem->setText(tr("Choose the folder to search for movies; an empty folder cannot be searched."));
        m_problem->show();
        return;
    }
    // Stays false when both fields match the settings. The window then just closes, and the LCD
    // keeps its page, list and selection, which run() would reset.
    bool changed = false;
    const QVariant stored = defaults.value(LCDMVAppController::kMovieSearchPath);
    if (stored.toString() != typed) {
        defaults.setValue(LCDMVAppController::kMovieSearchPath, typed);
        changed = true;
    }
    const bool recursive = mRecursiveCheckBox->isChecked();
    // Compared as numbers: with true stored and the box unchecked, 1 differs from 0 and false is
    // stored. A missing setting reads as 0 and so matches an unchecked box.
    if (defaults.value(LCDMVAppController::kRecursiveSearch).toInt() != (recursive ? 1 : 0)) {
        defaults.setValue(LCDMVAppController::kRecursiveSearch, recursive);
        changed = true;
    }
    // The new values must be in the settings before run() is called, because its search reads the
    // folder and the subfolder choice from there, not from the fields.
    if (changed)
        defaults.synchronize();
    clearProblem();
    mConfigureWindow->hide();
    if (changed)
        m_controller.run();
}

void LCDMVConfigurationController::cancelButtonClicked()
{
    // The fields keep their edited text while hidden; showConfigWindow() fills them again before
    // they are next seen.
    clearProblem();
    mConfigureWindow->hide();
}

void LCDMVConfigurationController::helpButtonClicked()
{
    auto* box = new QMessageBox(QMessageBox::Information, tr("Movieglance Help"),
                                tr("Movieglance lists the movies of the folder chosen here on the colour LCD and plays "
                                "the one you pick there, its sound on this computer.\n\n"
                                "On the LCD: up and down choose a movie, OK plays and pauses it, left and right jump "
                                "back and forward, up and down change the volume while it plays, menu mutes, and "
                                "cancel goes back to the list."),
                                QMessageBox::Ok, mConfigureWindow.get());
    // open() does not wait for the answer, so the box must outlive this call and frees itself when
    // closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void LCDMVConfigurationController::clearProblem()
{
    // Hiding the label is not enough: problem() returns its text, so an old refusal would still be
    // reported.
    m_problem->clear();
    m_problem->hide();
}

QString LCDMVConfigurationController::problem() const
{
    return m_problem->text();
}
