#pragma once

// Photoglance in-process for tests: the fake colour LCD, a hand-moved
// clock, its settings in a fresh folder of the test's home, and pictures
// made in a temporary folder.
#include "FakeLcd.h"
#include "LCDPVAppController.h"
#include "LCDPVStateMachine.h"
#include "LCDPVTransition.h"

#include "TestHome.h"

#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QTemporaryDir>

#include <memory>

namespace photoglancetest {

inline const QString kBundle = QStringLiteral("com.quorvant.Photoglance");
inline constexpr uint32_t kSeed = 20261215;

// Points the settings at a fresh folder, sets the applet's string table and
// gives a folder for pictures.
class FreshSettings : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    QString pictures() const { return m_pictures.path(); }

private:
    QTemporaryDir m_folder{testsupport::homeFolder() + QStringLiteral("/settings-XXXXXX")};
    QTemporaryDir m_pictures{testsupport::homeFolder() + QStringLiteral("/pictures-XXXXXX")};
    QByteArray m_previous;
};

// Stores the settings dictionary over the defaults (folder "" means no
// search at start).
void storeSettings(const QVariantMap& values);
// A picture of one colour, or with a white square in its top-left corner.
QString makePicture(const QString& path, QSize size, QColor colour, const char* format = nullptr);
// A JPEG with an orientation tag.
QString makeOrientedJpeg(const QString& path, QSize size, int orientation);
// Grey level of a pixel of a frame.
QColor pixel(const QImage& frame, int x, int y);

struct PhotoglanceApp {
    explicit PhotoglanceApp(FakeLcd::Kinds kinds = FakeLcd::kColor, uint32_t seed = kSeed);
    ~PhotoglanceApp();

    int32_t device() const { return lcd.device(lcd.connection(0).handle, kFakeLcdColor); }
    // A soft button pressed and let go.
    void press(uint32_t mask);
    QImage frame() const { return lcd.LastFrame(device()).convertToFormat(QImage::Format_RGB32); }
    LCDPVStateMachine& machine() const { return controller->stateMachine(); }
    LCDPVState* current() const { return machine().currentState(); }
    QVariantMap stored() const { return platform::UserDefaults(kBundle).dictionary("Slide Show Settings"); }

    FakeLcd lcd;
    applet::ManualAppletClock clock;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<LCDPVAppController> controller;
};

} // namespace photoglancetest
