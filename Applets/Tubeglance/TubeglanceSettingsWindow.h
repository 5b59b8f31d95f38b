#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSlider;
class QTabWidget;
class MainController;

// Tubeglance's settings window: the thumbnails, the time filter and the
// clipboard on the first tab, the video service (its hosts, the media
// address, the developer key, shown masked, and the client identifier) on
// the second. OK, Apply and Cancel go to the controller; closing the window
// otherwise (its title bar's button, Alt+F4) is Cancel.
class TubeglanceSettingsWindow final : public QWidget {
public:
    explicit TubeglanceSettingsWindow(MainController& controller);

    // Hides without cancelling.
    void hideWindow();

    // The pop-up's item for a filter (1, 2, 4, any other 8) and back.
    static int itemForFilter(int filter);
    static int filterForItem(int item);

    QTabWidget* tabView = nullptr;
    QCheckBox* buttonLoadMultipleThumbs = nullptr;
    QCheckBox* buttonBlendSmoothThumbs = nullptr;
    QComboBox* popupFeedSelector = nullptr;
    QSlider* sliderCacheThumbs = nullptr;
    QLineEdit* textfieldCacheThumbsValue = nullptr;
    QCheckBox* buttonPlayClipboardURLs = nullptr;
    QLineEdit* fieldDataHost = nullptr;
    QLineEdit* fieldWebHost = nullptr;
    QLineEdit* fieldMediaAddress = nullptr;
    QLineEdit* fieldDeveloperKey = nullptr;
    QLineEdit* fieldClientIdentifier = nullptr;
    QPushButton* buttonOK = nullptr;
    QPushButton* buttonApply = nullptr;
    QPushButton* buttonCancel = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    MainController& m_controller;
    bool m_hiding = false;
};
