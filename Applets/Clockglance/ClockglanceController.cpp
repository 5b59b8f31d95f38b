/*
 * Holds the settings that the clocks are drawn from and moves them between the user defaults, the
 * settings window and the clock screen. Startup and cancel() load the defaults into the model and
 * the window; ok() reads the window and writes the defaults; the LCD buttons step the colour face
 * and store it at once. The clock screen polls the model on its timer, and the colour setters
 * raise a change flag that a drawing tick takes down. The window must exist before the settings
 * are restored, as restoring them sets its controls.
 */
#include "ClockglanceController.h"

#include "AppletEnvironment.h"
#include "ClockglanceLog.h"
#include "ClockglanceScreen.h"
#include "ClockglanceSettingsWindow.h"
#include "LCDCustomTabView.h"
#include "LCDPerformanceScreen.h"

#include "platform/UserDefaults.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>

Q_LOGGING_CATEGORY(lcClockglance, "suite.applets.clockglance", QtInfoMsg)

namespace {

const QString kClockSettings = QStringLiteral("clockSettings");
const QString kSelectedCell = QStringLiteral("SelectedCell");
const QString kColorClockSettings = QStringLiteral("colorclockSettings");
const QString kSelectedFace = QStringLiteral("selectedFace");
const QString kSecondHandStatus = QStringLiteral("secondHandStatus");
const QString kColorSelectedFace = QStringLiteral("colorselectedFace");
const QString kColorSecondHandStatus = QStringLiteral("colorsecondHandStatus");
const QString kSweepSecondHandStatus = QStringLiteral("sweepsecondHandStatus");
const QString kColorSelectedCell = QStringLiteral("ColorSelectedCell");

// The stored face matrix cell, or the stored face where it is missing or bad.
int cellOr(const QVariant& stored, int face, int first, int last)
{
    // The bare value is wrapped in a one-entry map so that it gets the same range check as the
    // settings kept in maps.
    return applet::SettingInteger({{QStringLiteral("cell"), stored}}, QStringLiteral("cell"), face, first, last);
}

} // namespace

ClockglanceController::ClockglanceController(platform::UserDefaults& defaults, applet::AppletClock& clock,
                                             Options options)
    : m_defaults(defaults)
{
    // Face 0 loads WBface1.tif and face 14 loads WBface15.tif, so the vector index is the face
    // number.
    for (int face = 0; face < kMonochromeFaces; ++face)
        mClockImagesArray.push_back(applet::AppletPicture(QStringLiteral("Clockglance"),
                                                          QStringLiteral("WBface%1.tif").arg(face + 1)));
    setClockImageName(framePictureOf(kFirstColorFace));
    // Setting the frame name has just raised the change flag; awakeFromNib() raises it again
    // through the colour setters.
    setColorConfigDidChange(false);
    mConfigWindow = std::make_unique<ClockglanceSettingsWindow>(*this);
    mClockScreen = std::make_unique<ClockglanceScreen>(*this, clock);
    mPerformanceScreen =
        std::make_unique<LCDPerformanceScreen>(clock, options.procRoot, options.simulate, options.quitWithVistrel);
}

ClockglanceController::~ClockglanceController()
{
    // The applets go first: their ticks read the model and the window.
    mClockScreen.reset();
    mPerformanceScreen.reset();
}

void ClockglanceController::awakeFromNib()
{
    mConfigWindow->hide();
    // Restored before the timers start, so that the first tick already draws the stored faces.
    setDefaultSettingsForClockDisplay();
    mClockScreen->run();
    mPerformanceScreen->run();
}

QString ClockglanceController::framePictureOf(int colorFace)
{
    switch (colorFace) {
    case 16: return QStringLiteral("clockframe_01.png");
    case 17: return QStringLiteral("clockframe_06.png");
    default: return QStringLiteral("clockframe_glass.png");
    }
}

// A number outside 0 to 14 leaves the current picture in place. No change flag is raised here; the
// monochrome clock takes up the new picture when it is next redrawn.
void ClockglanceController::setClockImage(int face)
{
    if (face < 0 || face >= kMonochromeFaces || face == mImageFace)
        return;
    mImageFace = face;
    mImage = mClockImagesArray[static_cast<size_t>(face)];
}

void ClockglanceController::setClockImageName(const QString& name)
{
    if (name == mClockImageName)
        return;
    mClockImageName = name;
    mColorConfigChanged = true;
}

// Raises the change flag even when the value stays the same, so a call is enough to have the
// colour clock rebuilt at the next drawing tick.
void ClockglanceController::setColorSecHandStatus(bool on)
{
    mColorSecHandStatus = on;
    mColorConfigChanged = true;
}

