/*
 * Builds a window with the clashing name and one radio button for each option, and runs it as a
 * modal session. OK, Cancel and closing the window all lead to endSession, which hides the window
 * and hands over the session's code. A flag set by run lets only the first of them count. The
 * chosen option is read from the button group afterwards, so the dialog must outlive its session.
 */
#include "DialogControllers/ZKConflictProfile.h"

#include "DialogControllers/ZKDialogController.h"
#include "DialogControllers/ZKDialogView.h"
#include "ViewControllers/ZKAppHelpers.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

ZKConflictProfile::ZKConflictProfile() : mWindow(std::make_unique<ZKDialogView>(nullptr, Qt::Window))
{
    mWindow->setWindowTitle(ZKDialogController::localized("Profile_Conflict_Title", "Profile Name in Use"));
    mWindow->setFixedWidth(400);
    auto* question = new QLabel(ZKDialogController::localized(
        "Profile_Conflict_Question", "A profile with this name is there already. What should become of it?"));
    question->setWordWrap(true);
    mProfileName = new QLabel;
    // Plain text shows a name that contains markup literally instead of rendering it.
    mProfileName->setTextFormat(Qt::PlainText);
    QFont bold = mProfileName->font();
    bold.setBold(true);
    mProfileName->setFont(bold);
    mProfileName->setAccessibleName(ZKDialogController::localized("Profile_Conflict_Name", "Profile name"));
    mCopyOption = new QButtonGroup(this);
    const struct
    {
        int tag;
        const char* key;
        const char* english;
    } options[] = {
        {kReplace, "Profile_Conflict_Replace", "Replace the existing profile"},
        {kKeepExisting, "Profile_Conflict_Skip", "Keep the existing profile and skip this one"},
        {kKeepBoth, "Profile_Conflict_Rename", "Keep both, giving this one a new name"},
    };
    auto* layout = new QVBoxLayout(mWindow.get());
    layout->addWidget(question);
    layout->addWidget(mProfileName);
    for (const auto& entry : options) {
        auto* button = new QRadioButton(ZKDialogController::localized(entry.key, entry.english));
        button->setAccessibleName(button->text());
        // The option's value is the button's id in the group, which lets copyOption return
        // checkedId without a mapping.
        mCopyOption->addButton(button, entry.tag);
        layout->addWidget(button);
    }
    // One option is checked from the start, so pressing OK untouched gives 3 (kKeepBoth) and not
    // the -1 of an empty group.
    mCopyOption->button(kKeepBoth)->setChecked(true);

    mCancelButton = new QPushButton(ZKDialogController::localized("Cancel", "Cancel"));
    mOKButton = new QPushButton(ZKDialogController::localized("OK", "OK"));
    mCancelButton->setAccessibleName(mCancelButton->text());
    mOKButton->setAccessibleName(mOKButton->text());
    mWindow->setDefaultButton(mOKButton);
    mWindow->setCancelButton(mCancelButton);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(mCancelButton);
    buttons->addWidget(mOKButton);
    layout->addLayout(buttons);

    mWindow->setCloseHandler([this] {
        endSession(0);
        return true;
    });
    connect(mOKButton, &QPushButton::clicked, this, [this] { ok(); });
    connect(mCancelButton, &QPushButton::clicked, this, [this] { cancel(); });
}

// Defined here because the header only forward-declares ZKDialogView, and the unique_ptr needs the
// complete type to delete it.
ZKConflictProfile::~ZKConflictProfile() = default;

void ZKConflictProfile::setProfileName(const QString& name)
{
    mProfileName->setText(name);
}

int ZKConflictProfile::copyOption() const
{
    return mCopyOption->checkedId();
}

QWidget* ZKConflictProfile::window() const
{
    return mWindow.get();
}

QRadioButton* ZKConflictProfile::option(int tag) const
{
    return qobject_cast<QRadioButton*>(mCopyOption->button(tag));
}

int ZKConflictProfile::run()
{
    // Set before the session starts, as endSession ignores calls that find it false.
    mInSession = true;
    return StartModalSessionForWindow(mWindow.get());
}

void ZKConflictProfile::endSession(int code)
{
    // A second way out, such as a close arriving after OK, must not stop a session again.
    if (!mInSession)
        return;
    mInSession = false;
    mWindow->hide();
    if (code == kModalSessionAbortCode)
        AbortModalSession();
    else
        StopModalSession(code);
}

void ZKConflictProfile::ok()
{
    endSession(1);
}

void ZKConflictProfile::cancel()
{
    endSession(kModalSessionAbortCode);
}

int ZKConflictProfile::ask(const QString& name)
{
    ZKConflictProfile dialog;
    dialog.setProfileName(name);
    return dialog.run() == 1 ? dialog.copyOption() : 0;
}
