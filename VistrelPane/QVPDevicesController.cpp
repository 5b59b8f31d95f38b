/*
 * Fills a table of devices beside a set of controls and carries settings both ways between those
 * controls and mObserver. Selecting a row reads that device's settings and hands them to
 * updateDeviceSettings, which merges them into mUIStatusDict and sets the controls. A change by
 * the user goes the other way: devicesSettingsUpdatedByUser writes the controls into the same map,
 * sends it, then fills the controls again from what was sent. mFilling is on during a fill, so
 * that slider signals do not come back as user changes. Table rows and mDeviceLibraryContainer
 * share one index and are rebuilt together.
 */
#include "QVPDevicesController.h"

#include "QVPImageAndTextCell.h"
#include "QVPValues.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>

using vistrelpane::decimal;
using vistrelpane::integerReading;
using namespace vistrelpane::keys;

namespace {


// A kInvert reading of 2 means the device has no inversion; 0 and 1 are off and on. In the same
// way a brightness or contrast of -1 means that the slider has nothing to control.
constexpr int kCannotInvert = 2;
constexpr int kNoControl = -1;
constexpr int kMinimumDelay = 1;
constexpr int kMaximumDelay = 20;

QLabel* caption(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

void setGrey(QLabel* label, bool grey)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, grey ? QColor(Qt::gray) : QColor(Qt::black));
    label->setPalette(palette);
}

// A slider's range from the device's own range; 0 to 2 when it gives none.
void setRange(QSlider* slider, const QVariant& range)
{
    // A reading of 100 gives 0 to 100, while 0 or a negative one gives 0 to 2, so the range is
    // never empty.
    const int top = integerReading(range);
    slider->setRange(0, top > 0 ? top : 2);
}

} // namespace

QVPDevicesCustomSliderCell::QVPDevicesCustomSliderCell(QLabel* secs, QWidget* parent)
    : QSlider(Qt::Horizontal, parent), mSecs(secs)
{
}

void QVPDevicesCustomSliderCell::mousePressEvent(QMouseEvent* event)
{
    mSecs->show();
    QSlider::mousePressEvent(event);
}

void QVPDevicesCustomSliderCell::mouseReleaseEvent(QMouseEvent* event)
{
    mSecs->hide();
    QSlider::mouseReleaseEvent(event);
}

