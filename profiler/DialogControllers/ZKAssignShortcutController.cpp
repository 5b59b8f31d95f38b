/*
 * Keeps three text fields and the OK button in step. Typing, setShortcutName and setShortcutPath
 * lead to fieldDidChange, which cuts the text to the limit and works out whether OK may be
 * pressed; setShortcutDirectory and clearAllFields block the signals and go around it.
 * chooseShortcut runs a file dialog in its own event loop and passes the result to the same
 * setters. The dialog hook is static, so it is shared by all instances.
 */
#include "DialogControllers/ZKAssignShortcutController.h"

#include "DialogControllers/ZKAttachedWindow.h"
#include "DialogControllers/ZKDialogView.h"
#include "ViewControllers/ZKAppHelpers.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTimer>

namespace {

// The reference lets setFileDialogHook replace the very object that chooseShortcut reads; an empty
// function means no hook.
std::function<void(QFileDialog*)>& fileDialogHook()
{
    static std::function<void(QFileDialog*)> hook;
    return hook;
}

} // namespace

// The labels and fields are made without a parent. Adding them to the view's layout makes them its
// children, so they are deleted with the view.
ZKAssignShortcutController::ZKAssignShortcutController() : mAssignShortcutView(new ZKDialogView)
{
    mAssignShortcutView->setFixedSize(340, 150);
    auto* layout = new QGridLayout(mAssignShortcutView);
    layout->setContentsMargins(10, 8, 10, 8);
    auto* nameLabel = new QLabel(localized("Assign_Shortcut_Name", "Name:"));
    mShortcutNameField = new QLineEdit;
    auto* pathLabel = new QLabel(localized("Assign_Shortcut_Path", "Open:"));
    mShortcutPathField = new QLineEdit;
    mChooseButton = new QPushButton(localized("Assign_Shortcut_Choose", "Choose…"));
    auto* folderLabel = new QLabel(localized("Assign_Shortcut_Directory", "Start in:"));
    mWorkingDirectoryField = new QLineEdit;
    const ZKDialogView::Buttons buttons = mAssignShortcutView->makeStandardButtons();
    mHelpButton = buttons.help;
    mCancelButton = buttons.cancel;
    mOKButton = buttons.ok;
    nameLabel->setBuddy(mShortcutNameField);
    pathLabel->setBuddy(mShortcutPathField);
    folderLabel->setBuddy(mWorkingDirectoryField);

    layout->addWidget(nameLabel, 0, 0);
    layout->addWidget(mShortcutNameField, 0, 1, 1, 3);
    layout->addWidget(pathLabel, 1, 0);
    layout->addWidget(mShortcutPathField, 1, 1, 1, 2);
    layout->addWidget(mChooseButton, 1, 3);
    layout->addWidget(folderLabel, 2, 0);
    layout->addWidget(mWorkingDirectoryField, 2, 1, 1, 3);
    layout->addWidget(mHelpButton, 3, 0);
    layout->addWidget(mCancelButton, 3, 2);
    layout->addWidget(mOKButton, 3, 3);

    mShortcutNameField->setAccessibleName(localized("Assign_Shortcut_Name_Field", "Name"));
    mShortcutPathField->setAccessibleName(localized("Assign_Shortcut_Path_Field", "Program or document"));
    mChooseButton->setAccessibleName(localized("Assign_Shortcut_Choose_Button", "Choose a program or document"));
    mWorkingDirectoryField->setAccessibleName(localized("Assign_Shortcut_Directory_Field", "Working folder"));

    for (QLineEdit* field : {mShortcutNameField, mShortcutPathField, mWorkingDirectoryField})
        QObject::connect(field, &QLineEdit::textChanged, this, [this, field] { fieldDidChange(field); });
    QObject::connect(mChooseButton, &QPushButton::clicked, this, [this] { chooseShortcut(); });
    QObject::connect(mOKButton, &QPushButton::clicked, this, [this] { performOK(); });
    QObject::connect(mCancelButton, &QPushButton::clicked, this, [this] { performCancel(); });
    QObject::connect(mHelpButton, &QPushButton::clicked, this, [] { help(QStringLiteral("ASSIGN_SHORTCUT")); });
    clearAllFields();
}

