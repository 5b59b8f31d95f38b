/*
 * Draws the keys of the device picture as picture buttons and turns mouse, keyboard and assistive
 * input into gameKeyClicked calls on the main window's controller. The input handlers choose one
 * of the stored pictures and pass it to showImage, whose copy in mShown is what paintEvent draws.
 * setImage has to come first: until then the pictures are null, so the key shows none and sizeHint
 * can only repeat the present size. The M-key variant hands its click on at the press instead of
 * the release, and its instances share one static colour region.
 */
#include "ViewControllers/ZKCustomizedBtn.h"

#include "ViewControllers/ZKImages.h"
#include "ViewControllers/ZKMainWindowController.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

ZKKeyImage ZKKeyImage::named(const QString& name)
{
    return {name, QPixmap()};
}

void ZKKeyImage::load()
{
    // A picture already loaded is not looked up again, and an empty name leaves the pixmap null,
    // which paintEvent skips.
    if (pixmap.isNull() && !name.isEmpty())
        pixmap = ZKImageNamed(name);
}

ZKCustomizedBtn::ZKCustomizedBtn(int tag, QWidget* parent) : QAbstractButton(parent), mTag(tag)
{
    setFocusPolicy(Qt::StrongFocus);
    // Assistive tools press the key through click().
    connect(this, &QAbstractButton::clicked, this, [this] { activated(); });
}

void ZKCustomizedBtn::setImage(const ZKKeyImage& normal, const ZKKeyImage& pushed, const ZKKeyImage& over,
                               const ZKKeyImage& checked)
{
    mNormalImage = normal;
    // The key's size comes from its picture at rest.
    mNormalImage.load();
    mDownImage = pushed;
    mOverImage = over;
    mCheckedImage = checked;
    mMenuDisplayed = false;
    showImage(mNormalImage);
}

void ZKCustomizedBtn::displayPushedImage(bool pushed)
{
    showImage(pushed ? mDownImage : mNormalImage);
}

void ZKCustomizedBtn::setNormalImage()
{
    showImage(mNormalImage);
}

QSize ZKCustomizedBtn::sizeHint() const
{
    // Uses the size in device-independent units: a picture 200 pixels wide with a pixel ratio of 2
    // asks for 100.
    return mNormalImage.pixmap.isNull() ? size() : mNormalImage.pixmap.deviceIndependentSize().toSize();
}

void ZKCustomizedBtn::showImage(const ZKKeyImage& image)
{
    // The copy is loaded, not the picture passed in, so the pushed and mouse-over members stay
    // unread. Showing one again goes through ZKImageNamed, which can answer from the pixmap cache.
    mShown = image;
    mShown.load();
    update();
}

void ZKCustomizedBtn::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (!mShown.pixmap.isNull())
        painter.drawPixmap(rect(), mShown.pixmap);
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        // Inset by one pixel so that the two-pixel pen stays inside the widget.
        painter.drawRect(rect().adjusted(1, 1, -1, -1));
    }
}

void ZKCustomizedBtn::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    if (rect().contains(event->position().toPoint())) {
        showImage(mDownImage);
        // Arms the click again. The release hands on a click just while this is false.
        mMenuDisplayed = false;
    } else {
        showImage(mNormalImage);
    }
}

void ZKCustomizedBtn::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    // With the button held, leaving the key shows the mouse-over picture; the release outside then
    // puts the normal one back and hands on no click.
    showImage(rect().contains(event->position().toPoint()) ? mDownImage : mOverImage);
}

void ZKCustomizedBtn::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    if (!rect().contains(event->position().toPoint())) {
        showImage(mNormalImage);
        return;
    }
    if (!mMenuDisplayed) {
        // Set before the call, because gameKeyClicked may run a menu before it returns. A second
        // release without a press between them does nothing.
        mMenuDisplayed = true;
        handClickToWindow();
    }
}

void ZKCustomizedBtn::enterEvent(QEnterEvent*)
{
    if (ZKMainWindowController* controller = ZKMainWindowController::forWidget(this)) {
        // The controller remembers one highlighted key, so a key that got no leave event goes back
        // to rest when the pointer enters another.
        ZKCustomizedBtn* previous = controller->currentHighlighted();
        if (previous && previous != this)
            previous->setNormalImage();
        controller->setCurrentHighlighted(this);
    }
    showImage(mOverImage);
}

void ZKCustomizedBtn::leaveEvent(QEvent*)
{
    showImage(mNormalImage);
}

void ZKCustomizedBtn::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // A held key counts once. Space is not passed to the base class, whose own handling would
        // emit clicked and so reach activated() again.
        if (!event->isAutoRepeat())
            activated();
        return;
    default:
        QAbstractButton::keyPressEvent(event);
    }
}

void ZKCustomizedBtn::activated()
{
    handClickToWindow();
}

void ZKCustomizedBtn::handClickToWindow()
{
    if (ZKMainWindowController* controller = ZKMainWindowController::forWidget(this))
        controller->gameKeyClicked(mTag);
}

QRect ZKMKeysButton::sColorRect;

ZKMKeysButton::ZKMKeysButton(int tag, QWidget* parent) : ZKCustomizedBtn(tag, parent) {}

void ZKMKeysButton::setChecked(bool checked)
{
    mChecked = checked;
    // The pushed picture is the resting look of a checked M-key; mCheckedImage appears while the
    // pointer is over it.
    showImage(checked ? mDownImage : mNormalImage);
}

void ZKMKeysButton::setColorRef(const QColor& color)
{
    mColorRef = color;
    update();
}

void ZKMKeysButton::showColor(bool show, const QRect& rect)
{
    mShowColor = show;
    // Every M-key has the same height, so one region serves them all.
    sColorRect = show ? QRect(rect.x(), height() - rect.y() - rect.height(), rect.width(), rect.height()) : QRect();
    update();
}

void ZKMKeysButton::paintEvent(QPaintEvent* event)
{
    ZKCustomizedBtn::paintEvent(event);
    if (!mShowColor || sColorRect.isEmpty() || !mColorRef.isValid())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(mColorRef);
    painter.drawRoundedRect(QRectF(sColorRect), 5, 5);
}

void ZKMKeysButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    if (mShowColor)
        mIsColorRegionHit = sColorRect.contains(event->position().toPoint());
    handClickToWindow();
}

// This and the empty release handler keep the base class from changing the picture or handing on a
// second click.
void ZKMKeysButton::mouseMoveEvent(QMouseEvent*) {}

void ZKMKeysButton::mouseReleaseEvent(QMouseEvent*) {}

void ZKMKeysButton::enterEvent(QEnterEvent*)
{
    showImage(mChecked ? mCheckedImage : mOverImage);
}

void ZKMKeysButton::leaveEvent(QEvent*)
{
    showImage(mChecked ? mDownImage : mNormalImage);
}

void ZKMKeysButton::activated()
{
    // A keyboard click has no position, so a hit left over from an earlier press must not open the
    // colour panel.
    mIsColorRegionHit = false;
    handClickToWindow();
}
