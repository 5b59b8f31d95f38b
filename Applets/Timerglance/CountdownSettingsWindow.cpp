/*
 * Shows two groups of the same controls, one for each timer, above the OK and Cancel buttons and
 * below two previews. readSettings copies the store into the controls and settingsOf turns them
 * back into a Settings record; OK and Cancel are passed to the controller. Which controls can be
 * used follows from three choices in turn: whether the timer is used, its mode, and whether it
 * sounds an alarm. Edits of the time fields go through controlTextDidChange, which corrects them
 * as they are typed.
 */
#include "CountdownSettingsWindow.h"

#include "CountdownTypes.h"
#include "CountdownViewController.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QVBoxLayout>

CountdownSettingsWindow::CountdownSettingsWindow(CountdownViewController& controller) : m_controller(controller)
{
    setWindowTitle(tr("Timerglance"));
    auto* layout = new QVBoxLayout(this);
    auto* previews = new QHBoxLayout;
    m_monoPreview = new QLabel(this);
    m_monoPreview->setFixedSize(160, 43);
    m_colorPreview = new QLabel(this);
    m_colorPreview->setFixedSize(160, 120);
    // The colour picture is stretched or shrunk to 160 by 120; the monochrome one is shown pixel
    // for pixel.
    m_colorPreview->setScaledContents(true);
    previews->addWidget(m_monoPreview, 0, Qt::AlignTop);
    previews->addWidget(m_colorPreview);
    previews->addStretch();
    layout->addLayout(previews);
    auto* timers = new QHBoxLayout;
    timers->addWidget(buildTimer(kTimerOne, tr("Timer 1")));
    timers->addWidget(buildTimer(kTimerTwo, tr("Timer 2")));
    layout->addLayout(timers);
    m_buttons = new QDialogButtonBox(this);
    // Neither button is connected to accept() or reject(), so the window does not close by itself;
    // that is left to the controller.
    connect(m_buttons, &QDialogButtonBox::accepted, this, [this] { m_controller.configureOK(); });
    connect(m_buttons, &QDialogButtonBox::rejected, this, [this] { m_controller.configureCancel(); });
    layout->addWidget(m_buttons);
}

void CountdownSettingsWindow::setVisible(bool visible)
{
    // The style gives the standard buttons icons it reads with a guessing
    // image reader, which has every image plug-in of the system loaded to
    // stay resident; most runs of the applet never open this window.
    if (visible && m_buttons->buttons().isEmpty())
        m_buttons->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QDialog::setVisible(visible);
}

QWidget* CountdownSettingsWindow::buildTimer(int which, const QString& title)
{
    // The structure only points to the widgets. They belong to the box, which deletes them with
    // the window.
    TimerControls& timer = controlsOf(which);
    auto* box = new QGroupBox(title, this);
    auto* grid = new QGridLayout(box);
    int row = 0;
    timer.enable = new QCheckBox(tr("Use this timer"), box);
    grid->addWidget(timer.enable, row++, 0, 1, 3);

    timer.nameLabel = new QLabel(tr("Name:"), box);
    timer.name = new QLineEdit(box);
    grid->addWidget(timer.nameLabel, row, 0);
    grid->addWidget(timer.name, row++, 1, 1, 2);

    timer.modeLabel = new QLabel(tr("Mode:"), box);
    timer.mode = new QButtonGroup(box);
    auto* countdown = new QRadioButton(tr("Countdown"), box);
    auto* stopwatch = new QRadioButton(tr("Stopwatch"), box);
    // The button ids are the mode values themselves, so checkedId() can be compared with them
    // directly. It is -1 while neither is checked.
    timer.mode->addButton(countdown, kCountdown);
    timer.mode->addButton(stopwatch, kStopwatch);
    grid->addWidget(timer.modeLabel, row, 0);
    grid->addWidget(countdown, row, 1);
    grid->addWidget(stopwatch, row++, 2);

    timer.timeLabel = new QLabel(tr("Start time:"), box);
    auto* time = new QHBoxLayout;
    for (QLineEdit** field : {&timer.hours, &timer.minutes, &timer.seconds}) {
        *field = new QLineEdit(box);
        (*field)->setMaximumWidth(40);
        time->addWidget(*field);
        // textEdited reports typing but not setText, so the corrections made by
        // controlTextDidChange do not call it again. The field pointer is copied because the loop
        // variable is gone when the signal comes.
        connect(*field, &QLineEdit::textEdited, this, [this, edited = *field] { controlTextDidChange(edited); });
    }
    grid->addWidget(timer.timeLabel, row, 0);
    grid->addLayout(time, row++, 1, 1, 2);
    timer.timeFormatLabel = new QLabel(tr("hours : minutes : seconds"), box);
    grid->addWidget(timer.timeFormatLabel, row++, 1, 1, 2);

    timer.loop = new QCheckBox(tr("Start again at zero"), box);
    grid->addWidget(timer.loop, row++, 0, 1, 3);
    timer.playSound = new QCheckBox(tr("Sound an alarm at zero"), box);
    grid->addWidget(timer.playSound, row++, 0, 1, 3);

    timer.soundFileLabel = new QLabel(tr("Sound:"), box);
    timer.file = new QLineEdit(box);
    timer.choose = new QPushButton(tr("Choose…"), box);
    grid->addWidget(timer.soundFileLabel, row, 0);
    grid->addWidget(timer.file, row, 1);
    grid->addWidget(timer.choose, row++, 2);

    // The tag is 0 for timer 1 and 1 for timer 2, the other way round from the store's selector;
    // openPanelDidEnd turns it back.
    const int tag = which == kTimerOne ? 0 : 1;
    connect(timer.enable, &QCheckBox::toggled, this, [this, which](bool on) {
        validateTimerElements(which, on);
        // Not done when the timer is switched on: updateSoundFileControls ignores the mode, so for
        // a stopwatch with the alarm ticked it would enable the sound row that
        // validateTimerElements has just disabled.
        if (!on)
            updateSoundFileControls(which);
    });
    // idClicked comes from the user's clicks only. Code that checks a mode button with setChecked
    // has to call validateForTimerModeSelected itself, as readSettingsForTimer does.
    connect(timer.mode, &QButtonGroup::idClicked, this,
            [this, which](int id) { validateForTimerModeSelected(which, id != kStopwatch); });
    connect(timer.playSound, &QCheckBox::toggled, this, [this, which] { updateSoundFileControls(which); });
    connect(timer.choose, &QPushButton::clicked, this, [this, tag] { onChoosingSoundfile(tag); });
    return box;
}

