/*
 * Shows a picture, a version line and a clickable web address in one column. The constructor only
 * creates and places the labels; loadTabView() fills in the version and the link, and may run
 * again because it overwrites what it set.
 */
#include "QVPAboutController.h"

#include "QVPPaneSettings.h"

#include "platform/desktop/DesktopOpener.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPixmap>
#include <QUrl>
#include <QVBoxLayout>

void QVPCustomTextView::setLink(const QString& shownAddress, const QString& homePage)
{
    mHomePage = homePage;
    setText(shownAddress);
    setAlignment(Qt::AlignCenter);
    // The font and the palette are changed as copies and then set back, which keeps their other
    // properties.
    QFont font = this->font();
    font.setUnderline(true);
    setFont(font);
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, QColor(Qt::blue));
    setPalette(palette);
    setAutoFillBackground(false);
    setCursor(Qt::PointingHandCursor);
    setToolTip(homePage);
}

void QVPCustomTextView::mousePressEvent(QMouseEvent* event)
{
    // The link opens here, once; the label itself follows no link.
    if (event->button() == Qt::LeftButton && !mHomePage.isEmpty())
        platform::DesktopOpener::shared().openUrl(QUrl(mHomePage));
    // The base class still receives every press, whichever button it was.
    QLabel::mousePressEvent(event);
}

QVPAboutController::QVPAboutController(QWidget* parent) : QVPPaneTab(parent)
{
    // With no parent, or one of another class, the cast gives null and the icon label stays
    // without a picture.
    auto* main = qobject_cast<QVPMainController*>(parent);
    mAboutIcon = new QLabel(this);
    mAboutIcon->setAlignment(Qt::AlignCenter);
    if (main)
        mAboutIcon->setPixmap(QPixmap(main->picturePath(QStringLiteral("about.png"))));
    mVersion = new QLabel(this);
    mVersion->setObjectName(QStringLiteral("Version"));
    mVersion->setAlignment(Qt::AlignCenter);
    mWebAddr = new QVPCustomTextView(this);
    mWebAddr->setObjectName(QStringLiteral("WebAddress"));
    auto* layout = new QVBoxLayout(this);
    // Spare height is split 1 to 2: of 300 free pixels, 100 go above the labels and 200 below.
    layout->addStretch(1);
    layout->addWidget(mAboutIcon);
    layout->addWidget(mVersion);
    layout->addWidget(mWebAddr);
    layout->addStretch(2);
}

void QVPAboutController::loadTabView()
{
    addAttributesToText(mWebAddr);
    // Without an observer the key itself serves as the word.
    const QString version = mObserver ? mObserver->text(QStringLiteral("Version")) : QStringLiteral("Version");
    mVersion->setText(QStringLiteral("%1 %2").arg(version, QStringLiteral(PANE_VERSION)));
}

void QVPAboutController::addAttributesToText(QVPCustomTextView* view)
{
    view->setLink(vistrelpane::shownWebAddress(), vistrelpane::homePage());
}
