/*
 * Moves the slide show's settings between the model's fields and one dictionary in the user
 * defaults. Loading supplies a fallback for each value, and saving rebuilds the whole dictionary
 * from the fields, both through the same key constants.
 */
#include "LCDPVConfigureModel.h"

#include "AppletEnvironment.h"

#include "platform/UserDefaults.h"

#include <QDir>

// These strings are the stored format: change one, and a value saved under the old key is no
// longer found and reads as its default.
const QString LCDPVConfigureModel::kSlideShowSettings = QStringLiteral("Slide Show Settings");
const QString LCDPVConfigureModel::kImageFolderPath = QStringLiteral("Image Folder Path");
const QString LCDPVConfigureModel::kDisplayInterval = QStringLiteral("Display Interval");
const QString LCDPVConfigureModel::kTransitionType = QStringLiteral("Transition Type");
const QString LCDPVConfigureModel::kTransitionToSelect = QStringLiteral("Transition To Select");
const QString LCDPVConfigureModel::kIncludeSubfolders = QStringLiteral("Include Subfolders");
const QString LCDPVConfigureModel::kChooseRandom = QStringLiteral("Choose Random");

QString LCDPVConfigureModel::defaultFolder()
{
    return QDir::homePath() + QStringLiteral("/Pictures");
}

void LCDPVConfigureModel::load(const platform::UserDefaults& defaults)
{
    const QVariantMap stored = defaults.dictionary(kSlideShowSettings);
    const QVariant folder = stored.value(kImageFolderPath);
    // A missing key gives an invalid variant, whose type is not QString, so it falls to the
    // default folder too; a stored empty string is kept.
    mImageFolderPath = folder.typeId() == QMetaType::QString ? folder.toString() : defaultFolder();
    // The interval is taken as stored; the settings window mends one that
    // lies outside 1 to 300 at the first invalid entry.
    mDisplayInterval = applet::SettingInteger(stored, kDisplayInterval, 60, INT_MIN, INT_MAX);
    // The fallbacks in this method repeat the header's member initialisers (60, false, 0, true,
    // true); change them together.
    mTransitionType = applet::SettingInteger(stored, kTransitionType, 0, 0, 1) != 0;
    mTransitionIndex = applet::SettingInteger(stored, kTransitionToSelect, 0, 0, kTransitionCount - 1);
    mIncludeSubfolders = applet::SettingInteger(stored, kIncludeSubfolders, 1, 0, 1) != 0;
    mChooseRandom = applet::SettingInteger(stored, kChooseRandom, 1, 0, 1) != 0;
}

QVariantMap LCDPVConfigureModel::dictionary() const
{
    return {{kImageFolderPath, mImageFolderPath}, {kDisplayInterval, mDisplayInterval},
            {kTransitionType, mTransitionType},   {kTransitionToSelect, mTransitionIndex},
            {kIncludeSubfolders, mIncludeSubfolders}, {kChooseRandom, mChooseRandom}};
}

void LCDPVConfigureModel::save(platform::UserDefaults& defaults) const
{
    defaults.setValue(kSlideShowSettings, dictionary());
    defaults.synchronize();
}