void CountdownSettingsWindow::readSettings()
{
    readSettingsForTimer(kTimerOne);
    readSettingsForTimer(kTimerTwo);
}

void CountdownSettingsWindow::readSettingsForTimer(int which)
{
    CountdownController& store = m_controller.getCountdownController();
    TimerControls& timer = controlsOf(which);
    // Without the blockers each setChecked below would run the toggled handlers while the other
    // controls still show the previous values.
    const QSignalBlocker blockEnable(timer.enable);
    const QSignalBlocker blockSound(timer.playSound);
    timer.enable->setChecked(store.isTimerEabled(which));
    // This still sees the mode shown before the read. The branch below sets the stored mode and
    // then works out the dependent controls once more.
    validateTimerElements(which, timer.enable->isChecked());
    timer.name->setText(store.getName(which));
    if (store.isModeSelected(which)) {
        timer.mode->button(kStopwatch)->setChecked(true);
        validateForTimerModeSelected(which, false);
    } else {
        timer.mode->button(kCountdown)->setChecked(true);
        validateForTimerModeSelected(which, timer.enable->isChecked());
    }
    // Whole units only: 3723000 ms gives 1 hour, 3723000 / 60000 = 62 and 62 % 60 = 2 minutes, and
    // 3723 % 60 = 3 seconds. Hours have no remainder step, so they may go past 23.
    const int time = store.getSettings(which);
    timer.hours->setText(QString::number(time / 3600000));
    timer.minutes->setText(QString::number(time / 60000 % 60));
    timer.seconds->setText(QString::number(time / 1000 % 60));
    timer.loop->setChecked(store.isLoopEnabled(which));
    timer.file->setText(store.getFileName(which));
    timer.playSound->setChecked(store.isSoundEnabled(which));
    timer.file->setEnabled(timer.playSound->isChecked());
    timer.choose->setEnabled(timer.playSound->isChecked());
}

Settings CountdownSettingsWindow::settingsOf(int which) const
{
    const TimerControls& timer = controls(which);
    Settings settings;
    settings.Enabled = timer.enable->isChecked() ? 1 : 0;
    settings.Label = timer.name->text();
    settings.Loop = timer.loop->isChecked() ? 1 : 0;
    // With no mode checked this gives a countdown.
    settings.Mode = timer.mode->checkedId() == kStopwatch ? kStopwatch : kCountdown;
    settings.PlaySound = timer.playSound->isChecked() ? 1 : 0;
    settings.SoundFilename = timer.file->text();
    // Text that is not a number counts as 0. Disabled fields are read too, so a stopwatch keeps
    // the start time it shows.
    settings.Time = convertTimeToMilliseconds(timer.hours->text().toInt(), timer.minutes->text().toInt(),
                                              timer.seconds->text().toInt());
    return settings;
}

void CountdownSettingsWindow::validateTimerElements(int which, bool enabled)
{
    TimerControls& timer = controlsOf(which);
    for (QWidget* control : std::initializer_list<QWidget*>{timer.name, timer.nameLabel, timer.modeLabel})
        control->setEnabled(enabled);
    for (QAbstractButton* button : timer.mode->buttons())
        button->setEnabled(enabled);
    // A stopwatch has no start time, loop or alarm, so those controls stay disabled even when the
    // timer is in use.
    validateForTimerModeSelected(which, timer.mode->checkedId() == kStopwatch ? false : enabled);
}

