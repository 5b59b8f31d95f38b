#pragma once

#include <QImage>
#include <QRectF>
#include <QString>
#include <QStringList>

// Loading a picture file onto the colour LCD's canvas: upright, fitted with
// black bars, decoded no larger than needed, and refused when it declares a
// size no screen picture needs.
class LCDPVUtilities {
public:
    // A declared size above this many pixels is not read at all.
    static constexpr qint64 kMaxDeclaredPixels = 100'000'000;
    // The decoder may allocate at most this many MiB for one picture.
    static constexpr int kDecodeAllocationLimitMiB = 64;

    // A canvas of the rectangle's size, black, with the picture drawn into it:
    // fitted (enlarged or reduced) when `scaleToFit`, else centred unscaled.
    // A picture too large to decode whole within the bound is read line by
    // line at the fitted size where its format allows (PNG, BMP, TIFF). A
    // file that cannot be read or decoded, or declares too large a size,
    // gives the black canvas with a message saying so.
    static QImage imageForDisplayingInRect(const QRect& rect, const QString& path, bool scaleToFit);
    // The aspect-preserving fit of the image's size into the target, centred.
    static QRectF proportionalRectForImageWithRect(const QRectF& image, const QRectF& target);
    // The file types the applet shows, in order.
    static QStringList validFileTypes();
    // The path's extension equals one of them, ignoring case.
    static bool isValidFileType(const QString& path);
};

// The characters of `text` that are members of the set, in order; a null
// string for a null text or no set.
QString stringByDeletingCharactersNotInSet(const QString& text, bool (*isMember)(QChar));
