/*
 * Tells the user that a device has arrived or left, with a line of text and a picture. Both public
 * calls meet in show(), which hands the notice to the desktop along with a callback that puts the
 * same text in a window of Vistrel's own. That window is built at the first such callback, then
 * hidden by a timer and reused, so it keeps its place between notices.
 */
#include "Application/QVUINotification.h"

#include "Server/QVPictures.h"
#include "Server/QVUtilities.h"
#include "platform/desktop/DesktopNotice.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

namespace {
constexpr int kPictureSide = 48;
// Below this opacity the picture is left out, so that a fading notice
// fades as text alone.
constexpr double kPictureOpacity = 0.7;
} // namespace

// ---- the window ----

QVBorderlessWindow::QVBorderlessWindow()
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle(QStringLiteral("Vistrel"));
}

void QVBorderlessWindow::mousePressEvent(QMouseEvent* event)
{
    // The offset stays fixed during a drag: a press at (110, 60) on a window at (100, 50) stores
    // (10, 10), and moving the pointer to (130, 80) puts the window at (120, 70).
    m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void QVBorderlessWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() & Qt::LeftButton)
        move(event->globalPosition().toPoint() - m_dragOffset);
}

// ---- the picture ----

QVBackgroundView::QVBackgroundView(QWidget* parent) : QWidget(parent)
{
    setFixedSize(kPictureSide, kPictureSide);
}

void QVBackgroundView::setImageWithName(const QString& path)
{
    mImage = LoadPicture(path);
    if (!mImage.isNull())
        mImage = mImage.scaled(size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    update();
}

void QVBackgroundView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Source mode overwrites the pixels; with the default blending a transparent fill would change
    // nothing and the old picture would stay.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
    if (!mImage.isNull() && window()->windowOpacity() > kPictureOpacity) {
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.drawImage(QPoint(0, 0), mImage);
    }
}

// ---- the controller ----

QVUINotification::QVUINotification(const QDBusConnection& bus, const QString& picturePath)
    : mPicturePath(picturePath), mNotice(std::make_unique<platform::DesktopNotice>(QStringLiteral("Vistrel"), bus))
{
    mTimer.setSingleShot(true);
    // Qt's default coarse timer may be off by five percent, here 250 ms of the 5000.
    mTimer.setTimerType(Qt::PreciseTimer);
    mTimer.setInterval(kNoticeMs);
    QObject::connect(&mTimer, &QTimer::timeout, [this] { timerFired(); });
}

QVUINotification::~QVUINotification() = default;

void QVUINotification::showDeviceArrivalNotification(const QString& name)
{
    show(LoadCFLocalizedString(QStringLiteral("Arrived")), name);
}

void QVUINotification::showDeviceRemovalNotification(const QString& name)
{
    show(LoadCFLocalizedString(QStringLiteral("Removed")), name);
}

void QVUINotification::show(const QString& word, const QString& name)
{
    // One arg() call fills both places, so a name that itself contains "%2" is left as it is.
    const QString text = QStringLiteral("%1 - %2").arg(name, word);
    mNotice->show(text, mPicturePath, kNoticeMs, [this, text] { showInWindow(text); });
}

void QVUINotification::showInWindow(const QString& text)
{
    // The window owns the view and the label as its children; the two raw pointers stay valid as
    // long as the window does.
    if (!mNotificationWin) {
        mNotificationWin = std::make_unique<QVBorderlessWindow>();
        auto* layout = new QHBoxLayout(mNotificationWin.get());
        mImageView = new QVBackgroundView(mNotificationWin.get());
        mImageView->setImageWithName(mPicturePath);
        mSmallFontText = new QLabel(mNotificationWin.get());
        mSmallFontText->setStyleSheet(QStringLiteral(
            "QLabel { color: white; background: rgba(0, 0, 0, 170); border-radius: 6px; padding: 6px 10px; }"));
        layout->addWidget(mImageView);
        layout->addWidget(mSmallFontText);
    }
    mSmallFontText->setText(text);
    mSmallFontText->setToolTip(text);
    orderFrontNotificationWindow();
    // A newer notice gets its own five seconds.
    mTimer.start();
}

void QVUINotification::orderFrontNotificationWindow()
{
    if (!mNotificationWin)
        return;
    // The size has to be settled first, since the position depends on it: with a right edge of
    // 1919 and a width of 200, x becomes 1703.
    mNotificationWin->adjustSize();
    if (!mPlaced) {
        // Top right, out of the way of most windows; the user may drag it.
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            mNotificationWin->move(area.right() - mNotificationWin->width() - 16, area.top() + 16);
        }
        mPlaced = true;
    }
    mNotificationWin->show();
    mNotificationWin->raise();
}

void QVUINotification::timerFired()
{
    closeNotificationWindow();
}

void QVUINotification::closeNotificationWindow()
{
    // An early close must not leave a timeout pending.
    mTimer.stop();
    if (mNotificationWin)
        mNotificationWin->hide();
}
