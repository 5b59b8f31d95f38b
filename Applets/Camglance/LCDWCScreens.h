#pragma once

#include "LCDWCCamera.h"
#include "LCDWCStateMachine.h"

#include <QPoint>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// The live picture, page 1: the running camera's frames full-screen, with
// pause, brightness and contrast on the soft buttons.
class LCDWCRenderingScreen final : public LCDWCBaseScreen, public LCDWCCameraDelegate {
public:
    static constexpr int kPage = 1;
    static constexpr QPoint kPauseOrigin{116, 76};

    explicit LCDWCRenderingScreen(LCDWCStateMachine& machine);
    ~LCDWCRenderingScreen() override;

    // Takes the opened camera, becomes its delegate and starts it at the
    // LCD's size.
    void setSourceCamera(std::unique_ptr<LCDWCCamera> camera);
    LCDWCCamera* sourceCamera() const { return mSourceCamera.get(); }
    void cameraDidReceiveFrame(LCDWCCamera& camera, const LCDWCImage& picture) override;
    // The capture ends at the camera's next idle tick.
    void receivedStopCaptureNotify();
    void webcamUnplugged() override;

    // Down raises the contrast, up lowers it; right and left step the
    // brightness; cancel resets both.
    void downButtonClicked() override { adjust(&LCDWCCamera::stepUpContrast); }
    void upButtonClicked() override { adjust(&LCDWCCamera::stepDownContrast); }
    void leftButtonClicked() override { adjust(&LCDWCCamera::stepDownBrightness); }
    void rightButtonClicked() override { adjust(&LCDWCCamera::stepUpBrightness); }
    void cancelButtonClicked() override { adjust(&LCDWCCamera::resetContrastAndBrightness); }
    void okButtonClicked() override;
    void menuButtonClicked() override;

    bool isPauseShown() const;
    // The picture the page holds.
    QImage picture() const;

private:
    void adjust(void (LCDWCCamera::*step)());
    void stopCamera();
    void updatePage();

    EzWidgetHandle mBitmapObject = kNoWidget;
    EzWidgetHandle mPauseImage = kNoWidget;
    std::unique_ptr<LCDWCCamera> mSourceCamera;
    // A stopped camera lives on until the next one: its stop may come from
    // inside its own call to this screen.
    std::unique_ptr<LCDWCCamera> m_stoppedCamera;
    bool mIsFirstImage = false;
};

// The camera list, page 2: nine rows of camera names and a selection bar.
// The rows scroll with the selection, so the selected camera is always one
// of the nine shown. The applet's screen priority is lowered while it shows.
class LCDWCDeviceListScreen final : public LCDWCBaseScreen {
public:
    static constexpr int kPage = 2;
    static constexpr int kRows = 9;
    static constexpr int kYIncrement = 24;
    static constexpr int kFirstRowY = 32;
    static constexpr int kFirstBarY = 30;
    static constexpr int kRefreshInterval = 600;

    explicit LCDWCDeviceListScreen(LCDWCStateMachine& machine);

    void becomeActiveState() override;
    void resignCurrentState() override;
    void updateScreen();
    void downButtonReleased() override;
    void upButtonReleased() override;
    void okButtonClicked() override;

    int selectedIndex() const { return mSelectedIndex; }
    // The list entry the top row shows.
    int firstShownIndex() const { return m_firstShown; }
    QStringList rowTexts() const;
    int selectionBarY() const;

private:
    void moveSelection(int index);

    EzWidgetHandle mBitmapObject = kNoWidget;
    EzWidgetHandle mSelectionBitmapObject = kNoWidget;
    std::vector<EzWidgetHandle> mTextObjects;
    int mSelectedIndex = 0;
    int m_firstShown = 0;
};

// A message screen: the background, a centred message and the header's
// title, on its own page.
class LCDWCInfoScreen : public LCDWCBaseScreen {
public:
    struct Texts {
        int page;
        const char* messageKey;
        const char* message;
        QPoint messageOrigin;
        const char* titleKey;
        const char* title;
    };

    LCDWCInfoScreen(LCDWCStateMachine& machine, const Texts& texts);

    void resignCurrentState() override { stopTimer(); }
    virtual void updateScreen();
    QString message() const;

protected:
    // Sets the title and starts the screen's repeating timer.
    void becomeActiveWith(int interval, std::function<void()> fire);
    void setMessage(const QString& message);

    const Texts m_texts;
    EzWidgetHandle mBitmapObject = kNoWidget;
    EzWidgetHandle mInfoString = kNoWidget;
};

// Page 3, while the camera list is empty.
class LCDWCNoDevicesInfoScreen final : public LCDWCInfoScreen {
public:
    static constexpr int kPage = 3;
    static constexpr int kRefreshInterval = 600;
    explicit LCDWCNoDevicesInfoScreen(LCDWCStateMachine& machine);
    void becomeActiveState() override;
    void updateScreen() override;
};

// Page 4, for 2 s after the running camera was lost or stopped; then the
// camera list.
class LCDWCSearchingDevicesInfoScreen final : public LCDWCInfoScreen {
public:
    static constexpr int kPage = 4;
    static constexpr int kShownFor = 2000;
    explicit LCDWCSearchingDevicesInfoScreen(LCDWCStateMachine& machine);
    void becomeActiveState() override;
    void changeScreen();
};

// Page 5: the chosen camera cannot be opened because another program uses
// it or the user may not use it; cancel returns to the list.
class LCDWCUpdateQuickTimeInfoScreen final : public LCDWCInfoScreen {
public:
    static constexpr int kPage = 5;
    static constexpr int kRefreshInterval = 600;
    explicit LCDWCUpdateQuickTimeInfoScreen(LCDWCStateMachine& machine);
    // Whether an opening error is one this screen explains.
    static bool explains(long error);
    // The message for that opening error.
    void setOpeningError(long error);
    void becomeActiveState() override;
    void cancelButtonClicked() override;
};
