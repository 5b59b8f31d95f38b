#pragma once

#include <QProxyStyle>

// The application's style, with the standard icons a window asks for as it
// is built (the menu bar's overflow button, for one) read only when they are
// first drawn. The style's own pictures are read through the image reader
// with format detection, which loads every image-format plug-in and its
// libraries; the profiler's start shows none of those icons.
class ZKDeferredIconStyle final : public QProxyStyle {
public:
    ZKDeferredIconStyle();
    QIcon standardIcon(StandardPixmap which, const QStyleOption* option, const QWidget* widget) const override;
};
