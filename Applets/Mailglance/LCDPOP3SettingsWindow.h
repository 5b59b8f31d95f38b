#pragma once

#include "Mailglance/Pop3Connection.h"

#include <QDialog>
#include <QVariantMap>

class LCDPOP3AppController;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;

// Mailglance's settings window: the mailbox (server, port, user name,
// password, how the login is protected), the check interval, the mail
// application, and a connection test that runs on the connection manager's
// worker while a window-modal panel shows its stages. The settings change
// only on OK.
class LCDPOP3SettingsWindow : public QDialog {
public:
    // Where Browse starts.
    static constexpr char kApplicationsFolder[] = "/usr/share/applications";

    explicit LCDPOP3SettingsWindow(LCDPOP3AppController& controller);

    // The controls take the stored settings.
    void setUserDefaults();
    // Stores the controls and closes, unless the chosen mail application is
    // neither a program nor a desktop entry (the window then says so). Whether
    // it stored.
    bool onSettingsOkButton();
    void onSettingsCancelButton();
    // The file panel's choice; an empty path (cancelled) changes nothing.
    void openPanelDidEnd(const QString& path);
    void onBrowseButton();
    void onStepperAction(int value);
    void onRadioButtonSelectionChange(int option);
    // The interval field: digits only at its ends, three characters at most.
    void controlTextDidChange(const QString& text);

    // The test with the settings as typed.
    void testConnection();
    void setTestStage(int stage);
    void testConnectionFinished(int result, Pop3Failure failure);
    void onTestConnectionPanelOKButton();

    // A path the mail application may be started from.
    static bool isDesktopEntry(const QString& path);
    static bool isExecutableProgram(const QString& path);

    // The settings as typed, as the connection test takes them.
    QVariantMap typedSettings() const;

    // Controls, for tests.
    QLineEdit* serverField() const { return mPOP3Server; }
    QLineEdit* portField() const { return mPOP3PortNumber; }
    QLineEdit* userField() const { return mUserName; }
    QLineEdit* passwordField() const { return mUserPassword; }
    QComboBox* securityChoice() const { return mSecurity; }
    QLabel* securityWarning() const { return mSecurityWarning; }
    QLabel* passwordNote() const { return mPasswordNote; }
    // Why the keyring is about to ask the user to create a keyring.
    QLabel* keyringReason() const { return mKeyringReason; }
    QLineEdit* intervalField() const { return mPOP3MessageCheckInterval; }
    QSpinBox* intervalStepper() const { return mIntervalStepper; }
    QButtonGroup* mailApplicationType() const { return mPOP3MailApplicationType; }
    QLineEdit* mailApplicationField() const { return mPOP3MailApplication; }
    QPushButton* browseButton() const { return mBrowseButton; }
    QLabel* mailApplicationProblem() const { return mMailApplicationProblem; }
    QCheckBox* connectionStatus() const { return mConnectionStatus; }
    QDialog* testConnectionPanel() const { return mTestConnectionPanel; }
    QLabel* testStatus() const { return mTestConnectionPanelStatus; }
    QLabel* testDescription() const { return mTestConnectionPanelDescription; }
    QProgressBar* testProgress() const { return mTestConnectionPanelProgressIndicator; }
    QPushButton* testOkButton() const { return mTestConnectionPanelOKButton; }
    // OK and Cancel, made when the window first shows.
    QDialogButtonBox* buttons() const { return m_buttons; }
    void setVisible(bool visible) override;

protected:
    void reject() override;

private:
    void buildTestPanel();
    void showSecurityWarning();
    void setTestStatus(const char* key);

    LCDPOP3AppController& m_controller;
    QLineEdit* mPOP3Server = nullptr;
    QLineEdit* mPOP3PortNumber = nullptr;
    QLineEdit* mUserName = nullptr;
    QLineEdit* mUserPassword = nullptr;
    QComboBox* mSecurity = nullptr;
    QLabel* mSecurityWarning = nullptr;
    QLabel* mPasswordNote = nullptr;
    QLabel* mKeyringReason = nullptr;
    QCheckBox* mConnectionStatus = nullptr;
    QLineEdit* mPOP3MessageCheckInterval = nullptr;
    QSpinBox* mIntervalStepper = nullptr;
    QButtonGroup* mPOP3MailApplicationType = nullptr;
    QLineEdit* mPOP3MailApplication = nullptr;
    QPushButton* mBrowseButton = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
    QLabel* mMailApplicationProblem = nullptr;
    QDialog* mTestConnectionPanel = nullptr;
    QLabel* mTestConnectionPanelStatus = nullptr;
    QLabel* mTestConnectionPanelDescription = nullptr;
    QProgressBar* mTestConnectionPanelProgressIndicator = nullptr;
    QPushButton* mTestConnectionPanelOKButton = nullptr;
};
