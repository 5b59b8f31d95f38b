#pragma once

#include <QWidget>

class LCDPVAppController;
class LCDPVConfigureModel;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

// The slide show's settings: the picture folder and its chooser, the
// display interval, a fixed or a random transition, subfolders and random
// order, OK, Cancel and Help. Edits stay in the window until OK; closing it
// otherwise cancels them.
class PhotoglanceSettingsWindow : public QWidget {
public:
    explicit PhotoglanceSettingsWindow(LCDPVAppController& controller);

    void readModel(const LCDPVConfigureModel& model);
    void writeModel(LCDPVConfigureModel& model) const;
    // Hides without cancelling.
    void hideWindow();
    void chooseFolder();
    void setIntervalText(const QString& text);

    QLineEdit* folderField() const { return m_folder; }
    QPushButton* chooseButton() const { return m_choose; }
    QLineEdit* intervalField() const { return m_interval; }
    QRadioButton* fixedButton() const { return m_fixed; }
    QRadioButton* randomButton() const { return m_random; }
    QComboBox* transitionList() const { return m_transitions; }
    QCheckBox* subfoldersBox() const { return m_subfolders; }
    QCheckBox* randomOrderBox() const { return m_randomOrder; }
    QPushButton* okButton() const { return m_ok; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* helpButton() const { return m_help; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    LCDPVAppController& m_controller;
    QLineEdit* m_folder = nullptr;
    QPushButton* m_choose = nullptr;
    QLineEdit* m_interval = nullptr;
    QRadioButton* m_fixed = nullptr;
    QRadioButton* m_random = nullptr;
    QComboBox* m_transitions = nullptr;
    QCheckBox* m_subfolders = nullptr;
    QCheckBox* m_randomOrder = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_help = nullptr;
    bool m_hiding = false;
};
