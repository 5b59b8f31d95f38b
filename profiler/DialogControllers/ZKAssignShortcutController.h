#pragma once

#include "DialogControllers/ZKDialogController.h"

#include <functional>

class QLineEdit;
class QFileDialog;
class QPushButton;
class ZKDialogView;

// The popover that edits a shortcut for a P-key: a name, the program or
// document to open and the folder it starts in. OK needs a name and a path
// that are not blank; the path need not exist.
class ZKAssignShortcutController : public ZKDialogController
{
public:
    static constexpr int kFieldLimit = 1024;

    ZKAssignShortcutController();
    ~ZKAssignShortcutController() override;

    QWidget* view() const override;

    void setShortcutName(const QString& name);
    void setShortcutPath(const QString& path);
    void setShortcutDirectory(const QString& directory);
    QString shortcutName() const;
    QString shortcutPath() const;
    QString shortcutDirectory() const;

    // Lets the user pick a file or folder; on OK the path field takes it and
    // the directory field its folder.
    void chooseShortcut();
    void clearAllFields();

    QLineEdit* nameField() const { return mShortcutNameField; }
    QLineEdit* pathField() const { return mShortcutPathField; }
    QLineEdit* directoryField() const { return mWorkingDirectoryField; }
    QPushButton* chooseButton() const { return mChooseButton; }
    QPushButton* okButton() const { return mOKButton; }
    QPushButton* cancelButton() const { return mCancelButton; }
    QPushButton* helpButton() const { return mHelpButton; }

    // Called with the file dialog once it is shown (tests answer it).
    static void setFileDialogHook(std::function<void(QFileDialog*)> hook);

private:
    void fieldDidChange(QLineEdit* field);

    ZKDialogView* mAssignShortcutView;
    QLineEdit* mShortcutNameField;
    QLineEdit* mShortcutPathField;
    QLineEdit* mWorkingDirectoryField;
    QPushButton* mChooseButton;
    QPushButton* mOKButton;
    QPushButton* mCancelButton;
    QPushButton* mHelpButton;
    bool mSettling = false;
};
