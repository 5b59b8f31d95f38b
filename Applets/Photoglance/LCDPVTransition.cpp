/*
 * Blends two pictures of equal size into one frame for a given filter time. The functions in
 * pvfilters give blend() a share for each pixel, which becomes a weight in 256ths and mixes the
 * two colours; they return null for pictures of unequal size. The transition classes hold the
 * pictures, the time and the geometry and pass them on in render(). The order is setTransitionArt,
 * install, setExtentSize, then pictures and time, then outputImage, because installing copies the
 * art and sets the time back to 0.
 */
#include "LCDPVTransition.h"

#include "platform/StringTable.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

QImage& shadingArt()
{
    static QImage picture;
    return picture;
}

QImage& maskArt()
{
    static QImage picture;
    return picture;
}

// The share in 256ths: 0 keeps `from`, 256 gives `to`.
QRgb mixPixel(QRgb from, QRgb to, int weight)
{
    if (weight <= 0)
        return from;
    if (weight >= 256)
        return to;
    // Adding 128 rounds to the nearest value, and the shift rounds negative values down, so both
    // directions agree: 0 to 255 and 255 to 0 at weight 128 both give 128.
    const auto channel = [weight](int a, int b) { return a + (((b - a) * weight + 128) >> 8); };
    return qRgb(channel(qRed(from), qRed(to)), channel(qGreen(from), qGreen(to)), channel(qBlue(from), qBlue(to)));
}

int weightOf(float share)
{
    if (share <= 0.0f)
        return 0;
    if (share >= 1.0f)
        return 256;
    // Keeps a share strictly between 0 and 1 from becoming a pure picture: 0.001 rounds to 0 and
    // is raised to 1, 0.999 rounds to 256 and is lowered to 255.
    return std::clamp(static_cast<int>(std::lround(static_cast<double>(share) * 256.0)), 1, 255);
}

// Both pictures as 32-bit RGB of the source's size, or null when they
// differ in size.
bool preparePair(const QImage& source, const QImage& target, QImage& from, QImage& to)
{
    if (source.isNull() || target.isNull() || source.size() != target.size())
        return false;
    // One 32-bit layout lets blend() read the lines of both as QRgb, whatever format they came in.
    from = source.convertToFormat(QImage::Format_RGB32);
    to = target.convertToFormat(QImage::Format_RGB32);
    return true;
}

// Blends per pixel by the share the function gives for (x, y).
template <typename Share>
QImage blend(const QImage& source, const QImage& target, Share share)
{
    QImage from;
    QImage to;
    if (!preparePair(source, target, from, to))
        return {};
    QImage out(from.size(), QImage::Format_RGB32);
    for (int y = 0; y < out.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(from.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(to.constScanLine(y));
        auto* o = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x)
            o[x] = mixPixel(a[x], b[x], weightOf(share(x, y)));
    }
    return out;
}

QString lookup(const char* key, const char* fallback)
{
    return platform::StringTable::mainTable().lookup(QString::fromLatin1(key), QString::fromLatin1(fallback));
}

} // namespace

