#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <memory>
#include <vector>

// The picture transitions of the slide show: each kind blends a source
// picture into a target picture over a filter time from 0 (the source) to 1
// (the target). The filters are pure functions on 320x240 pictures.
namespace pvfilters {

// The target's share at every pixel is the filter time.
QImage fade(const QImage& source, const QImage& target, float time);
// The target uncovered behind a straight edge that crosses the whole extent
// in the angle's direction (pi: right to left), softened over `width` pixels.
QImage wipe(const QImage& source, const QImage& target, float time, const QRectF& extent, float angle, float width);
// Pixels within time x half the extent's diagonal of the centre show the
// target, the rest the source; while 0 < time < 1 a ring lit by the shading
// picture (read along its width) lies just outside the edge.
QImage circleWipe(const QImage& source, const QImage& target, float time, const QRectF& extent,
                  const QPointF& center, const QImage& shading);
// The target's share is (time x (1 + b) - m) / b, clamped, with m the mask's
// grey at the pixel (the mask covers the extent) and b = 1/32.
QImage disintegrate(const QImage& source, const QImage& target, float time, const QImage& mask);

} // namespace pvfilters

class LCDPVTransition {
public:
    virtual ~LCDPVTransition() = default;

    // Makes the filter ready for pictures of the rectangle's size.
    virtual void installTransitionForDisplayingInRect(const QRectF& rect);
    virtual void setExtentSize(const QSizeF&) {}
    bool isInstalled() const { return mInstalled; }

    virtual void setSourceImage(const QImage& image) { mSourceImage = image; }
    virtual void setTargetImage(const QImage& image) { mTargetImage = image; }
    const QImage& sourceImage() const { return mSourceImage; }
    const QImage& targetImage() const { return mTargetImage; }

    // t in [0.1, 1.0] sets the filter time t, anything else 1.0.
    void setTransitionTime(float t);
    // t in [0.1, 1.0] sets the filter time 1 - t, anything else 0.0.
    void setReverseTransitionTime(float t);
    float inputTime() const { return mInputTime; }

    // Null unless both pictures are held.
    virtual QImage outputImage() const;
    virtual QString transitionName() const = 0;
    virtual QString displayName() const = 0;

protected:
    virtual QImage render() const = 0;

    bool mInstalled = false;
    QImage mSourceImage;
    QImage mTargetImage;
    float mInputTime = 0.0f;
};

class LCDPVNoTransition final : public LCDPVTransition {
public:
    QImage outputImage() const override { return mTargetImage; }
    QString transitionName() const override;
    QString displayName() const override;

protected:
    QImage render() const override { return mTargetImage; }
};

class LCDPVDissolveTransition final : public LCDPVTransition {
public:
    QString transitionName() const override;
    QString displayName() const override;

protected:
    QImage render() const override;
};

class LCDPVSwipeTransition final : public LCDPVTransition {
public:
    void installTransitionForDisplayingInRect(const QRectF& rect) override;
    void setExtentSize(const QSizeF& size) override { mInputExtent = QRectF(QPointF(0, 0), size); }
    QString transitionName() const override;
    QString displayName() const override;
    float inputWidth() const { return mInputWidth; }
    float inputAngle() const { return mInputAngle; }

protected:
    QImage render() const override;

private:
    QRectF mInputExtent;
    float mInputWidth = 0;
    float mInputAngle = 0;
};

class LCDPVRippleTransition final : public LCDPVTransition {
public:
    void installTransitionForDisplayingInRect(const QRectF& rect) override;
    void setExtentSize(const QSizeF& size) override;
    QString transitionName() const override;
    QString displayName() const override;
    const QImage& shadingImage() const { return mShadingImage; }
    QPointF inputCenter() const { return mInputCenter; }

protected:
    QImage render() const override;

private:
    QRectF mInputExtent;
    QPointF mInputCenter;
    float mInputWidth = 0;
    QImage mShadingImage;
};

class LCDPVDisintegrateWithMaskTransition final : public LCDPVTransition {
public:
    void installTransitionForDisplayingInRect(const QRectF& rect) override;
    // The mask scaled to cover exactly this size.
    void setExtentSize(const QSizeF& size) override;
    QString transitionName() const override;
    QString displayName() const override;
    const QImage& maskImage() const { return mMaskImage; }

protected:
    QImage render() const override;

private:
    QImage mMaskImage;
    QImage mInputMaskImage;
};

// The five transitions in the order of their indexes: 0 none, 1 fade,
// 2 wipe, 3 circle wipe, 4 disintegrate.
class LCDPVTransitionManager {
public:
    static std::vector<std::unique_ptr<LCDPVTransition>> slideShowTransitions();
};

// The pictures behind the "Shading" and "Mask" resources; set before the
// transitions are installed (the program reads its own, tests their own).
void setTransitionArt(const QImage& shading, const QImage& mask);