void ClockglanceController::setSweepSecHandStatus(bool on)
{
    mSweepSecHandStatus = on;
    mColorConfigChanged = true;
}

// Runs at startup and again on cancel(), where it undoes choices not yet stored. A settings group
// that is missing is written out with its default values.
void ClockglanceController::setDefaultSettingsForClockDisplay()
{
    const QVariant clockSettings = m_defaults.value(kClockSettings);
    if (clockSettings.typeId() == QMetaType::QVariantMap) {
        const QVariantMap stored = clockSettings.toMap();
        const int face = applet::SettingInteger(stored, kSelectedFace, kDefaultFace, 0, kMonochromeFaces - 1);
        setClockImage(face);
        const int cell = cellOr(m_defaults.value(kSelectedCell), face, 0, kMonochromeFaces - 1);
        // The picture follows the stored face, the matrix the smaller of cell and face. Face 12
        // with cell 6 shows picture 12 while the matrix selects 6; face 3 with cell 9 selects 3.
        mSelectedFace = std::min(cell, face);
        mLastSelectedCell = mSelectedFace;
        mConfigWindow->selectFace(mSelectedFace);
        mSecondHandStatus = applet::SettingInteger(stored, kSecondHandStatus, 1, 0, 1);
    } else {
        mSelectedFace = mLastSelectedCell = kDefaultFace;
        setClockImage(kDefaultFace);
        mConfigWindow->selectFace(kDefaultFace);
        mSecondHandStatus = 1;
        m_defaults.setValue(kClockSettings, QVariantMap{{kSelectedFace, kDefaultFace}, {kSecondHandStatus, 1}});
        m_defaults.setValue(kSelectedCell, kDefaultFace);
    }
    setSecHandStatus(mSecondHandStatus);
    mConfigWindow->monoSecondHand()->setChecked(mSecondHandStatus != 0);

    const QVariant colorSettings = m_defaults.value(kColorClockSettings);
    if (colorSettings.typeId() != QMetaType::QVariantMap) {
        // ColorSelectedCell is left out here; a later read then falls back to the stored face
        // through cellOr().
        m_defaults.setValue(kColorClockSettings, QVariantMap{{kColorSelectedFace, kFirstColorFace},
                                                             {kColorSecondHandStatus, 1},
                                                             {kSweepSecondHandStatus, 0}});
        setClockImageName(framePictureOf(kFirstColorFace));
        mLastSelectedColorFaceTag = kFirstColorFace;
        mConfigWindow->selectColorFace(kFirstColorFace);
        setColorSecHandStatus(true);
        setSweepSecHandStatus(false);
        mConfigWindow->colorSecondHand()->setChecked(true);
        mConfigWindow->sweepSecondHand()->setChecked(false);
        mConfigWindow->sweepSecondHand()->setEnabled(true);
        m_defaults.synchronize();
        return;
    }
    const QVariantMap stored = colorSettings.toMap();
    const int face = applet::SettingInteger(stored, kColorSelectedFace, kFirstColorFace, kFirstColorFace,
                                            kLastColorFace);
    // Face 17 with cell 16 shows 16. The minimum matters only when the two differ; the writers
    // below store them equal.
    const int shown = std::min(cellOr(stored.value(kColorSelectedCell), face, kFirstColorFace, kLastColorFace), face);
    setClockImageName(framePictureOf(shown));
    mLastSelectedColorFaceTag = shown;
    mConfigWindow->selectColorFace(shown);
    const bool hand = applet::SettingInteger(stored, kColorSecondHandStatus, 1, 0, 1) != 0;
    const bool sweep = applet::SettingInteger(stored, kSweepSecondHandStatus, 0, 0, 1) != 0;
    setColorSecHandStatus(hand);
    setSweepSecHandStatus(sweep);
    mConfigWindow->colorSecondHand()->setChecked(hand);
    mConfigWindow->sweepSecondHand()->setChecked(sweep);
    mConfigWindow->sweepSecondHand()->setEnabled(hand);
}

// The monochrome hand is stored from mSecondHandStatus, the colour options straight from their
// check boxes. The colour frame in the model is not changed here.
void ClockglanceController::writeToUserDefaults()
{
    int face = 0;
    // The tab view's shift flag decides whether the hidden matrix or the ordinary one supplies the
    // face.
    if (mConfigWindow->tabView()->isShiftKeyPressed()) {
        face = mSmileySelectedFace = mConfigWindow->hiddenMatrixSelection();
    } else {
        face = mSelectedFace = mConfigWindow->faceMatrixSelection();
    }
    setClockImage(face);
    m_defaults.setValue(kClockSettings, QVariantMap{{kSelectedFace, face}, {kSecondHandStatus, mSecondHandStatus}});
    mLastSelectedCell = mConfigWindow->faceMatrixSelection();
    m_defaults.setValue(kSelectedCell, mLastSelectedCell);
    const int colorFace = mConfigWindow->colorMatrixSelection();
    m_defaults.setValue(kColorClockSettings,
                        QVariantMap{{kColorSelectedFace, colorFace},
                                    {kColorSecondHandStatus, mConfigWindow->colorSecondHand()->isChecked() ? 1 : 0},
                                    {kSweepSecondHandStatus, mConfigWindow->sweepSecondHand()->isChecked() ? 1 : 0},
                                    {kColorSelectedCell, colorFace}});
    mLastSelectedColorFaceTag = colorFace;
    m_defaults.synchronize();
}

