#pragma once

#include <QImage>
#include <QPoint>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>

class QDBusConnection;
class QLabel;

namespace platform {
class DesktopNotice;
}

// The window of a notice: no frame, above normal windows, clear where
// nothing is drawn, dragged by its background.
class QVBorderlessWindow : public QWidget {
public:
    QVBorderlessWindow();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QPoint m_dragOffset;
};

// Draws the notice's picture, scaled to the view; while the window is
// mostly faded out the picture is left out.
class QVBackgroundView : public QWidget {
public:
    explicit QVBackgroundView(QWidget* parent);
    // The picture file; a missing one leaves the view clear.
    void setImageWithName(const QString& path);
    bool hasImage() const { return !mImage.isNull(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage mImage;
};

// Greets a device that arrives or leaves: "<family> - Arrived" (or
// "Removed") as a desktop notice for five seconds, or, where no
// notification server takes it, in a small window of Vistrel's own.
// Lives on the main thread.
class QVUINotification {
public:
    static constexpr int kNoticeMs = 5000;

    // `picturePath` is the notice's picture ("Orvella.png").
    QVUINotification(const QDBusConnection& bus, const QString& picturePath);
    ~QVUINotification();

    void showDeviceArrivalNotification(const QString& name);
    void showDeviceRemovalNotification(const QString& name);
    void orderFrontNotificationWindow();
    void timerFired();
    void closeNotificationWindow();

    // The fallback window and its parts, for the tests.
    QVBorderlessWindow* window() const { return mNotificationWin.get(); }
    QLabel* textField() const { return mSmallFontText; }
    QVBackgroundView* imageView() const { return mImageView; }
    const QTimer& hideTimer() const { return mTimer; }

private:
    void show(const QString& word, const QString& name);
    void showInWindow(const QString& text);

    QString mPicturePath;
    std::unique_ptr<platform::DesktopNotice> mNotice;
    std::unique_ptr<QVBorderlessWindow> mNotificationWin;
    QLabel* mSmallFontText = nullptr;
    QVBackgroundView* mImageView = nullptr;
    QTimer mTimer;
    bool mPlaced = false;
};