ZKAssignShortcutController::~ZKAssignShortcutController()
{
    delete mAssignShortcutView;
}

QWidget* ZKAssignShortcutController::view() const
{
    return mAssignShortcutView;
}

void ZKAssignShortcutController::setFileDialogHook(std::function<void(QFileDialog*)> hook)
{
    fileDialogHook() = std::move(hook);
}

void ZKAssignShortcutController::fieldDidChange(QLineEdit* field)
{
    // The setText below emits textChanged and would enter here again; the flag ends that nested
    // call at once.
    if (mSettling)
        return;
    QScopedValueRollback settling(mSettling, true);
    const QString limited = StringFromTextFieldByLimitingToMaxChars(field, kFieldLimit);
    // setText moves the cursor to the end, so text within the limit is left alone and editing in
    // the middle stays possible.
    if (limited != field->text())
        field->setText(limited);
    mOKButton->setEnabled(!IsWhiteSpaceString(mShortcutNameField->text()) &&
                          !IsWhiteSpaceString(mShortcutPathField->text()));
}

void ZKAssignShortcutController::setShortcutName(const QString& name)
{
    mShortcutNameField->setText(name);
    // setText emits nothing when the text is unchanged, so the check is also run by hand; running
    // it twice does no harm.
    fieldDidChange(mShortcutNameField);
}

void ZKAssignShortcutController::setShortcutPath(const QString& path)
{
    mShortcutPathField->setText(path);
    fieldDidChange(mShortcutPathField);
}

void ZKAssignShortcutController::setShortcutDirectory(const QString& directory)
{
    // The folder has no say in whether OK is on, so fieldDidChange need not run.
    const QSignalBlocker quiet(mWorkingDirectoryField);
    mWorkingDirectoryField->setText(directory);
}

QString ZKAssignShortcutController::shortcutName() const
{
    return mShortcutNameField->text();
}

QString ZKAssignShortcutController::shortcutPath() const
{
    return mShortcutPathField->text();
}

QString ZKAssignShortcutController::shortcutDirectory() const
{
    return mWorkingDirectoryField->text();
}

void ZKAssignShortcutController::chooseShortcut()
{
    QFileDialog dialog(attachedWindow()->isVisible() ? static_cast<QWidget*>(attachedWindow()) : mAssignShortcutView,
                       localized("Assign_Shortcut_Choose_Title", "Choose a Program or Document"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // Files and folders alike: a folder chosen is opened as a document.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setLabelText(QFileDialog::Accept, localized("Assign_Shortcut_Choose_OK", "Choose"));
    const QFileInfo current(mShortcutPathField->text());
    // An empty path would resolve to the program's current folder, so it is skipped. For
    // /opt/tool/run the dialog starts in /opt/tool if that folder exists, even when run does not.
    if (!mShortcutPathField->text().isEmpty() && current.absoluteDir().exists())
        dialog.setDirectory(current.absoluteDir());
    // exec() blocks, so the hook is queued first and runs once the dialog's event loop turns. With
    // the dialog as context, the call is dropped if the dialog is already gone.
    if (fileDialogHook())
        QTimer::singleShot(0, &dialog, [&dialog] { fileDialogHook()(&dialog); });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    // cleanPath drops a trailing slash, which matters for the folder below: /srv/docs gives /srv,
    // but /srv/docs/ would give /srv/docs.
    const QString chosen = QDir::cleanPath(dialog.selectedFiles().constFirst());
    setShortcutPath(QDir::toNativeSeparators(chosen));
    // Taken from the chosen path and not from the field, whose text may have been cut to the
    // limit.
    setShortcutDirectory(QFileInfo(chosen).absolutePath());
    mShortcutPathField->setFocus();
    mShortcutPathField->end(false);
}

void ZKAssignShortcutController::clearAllFields()
{
    for (QLineEdit* field : {mShortcutNameField, mShortcutPathField, mWorkingDirectoryField}) {
        // With the signals blocked, OK is not worked out from half-cleared fields; it is switched
        // off once, after the loop.
        const QSignalBlocker quiet(field);
        field->clear();
    }
    mOKButton->setEnabled(false);
}
