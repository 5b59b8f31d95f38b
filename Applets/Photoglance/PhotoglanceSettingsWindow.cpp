/*
 * Lays out the settings form and copies values between its widgets and an LCDPVConfigureModel.
 * readModel fills the widgets and writeModel reads them back, so whatever is edited in between
 * lives in the widgets alone. The buttons and the interval field decide nothing themselves: their
 * signals are passed to the controller, which can call back into chooseFolder, setIntervalText or
 * hideWindow. A close event counts as a cancel unless it arrives while hideWindow is at work.
 */
#include "PhotoglanceSettingsWindow.h"

#include "LCDPVAppController.h"
#include "LCDPVTransition.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

// The controller is held by reference and used by every connection below, so it must outlive the
// window. Its transitions must already exist, because the list is filled once, here.
PhotoglanceSettingsWindow::PhotoglanceSettingsWindow(LCDPVAppController& controller)
    : m_controller(controller)
{
    setWindowTitle(tr("Photoglance Settings"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;

    auto* folderRow = new QHBoxLayout;
    m_folder = new QLineEdit;
    m_folder->setReadOnly(true);
    m_folder->setMinimumWidth(260);
    m_choose = new QPushButton(tr("Choose…"));
    folderRow->addWidget(m_folder, 1);
    folderRow->addWidget(m_choose);
    form->addRow(tr("Picture folder:"), folderRow);

    m_subfolders = new QCheckBox(tr("Include subfolders"));
    form->addRow(QString(), m_subfolders);

    auto* intervalRow = new QHBoxLayout;
    m_interval = new QLineEdit;
    m_interval->setMaximumWidth(60);
    intervalRow->addWidget(m_interval);
    intervalRow->addWidget(new QLabel(tr("seconds (1 to 300)")));
    intervalRow->addStretch(1);
    form->addRow(tr("Show each picture for:"), intervalRow);

    m_randomOrder = new QCheckBox(tr("Show pictures in random order"));
    form->addRow(QString(), m_randomOrder);

    auto* transitionRow = new QHBoxLayout;
    m_fixed = new QRadioButton(tr("Transition:"));
    m_transitions = new QComboBox;
    // Rows keep the order of the controller's transitions, since readModel and writeModel exchange
    // the choice as a bare row index.
    for (const auto& transition : controller.transitions())
        m_transitions->addItem(transition->displayName());
    transitionRow->addWidget(m_fixed);
    transitionRow->addWidget(m_transitions, 1);
    form->addRow(tr("Between pictures:"), transitionRow);
    m_random = new QRadioButton(tr("A random transition each time"));
    form->addRow(QString(), m_random);
    // The group is exclusive, so checking one button unchecks the other and writeModel needs to
    // ask only m_random.
    auto* group = new QButtonGroup(this);
    group->addButton(m_fixed);
    group->addButton(m_random);
    layout->addLayout(form);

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

    connect(m_choose, &QPushButton::clicked, this, [this] { m_controller.chooseImageFolder(); });
    // textEdited fires for typing but not for setText, so text the controller puts back through
    // setIntervalText does not start another check.
    connect(m_interval, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_controller.validateDisplayIntervalField(text); });
    connect(m_ok, &QPushButton::clicked, this, [this] { m_controller.ok(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_controller.cancel(); });
    connect(m_help, &QPushButton::clicked, this, [this] { m_controller.help(); });
    connect(m_fixed, &QRadioButton::toggled, m_transitions, &QComboBox::setEnabled);
}

void PhotoglanceSettingsWindow::readModel(const LCDPVConfigureModel& model)
{
    m_folder->setText(model.imageFolderPath());
    m_subfolders->setChecked(model.includeSubfolders());
    m_interval->setText(QString::number(model.displayInterval()));
    m_randomOrder->setChecked(model.chooseRandom());
    m_transitions->setCurrentIndex(model.transitionIndex());
    (model.transitionType() ? m_random : m_fixed)->setChecked(true);
    // Set directly because toggled fires only on a change: on a first fill with a random
    // transition m_fixed was never checked, sends nothing, and the list would stay enabled.
    m_transitions->setEnabled(!model.transitionType());
}

void PhotoglanceSettingsWindow::writeModel(LCDPVConfigureModel& model) const
{
    model.setImageFolderPath(m_folder->text());
    model.setIncludeSubfolders(m_subfolders->isChecked());
    // An empty field, other text that is no whole number, or a number outside the model's bounds
    // leaves the model's interval as it was.
    bool valid = false;
    const int interval = m_interval->text().toInt(&valid);
    if (valid && interval >= LCDPVConfigureModel::kMinInterval && interval <= LCDPVConfigureModel::kMaxInterval)
        model.setDisplayInterval(interval);
    model.setChooseRandom(m_randomOrder->isChecked());
    model.setTransitionIndex(m_transitions->currentIndex());
    model.setTransitionType(m_random->isChecked());
}

void PhotoglanceSettingsWindow::setIntervalText(const QString& text)
{
    // Setting equal text would still move the cursor to the end and clear the undo history while
    // the user is typing.
    if (m_interval->text() != text)
        m_interval->setText(text);
}

void PhotoglanceSettingsWindow::hideWindow()
{
    // Raised only for the length of hide(), so that closeEvent can tell this from the user closing
    // the window.
    m_hiding = true;
    hide();
    m_hiding = false;
}

void PhotoglanceSettingsWindow::chooseFolder()
{
    // open() returns at once and the choice arrives later through fileSelected; a dismissed dialog
    // sends none and the field keeps its text. Each call makes a new dialog, which deletes itself
    // on closing.
    auto* dialog = new QFileDialog(this, tr("Choose a picture folder"), QDir::homePath());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& folder) {
        if (!folder.isEmpty())
            m_folder->setText(folder);
    });
    dialog->open();
}

void PhotoglanceSettingsWindow::closeEvent(QCloseEvent* event)
{
    if (!m_hiding)
        m_controller.cancel();
    event->accept();
}
