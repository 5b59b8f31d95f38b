#pragma once

#include <QPixmap>
#include <QWidget>

#include <functional>

// A large picture button of the welcome window. Its action runs on the
// press, not on the release; moving the pressed pointer in and out only
// changes its picture.
class CustomizedBtn : public QWidget {
public:
    enum class Look { Normal, Over, Pressed };
    struct Pictures {
        QPixmap normal;
        QPixmap over;
        QPixmap pressed;
    };

    CustomizedBtn(int tag, const QString& title, const Pictures& pictures, QWidget* parent = nullptr);

    int tag() const { return mTag; }
    Look look() const { return mLook; }
    // What a press runs, with the button (the welcome window's `go:`).
    void setAction(std::function<void(CustomizedBtn*)> action) { mAction = std::move(action); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void show(Look look);

    const int mTag;
    const QString mTitle;
    const Pictures mPictures;
    Look mLook = Look::Normal;
    std::function<void(CustomizedBtn*)> mAction;
};
