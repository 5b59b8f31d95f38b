#pragma once

#include "EDMPlugInInterface.h"
#include "EmulatorLayout.h"

#include <QByteArray>
#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <optional>

class QLabel;

// One emulator window: a monochrome 160 x 43 or a colour 320 x 240 LCD on
// its device picture, with its buttons and its two records. Borderless and
// moved by dragging its picture.
class QVEmulatorWindowController : public QWidget {
    Q_OBJECT

public:
    QVEmulatorWindowController(const facsimor::EmulatorLayout& layout, const QPixmap& picture);

    void setClientId(std::uint32_t id);
    std::uint32_t getClientId() const { return m_id; }
    bool isColor() const { return m_layout.isColor; }
    bool isClosed() const { return m_closed; }

    // Shows bytes 4 onward of the frame (alpha ignored): 0; -13 once closed;
    // -14 for a frame shorter than the window's, which shows nothing.
    int setBitmap(const QByteArray& frame);
    // setBitmap in two steps, for a frame read where it may still change:
    // takeFrame puts the pixels into the window's picture, or takes nothing
    // and answers false where setBitmap fails; showTakenFrame puts the
    // picture on the screen.
    bool takeFrame(const char* frame, std::size_t length);
    void showTakenFrame();
    const LCDDetails& getLCDDetails() const { return m_details; }
    const LCDDeviceSettings& getDeviceSetting() const { return m_setting; }
    void updateUserSttings(const LCDDeviceSettings& settings) { m_setting = settings; }

    // What the window's buttons do: a release of the close button closes the
    // window, every other press and release is sent on.
    void trackButton(int tag, bool down);
    // Marks the window closed, hides it and says so (closed()).
    void closeWindow();

signals:
    void buttonPresed(std::uint32_t id, const QByteArray& buttonDetail);
    void closed(QVEmulatorWindowController* window);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    class BitmapView;

    const facsimor::EmulatorLayout& m_layout;
    QPixmap m_picture;
    BitmapView* m_bitMapView = nullptr;
    QLabel* m_displayName = nullptr;
    LCDDeviceSettings m_setting;
    LCDDetails m_details;
    bool m_closed = false;
    std::uint32_t m_id = 0;
    // Where the pointer holds the picture while the window follows it; none
    // outside a drag of the window's own.
    std::optional<QPoint> m_dragOffset;
};
