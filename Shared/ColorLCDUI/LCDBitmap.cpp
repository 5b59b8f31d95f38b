#include "LCDBitmap.h"

#include "LCDGfx.h"
#include "WidgetClock.h"
#include "platform/Places.h"
#include "platform/PngImage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

CLCDBitmap::CLCDBitmap()
{
    m_visible = true;
}

void CLCDBitmap::SetBitmap(const QImage& picture)
{
    if (picture.cacheKey() != m_picture.cacheKey() || picture.isNull() != m_picture.isNull())
        m_picture = picture;
}

void CLCDBitmap::OnDraw(CLCDGfxBase& gfx)
{
    if (!m_visible || m_picture.isNull())
        return;
    gfx.DrawImage(m_scaled, m_picture, QRectF(m_origin, m_size), m_alphaValue);
}

bool CLCDBitmap::CoversOpaquely(const QRectF& area) const
{
    // Copied pixel for pixel: a scaled picture's edges may blend with what
    // lies under them.
    const QRectF rectangle(m_origin, m_size);
    if (!m_visible || m_picture.isNull() || m_picture.hasAlphaChannel() || m_alphaValue < 1.0f
        || QSizeF(m_picture.size()) != m_size || rectangle.toRect() != rectangle)
        return false;
    // Drawn over its rectangle moved by the logical origin, clipped to the rectangle.
    return rectangle.translated(m_logicalOrigin).intersected(rectangle).contains(area);
}

QRectF CLCDBitmap::getImageRectforImgAspRatio(float aspectRatio, const QRectF& rect)
{
    const qreal ratio = rect.width() / rect.height();
    qreal width = rect.width();
    qreal height = rect.height();
    if (ratio > aspectRatio) {
        width = rect.height() * aspectRatio;
    } else if (aspectRatio > ratio) {
        height = rect.width() / aspectRatio;
    }
    return QRectF(rect.x() + (rect.width() - width) / 2, rect.y() + (rect.height() - height) / 2,
                  width, height);
}

CLCDAnimatedBitmap::CLCDAnimatedBitmap()
    : m_startTime(GetTickCount())
{
}

int32_t CLCDAnimatedBitmap::Initialize()
{
    m_frameTime = 250;
    m_elapsed = 0;
    m_startTime = GetTickCount();
    return 0;
}

void CLCDAnimatedBitmap::ResetUpdate()
{
    m_currentFrame = 0;
    m_startTime = GetTickCount();
}

void CLCDAnimatedBitmap::SetSubpicWidth(uint32_t frameWidth)
{
    m_frameWidth = frameWidth;
    if (!m_picture.isNull() && frameWidth != 0) {
        m_frameCount = static_cast<uint32_t>(m_picture.width()) / frameWidth;
        SetLogicalSize(m_picture.width(), m_picture.height());
    } else {
        m_frameCount = 0;
    }
    if (m_frameCount != 0)
        m_currentFrame %= m_frameCount;
}

void CLCDAnimatedBitmap::OnUpdate(uint32_t timestamp)
{
    m_elapsed = timestamp - m_startTime;
}

bool CLCDAnimatedBitmap::IsStill() const
{
    return m_frameCount <= 1 || m_frameTime == 0 || m_elapsed < m_frameTime;
}

void CLCDAnimatedBitmap::OnDraw(CLCDGfxBase& gfx)
{
    if (m_frameCount == 0)
        return;
    // The frame current before advancing is the one shown in this pass.
    const qreal sourceX = static_cast<qreal>(m_frameWidth) * m_currentFrame;
    // A frame time of 0 would divide by zero: the strip then stands still.
    const uint32_t steps = m_frameTime != 0 ? m_elapsed / m_frameTime : 0;
    if (steps != 0) {
        m_currentFrame = static_cast<uint32_t>((static_cast<uint64_t>(m_currentFrame) + steps) % m_frameCount);
        m_elapsed %= m_frameTime;
        m_startTime = GetTickCount();
    }
    gfx.DrawImage(m_picture, QRectF(sourceX, 0, GetWidth(), GetHeight()), QRectF(m_origin, m_size), 1.0);
}

void CLCDIcon::SetIcon(const QImage& picture, int width, int height)
{
    m_picture = picture; // a value: later changes to the caller's picture do not reach it
    m_iconWidth = width;
    m_iconHeight = height;
}

void CLCDIcon::OnDraw(CLCDGfxBase& gfx)
{
    if (m_picture.isNull())
        return;
    gfx.DrawImage(m_picture, QRectF(0, 0, m_picture.width(), m_picture.height()), QRectF(m_origin, m_size), 1.0);
}

QImage LCDArt(const QString& name)
{
    return platform::readPng(QStringLiteral(":/ColorLCDUI/") + name);
}

QImage LCDNamedPicture(const QString& name)
{
    // Only a file's own name: no folder and no way up out of the data folder.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".")
        || name == QLatin1String(".."))
        return QImage();
    const QDir folder(platform::Places::programDataFolder(QCoreApplication::applicationName()));
    for (const QString& file : {name, name + QStringLiteral(".png")}) {
        // Not left to a guessing reader, as LCDArt: that loads every image
        // plug-in of the system, to stay resident.
        if (QImage picture = platform::readPicture(folder.filePath(file)); !picture.isNull())
            return picture;
    }
    QImage art = LCDArt(name);
    return art.isNull() ? LCDArt(name + QStringLiteral(".png")) : art;
}