// Builds the controls, layout and connections once; device data comes later through loadTabView.
// The sliders are connected after the delay range is set, so the clamp of the delay from 0 to 1
// reports nothing.
QVPDevicesController::QVPDevicesController(QWidget* parent) : QVPPaneTab(parent)
{
    // The strings come from the parent, because mObserver is handed over only later, in
    // QVPMainController::mainViewDidLoad. With a parent of another type each key serves as its own
    // text.
    auto* main = qobject_cast<QVPMainController*>(parent);
    const auto text = [main](const char* key) {
        return main ? main->text(QString::fromLatin1(key)) : QString::fromLatin1(key);
    };
    mImgAndTextObj = new QVPImageAndTextCell(this);
    mDevicesTableView = new QTableWidget(0, 1, this);
    mDevicesTableView->setObjectName(QStringLiteral("DeviceTable"));
    mDevicesTableView->setAccessibleName(text("Devices_Table"));
    mDevicesTableView->horizontalHeader()->hide();
    mDevicesTableView->verticalHeader()->hide();
    mDevicesTableView->horizontalHeader()->setStretchLastSection(true);
    mDevicesTableView->setSelectionMode(QAbstractItemView::SingleSelection);
    mDevicesTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    mDevicesTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    mDevicesTableView->setFixedWidth(180);
    connect(mDevicesTableView, &QTableWidget::itemSelectionChanged, this,
            &QVPDevicesController::tableViewSelectionDidChange);

    auto* switching = caption(text("Switching_Caption"), this);
    mMaunalRadioButton = new QRadioButton(text("Manual_Radio"), this);
    mRotateRadioButton = new QRadioButton(text("Rotate_Radio"), this);
    // The two radios are set by the tab's own rules, not by exclusivity.
    mMaunalRadioButton->setAutoExclusive(false);
    mRotateRadioButton->setAutoExclusive(false);
    mMaunalImmmediateDisplayButton = new QCheckBox(text("Immediate_Display"), this);
    mTrellisButton = new QCheckBox(text("Smart_Rotation"), this);
    auto* duration = new QLabel(text("Delay_Caption"), this);
    mSecs = new QLabel(this);
    mSecs->setObjectName(QStringLiteral("SecondsLabel"));
    mSecs->hide();
    mDelaySlider = new QVPDevicesCustomSliderCell(mSecs, this);
    mDelaySlider->setRange(kMinimumDelay, kMaximumDelay);
    mDelaySlider->setTickPosition(QSlider::TicksBelow);
    mDelaySlider->setTickInterval(5);
    mDelaySlider->setAccessibleName(text("Delay_Caption"));
    auto* firstTick = new QLabel(QString::number(kMinimumDelay), this);
    auto* lastTick = new QLabel(QString::number(kMaximumDelay), this);
    mQuickSwitch = new QCheckBox(text("Quick_Switch"), this);
    auto* quickSwitchExtra = new QLabel(text("Quick_Switch_Extra"), this);
    quickSwitchExtra->setWordWrap(true);
    auto* separator = new QFrame(this);
    separator->setFrameShape(QFrame::HLine);
    auto* display = caption(text("Display_Caption"), this);
    mBrightnesstextField = new QLabel(text("Brightness_Caption"), this);
    mBrightnessSlider = new QSlider(Qt::Horizontal, this);
    mBrightnessSlider->setAccessibleName(text("Brightness_Caption"));
    mContrastTextField = new QLabel(text("Contrast_Caption"), this);
    mContrast = new QSlider(Qt::Horizontal, this);
    mContrast->setAccessibleName(text("Contrast_Caption"));
    mInvertColorButton = new QCheckBox(text("Invert_Colors"), this);
    mDefaultButton = new QPushButton(text("Restore_Defaults"), this);
    mIdentifyButton = new QPushButton(text("Identify"), this);
    mNoDevicesField = new QLabel(text("No_Devices_Msg"), this);
    mNoDevicesField->setObjectName(QStringLiteral("NoDevicesField"));
    mNoDevicesField->setAlignment(Qt::AlignCenter);
    mNoDevicesField->setWordWrap(true);
    mNoDevicesField->hide();

    auto* settings = new QGridLayout;
    int row = 0;
    settings->addWidget(switching, row++, 0, 1, 3);
    settings->addWidget(mMaunalRadioButton, row, 0);
    settings->addWidget(mMaunalImmmediateDisplayButton, row++, 1, 1, 2);
    settings->addWidget(mRotateRadioButton, row, 0);
    settings->addWidget(mTrellisButton, row++, 1, 1, 2);
    settings->addWidget(duration, row, 0);
    auto* delay = new QHBoxLayout;
    delay->addWidget(firstTick);
    delay->addWidget(mDelaySlider, 1);
    delay->addWidget(lastTick);
    settings->addLayout(delay, row, 1);
    settings->addWidget(mSecs, row++, 2);
    settings->addWidget(mQuickSwitch, row++, 0, 1, 3);
    settings->addWidget(quickSwitchExtra, row++, 0, 1, 3);
    settings->addWidget(separator, row++, 0, 1, 3);
    settings->addWidget(display, row++, 0, 1, 3);
    settings->addWidget(mBrightnesstextField, row, 0);
    settings->addWidget(mBrightnessSlider, row++, 1);
    settings->addWidget(mContrastTextField, row, 0);
    settings->addWidget(mContrast, row++, 1);
    settings->addWidget(mInvertColorButton, row++, 0, 1, 3);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(mIdentifyButton);
    buttons->addStretch(1);
    buttons->addWidget(mDefaultButton);
    settings->addLayout(buttons, row++, 0, 1, 3);
    settings->setRowStretch(row, 1);
    settings->setColumnStretch(1, 1);

    auto* right = new QVBoxLayout;
    right->addLayout(settings);
    right->addWidget(mNoDevicesField);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(mDevicesTableView);
    layout->addLayout(right, 1);

    // hideUI switches these as a group. mSecs is left out because showing the group would show it
    // without a press on the slider, and mNoDevicesField because it is visible just when the
    // others are hidden.
    mSettingsControls = {switching, mMaunalRadioButton, mRotateRadioButton, mMaunalImmmediateDisplayButton,
                         mTrellisButton, duration, mDelaySlider, firstTick, lastTick, mQuickSwitch,
                         quickSwitchExtra, separator, display, mBrightnesstextField, mBrightnessSlider,
                         mContrastTextField, mContrast, mInvertColorButton, mDefaultButton, mIdentifyButton};

    // clicked is raised by the user and not by setChecked, so filling these boxes from settings
    // needs no guard.
    for (QCheckBox* box : {mQuickSwitch, mInvertColorButton, mTrellisButton, mMaunalImmmediateDisplayButton})
        connect(box, &QCheckBox::clicked, this, [this] { devicesSettingsUpdatedByUser(); });
    // valueChanged is raised by setValue too, and by setRange when it clamps. Without the mFilling
    // test, loading a device would send half-filled settings back to it.
    for (QSlider* slider : {mBrightnessSlider, mContrast})
        connect(slider, &QSlider::valueChanged, this, [this] {
            if (!mFilling)
                devicesSettingsUpdatedByUser();
        });
    connect(mMaunalRadioButton, &QRadioButton::clicked, this, &QVPDevicesController::setManualMode);
    connect(mRotateRadioButton, &QRadioButton::clicked, this, &QVPDevicesController::setRotationMode);
    connect(mDelaySlider, &QSlider::valueChanged, this, [this] {
        if (!mFilling)
            sliderMoved();
    });
    connect(mIdentifyButton, &QPushButton::clicked, this, &QVPDevicesController::identifyDevice);
    connect(mDefaultButton, &QPushButton::clicked, this, &QVPDevicesController::restoreToDefaultValues);
}