void CountdownSettingsWindow::validateForTimerModeSelected(int which, bool enabled)
{
    TimerControls& timer = controlsOf(which);
    for (QWidget* control : std::initializer_list<QWidget*>{timer.playSound, timer.hours, timer.minutes,
                                                            timer.seconds, timer.loop, timer.timeLabel,
                                                            timer.timeFormatLabel})
        control->setEnabled(enabled);
    // The sound row needs all three: alarm ticked, countdown mode and a timer in use. The mode is
    // read from the buttons, so a caller that changes it must check the button first.
    const bool sound = timer.playSound->isChecked() && timer.mode->checkedId() == kCountdown && enabled;
    for (QWidget* control : std::initializer_list<QWidget*>{timer.choose, timer.file, timer.soundFileLabel})
        control->setEnabled(sound);
}

void CountdownSettingsWindow::updateSoundFileControls(int which)
{
    TimerControls& timer = controlsOf(which);
    // Leaves the mode out because the alarm box, whose toggling leads here, is itself disabled for
    // a stopwatch.
    const bool sound = timer.enable->isChecked() && timer.playSound->isChecked();
    for (QWidget* control : std::initializer_list<QWidget*>{timer.choose, timer.file, timer.soundFileLabel})
        control->setEnabled(sound);
}

void CountdownSettingsWindow::onChoosingSoundfile(int tag)
{
    auto* panel = new QFileDialog(this, tr("Choose an alarm sound"),
                                  QStandardPaths::writableLocation(QStandardPaths::MusicLocation),
                                  tr("Sounds (*.wav *.mp3 *.ogg *.flac)"));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setFileMode(QFileDialog::ExistingFile);
    panel->setWindowModality(Qt::WindowModal);
    // open() returns at once and the choice arrives later, so the tag is captured by value.
    // Cancelling sends no fileSelected, and the file field keeps its text.
    connect(panel, &QFileDialog::fileSelected, this, [this, tag](const QString& path) { openPanelDidEnd(path, tag); });
    panel->open();
}

void CountdownSettingsWindow::openPanelDidEnd(const QString& path, int tag)
{
    if (path.isEmpty())
        return;
    controlsOf(tag ? kTimerTwo : kTimerOne).file->setText(path);
}

void CountdownSettingsWindow::controlTextDidChange(QLineEdit* field)
{
    const QString text = field->text();
    // An emptied field, or a negative number such as "-5", becomes 0 without a beep.
    if (text.isEmpty() || text.toInt() < 0) {
        field->setText(QStringLiteral("0"));
        return;
    }
    const QChar last = text.back();
    // Looks at the newest character as the last one: "1x" fails on the letter and "123" on its
    // length. Both lose their last character below, leaving "1" and "12", with a beep.
    if (last >= QLatin1Char('0') && last <= QLatin1Char('9') && text.size() <= 2) {
        validateValuesOfTimeField();
        return;
    }
    QString kept = text.chopped(1);
    field->setText(kept.isEmpty() ? QStringLiteral("0") : kept);
    ++m_beeps;
    QApplication::beep();
}

void CountdownSettingsWindow::validateValuesOfTimeField()
{
    for (const int which : {kTimerOne, kTimerTwo}) {
        TimerControls& timer = controlsOf(which);
        // The fields of a timer that is not in use are left exactly as they are.
        if (!timer.enable->isChecked())
            continue;
        int hours = timer.hours->text().toInt();
        int minutes = timer.minutes->text().toInt();
        int seconds = timer.seconds->text().toInt();
        // Two digits allow 99 in each field, so only 99 hours can pass the longest time, 99:59:59.
        // Both 99:75:10 and 99:10:75 need limiting: the first becomes 99:59:10, the second
        // 99:59:59. Below that no limit is needed, since even 98:99:99 comes to just 99:40:39.
        if (hours >= 99) {
            if (minutes > 59) {
                minutes = 59;
                hours = 99;
            }
            if (seconds > 59) {
                seconds = 59;
                minutes = 59;
                hours = 99;
            }
        }
        // Writing back also drops leading zeros.
        for (const auto& [field, value] : {std::pair{timer.seconds, seconds}, {timer.minutes, minutes}, {timer.hours, hours}}) {
            // setText moves the cursor to the end, so a field that already shows its value is left
            // alone and typing can go on in place.
            if (field->text() != QString::number(value))
                field->setText(QString::number(value));
        }
    }
}

void CountdownSettingsWindow::showMonochromePreview(const QImage& picture)
{
    m_monoPicture = picture;
    m_monoPreview->setPixmap(QPixmap::fromImage(picture));
}

void CountdownSettingsWindow::showColorPreview(const QImage& picture)
{
    m_colorPicture = picture;
    m_colorPreview->setPixmap(QPixmap::fromImage(picture));
}

void CountdownSettingsWindow::reject()
{
    // Escape and the window's close button lead here. The base class is not called, so, as with
    // the Cancel button, hiding the window is up to the controller.
    m_controller.configureCancel();
}