namespace pvfilters {

QImage fade(const QImage& source, const QImage& target, float time)
{
    return blend(source, target, [time](int, int) { return time; });
}

QImage wipe(const QImage& source, const QImage& target, float time, const QRectF& extent, float angle, float width)
{
    // The edge travels along (cos a, sin a) in picture coordinates with y
    // upward; a pixel's position along that way decides when it is passed.
    const double dx = std::cos(static_cast<double>(angle));
    const double dy = -std::sin(static_cast<double>(angle));
    // The corners' positions along the way give the range to cross: for pi and 320x240, from -320
    // at the right side to 0 at the left.
    const double corners[4] = {extent.left() * dx + extent.top() * dy, extent.right() * dx + extent.top() * dy,
                               extent.left() * dx + extent.bottom() * dy, extent.right() * dx + extent.bottom() * dy};
    const double low = *std::min_element(corners, corners + 4);
    const double high = *std::max_element(corners, corners + 4);
    // A width of 0 would otherwise divide by zero below.
    const double soft = std::max(1.0e-3, static_cast<double>(width));
    // Adding `soft` carries the whole softened edge past the last corner at time 1. With pi, 320
    // pixels and width 2, time 0.5 gives -320 + 161 = -159, so column 159 has a share of 0.25 and
    // column 160 one of 0.75.
    const double edge = low + static_cast<double>(time) * (high - low + soft);
    return blend(source, target, [=](int x, int y) {
        const double along = (x + 0.5) * dx + (y + 0.5) * dy;
        return static_cast<float>(std::clamp((edge - along) / soft, 0.0, 1.0));
    });
}

QImage circleWipe(const QImage& source, const QImage& target, float time, const QRectF& extent,
                  const QPointF& center, const QImage& shading)
{
    constexpr double kRing = 12.0;
    // For 320x240 the diagonal is 400, so time 0.9 gives a radius of 180, and time 1 reaches the
    // corners from the middle.
    const double radius = static_cast<double>(time) * std::hypot(extent.width(), extent.height()) * 0.5;
    const bool ring = time > 0.0f && time < 1.0f && !shading.isNull();
    const QImage light = ring ? shading.convertToFormat(QImage::Format_ARGB32) : QImage();
    QImage out = blend(source, target, [=](int x, int y) {
        return std::hypot(x + 0.5 - center.x(), y + 0.5 - center.y()) <= radius ? 1.0f : 0.0f;
    });
    if (!ring || out.isNull())
        return out;
    for (int y = 0; y < out.height(); ++y) {
        auto* o = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const double beyond = std::hypot(x + 0.5 - center.x(), y + 0.5 - center.y()) - radius;
            if (beyond <= 0.0 || beyond >= kRing)
                continue;
            // The ring's 12 pixels map to the shading's columns from left to right: 3 pixels
            // beyond the edge, in a shading 64 wide, is column 16.
            const int column = std::clamp(static_cast<int>(beyond / kRing * light.width()), 0, light.width() - 1);
            const QRgb lit = light.pixel(column, light.height() / 2);
            // Stretches alpha from 0..255 to 0..256, so that an opaque shading pixel fully
            // replaces the one beneath.
            o[x] = mixPixel(o[x], qRgb(qRed(lit), qGreen(lit), qBlue(lit)), qAlpha(lit) * 256 / 255);
        }
    }
    return out;
}

QImage disintegrate(const QImage& source, const QImage& target, float time, const QImage& mask)
{
    constexpr double kBand = 1.0 / 32.0;
    // The mask is read at the pictures' own coordinates, so one of another size, or none, gives
    // way to a plain fade.
    if (mask.isNull() || mask.size() != source.size())
        return fade(source, target, time);
    const QImage grey = mask.convertToFormat(QImage::Format_Grayscale8);
    return blend(source, target, [&](int x, int y) {
        const double m = grey.constScanLine(y)[x] / 255.0;
        // Darker mask pixels change first. The factor 1 + b lets white ones reach a share of 1 at
        // time 1; at time 0.5 a grey of 0.5 gets (0.515625 - 0.5) x 32 = 0.5.
        return static_cast<float>(std::clamp((static_cast<double>(time) * (1.0 + kBand) - m) / kBand, 0.0, 1.0));
    });
}

} // namespace pvfilters

void setTransitionArt(const QImage& shading, const QImage& mask)
{
    shadingArt() = shading;
    maskArt() = mask;
}

void LCDPVTransition::installTransitionForDisplayingInRect(const QRectF&)
{
    mInstalled = true;
    mInputTime = 0.0f;
}

void LCDPVTransition::setTransitionTime(float t)
{
    // The comparison in double lets the float 0.1f through, as it lies slightly above 0.1; the
    // state machine's first frame passes exactly that value.
    mInputTime = static_cast<double>(t) >= 0.1 && t <= 1.0f ? t : 1.0f;
}

void LCDPVTransition::setReverseTransitionTime(float t)
{
    mInputTime = static_cast<double>(t) >= 0.1 && t <= 1.0f ? 1.0f - t : 0.0f;
}

QImage LCDPVTransition::outputImage() const
{
    if (mSourceImage.isNull() || mTargetImage.isNull())
        return {};
    return render();
}

