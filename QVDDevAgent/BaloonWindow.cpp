/*
 * Lays three white labels over a rounded picture panel in a small frameless window of fixed size.
 * The owner sets the texts, moves the window to originOnScreen() and shows it; the window does not
 * place itself.
 */
#include "BaloonWindow.h"

#include "RoundedView.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {

QLabel* whiteLabel(QWidget* parent, bool bold)
{
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    // Clicks pass through the labels to the panel below, which would otherwise miss those that
    // land on a text.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(palette);
    QFont font = label->font();
    font.setBold(bold);
    label->setFont(font);
    return label;
}

} // namespace

BaloonWindow::BaloonWindow(const QPixmap& picture, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowOpacity(1.0);
    setFixedSize(kSize);
    mContentView = new RoundedView(picture, this);
    mContentView->setGeometry(rect());
    auto* layout = new QVBoxLayout(mContentView);
    // The picture takes the left of the panel, the close spot its top left.
    layout->setContentsMargins(96, 14, 16, 14);
    mTitle = whiteLabel(mContentView, true);
    mText = whiteLabel(mContentView, false);
    mTip = whiteLabel(mContentView, false);
    layout->addWidget(mTitle);
    layout->addWidget(mText);
    layout->addWidget(mTip);
    layout->addStretch();
}

void BaloonWindow::setTexts(const QString& title, const QString& text, const QString& tip)
{
    mTitle->setText(title);
    mText->setText(text);
    mTip->setText(tip);
    // A hidden label gives up its place in the layout, so a balloon with a tip alone shows it at
    // the top.
    mTitle->setVisible(!title.isEmpty());
    mText->setVisible(!text.isEmpty());
    mTip->setVisible(!tip.isEmpty());
}

QString BaloonWindow::title() const
{
    return mTitle->text();
}

QString BaloonWindow::text() const
{
    return mText->text();
}

QString BaloonWindow::tip() const
{
    return mTip->text();
}

QPoint BaloonWindow::originOnScreen(const QRect& screenFrame)
{
    // On a 1920 by 1080 screen at 0, 0 this gives x = 1920 - 310 = 1610 and y = 1080 - 50 - 110 =
    // 920.
    return {screenFrame.x() + screenFrame.width() - (kSize.width() + 10),
            screenFrame.y() + screenFrame.height() - 50 - kSize.height()};
}
