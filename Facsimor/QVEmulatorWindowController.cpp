#include "QVEmulatorWindowController.h"

#include "QVButtonView.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

#include <cstring>

// The LCD: one window pixel per LCD pixel.
class QVEmulatorWindowController::BitmapView : public QWidget {
public:
    BitmapView(QImage image, QWidget* parent) : QWidget(parent), m_image(std::move(image))
    {
        m_image.fill(QColor(20, 24, 40));
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    // The pixel bytes of a frame, already checked to be long enough.
    void takePixels(const char* pixels)
    {
        if (m_image.format() == QImage::Format_RGB32) {
            // A colour frame's red, green, blue and unused bytes become the
            // screen's own pixels in one pass, so that drawing the picture
            // is a plain copy rather than a second pass converting it.
            // The image's size and rows are read once: QImage's accessors
            // are calls into Qt, which the loops would make for every pixel.
            const auto* in = reinterpret_cast<const uchar*>(pixels);
            const int width = m_image.width(), height = m_image.height();
            const qsizetype rowBytes = m_image.bytesPerLine();
            uchar* rows = m_image.bits();
            for (int row = 0; row < height; ++row, in += 4 * qsizetype(width)) {
                auto* out = reinterpret_cast<QRgb*>(rows + row * rowBytes);
                for (int x = 0; x < width; ++x)
                    out[x] = qRgb(in[4 * x], in[4 * x + 1], in[4 * x + 2]);
            }
            return;
        }
        const int height = m_image.height();
        const qsizetype usedRowBytes = qsizetype(m_image.width()) * m_image.depth() / 8;
        const qsizetype rowBytes = m_image.bytesPerLine();
        uchar* rows = m_image.bits();
        for (int row = 0; row < height; ++row)
            std::memcpy(rows + row * rowBytes, pixels + row * usedRowBytes, static_cast<std::size_t>(usedRowBytes));
    }
    // On the screen before the frame is reported shown.
    void showPixels() { repaint(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.drawImage(0, 0, m_image);
    }

private:
    QImage m_image;
};

QVEmulatorWindowController::QVEmulatorWindowController(const facsimor::EmulatorLayout& layout, const QPixmap& picture)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint)
    , m_layout(layout)
    , m_picture(picture)
    , m_setting(facsimor::InitialSettings(layout.isColor))
    , m_details(facsimor::InitialDetails(layout.isColor))
{
    setFixedSize(layout.pictureSize);
    setWindowTitle(layout.displayName);
    // The device's outline is the window's: no corners outside the picture.
    if (!m_picture.isNull())
        setMask(m_picture.mask());

    // Grey levels, or colours as the screen keeps them (a frame's alpha byte
    // is ignored).
    QImage frame(layout.lcd.size(), layout.isColor ? QImage::Format_RGB32 : QImage::Format_Grayscale8);
    m_bitMapView = new BitmapView(std::move(frame), this);
    m_bitMapView->setGeometry(layout.lcd);

    m_displayName = new QLabel(layout.displayName, this);
    m_displayName->setGeometry(layout.name);
    m_displayName->setAlignment(Qt::AlignCenter);
    m_displayName->setStyleSheet(QStringLiteral("color: white; font-weight: bold;"));

    for (const facsimor::ButtonPlace& place : layout.buttons) {
        auto* button = new QVButtonView(place.tag, place.caption, this);
        button->setGeometry(place.rect);
        connect(button, &QVButtonView::trackButton, this, &QVEmulatorWindowController::trackButton);
    }
}

void QVEmulatorWindowController::setClientId(std::uint32_t id)
{
    m_id = id;
    // Many windows look alike; the title tells them apart in the task bar.
    setWindowTitle(id == 0 ? m_layout.displayName : QStringLiteral("%1 %2").arg(m_layout.displayName).arg(id));
}

int QVEmulatorWindowController::setBitmap(const QByteArray& frame)
{
    if (m_closed)
        return EDM_UNKNOWN_DEVICE;
    if (!takeFrame(frame.constData(), static_cast<std::size_t>(frame.size())))
        return EDM_BAD_ARGUMENT;
    showTakenFrame();
    return EDM_OK;
}

bool QVEmulatorWindowController::takeFrame(const char* frame, std::size_t length)
{
    if (m_closed || length < m_layout.frameBytes)
        return false;
    m_bitMapView->takePixels(frame + 4);
    return true;
}

void QVEmulatorWindowController::showTakenFrame()
{
    if (!m_closed)
        m_bitMapView->showPixels();
}

void QVEmulatorWindowController::trackButton(int tag, bool down)
{
    if (m_closed)
        return;
    if (tag == facsimor::kCloseButtonTag) {
        if (!down)
            closeWindow();
        return;
    }
    ButtonDetail detail {};
    detail.kind = kEDMButtonSoft;
    detail.keyIndex = static_cast<std::uint8_t>(tag);
    detail.pressed = down ? 1 : 0;
    emit buttonPresed(m_id, QByteArray(reinterpret_cast<const char*>(&detail), sizeof detail));
}

void QVEmulatorWindowController::closeWindow()
{
    if (m_closed)
        return;
    m_closed = true;
    hide();
    emit closed(this);
}

void QVEmulatorWindowController::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (m_picture.isNull())
        painter.fillRect(rect(), QColor(40, 40, 46));
    else
        painter.drawPixmap(0, 0, m_picture);
}

void QVEmulatorWindowController::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_dragOffset.reset();
    // A window manager moves the window itself; without one it follows the
    // pointer.
    if (windowHandle() && windowHandle()->startSystemMove())
        return;
    m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void QVEmulatorWindowController::mouseMoveEvent(QMouseEvent* event)
{
    // Only a drag that began on the picture moves the window: a pointer that
    // slips while it holds a button down leaves the window where it is.
    if (m_dragOffset && (event->buttons() & Qt::LeftButton))
        move(event->globalPosition().toPoint() - *m_dragOffset);
}

void QVEmulatorWindowController::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_dragOffset.reset();
}

void QVEmulatorWindowController::closeEvent(QCloseEvent* event)
{
    // Closed from the window manager: the same as the close button.
    event->ignore();
    closeWindow();
}
