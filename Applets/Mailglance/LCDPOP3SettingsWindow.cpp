/*
 * Builds the settings window, fills it from the defaults controller and writes it back when the
 * user accepts. The constructor makes the controls and the hidden test panel, but leaves them
 * without stored values: setUserDefaults loads those. Edits stay in the controls until
 * onSettingsOkButton checks the mail application and stores the lot, then tells the application
 * controller. A connection test takes the typed values instead, and its stages and result come
 * back through setTestStage and testConnectionFinished. The interval field and its stepper mirror
 * each other, so the code takes care that neither overwrites the other.
 */
#include "LCDPOP3SettingsWindow.h"

#include "LCDPOP3AppController.h"
#include "LCDPOP3Screens.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// Three digits match the stepper's upper limit of 999; a change to one needs a change to the
// other.
constexpr int kIntervalDigits = 3;

} // namespace

LCDPOP3SettingsWindow::LCDPOP3SettingsWindow(LCDPOP3AppController& controller) : m_controller(controller)
{
    setWindowTitle(tr("Mailglance"));
    auto* layout = new QVBoxLayout(this);

    auto* mailbox = new QGroupBox(tr("Mailbox"), this);
    auto* form = new QFormLayout(mailbox);
    mPOP3Server = new QLineEdit(mailbox);
    form->addRow(tr("POP3 server:"), mPOP3Server);
    mPOP3PortNumber = new QLineEdit(mailbox);
    // Five characters are enough for the highest TCP port, 65535.
    mPOP3PortNumber->setMaxLength(5);
    form->addRow(tr("Port:"), mPOP3PortNumber);
    mUserName = new QLineEdit(mailbox);
    form->addRow(tr("User name:"), mUserName);
    mUserPassword = new QLineEdit(mailbox);
    mUserPassword->setEchoMode(QLineEdit::Password);
    form->addRow(tr("Password:"), mUserPassword);
    mPasswordNote = new QLabel(tr("No keyring keeps the password: it lasts until Mailglance quits."), mailbox);
    mPasswordNote->setWordWrap(true);
    form->addRow(QString(), mPasswordNote);
    mKeyringReason = new QLabel(tr("The password is kept in your desktop's keyring"), mailbox);
    mKeyringReason->setWordWrap(true);
    mKeyringReason->hide();
    form->addRow(QString(), mKeyringReason);
    mSecurity = new QComboBox(mailbox);
    // Each entry carries the setting's text as its data. Loading, saving, testing and the warning
    // use that data, so the visible labels can be translated freely.
    mSecurity->addItem(tr("STARTTLS"), pop3SecuritySetting(Pop3Security::StartTls));
    mSecurity->addItem(tr("TLS"), pop3SecuritySetting(Pop3Security::Tls));
    mSecurity->addItem(tr("None"), pop3SecuritySetting(Pop3Security::None));
    form->addRow(tr("Security:"), mSecurity);
    mSecurityWarning = new QLabel(tr("Without security the password goes over the network in clear."), mailbox);
    mSecurityWarning->setWordWrap(true);
    form->addRow(QString(), mSecurityWarning);
    // Connected only after the entries and the warning label exist: the first addItem already
    // moves the index from -1 to 0, and showSecurityWarning would then use a label that is still
    // null.
    connect(mSecurity, &QComboBox::currentIndexChanged, this, [this] { showSecurityWarning(); });
    auto* test = new QHBoxLayout;
    auto* testButton = new QPushButton(tr("Test Connection"), mailbox);
    connect(testButton, &QPushButton::clicked, this, [this] { testConnection(); });
    mConnectionStatus = new QCheckBox(mailbox);
    // Two of the three states are used: checked for a successful test, partially checked for a
    // failed one.
    mConnectionStatus->setTristate(true);
    // It shows the last test's outcome; the user does not set it.
    mConnectionStatus->setAttribute(Qt::WA_TransparentForMouseEvents);
    mConnectionStatus->setFocusPolicy(Qt::NoFocus);
    // Before a test there is no outcome, and an empty box beside the button
    // reads as a setting to tick.
    mConnectionStatus->hide();
    test->addWidget(testButton);
    test->addWidget(mConnectionStatus);
    test->addStretch(1);
    form->addRow(QString(), test);
    layout->addWidget(mailbox);

    auto* checking = new QHBoxLayout;
    checking->addWidget(new QLabel(tr("Check for mail every"), this));
    mPOP3MessageCheckInterval = new QLineEdit(this);
    mPOP3MessageCheckInterval->setMaximumWidth(48);
    // textEdited comes only from the user's typing, not from setText. So the handler may correct
    // the field, and the stepper may write to it, without calling the handler again.
    connect(mPOP3MessageCheckInterval, &QLineEdit::textEdited, this, [this](const QString& text) {
        controlTextDidChange(text);
    });
    mIntervalStepper = new QSpinBox(this);
    mIntervalStepper->setRange(1, 999);
    mIntervalStepper->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    mIntervalStepper->setFixedWidth(22);
    // Only its arrows show; the field beside it holds the number.
    QPalette arrowsOnly = mIntervalStepper->palette();
    arrowsOnly.setColor(QPalette::Text, Qt::transparent);
    mIntervalStepper->setPalette(arrowsOnly);
    connect(mIntervalStepper, &QSpinBox::valueChanged, this, [this](int value) { onStepperAction(value); });
    checking->addWidget(mPOP3MessageCheckInterval);
    checking->addWidget(mIntervalStepper);
    checking->addWidget(new QLabel(tr("minutes"), this));
    checking->addStretch();
    layout->addLayout(checking);

    auto* application = new QGroupBox(tr("Mail application"), this);
    auto* applicationLayout = new QVBoxLayout(application);
    mPOP3MailApplicationType = new QButtonGroup(application);
    auto* desktops = new QRadioButton(tr("The desktop's mail application"), application);
    auto* chosen = new QRadioButton(tr("This application:"), application);
    // The ids are the stored option values: 0 for the desktop's application, 1 for the chosen one.
    // setUserDefaults and onSettingsOkButton rely on them.
    mPOP3MailApplicationType->addButton(desktops, 0);
    mPOP3MailApplicationType->addButton(chosen, 1);
    connect(mPOP3MailApplicationType, &QButtonGroup::idClicked, this,
            [this](int option) { onRadioButtonSelectionChange(option); });
    applicationLayout->addWidget(desktops);
    auto* path = new QHBoxLayout;
    path->addWidget(chosen);
    mPOP3MailApplication = new QLineEdit(application);
    path->addWidget(mPOP3MailApplication, 1);
    mBrowseButton = new QPushButton(tr("Browse…"), application);
    connect(mBrowseButton, &QPushButton::clicked, this, [this] { onBrowseButton(); });
    path->addWidget(mBrowseButton);
    applicationLayout->addLayout(path);
    mMailApplicationProblem =
        new QLabel(tr("Choose a program or a desktop entry (.desktop file) for the mail application."), application);
    mMailApplicationProblem->setWordWrap(true);
    mMailApplicationProblem->hide();
    applicationLayout->addWidget(mMailApplicationProblem);
    layout->addWidget(application);

    // The box starts without buttons; setVisible adds them. Its accepted and rejected signals can
    // be connected now because they belong to the box and serve buttons added later.
    m_buttons = new QDialogButtonBox(this);
    connect(m_buttons, &QDialogButtonBox::accepted, this, [this] { onSettingsOkButton(); });
    connect(m_buttons, &QDialogButtonBox::rejected, this, [this] { onSettingsCancelButton(); });
    layout->addWidget(m_buttons);

    buildTestPanel();
}