// Steps from the stored face, not from the window's selection. The map read from the defaults is
// modified and stored again, so its hand and sweep entries survive.
void ClockglanceController::stepColorFace(int step)
{
    QVariantMap settings = m_defaults.dictionary(kColorClockSettings);
    const int current = applet::SettingInteger(settings, kColorSelectedFace, kFirstColorFace, kFirstColorFace,
                                               kLastColorFace);
    const int count = kLastColorFace - kFirstColorFace + 1;
    // Adding count keeps the left side of % from going negative, which in C++ would give a
    // negative remainder. Stepping back from 15 gives (0 - 1 + 3) % 3 = 2, face 17; stepping on
    // from 17 gives (2 + 1 + 3) % 3 = 0, face 15.
    const int face = kFirstColorFace + (current - kFirstColorFace + step + count) % count;
    setClockImageName(framePictureOf(face));
    mLastSelectedColorFaceTag = face;
    mConfigWindow->selectColorFace(face);
    settings.insert(kColorSelectedFace, face);
    settings.insert(kColorSelectedCell, face);
    m_defaults.setValue(kColorClockSettings, settings);
    const bool written = m_defaults.synchronize();
    qCDebug(lcClockglance, "colour face %d written to the user defaults: %d", face, written ? 1 : 0);
}

void ClockglanceController::setNextClockFace()
{
    stepColorFace(1);
}

void ClockglanceController::setPrevClockFace()
{
    stepColorFace(-1);
}

void ClockglanceController::configure()
{
    mConfigWindow->show();
    mConfigWindow->raise();
    mConfigWindow->activateWindow();
    setMonoEnable(mClockScreen->isMonoChromeDeviceFound());
    setColorEnable(mClockScreen->isColorDeviceFound());
    mConfigWindow->setFocus();
}

void ClockglanceController::ok()
{
    mConfigWindow->hide();
    writeToUserDefaults();
    // Reset only after the write, which reads the shift flag to choose the matrix.
    mConfigWindow->tabView()->resetFlag();
}

void ClockglanceController::cancel()
{
    mConfigWindow->hide();
    // Reloading the stored settings also takes back a face picture that a click has applied.
    setDefaultSettingsForClockDisplay();
    mConfigWindow->tabView()->resetFlag();
}

// Previews a click without storing it. The picture changes only with a monochrome device present,
// the matrix selection in either case.
void ClockglanceController::setAndDisplayClickedImage(int face)
{
    if (mClockScreen->isMonoChromeDeviceFound())
        setClockImage(face);
    if (mConfigWindow->tabView()->isShiftKeyPressed())
        mConfigWindow->selectHiddenFace(face);
    else
        mConfigWindow->selectFace(face);
}

void ClockglanceController::updateDisplay(const QImage& picture)
{
    // A null picture keeps the earlier preview.
    if (!picture.isNull())
        mConfigWindow->imageView()->setPixmap(QPixmap::fromImage(picture));
}

void ClockglanceController::updateColorDisplay(const QImage& picture)
{
    if (!picture.isNull())
        mConfigWindow->colorImageView()->setPixmap(QPixmap::fromImage(picture));
}

void ClockglanceController::setMonoEnable(bool enable)
{
    for (QAbstractButton* button : mConfigWindow->faceMatrix()->buttons())
        button->setEnabled(enable);
    for (QAbstractButton* button : mConfigWindow->hiddenMatrix()->buttons())
        button->setEnabled(enable);
    mConfigWindow->monoSecondHand()->setEnabled(enable);
}

void ClockglanceController::setColorEnable(bool enable)
{
    for (QAbstractButton* button : mConfigWindow->colorMatrix()->buttons())
        button->setEnabled(enable);
    mConfigWindow->colorSecondHand()->setEnabled(enable);
    // Both conditions are needed: the clock screen calls this from its ticks, and `enable` alone
    // would switch the sweep box back on while the second hand is off.
    mConfigWindow->sweepSecondHand()->setEnabled(enable && mConfigWindow->colorSecondHand()->isChecked());
}