QString LCDPVNoTransition::transitionName() const
{
    // The state machine compares this name to choose the single step instead of the frame loop;
    // only displayName() is looked up in the string table.
    return QStringLiteral("LCDPVNoTransition");
}

QString LCDPVNoTransition::displayName() const
{
    return lookup("IDS_NONETRANS", "None");
}

QString LCDPVDissolveTransition::transitionName() const
{
    return QStringLiteral("Fade");
}

QString LCDPVDissolveTransition::displayName() const
{
    return lookup("DISSOLVE_TRANSITION", "Fade");
}

QImage LCDPVDissolveTransition::render() const
{
    return pvfilters::fade(mSourceImage, mTargetImage, mInputTime);
}

void LCDPVSwipeTransition::installTransitionForDisplayingInRect(const QRectF& rect)
{
    LCDPVTransition::installTransitionForDisplayingInRect(rect);
    mInputWidth = 2.0f;
    mInputAngle = std::numbers::pi_v<float>;
}

QString LCDPVSwipeTransition::transitionName() const
{
    return QStringLiteral("Wipe");
}

QString LCDPVSwipeTransition::displayName() const
{
    return lookup("SWIPE_TRANSITION", "Wipe");
}

QImage LCDPVSwipeTransition::render() const
{
    return pvfilters::wipe(mSourceImage, mTargetImage, mInputTime, mInputExtent, mInputAngle, mInputWidth);
}

void LCDPVRippleTransition::installTransitionForDisplayingInRect(const QRectF& rect)
{
    LCDPVTransition::installTransitionForDisplayingInRect(rect);
    mShadingImage = shadingArt();
    setExtentSize(rect.size());
    mInputWidth = 0.0f;
}

void LCDPVRippleTransition::setExtentSize(const QSizeF& size)
{
    mInputExtent = QRectF(QPointF(0, 0), size);
    mInputCenter = QPointF(0.5 * size.width(), 0.5 * size.height());
}

QString LCDPVRippleTransition::transitionName() const
{
    return QStringLiteral("Circle Wipe");
}

QString LCDPVRippleTransition::displayName() const
{
    return lookup("RIPPLE_TRANSITION", "Circle wipe");
}

QImage LCDPVRippleTransition::render() const
{
    return pvfilters::circleWipe(mSourceImage, mTargetImage, mInputTime, mInputExtent, mInputCenter, mShadingImage);
}

void LCDPVDisintegrateWithMaskTransition::installTransitionForDisplayingInRect(const QRectF& rect)
{
    LCDPVTransition::installTransitionForDisplayingInRect(rect);
    // Must come before setExtentSize, which scales this picture.
    mMaskImage = maskArt();
    setExtentSize(rect.size());
}

void LCDPVDisintegrateWithMaskTransition::setExtentSize(const QSizeF& size)
{
    if (mMaskImage.isNull())
        return;
    // Scales from the untouched mask each time, so repeated size changes do not add up losses, and
    // takes the nearest pixel, so no new greys arise.
    mInputMaskImage = mMaskImage.scaled(size.toSize(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

QString LCDPVDisintegrateWithMaskTransition::transitionName() const
{
    return QStringLiteral("Disintegrate");
}

QString LCDPVDisintegrateWithMaskTransition::displayName() const
{
    return lookup("DISINTEGRATE_WITH_MASK_TRANSITION", "Disintegrate");
}

QImage LCDPVDisintegrateWithMaskTransition::render() const
{
    return pvfilters::disintegrate(mSourceImage, mTargetImage, mInputTime, mInputMaskImage);
}

std::vector<std::unique_ptr<LCDPVTransition>> LCDPVTransitionManager::slideShowTransitions()
{
    // Each call makes new objects that are not yet installed; their place in the list is their
    // index, so a new kind goes at the end to keep the others' indexes.
    std::vector<std::unique_ptr<LCDPVTransition>> list;
    list.push_back(std::make_unique<LCDPVNoTransition>());
    list.push_back(std::make_unique<LCDPVDissolveTransition>());
    list.push_back(std::make_unique<LCDPVSwipeTransition>());
    list.push_back(std::make_unique<LCDPVRippleTransition>());
    list.push_back(std::make_unique<LCDPVDisintegrateWithMaskTransition>());
    return list;
}