// Adds OK and Cancel before the base class shows the window, so that the first layout has room for
// them. The check for an empty box makes this happen once; later shows keep the same buttons.
void LCDPOP3SettingsWindow::setVisible(bool visible)
{
    // The style gives the standard buttons icons it reads with a guessing
    // image reader, which has every image plug-in of the system loaded to
    // stay resident; most runs of the applet never open this window.
    if (visible && m_buttons->buttons().isEmpty())
        m_buttons->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QDialog::setVisible(visible);
}

// Makes the one panel that every test reuses. It is a child of this window and blocks only this
// window while open. testConnection resets its contents before each run.
void LCDPOP3SettingsWindow::buildTestPanel()
{
    mTestConnectionPanel = new QDialog(this);
    mTestConnectionPanel->setWindowTitle(tr("Test Connection"));
    mTestConnectionPanel->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(mTestConnectionPanel);
    mTestConnectionPanelStatus = new QLabel(mTestConnectionPanel);
    mTestConnectionPanelDescription = new QLabel(mTestConnectionPanel);
    mTestConnectionPanelDescription->setWordWrap(true);
    mTestConnectionPanelProgressIndicator = new QProgressBar(mTestConnectionPanel);
    mTestConnectionPanelProgressIndicator->setTextVisible(false);
    mTestConnectionPanelOKButton = new QPushButton(tr("OK"), mTestConnectionPanel);
    // Stays disabled until testConnectionFinished has a result to acknowledge.
    mTestConnectionPanelOKButton->setEnabled(false);
    connect(mTestConnectionPanelOKButton, &QPushButton::clicked, this, [this] { onTestConnectionPanelOKButton(); });
    layout->addWidget(mTestConnectionPanelStatus);
    layout->addWidget(mTestConnectionPanelDescription);
    layout->addWidget(mTestConnectionPanelProgressIndicator);
    layout->addWidget(mTestConnectionPanelOKButton, 0, Qt::AlignRight);
    mTestConnectionPanel->setMinimumWidth(360);
}

