#pragma once

#include <QObject>

#include <memory>

class QButtonGroup;
class QLabel;
class QPushButton;
class QRadioButton;
class ZKDialogView;

// Asks what to do when a profile's name is already taken where it goes:
// replace the profile of that name, keep that one and drop the new one, or
// keep both under another name for the new one.
//
//   ZKConflictProfile dialog;
//   dialog.setProfileName(name);
//   if (dialog.run() == 1)
//       switch (dialog.copyOption()) { ... }
//
// OK ends the session with 1, Cancel aborts it (kModalSessionAbortCode),
// closing the window ends it with 0.
class ZKConflictProfile : public QObject
{
public:
    enum Option : int
    {
        kReplace = 1,
        kKeepExisting = 2,
        kKeepBoth = 3,
    };

    ZKConflictProfile();
    ~ZKConflictProfile() override;

    void setProfileName(const QString& name);
    int copyOption() const;
    QWidget* window() const;
    // Runs the dialog as a modal session; the code that ended it.
    int run();

    void ok();
    void cancel();

    // The question for one name, asked in a session of its own: the chosen
    // option, or 0 when the dialog was cancelled or closed.
    static int ask(const QString& name);

    QLabel* profileNameLabel() const { return mProfileName; }
    QRadioButton* option(int tag) const;
    QPushButton* okButton() const { return mOKButton; }
    QPushButton* cancelButton() const { return mCancelButton; }

private:
    void endSession(int code);

    std::unique_ptr<ZKDialogView> mWindow;
    QLabel* mProfileName = nullptr;
    QButtonGroup* mCopyOption = nullptr;
    QPushButton* mOKButton = nullptr;
    QPushButton* mCancelButton = nullptr;
    bool mInSession = false;
};
