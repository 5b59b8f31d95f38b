#pragma once

#include "LCDBase.h"
#include "LCDGfx.h"

#include <QImage>
#include <QRectF>
#include <QString>

// Pictures drawn into a widget's rectangle. Pictures are QImages (implicitly
// shared values); the library's own artwork is in its resources under
// ":/ColorLCDUI/" (see LCDArt()).

// The whole picture scaled to the widget's size with an opacity fraction.
class CLCDBitmap : public CLCDBase {
public:
    CLCDBitmap();

    void OnDraw(CLCDGfxBase& gfx) override;
    bool CoversOpaquely(const QRectF& area) const override;

    void SetBitmap(const QImage& picture);
    QImage GetBitmap() const { return m_picture; }
    // Stored settings; drawing does not use them.
    void SetZoomLevel(float zoom) { m_zoomLevel = zoom; }
    void SetAlpha(bool alpha) { m_alphaFlag = alpha; }
    void SetAlphaValue(float alpha) { m_alphaValue = alpha; }
    float GetAlphaValue() const { return m_alphaValue; }

    // The largest rectangle of the aspect ratio (width / height) centred in
    // the rectangle.
    static QRectF getImageRectforImgAspRatio(float aspectRatio, const QRectF& rect);

    const CLCDScaledPicture& GetScaledPicture() const { return m_scaled; }

protected:
    QImage m_picture;
    CLCDScaledPicture m_scaled;
    float m_zoomLevel = 1.0f;
    bool m_alphaFlag = false;
    float m_alphaValue = 1.0f;
};

// One frame at a time of a picture that holds its frames side by side; the
// widget is sized to one frame and the animation loops from left to right.
// A frame time of 0 shows the current frame without animating.
class CLCDAnimatedBitmap : public CLCDBitmap {
public:
    CLCDAnimatedBitmap();

    int32_t Initialize() override;
    void ResetUpdate() override;
    void OnDraw(CLCDGfxBase& gfx) override;
    void OnUpdate(uint32_t timestamp) override;

    // Set the picture first: the frame count comes from its width.
    void SetSubpicWidth(uint32_t frameWidth);
    void SetAnimationRate(uint32_t frameTime) { m_frameTime = frameTime; }

    uint32_t GetFrameCount() const { return m_frameCount; }
    uint32_t GetCurrentFrame() const { return m_currentFrame; }
    // Whether the next drawing pass shows the current frame without moving
    // on to another.
    bool IsStill() const;

private:
    uint32_t m_elapsed = 0;
    uint32_t m_frameTime = 250;
    uint32_t m_startTime = 0;
    uint32_t m_frameWidth = 0;
    uint32_t m_currentFrame = 0;
    uint32_t m_frameCount = 0;
};

// A small picture of its own (a copy), drawn at the widget's size.
class CLCDIcon : public CLCDBase {
public:
    void OnDraw(CLCDGfxBase& gfx) override;

    void SetIcon(const QImage& picture, int width, int height);
    QImage GetIcon() const { return m_picture; }

private:
    QImage m_picture;
    int32_t m_iconWidth = 16;
    int32_t m_iconHeight = 16;
};

// A picture of the library's own artwork by name ("emblem.png", ...); a null
// image when there is none.
QImage LCDArt(const QString& name);

// A picture a program names: a file of that name (or that name with ".png")
// in the program's installed data folder, else the library's artwork of that
// name. A null image for a name that is not a plain file name or names
// nothing.
QImage LCDNamedPicture(const QString& name);