QString QVPDevicesController::secondsText(int delay) const
{
    const QString unit = mObserver ? mObserver->text(delay <= 1 ? QStringLiteral("Slider_Second")
                                                                : QStringLiteral("Slider_Seconds"))
                                   : QString();
    return QStringLiteral("%1 %2").arg(delay).arg(unit);
}

void QVPDevicesController::setDelayText(int delay, const QString& unitKey)
{
    const QString text = QStringLiteral("%1 %2").arg(delay).arg(mObserver ? mObserver->text(unitKey) : unitKey);
    mSecs->setText(text);
    mDelaySlider->setToolTip(text);
}

// The rows are rebuilt first, then the controls are shown or hidden, and selectRow comes last, as
// it is the step that reads the device's settings.
void QVPDevicesController::loadTabView()
{
    mDevicesTableView->verticalHeader()->setDefaultSectionSize(48);
    mDevicesTableView->setItemDelegateForColumn(0, mImgAndTextObj);
    setDelayText(mDelaySlider->value(), QStringLiteral("Slider_Seconds"));
    setDevicesContainer(mObserver ? mObserver->deviceList() : QList<QVariantMap>());
    if (!mDeviceLibraryContainer.isEmpty()) {
        hideUI(false);
        // The current row is kept if it still exists; with 2 devices, a row of -1 or 2 becomes 0.
        const int selected = mDevicesTableView->currentRow();
        selectRow(selected < 0 || selected >= mDeviceLibraryContainer.size() ? 0 : selected);
    } else {
        hideUI(true);
        mDevicesTableView->setRowCount(0);
    }
}

// Replaces the stored list and the table rows without loading any settings, since the table's
// signals are blocked throughout. Callers use selectRow afterwards to make the controls follow.
void QVPDevicesController::setDevicesContainer(const QList<QVariantMap>& devices)
{
    mDeviceLibraryContainer.clear();
    // The order is reversed: a list of A, B, C gives rows C, B, A. Row lookups therefore go
    // through mDeviceLibraryContainer, not the observer's list.
    for (auto it = devices.crbegin(); it != devices.crend(); ++it)
        mDeviceLibraryContainer.append(*it);
    const QSignalBlocker quiet(mDevicesTableView);
    // Read before setRowCount, which can move or drop the current cell when the table shrinks. It
    // is a row number, not a device id.
    const int selected = mDevicesTableView->currentRow();
    mDevicesTableView->setRowCount(int(mDeviceLibraryContainer.size()));
    const QPixmap picture(mObserver ? mObserver->picturePath(QStringLiteral("icon_device-1.png")) : QString());
    for (int row = 0; row < mDeviceLibraryContainer.size(); ++row) {
        const QString family = mDeviceLibraryContainer[row].value(kFamilyName).toString();
        const QString name = mObserver ? mObserver->text(family) : family;
        auto* item = new QTableWidgetItem(name);
        item->setData(QVPImageAndTextCell::DeviceImageRole, picture);
        item->setData(QVPImageAndTextCell::DeviceNameRole, name);
        item->setToolTip(name);
        mDevicesTableView->setItem(row, 0, item);
    }
    if (selected >= 0 && selected < mDevicesTableView->rowCount())
        mDevicesTableView->setCurrentCell(selected, 0);
}

