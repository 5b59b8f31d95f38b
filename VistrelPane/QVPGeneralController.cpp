/*
 * Shows three checkboxes and an update button. loadTabView sets the boxes from the map that
 * mObserver returns, and a click on a box passes its new state to the matching request. No setting
 * is stored here, so the boxes mean something only after a load, which QVPMainController triggers
 * when the tab is chosen.
 */
#include "QVPGeneralController.h"

#include "QVPPaneSettings.h"
#include "QVPValues.h"

#include "platform/desktop/DesktopOpener.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

using vistrelpane::integerReading;

QVPGeneralController::QVPGeneralController(QWidget* parent) : QVPPaneTab(parent)
{
    // The parent supplies the strings, as mObserver is handed over after construction. Without a
    // QVPMainController as parent the keys themselves appear.
    auto* main = qobject_cast<QVPMainController*>(parent);
    const auto text = [main](const char* key) {
        return main ? main->text(QString::fromLatin1(key)) : QString::fromLatin1(key);
    };
    mDefaulttextField = new QLabel(text("General_Caption"), this);
    mDefaulttextField->setWordWrap(true);
    mShowIcon = new QCheckBox(text("Show_Menu_Icon"), this);
    mShowPreferences = new QCheckBox(text("Show_Preferences_For_New_Devices"), this);
    mShowDeviceConnectionAlert = new QCheckBox(text("Show_Device_Alerts"), this);
    mUpdateButton = new QPushButton(text("Check_For_Updates"), this);
    // clicked, unlike toggled, is not raised by setChecked, so loadTabView can fill the boxes
    // without sending their states back.
    connect(mShowIcon, &QCheckBox::clicked, this, &QVPGeneralController::showVistrelIcon);
    connect(mShowPreferences, &QCheckBox::clicked, this, &QVPGeneralController::showPreferences);
    connect(mShowDeviceConnectionAlert, &QCheckBox::clicked, this, &QVPGeneralController::showDeviceConnectionAlert);
    connect(mUpdateButton, &QPushButton::clicked, this, &QVPGeneralController::checkUpdates);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(mDefaulttextField);
    layout->addSpacing(8);
    layout->addWidget(mShowIcon);
    layout->addWidget(mShowPreferences);
    layout->addWidget(mShowDeviceConnectionAlert);
    layout->addSpacing(16);
    layout->addWidget(mUpdateButton, 0, Qt::AlignLeft);
    layout->addStretch(1);
}

void QVPGeneralController::loadTabView()
{
    const QVariantMap settings = mObserver ? mObserver->generalSettings() : QVariantMap();
    mShowIcon->setChecked(integerReading(settings.value(QStringLiteral("SystemMenuIcon"))) != 0);
    mShowPreferences->setChecked(integerReading(settings.value(QStringLiteral("DeviceConnectionPreference"))) != 0);
    mShowDeviceConnectionAlert->setChecked(
        integerReading(settings.value(QStringLiteral("DeviceConnectionAlerts"))) != 0);
}

// The box has already flipped when the click arrives, so isChecked gives the state the user wants.
void QVPGeneralController::showVistrelIcon()
{
    if (mObserver)
        mObserver->showVistrelInSystemMenu(mShowIcon->isChecked());
}

void QVPGeneralController::showPreferences()
{
    if (mObserver)
        mObserver->showPreferenceForNewDevices(mShowPreferences->isChecked());
}

void QVPGeneralController::showDeviceConnectionAlert()
{
    if (mObserver)
        mObserver->showDeviceConnectionAlerts(mShowDeviceConnectionAlert->isChecked());
}

void QVPGeneralController::checkUpdates()
{
    // This goes straight to the desktop and needs no observer.
    platform::DesktopOpener::shared().openUrl(QUrl(vistrelpane::softwareUpdatePage()));
}
