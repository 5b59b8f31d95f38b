#pragma once

#include "QVPMainController.h"

#include <QList>
#include <QSlider>
#include <QVariantMap>

class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;
class QRadioButton;
class QTableWidget;
class QVPImageAndTextCell;

// The delay slider: its seconds label shows only while the user drags it.
class QVPDevicesCustomSliderCell : public QSlider {
    Q_OBJECT

public:
    QVPDevicesCustomSliderCell(QLabel* secs, QWidget* parent);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QLabel* mSecs;
};

// The devices tab: the LCD devices Vistrel drives, and the LCD settings of
// the selected one (switching mode, delay, quick switch, brightness,
// contrast, inversion), identify and restore defaults.
class QVPDevicesController : public QVPPaneTab {
    Q_OBJECT

public:
    explicit QVPDevicesController(QWidget* parent = nullptr);

    void loadTabView() override;
    void setDevicesContainer(const QList<QVariantMap>& devices);
    const QList<QVariantMap>& deviceArray() const { return mDeviceLibraryContainer; }
    int deviceIDForSelectedItem() const;
    int deviceFamilyIDForSelectedItem() const;
    QString deviceFamilyNameForSelectedItem() const;
    void updateDeviceSettings(const QVariantMap& settings);
    int algorithmModeInUI() const;
    void setAlgorithmModeInUI(int mode, const QVariantMap& settings);
    void hideUI(bool hide);
    // The settings of the selected device as last received with the
    // user's changes.
    const QVariantMap& uiStatus() const { return mUIStatusDict; }

    // Actions.
    void devicesSettingsUpdatedByUser();
    void setManualMode();
    void setRotationMode();
    void sliderMoved();
    void identifyDevice();
    void restoreToDefaultValues();

    // Vistrel's notices.
    void deviceSettingsUpdatedForDevice(int deviceId);
    void newDeviceConnectedWithDeviceId(int deviceId);
    void deviceDisconnectedWithDeviceId(int deviceId);

    // The controls, for the program's tests.
    QTableWidget* mDevicesTableView = nullptr;
    QSlider* mBrightnessSlider = nullptr;
    QSlider* mContrast = nullptr;
    QVPDevicesCustomSliderCell* mDelaySlider = nullptr;
    QPushButton* mDefaultButton = nullptr;
    QPushButton* mIdentifyButton = nullptr;
    QCheckBox* mInvertColorButton = nullptr;
    QCheckBox* mTrellisButton = nullptr;
    QCheckBox* mMaunalImmmediateDisplayButton = nullptr;
    QCheckBox* mQuickSwitch = nullptr;
    QRadioButton* mMaunalRadioButton = nullptr;
    QRadioButton* mRotateRadioButton = nullptr;
    QLabel* mSecs = nullptr;
    QLabel* mNoDevicesField = nullptr;
    QLabel* mBrightnesstextField = nullptr;
    QLabel* mContrastTextField = nullptr;

private:
    void selectRow(int row);
    void tableViewSelectionDidChange();
    void setDelayText(int delay, const QString& unitKey);
    QString secondsText(int delay) const;
    // Every control that hides when there is no device.
    QList<QWidget*> mSettingsControls;
    QList<QVariantMap> mDeviceLibraryContainer;
    QVariantMap mUIStatusDict;
    QVPImageAndTextCell* mImgAndTextObj = nullptr;
    bool mFilling = false;
};