// Selects a row and loads its settings exactly once. The two table calls could raise the selection
// signal, or raise none if the row is already selected, so the signal is blocked and the handler
// called directly.
void QVPDevicesController::selectRow(int row)
{
    {
        const QSignalBlocker quiet(mDevicesTableView);
        mDevicesTableView->setCurrentCell(row, 0);
        mDevicesTableView->selectRow(row);
    }
    tableViewSelectionDidChange();
}

void QVPDevicesController::tableViewSelectionDidChange()
{
    if (!mObserver || mDevicesTableView->currentRow() < 0 || mDeviceLibraryContainer.isEmpty())
        return;
    // A device's settings replace the last device's, so no key of one device
    // goes out under another's id.
    mUIStatusDict.clear();
    updateDeviceSettings(mObserver->deviceSettingsForDevice(deviceIDForSelectedItem()));
}

// The row indexes mDeviceLibraryContainer directly; 0 is the answer for no selection or a row
// beyond the list.
int QVPDevicesController::deviceIDForSelectedItem() const
{
    const int row = mDevicesTableView->currentRow();
    return row >= 0 && row < mDeviceLibraryContainer.size()
        ? integerReading(mDeviceLibraryContainer[row].value(kDeviceId)) : 0;
}

int QVPDevicesController::deviceFamilyIDForSelectedItem() const
{
    const int row = mDevicesTableView->currentRow();
    return row >= 0 && row < mDeviceLibraryContainer.size()
        ? integerReading(mDeviceLibraryContainer[row].value(kFamilyId)) : 0;
}

QString QVPDevicesController::deviceFamilyNameForSelectedItem() const
{
    const int row = mDevicesTableView->currentRow();
    return row >= 0 && row < mDeviceLibraryContainer.size()
        ? mDeviceLibraryContainer[row].value(kFamilyName).toString() : QString();
}

// Merges the settings into mUIStatusDict, where keys missing from the argument keep their old
// values. The controls are set from the argument alone, so callers pass a full set of settings,
// not just the changed keys.
void QVPDevicesController::updateDeviceSettings(const QVariantMap& settings)
{
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        mUIStatusDict.insert(it.key(), it.value());
    const QVariantMap& d = settings;
    mFilling = true;
    mQuickSwitch->setChecked(integerReading(d.value(kQuickSwitch)) != 0);
    mInvertColorButton->setChecked(integerReading(d.value(kInvert)) == 1);
    // Ranges go before values, since setValue clamps to the range in force: 60 set while the range
    // still ended at 2 would stay at 2 after the range grew to 100.
    setRange(mBrightnessSlider, d.value(kBrightnessRange));
    setRange(mContrast, d.value(kContrastRange));
    // A value of -1 is clamped to 0 on the slider, but the -1 itself stays in mUIStatusDict.
    mBrightnessSlider->setValue(integerReading(d.value(kBrightness)));
    mContrast->setValue(integerReading(d.value(kContrast)));
    const int delay = integerReading(d.value(kDelay));
    mDelaySlider->setValue(delay);

    const bool cannotInvert = integerReading(d.value(kInvert)) == kCannotInvert;
    mInvertColorButton->setEnabled(!cannotInvert);
    if (cannotInvert)
        mInvertColorButton->setChecked(false);
    const bool noBrightness = integerReading(d.value(kBrightness)) == kNoControl;
    mBrightnessSlider->setEnabled(!noBrightness);
    setGrey(mBrightnesstextField, noBrightness);
    const bool noContrast = integerReading(d.value(kContrast)) == kNoControl;
    mContrast->setEnabled(!noContrast);
    setGrey(mContrastTextField, noContrast);
    // Vistrel blinks a device with its brightness levels, or else by
    // inverting its colours; a device with neither (the emulated LCDs) has
    // nothing to show.
    const bool blinks = integerReading(d.value(kBrightnessRange)) > 1 || !cannotInvert;
    // A brightness range of 1 with kInvert at 2 leaves the button off; a range of 4, or kInvert at
    // 0 or 1, turns it on.
    mIdentifyButton->setEnabled(blinks);

    setDelayText(delay, delay <= 1 ? QStringLiteral("Slider_Second") : QStringLiteral("Slider_Seconds"));
    setAlgorithmModeInUI(integerReading(d.value(kAlgorithm)), d);
    mFilling = false;
}

