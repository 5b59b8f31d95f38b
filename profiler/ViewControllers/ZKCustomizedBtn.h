#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPixmap>
#include <QRect>
#include <QString>

// One picture of a key with the name it was looked up by (empty for none).
struct ZKKeyImage
{
    QString name;
    QPixmap pixmap;

    // The name alone: the picture is read when first shown (a key's pushed
    // and mouse-over pictures mostly never are).
    static ZKKeyImage named(const QString& name);
    void load();
};

// A P-key or the profiles-to-go button of the device picture: shows its
// normal, pushed or mouse-over picture as the pointer moves over it and
// hands one click per press and release inside to the main window's
// controller (gameKeyClicked with its tag). Space or Return on a focused
// key acts as a click.
class ZKCustomizedBtn : public QAbstractButton
{
public:
    ZKCustomizedBtn(int tag, QWidget* parent);

    int tag() const { return mTag; }
    void setImage(const ZKKeyImage& normal, const ZKKeyImage& pushed, const ZKKeyImage& over,
                  const ZKKeyImage& checked);
    // The pushed picture, or the normal one.
    void displayPushedImage(bool pushed);
    void setNormalImage();
    // The name of the picture shown now (empty when it has none).
    QString shownImageName() const { return mShown.name; }

    QSize sizeHint() const override;

protected:
    void showImage(const ZKKeyImage& image);
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // A click from the keyboard or an assistive tool.
    virtual void activated();
    void handClickToWindow();

    ZKKeyImage mNormalImage;
    ZKKeyImage mOverImage;
    ZKKeyImage mDownImage;
    ZKKeyImage mCheckedImage;
    ZKKeyImage mShown;
    // The click of this press has been handed on.
    bool mMenuDisplayed = false;

private:
    int mTag;
};

// An M-key: its checked picture shows the selected shift state, and on
// layouts with a backlight colour it shows the colour in a rounded region.
// A press hands the click on at once and notes whether it hit the region.
class ZKMKeysButton final : public ZKCustomizedBtn
{
public:
    ZKMKeysButton(int tag, QWidget* parent);

    void setChecked(bool checked);
    bool isChecked() const { return mChecked; }
    void setColorRef(const QColor& color);
    QColor colorRef() const { return mColorRef; }
    bool isColorRegionHit() const { return mIsColorRegionHit; }
    // `rect` is in the key's own y-up coordinates (origin at its bottom
    // left), as the layouts give it.
    void showColor(bool show, const QRect& rect);
    // The colour region in widget coordinates; empty when none is shown.
    static QRect colorRect() { return sColorRect; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void activated() override;

private:
    static QRect sColorRect;

    QColor mColorRef;
    bool mChecked = false;
    bool mShowColor = false;
    bool mIsColorRegionHit = false;
};
