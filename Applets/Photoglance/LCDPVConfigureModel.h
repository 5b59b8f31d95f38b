#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <random>

namespace platform {
class UserDefaults;
}

// The slide show's settings and its current picture list. The settings are
// stored as one dictionary under "Slide Show Settings"; a key that is
// missing or of the wrong kind reads as its default.
class LCDPVConfigureModel {
public:
    static constexpr int kMinInterval = 1;
    static constexpr int kMaxInterval = 300;
    static constexpr int kTransitionCount = 5;

    static const QString kSlideShowSettings;
    static const QString kImageFolderPath;
    static const QString kDisplayInterval;
    static const QString kTransitionType;
    static const QString kTransitionToSelect;
    static const QString kIncludeSubfolders;
    static const QString kChooseRandom;

    QString imageFolderPath() const { return mImageFolderPath; }
    void setImageFolderPath(const QString& path) { mImageFolderPath = path; }
    int displayInterval() const { return mDisplayInterval; }
    void setDisplayInterval(int seconds) { mDisplayInterval = seconds; }
    // true: a random transition for every change of picture.
    bool transitionType() const { return mTransitionType; }
    void setTransitionType(bool random) { mTransitionType = random; }
    int transitionIndex() const { return mTransitionIndex; }
    void setTransitionIndex(int index) { mTransitionIndex = index; }
    bool includeSubfolders() const { return mIncludeSubfolders; }
    void setIncludeSubfolders(bool include) { mIncludeSubfolders = include; }
    bool chooseRandom() const { return mChooseRandom; }
    void setChooseRandom(bool random) { mChooseRandom = random; }

    // The show's pictures (full paths); never stored.
    const QStringList& imageFilesForSlideShow() const { return mSlideShowImages; }
    QStringList& imageFilesForSlideShow() { return mSlideShowImages; }
    void setImageFilesForSlideShow(const QStringList& paths) { mSlideShowImages = paths; }

    int generateRandomTransitionIndex(std::mt19937& generator) const
    {
        return static_cast<int>(generator() % kTransitionCount);
    }

    // Reads the stored dictionary; the defaults where there is none.
    void load(const platform::UserDefaults& defaults);
    // Stores the six settings and writes the file.
    void save(platform::UserDefaults& defaults) const;
    QVariantMap dictionary() const;
    static QString defaultFolder();

private:
    QString mImageFolderPath = defaultFolder();
    int mDisplayInterval = 60;
    bool mTransitionType = false;
    int mTransitionIndex = 0;
    bool mIncludeSubfolders = true;
    bool mChooseRandom = true;
    QStringList mSlideShowImages;
};
