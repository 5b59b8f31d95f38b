#pragma once

#include <QObject>
#include <QString>

#include <memory>

class LCDMVAppController;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// Movieglance's settings window: the folder searched for movies (typed or
// chosen), whether its subfolders are searched too, OK, Cancel and Help. OK
// stores what changed and searches anew; Cancel stores nothing. Edits stay
// in the window while it is open.
class LCDMVConfigurationController : public QObject {
public:
    explicit LCDMVConfigurationController(LCDMVAppController& controller);
    ~LCDMVConfigurationController() override;

    // Fills the fields from the settings unless the window is open already,
    // then brings it to the front.
    void showConfigWindow();
    void loadDefaultValues();
    // Opens the folder chooser on the window; its answer goes to
    // openPanelDidEnd().
    void chooseDirectoryButtonClicked();
    void openPanelDidEnd(bool accepted, const QString& folder);
    void okButtonClicked();
    void cancelButtonClicked();
    void helpButtonClicked();

    QWidget* window() const { return mConfigureWindow.get(); }
    QLineEdit* directoryField() const { return mDirectoryTextField; }
    QCheckBox* recursiveBox() const { return mRecursiveCheckBox; }
    QPushButton* chooseButton() const { return m_choose; }
    QPushButton* okButton() const { return m_ok; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* helpButton() const { return m_help; }
    // Why OK refused, shown in the window; empty when nothing was refused.
    QString problem() const;

private:
    void clearProblem();

    LCDMVAppController& m_controller;
    std::unique_ptr<QWidget> mConfigureWindow;
    QLineEdit* mDirectoryTextField = nullptr;
    QCheckBox* mRecursiveCheckBox = nullptr;
    QPushButton* m_choose = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_help = nullptr;
    QLabel* m_problem = nullptr;
};