// Overwrites whatever the controls hold. Cancel only hides the window, so abandoned edits stay in
// the controls until this runs.
void LCDPOP3SettingsWindow::setUserDefaults()
{
    const LCDPOP3DefaultsController& settings = m_controller.defaultsController();
    mPOP3Server->setText(settings.defaultPOP3Server());
    mPOP3PortNumber->setText(settings.defaultPortNumber());
    mUserName->setText(settings.defaultUserName());
    mUserPassword->setText(settings.defaultPassword());
    mPasswordNote->setVisible(settings.passwordKeptUntilQuit());
    mKeyringReason->hide();
    // findData gives -1 when no entry matches; max turns that into 0, the STARTTLS entry, so that
    // one entry is always selected.
    mSecurity->setCurrentIndex(
        std::max(0, mSecurity->findData(pop3SecuritySetting(settings.pop3Security()))));
    // Called directly because setCurrentIndex sends no signal when the index stays the same.
    showSecurityWarning();
    mPOP3MessageCheckInterval->setText(settings.messageCheckInterval());
    {
        // Without the blocker the stepper's signal would rewrite the field just filled. An empty
        // stored interval converts to 0, which the stepper raises to 1; the field must stay empty
        // and not turn into "1".
        const QSignalBlocker quiet(mIntervalStepper);
        mIntervalStepper->setValue(settings.messageCheckInterval().toInt());
    }
    // Any stored value other than 0 counts as 1, since the group has buttons for these two ids
    // only.
    const int option = settings.mailAppOption() == 0 ? 0 : 1;
    mPOP3MailApplicationType->button(option)->setChecked(true);
    // setChecked does not send idClicked, so the path field and Browse are enabled or disabled
    // here.
    onRadioButtonSelectionChange(option);
    mPOP3MailApplication->setText(settings.mailAppPath());
    mMailApplicationProblem->hide();
}

// Accepts an absolute path to a readable file with the exact suffix: "mail.desktop" passes,
// "mail.Desktop" does not. An empty path fails.
bool LCDPOP3SettingsWindow::isDesktopEntry(const QString& path)
{
    const QFileInfo entry(path);
    return entry.isAbsolute() && entry.isFile() && entry.isReadable() && entry.suffix() == QLatin1String("desktop");
}

// The isFile test matters because directories usually carry the execute permission too.
bool LCDPOP3SettingsWindow::isExecutableProgram(const QString& path)
{
    const QFileInfo program(path);
    return program.isAbsolute() && program.isFile() && program.isExecutable();
}