// Modes 0 and 1 are manual, 2 and 3 are rotation, and 3 also ticks mTrellisButton. Mode 0 ticks
// immediate display whatever kAlerts says. Another number leaves the controls as they were.
void QVPDevicesController::setAlgorithmModeInUI(int mode, const QVariantMap& settings)
{
    const bool alerts = integerReading(settings.value(kAlerts)) != 0;
    switch (mode) {
    case 0:
    case 1:
        mMaunalRadioButton->setChecked(true);
        mRotateRadioButton->setChecked(false);
        mMaunalImmmediateDisplayButton->setEnabled(true);
        mMaunalImmmediateDisplayButton->setChecked(mode == 0 ? true : alerts);
        mDelaySlider->setEnabled(false);
        // Only disabled, not cleared: when the user goes back to rotation, algorithmModeInUI picks
        // 3 or 2 from the tick that is still there.
        mTrellisButton->setEnabled(false);
        break;
    case 2:
    case 3:
        mMaunalRadioButton->setChecked(false);
        mRotateRadioButton->setChecked(true);
        mMaunalImmmediateDisplayButton->setEnabled(false);
        mMaunalImmmediateDisplayButton->setChecked(alerts);
        mDelaySlider->setEnabled(true);
        mTrellisButton->setEnabled(true);
        mTrellisButton->setChecked(mode == 3);
        break;
    default:
        break;
    }
}

// Rotation is tested first because both radios can be on just after a click on the rotation one,
// and that click has to win. Manual gives 0 with immediate display ticked and 1 without; 1 is also
// the answer when neither radio is on.
int QVPDevicesController::algorithmModeInUI() const
{
    if (mRotateRadioButton->isChecked())
        return mTrellisButton->isChecked() ? 3 : 2;
    return mMaunalRadioButton->isChecked() && mMaunalImmmediateDisplayButton->isChecked() ? 0 : 1;
}

void QVPDevicesController::hideUI(bool hide)
{
    for (QWidget* control : mSettingsControls)
        control->setHidden(hide);
    mNoDevicesField->setHidden(!hide);
}

// Turns the state of the controls into settings and sends them. Keys without a control of their
// own, such as the ranges, stay in mUIStatusDict from the last load and go out in the same map.
void QVPDevicesController::devicesSettingsUpdatedByUser()
{
    if (!mObserver || mDeviceLibraryContainer.isEmpty())
        return;
    mUIStatusDict.insert(kFamilyName, deviceFamilyNameForSelectedItem());
    mUIStatusDict.insert(kFamilyId, decimal(deviceFamilyIDForSelectedItem()));
    mUIStatusDict.insert(kDeviceId, decimal(deviceIDForSelectedItem()));
    mUIStatusDict.insert(kQuickSwitch, decimal(mQuickSwitch->isChecked() ? 1 : 0));
    mUIStatusDict.insert(kDelay, decimal(mDelaySlider->value()));
    // A 2 is left alone: the disabled box reads as unticked, and storing 0 for it would make the
    // refill below enable it.
    if (integerReading(mUIStatusDict.value(kInvert)) != kCannotInvert)
        mUIStatusDict.insert(kInvert, decimal(mInvertColorButton->isChecked() ? 1 : 0));
    // Likewise for -1: the disabled slider stands at 0, and storing that would turn a missing
    // control into a real value.
    if (integerReading(mUIStatusDict.value(kBrightness)) != kNoControl)
        mUIStatusDict.insert(kBrightness, decimal(mBrightnessSlider->value()));
    if (integerReading(mUIStatusDict.value(kContrast)) != kNoControl)
        mUIStatusDict.insert(kContrast, decimal(mContrast->value()));
    const int mode = algorithmModeInUI();
    if (mode == 2 || mode == 3) {
        mUIStatusDict.insert(kAlgorithm, decimal(mode));
    } else {
        // Manual goes out as mode 1 with the box in kAlerts. A 0 from algorithmModeInUI thus
        // becomes kAlgorithm 1 and kAlerts 1, which ticks the box again on the refill.
        mUIStatusDict.insert(kAlerts, decimal(mMaunalImmmediateDisplayButton->isChecked() ? 1 : 0));
        mUIStatusDict.insert(kAlgorithm, decimal(1));
    }
    mObserver->deviceSettingsChanged(mUIStatusDict);
    // A copy, because updateDeviceSettings inserts into mUIStatusDict while it walks through its
    // argument.
    const QVariantMap sent = mUIStatusDict;
    // The refill applies what follows from the new mode, such as which radio is on and whether the
    // delay slider is enabled.
    updateDeviceSettings(sent);
    const QVariantMap now = mObserver->deviceSettingsForDevice(deviceIDForSelectedItem());
    for (auto it = now.cbegin(); it != now.cend(); ++it)
        mUIStatusDict.insert(it.key(), it.value());
}

