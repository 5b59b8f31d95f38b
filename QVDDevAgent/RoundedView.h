#pragma once

#include <QPixmap>
#include <QPoint>
#include <QRectF>
#include <QWidget>

// The balloon's content: a rounded translucent black panel with the product
// family's picture over it. A click in the close spot at the top left hides
// the balloon; a press anywhere starts a drag that keeps the point under the
// pointer where it is on the balloon.
class RoundedView : public QWidget {
public:
    static constexpr qreal kCornerRadius = 25;
    // The close spot, an oval in the view's coordinates.
    static constexpr QRectF kCloseOval {3, 5, 18, 15};

    explicit RoundedView(const QPixmap& picture, QWidget* parent = nullptr);

    static bool isInCloseOval(const QPointF& point);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QPixmap mPicture;
    // The pointer's offset from the window's origin when the drag started.
    float mXCoordinate = 0;
    float mYCoordinate = 0;
};