// Checks the mail application before storing anything, so a refusal leaves all settings as they
// were. True means that the settings were stored, not that the window closed: it can stay open
// with the keyring note.
bool LCDPOP3SettingsWindow::onSettingsOkButton()
{
    const int option = mPOP3MailApplicationType->checkedId() == 0 ? 0 : 1;
    // The field is enabled only for the chosen application. With the desktop's application the
    // path is therefore empty, passes unchecked and replaces the stored path below.
    const QString path = mPOP3MailApplication->isEnabled() ? mPOP3MailApplication->text().trimmed() : QString();
    if (option != 0 && !isDesktopEntry(path) && !isExecutableProgram(path)) {
        mMailApplicationProblem->show();
        // The message has just become visible and needs room for its lines.
        adjustSize();
        mPOP3MailApplication->setFocus();
        return false;
    }
    mMailApplicationProblem->hide();
    LCDPOP3DefaultsController& settings = m_controller.defaultsController();
    // The password belongs to the account, so server and user go first.
    settings.setDefaultPOP3Server(mPOP3Server->text().trimmed());
    settings.setDefaultPort(mPOP3PortNumber->text().trimmed());
    settings.setDefaultUserName(mUserName->text());
    const QString password = mUserPassword->text();
    // Only a new password is saved: the same one again would ask the keyring
    // (and perhaps the user) once more.
    const bool newPassword = password != settings.defaultPassword();
    // Only a new password that is not empty can bring up the explanation. The answer is kept
    // because the decision to close the window, after the save, needs it again.
    const bool keyringAsks = newPassword && !password.isEmpty() && settings.savingPasswordAsksForKeyring();
    if (keyringAsks) {
        // The keyring's own prompt follows at once: the window says first why.
        mPasswordNote->hide();
        mKeyringReason->show();
        adjustSize();
        // Draws the explanation at once. An ordinary update waits for the event loop, and this
        // method hides the label again before it returns there.
        repaint();
    }
    if (newPassword)
        settings.setDefaultPassword(password);
    mKeyringReason->hide();
    // Asked again after the save, as the attempt may have changed where the password is kept.
    mPasswordNote->setVisible(settings.passwordKeptUntilQuit());
    settings.setPOP3Security(pop3SecurityFromSetting(mSecurity->currentData().toString()));
    settings.setMessageCheckInterval(mPOP3MessageCheckInterval->text());
    settings.setMailAppOption(option);
    settings.setMailAppPath(path);
    // The user would not have a keyring made: the window stays open to say
    // that the password lasts until Mailglance quits.
    if (!(keyringAsks && settings.passwordKeptUntilQuit()))
        hide();
    // Runs also when the window stays open, because the settings are stored by then.
    m_controller.settingsSaved();
    return true;
}

void LCDPOP3SettingsWindow::onSettingsCancelButton()
{
    hide();
}

// QDialog calls this for Escape and for the window's close button, so both act as Cancel. The base
// version is not called, so the dialog sends neither rejected nor finished.
void LCDPOP3SettingsWindow::reject()
{
    onSettingsCancelButton();
}

void LCDPOP3SettingsWindow::onBrowseButton()
{
    auto* panel = new QFileDialog(this, tr("Mail application"), QString::fromLatin1(kApplicationsFolder));
    // Each Browse makes a new panel. Without this attribute the closed ones would pile up as
    // children until the settings window is destroyed.
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowModality(Qt::WindowModal);
    panel->setFileMode(QFileDialog::ExistingFile);
    connect(panel, &QFileDialog::fileSelected, this, [this](const QString& path) { openPanelDidEnd(path); });
    // Returns at once; the choice arrives later through fileSelected.
    panel->open();
}

void LCDPOP3SettingsWindow::openPanelDidEnd(const QString& path)
{
    if (!path.isEmpty())
        mPOP3MailApplication->setText(path);
}

void LCDPOP3SettingsWindow::onStepperAction(int value)
{
    mPOP3MessageCheckInterval->setText(QString::number(value));
}

// The enabled state set here is more than appearance: onSettingsOkButton reads the path only from
// an enabled field.
void LCDPOP3SettingsWindow::onRadioButtonSelectionChange(int option)
{
    mBrowseButton->setEnabled(option != 0);
    mPOP3MailApplication->setEnabled(option != 0);
}

// Strips non-digits from both ends, then cuts to three characters: "a1234b" becomes "1234", then
// "123". Cutting first would leave only "12". Characters between digits stay, so "1x2" is kept but
// is no number, and the stepper does not move.
void LCDPOP3SettingsWindow::controlTextDidChange(const QString& text)
{
    // Lets the user clear the field and type a new number; the stepper keeps its last value
    // meanwhile.
    if (text.isEmpty())
        return;
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && !text.at(first).isDigit())
        ++first;
    while (last > first && !text.at(last - 1).isDigit())
        --last;
    const QString kept = text.mid(first, last - first).left(kIntervalDigits);
    // Written only when something was removed, because setText moves the cursor to the end and
    // would disturb editing in the middle.
    if (kept != text)
        mPOP3MessageCheckInterval->setText(kept);
    bool number = false;
    const int minutes = kept.toInt(&number);
    if (number) {
        // Keeps the stepper from writing back. If it stands at 5 and the user types "0", it goes
        // to its minimum of 1, and its signal would change the typed "0" to "1".
        const QSignalBlocker quiet(mIntervalStepper);
        mIntervalStepper->setValue(minutes);
    }
}

