/*
 * Turns captured RGB24 frames into LCD pictures and adjusts their colours. The filter works in
 * place on the converted picture, through a table worked out once per call instead of once per
 * pixel.
 */
#include "LCDWCImage.h"

#include <algorithm>
#include <array>
#include <cmath>

LCDWCImage imageFromCameraFrame(const CameraFrame& frame, QSize size)
{
    // RGB24 takes three bytes a pixel, so a row 320 wide needs at least 960 bytes.
    if (!frame.data || frame.width <= 0 || frame.height <= 0 || frame.bytesPerLine < frame.width * 3
        || size.isEmpty())
        return {};
    // Borrowed rows; the result is always a copy of its own.
    const QImage rows(frame.data, frame.width, frame.height, frame.bytesPerLine, QImage::Format_RGB888);
    QImage picture = rows.convertToFormat(QImage::Format_RGB32);
    if (picture.size() != size)
        picture = picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return LCDWCImage(std::move(picture));
}

void applyColorControls(QImage& picture, float brightness, float contrast)
{
    if (brightness == 0.0f && contrast == 1.0f)
        return;
    // The loop below reads the rows as 32-bit QRgb values, so other formats are converted first.
    if (picture.format() != QImage::Format_RGB32 && picture.format() != QImage::Format_ARGB32)
        picture.convertTo(QImage::Format_RGB32);
    std::array<uint8_t, 256> table{};
    for (int c = 0; c < 256; ++c) {
        // With contrast 2 and brightness 0.1, channel 153 (0.6) becomes 0.8, so 204, and 204 (0.8)
        // becomes 1.2, which is clamped to 255.
        const double value = (c / 255.0 - 0.5) * contrast + 0.5 + brightness;
        table[static_cast<size_t>(c)] = static_cast<uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255.0));
    }
    // The size is read once, not through a call into Qt for every pixel.
    const int width = picture.width(), height = picture.height();
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const QRgb pixel = line[x];
            line[x] = qRgba(table[qRed(pixel)], table[qGreen(pixel)], table[qBlue(pixel)], qAlpha(pixel));
        }
    }
}
