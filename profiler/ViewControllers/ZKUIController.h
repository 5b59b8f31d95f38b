#pragma once

#include "ViewControllers/ZKImages.h"

#include <QColor>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <map>
#include <memory>

class QColorDialog;
class ZKMainWindowController;

// The picture of one device model with its key controls at their places,
// built from the model's layout file: the device picture as background,
// P-keys (tags 1001 on), their captions (2001 on), the M-keys (3001 to
// 3003) and the profiles-to-go button (1030) where the model has one.
class ZKLayoutView final : public QWidget
{
public:
    explicit ZKLayoutView(QWidget* parent = nullptr);

    // The control with that tag, or null.
    QWidget* viewWithTag(int tag) const;
    void addTagged(int tag, QWidget* control);
    void setPicture(ZKCompressedPicture picture);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::map<int, QPointer<QWidget>> mTagged;
    ZKCompressedPicture mPicture;
};

// Loads one device model's key layout and answers the main window's
// questions about the model. The main window, for every change of the
// selected device: ZKUIController::forLayout (the layout number of the
// device tabs), loadLayout, adds currentLayout to its own view,
// loadLayoutForSelectedDevice, places its profile control at
// comboboxPosition and looks up the key controls by tag. The controller
// owns the layout view: destroying it takes the view away.
class ZKUIController
{
public:
    // The profile control's height, which the layouts leave room for.
    static constexpr int kProfileControlHeight = 26;
    static constexpr int kFirstPKeyTag = 1001;
    static constexpr int kProfilesToGoTag = 1030;
    static constexpr int kFirstCaptionTag = 2001;
    static constexpr int kFirstMKeyTag = 3001;
    static constexpr int kMKeyCount = 3;

    // A controller of that layout number (0 to 5), its image list read; null
    // for another number.
    static std::unique_ptr<ZKUIController> forLayout(int layoutNumber);

    ZKUIController() = default;
    virtual ~ZKUIController();
    ZKUIController(const ZKUIController&) = delete;
    ZKUIController& operator=(const ZKUIController&) = delete;

    // Reads the image list named by imageFileName.
    void init();
    // Builds the layout view from the layout file. A missing or malformed
    // file gives an empty view, a warning, and false.
    bool loadLayout();
    ZKLayoutView* currentLayout() const { return mZKUILayout; }
    virtual void loadLayoutForSelectedDevice();

    virtual QString nibName() const { return {}; }
    virtual QString imageFileName() const { return {}; }
    virtual int noOfPKeys() const { return 0; }
    // Where the profile control's top left goes, in the layout view.
    QPoint comboboxPosition() const;
    virtual bool showsBackground() const { return true; }
    virtual bool hasMKeyColor() const { return false; }
    // The M-keys' colour region in an M-key's own y-up coordinates; empty
    // where the layout has none.
    virtual QRect colorRect() const { return {}; }
    // The colour to show for a stored backlight colour.
    virtual QColor GetDeviceColor(const QColor& color) const { return color; }
    // Lets the user choose an M-key colour; each choice goes to the main
    // window's changeColor. Returns the code its session ended with.
    virtual int invokeColorPanel(ZKMainWindowController* mainWindow, QColorDialog* colorPanel, const QColor& color);

protected:
    // The profile control's origin as the model's geometry gives it: the
    // bottom left of the control, counted up from the bottom of the view.
    virtual QPoint profileControlOrigin() const { return {}; }
    virtual void onInitializeLayout();
    virtual void initializePKeyImages();
    virtual void initializeMKeyImages();
    virtual void initializeGameSettingsButtonImages();
    // The image names of a tag's entry (empty names for missing entries).
    QString imageOfTag(int tag, int entry) const;

    QPointer<ZKLayoutView> mZKUILayout;
    QVariantMap mPKeyImages;
};

// What tells the six device models apart.
struct ZKLayoutFacts
{
    const char* name;
    int pKeys;
    QPoint profileControlOrigin; // y-up
    bool hasMKeyColor;
    bool showsBackground;
    QRect colorRect; // y-up, in the M-key
    bool profilesToGoFirst; // its button's pictures before the keys'
};

class ZKUIControllerFromFacts : public ZKUIController
{
public:
    explicit ZKUIControllerFromFacts(const ZKLayoutFacts& facts) : mFacts(facts) {}

    QString nibName() const override;
    QString imageFileName() const override;
    int noOfPKeys() const override { return mFacts.pKeys; }
    bool showsBackground() const override { return mFacts.showsBackground; }
    bool hasMKeyColor() const override { return mFacts.hasMKeyColor; }
    QRect colorRect() const override { return mFacts.colorRect; }
    void loadLayoutForSelectedDevice() override;

protected:
    QPoint profileControlOrigin() const override { return mFacts.profileControlOrigin; }

private:
    const ZKLayoutFacts& mFacts;
};

// The keyboards with 18 P-keys and most others.
class ZKUIControllerThistle final : public ZKUIControllerFromFacts
{
public:
    ZKUIControllerThistle();
};

// The keyboard with 6 P-keys.
class ZKUIControllerJuniper final : public ZKUIControllerFromFacts
{
public:
    ZKUIControllerJuniper();
};

// The gameboard: its picture shows the keys, which only light up when
// pushed or pointed at.
class ZKUIControllerZephyr final : public ZKUIControllerFromFacts
{
public:
    ZKUIControllerZephyr();

protected:
    void initializePKeyImages() override;
};

// The colour LCD keyboard, with a profiles-to-go button.
class ZKUIControllerMarlin final : public ZKUIControllerFromFacts
{
public:
    ZKUIControllerMarlin();
};

// The keyboard with flash, with a profiles-to-go button.
class ZKUIControllerOnyx final : public ZKUIControllerFromFacts
{
public:
    ZKUIControllerOnyx();
};

// The keyboard whose backlight mixes red and blue only.
class ZKUIControllerCobalt final : public ZKUIControllerFromFacts
{
public:
    ZKUIControllerCobalt();

    QColor GetDeviceColor(const QColor& color) const override;
    int invokeColorPanel(ZKMainWindowController* mainWindow, QColorDialog* colorPanel, const QColor& color) override;
};
