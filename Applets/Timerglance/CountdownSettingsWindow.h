#pragma once

#include "CountdownSettings.h"

#include <QDialog>

class CountdownViewController;
class QButtonGroup;
class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The settings window: per timer whether it is on, its label, countdown or
// stopwatch, the start time, loop, the alarm and its sound file. The store
// changes only on OK; Cancel leaves it and the LCD as they were.
class CountdownSettingsWindow : public QDialog {
public:
    // One timer's controls.
    struct TimerControls {
        QCheckBox* enable = nullptr;
        QLineEdit* name = nullptr;
        QButtonGroup* mode = nullptr; // ids 0 countdown, 1 stopwatch
        QLineEdit* hours = nullptr;
        QLineEdit* minutes = nullptr;
        QLineEdit* seconds = nullptr;
        QCheckBox* loop = nullptr;
        QCheckBox* playSound = nullptr;
        QLineEdit* file = nullptr;
        QPushButton* choose = nullptr;
        QLabel* nameLabel = nullptr;
        QLabel* modeLabel = nullptr;
        QLabel* timeLabel = nullptr;
        QLabel* soundFileLabel = nullptr;
        QLabel* timeFormatLabel = nullptr;
    };

    explicit CountdownSettingsWindow(CountdownViewController& controller);

    const TimerControls& controls(int which) const { return m_timers[which ? 0 : 1]; }
    // Fills both timers' controls from the store.
    void readSettings();
    // A timer's settings as the controls give them.
    Settings settingsOf(int which) const;
    // The sound chooser's result for the timer of the button's tag (0 timer
    // 1, else timer 2); an empty path changes nothing.
    void openPanelDidEnd(const QString& path, int tag);
    // Times the window beeped at a refused character.
    int beeps() const { return m_beeps; }
    // The LCD pictures.
    void showMonochromePreview(const QImage& picture);
    void showColorPreview(const QImage& picture);
    QImage monochromePreview() const { return m_monoPicture; }
    QImage colorPreview() const { return m_colorPicture; }
    // OK and Cancel, made when the window first shows.
    QDialogButtonBox* buttons() const { return m_buttons; }
    void setVisible(bool visible) override;

    static int convertTimeToMilliseconds(int hours, int minutes, int seconds)
    {
        return hours * 3600000 + minutes * 60000 + seconds * 1000;
    }

protected:
    void reject() override;

private:
    TimerControls& controlsOf(int which) { return m_timers[which ? 0 : 1]; }
    QWidget* buildTimer(int which, const QString& title);
    void readSettingsForTimer(int which);
    void validateTimerElements(int which, bool enabled);
    void validateForTimerModeSelected(int which, bool enabled);
    void updateSoundFileControls(int which);
    void onChoosingSoundfile(int tag);
    void controlTextDidChange(QLineEdit* field);
    void validateValuesOfTimeField();

    CountdownViewController& m_controller;
    TimerControls m_timers[2]; // timer 1, timer 2
    QLabel* m_monoPreview = nullptr;
    QLabel* m_colorPreview = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
    QImage m_monoPicture;
    QImage m_colorPicture;
    int m_beeps = 0;
};