void QVPDevicesController::setManualMode()
{
    // A click on this radio while it is on turns it off, as exclusivity is disabled. With rotation
    // off too, algorithmModeInUI still gives a manual mode, and the refill switches the radio on
    // again.
    if (mMaunalRadioButton->isChecked())
        mRotateRadioButton->setChecked(false);
    devicesSettingsUpdatedByUser();
}

void QVPDevicesController::setRotationMode()
{
    // A click while rotation is on has just turned it off, so it is put back here. On a first
    // click the manual radio may still be on; the refill clears it.
    if (!mRotateRadioButton->isChecked()) {
        mRotateRadioButton->setChecked(true);
        mMaunalRadioButton->setChecked(false);
    }
    devicesSettingsUpdatedByUser();
}

void QVPDevicesController::sliderMoved()
{
    // The plural is provisional: at a delay of 1 the refill writes the text again with the
    // singular unit.
    setDelayText(mDelaySlider->value(), QStringLiteral("Slider_Seconds"));
    devicesSettingsUpdatedByUser();
}

void QVPDevicesController::identifyDevice()
{
    if (mObserver)
        mObserver->identifyDevice(deviceIDForSelectedItem());
}

// The defaults take the same path as any loaded settings, and mFilling keeps the sliders from
// reporting them as changes by the user.
void QVPDevicesController::restoreToDefaultValues()
{
    if (mObserver)
        updateDeviceSettings(mObserver->defaultsForDevice(deviceIDForSelectedItem()));
}

// Notices for other devices are dropped, since selecting a row reads its settings afresh.
void QVPDevicesController::deviceSettingsUpdatedForDevice(int deviceId)
{
    if (mObserver && deviceId == deviceIDForSelectedItem())
        updateDeviceSettings(mObserver->deviceSettingsForDevice(deviceId));
}

// Rebuilds the list and moves the selection to the new device. If its id is not in the list, the
// rows are still refreshed and the restored row stays selected.
void QVPDevicesController::newDeviceConnectedWithDeviceId(int deviceId)
{
    if (!mObserver)
        return;
    hideUI(false);
    setDevicesContainer(mObserver->deviceList());
    int match = -1;
    for (int row = 0; row < mDeviceLibraryContainer.size(); ++row) {
        if (integerReading(mDeviceLibraryContainer[row].value(kDeviceId)) == deviceId)
            match = row;
    }
    if (match >= 0)
        selectRow(match);
}

void QVPDevicesController::deviceDisconnectedWithDeviceId(int deviceId)
{
    if (!mObserver)
        return;
    // Both are read before the rebuild, which replaces the list and rows they refer to.
    const int selectedId = deviceIDForSelectedItem();
    const int selectedRow = mDevicesTableView->currentRow();
    setDevicesContainer(mObserver->deviceList());
    if (mDeviceLibraryContainer.isEmpty()) {
        hideUI(true);
        return;
    }
    // Losing the selected device selects row 0. Losing another keeps the row number, unless it
    // lies beyond the shorter list: row 2 of a list now 2 long becomes 0.
    const int row = deviceId == selectedId || selectedRow < 0 || selectedRow >= mDeviceLibraryContainer.size()
        ? 0 : selectedRow;
    selectRow(row);
}