void LCDPOP3SettingsWindow::showSecurityWarning()
{
    mSecurityWarning->setVisible(mSecurity->currentData().toString() == pop3SecuritySetting(Pop3Security::None));
    // The window grows or shrinks with the warning's lines.
    adjustSize();
}

// Trims server and port but not user name and password, just as onSettingsOkButton does, so a test
// uses the values that OK would store.
QVariantMap LCDPOP3SettingsWindow::typedSettings() const
{
    return {{QStringLiteral("ServerName"), mPOP3Server->text().trimmed()},
            {QStringLiteral("PortNumber"), mPOP3PortNumber->text().trimmed()},
            {QStringLiteral("UserName"), mUserName->text()},
            {QStringLiteral("UserPassword"), mUserPassword->text()},
            {QString::fromLatin1(LCDPOP3DefaultsController::kPOP3SecurityKey), mSecurity->currentData()}};
}

// Takes a text's identifier, not the text itself. The repaint shows a new stage without waiting
// for the event loop.
void LCDPOP3SettingsWindow::setTestStatus(const char* key)
{
    mTestConnectionPanelStatus->setText(MailglanceText(key));
    mTestConnectionPanelStatus->repaint();
}

// Resets and opens the panel before the controller starts, so that no reset can wipe out a stage
// or result that has already come in. Nothing is stored.
void LCDPOP3SettingsWindow::testConnection()
{
    setTestStatus("IDS_STATUS_CONNECTING");
    mTestConnectionPanelDescription->clear();
    mTestConnectionPanelOKButton->setEnabled(false);
    // Runs until the result comes.
    mTestConnectionPanelProgressIndicator->setRange(0, 0);
    mTestConnectionPanel->open();
    m_controller.testConnection(typedSettings());
}

// Stages other than 0 and 1 leave the status as it is.
void LCDPOP3SettingsWindow::setTestStage(int stage)
{
    if (stage == 0)
        setTestStatus("IDS_STATUS_CONNECTING");
    else if (stage == 1)
        setTestStatus("IDS_STATUS_AUTHENTICATING");
}

void LCDPOP3SettingsWindow::testConnectionFinished(int result, Pop3Failure failure)
{
    // A range of 0 to 1 with the value 1 ends the busy animation with a full bar, after a failure
    // as well as a success.
    mTestConnectionPanelProgressIndicator->setRange(0, 1);
    mTestConnectionPanelProgressIndicator->setValue(1);
    mTestConnectionPanelOKButton->setEnabled(true);
    if (result == LCDPOP3ConnectionManager::kSuccess) {
        mConnectionStatus->setText(MailglanceText("IDS_CONNECTION_OK"));
        mConnectionStatus->setCheckState(Qt::Checked);
        mConnectionStatus->show();
        setTestStatus("IDS_STATUS_SUCCESS");
        // The description needs no clearing here: testConnection emptied it before the run.
        return;
    }
    // The general text stands unless something more precise is known. A refused login is told by
    // the result and comes first; the failure kind is looked at only otherwise. With NoStls, for
    // example, the text becomes IDS_DESC_NO_STLS.
    const char* description = "IDS_DESC_FAILED_CONNECT";
    if (result == LCDPOP3ConnectionManager::kAuthenticationFailed)
        description = "IDS_DESC_FAILED_AUTH";
    else if (failure == Pop3Failure::Tls)
        description = "IDS_DESC_FAILED_TLS";
    else if (failure == Pop3Failure::NoStls)
        description = "IDS_DESC_NO_STLS";
    setTestStatus("IDS_STATUS_FAILED");
    mTestConnectionPanelDescription->setText(MailglanceText(description));
    // The panel opened with no description; the one that explains the
    // failure takes two or three wrapped lines, which the panel's first
    // size would cut.
    mTestConnectionPanel->adjustSize();
    mConnectionStatus->setText(MailglanceText("IDS_CONNECTION_FAIL"));
    mConnectionStatus->setCheckState(Qt::PartiallyChecked);
    mConnectionStatus->show();
}

// Empties the panel for the next test. The outcome beside the test button stays visible in the
// settings window.
void LCDPOP3SettingsWindow::onTestConnectionPanelOKButton()
{
    mTestConnectionPanel->hide();
    mTestConnectionPanelStatus->clear();
    mTestConnectionPanelDescription->clear();
    mTestConnectionPanelOKButton->setEnabled(false);
}
