#pragma once

#include "QVPMainController.h"

class QCheckBox;
class QLabel;
class QPushButton;

// The general tab: Vistrel's tray menu, opening these settings for a new
// device, and desktop notices for devices; each box is sent at once, and
// every showing reads all three back from Vistrel.
class QVPGeneralController : public QVPPaneTab {
    Q_OBJECT

public:
    explicit QVPGeneralController(QWidget* parent = nullptr);

    void loadTabView() override;
    void showVistrelIcon();
    void showPreferences();
    void showDeviceConnectionAlert();
    void checkUpdates();

    QCheckBox* mShowDeviceConnectionAlert = nullptr;
    QCheckBox* mShowIcon = nullptr;
    QCheckBox* mShowPreferences = nullptr;
    QLabel* mDefaulttextField = nullptr;
    QPushButton* mUpdateButton = nullptr;
};
