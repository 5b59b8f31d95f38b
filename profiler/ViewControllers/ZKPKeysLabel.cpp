/*
 * Shows the caption of a P-key and its highlight. The highlight has no flag of its own: it is on
 * while mBackgroundImage holds a picture, and the text colour in the label's palette is switched
 * along with it. A left click highlights first, then reports the tag to the controller that
 * forWidget finds.
 */
#include "ViewControllers/ZKPKeysLabel.h"

#include "ViewControllers/ZKImages.h"
#include "ViewControllers/ZKMainWindowController.h"

#include <QMouseEvent>
#include <QPainter>

namespace {

// The captions' text on the dark device pictures.
const QColor kCaptionText(236, 238, 242);

} // namespace

ZKPKeysLabel::ZKPKeysLabel(int tag, QWidget* parent)
    : QLabel(parent), mTag(tag), mTextHighlighted(0, 0, 0), mTextNormal(kCaptionText)
{
    setAlignment(Qt::AlignCenter);
    setTextColor(mTextNormal);
}

void ZKPKeysLabel::setShowsBackground(bool shows)
{
    mShowBackground = shows;
}

void ZKPKeysLabel::setHighlightStatic(bool highlighted)
{
    // Returns for both on and off, so captions without a background keep their normal text colour.
    if (!mShowBackground)
        return;
    if (highlighted) {
        mBackgroundImage = ZKImageNamed(QStringLiteral("hilite_text.png"));
        setTextColor(mTextHighlighted);
    } else {
        mBackgroundImage = QPixmap();
        setTextColor(mTextNormal);
    }
    update();
}

QColor ZKPKeysLabel::textColor() const
{
    return palette().color(QPalette::WindowText);
}

void ZKPKeysLabel::setCaption(const QString& caption)
{
    setText(caption);
    if (mKey)
        mKey->setAccessibleDescription(caption);
}

void ZKPKeysLabel::setKey(QWidget* key)
{
    mKey = key;
    // Copies the present caption at once, so setCaption and setKey may be called in either order.
    if (mKey)
        mKey->setAccessibleDescription(text());
}

void ZKPKeysLabel::setTextColor(const QColor& color)
{
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, color);
    setPalette(colours);
}

void ZKPKeysLabel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    if (mShowBackground) {
        setTextColor(mTextHighlighted);
        setHighlightStatic(true);
    }
    if (ZKMainWindowController* controller = ZKMainWindowController::forWidget(this))
        controller->labelClicked(mTag);
    update();
}

void ZKPKeysLabel::paintEvent(QPaintEvent* event)
{
    if (mShowBackground && !mBackgroundImage.isNull()) {
        QPainter painter(this);
        // Drawn before the base class paints, so the text lies on top of the picture, which is
        // scaled to the label's size.
        painter.drawPixmap(rect(), mBackgroundImage);
    }
    QLabel::paintEvent(event);
}
