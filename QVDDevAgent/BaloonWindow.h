#pragma once

#include <QWidget>

class QLabel;
class RoundedView;

// The balloon near the bottom right corner of the screen: a frameless,
// translucent window without shadow that the user drags and closes, with a
// title, a text and a tip over its rounded panel. It asks to stay on top; a
// window manager may not honour that.
class BaloonWindow : public QWidget {
public:
    static constexpr QSize kSize {300, 110};

    explicit BaloonWindow(const QPixmap& picture, QWidget* parent = nullptr);

    void setTexts(const QString& title, const QString& text, const QString& tip);
    QString title() const;
    QString text() const;
    QString tip() const;

    // Where the balloon goes on a screen of that frame: 10 from the right
    // edge, 50 above the bottom.
    static QPoint originOnScreen(const QRect& screenFrame);

    RoundedView* contentView() const { return mContentView; }

private:
    RoundedView* mContentView = nullptr;
    QLabel* mTitle = nullptr;
    QLabel* mText = nullptr;
    QLabel* mTip = nullptr;
};
