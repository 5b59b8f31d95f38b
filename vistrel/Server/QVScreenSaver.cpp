/*
 * Renders one full-screen logo page off screen and hands its pixels to a virtual LCD. Init drives
 * the work in order: it takes hold of the virtual LCD, makes the drawing surface, fills the page,
 * then draws and sends. Later events arrive through CompletionRoutine, where a lost device leads
 * to GoDown. m_mutex guards the state these steps share and is recursive, so the methods may call
 * one another while holding it; calls into the virtual LCD are made with it released.
 */
#include "Server/QVScreenSaver.h"

#include "EventBus/QVEventCodes.h"
#include "Server/QVProxyLCD.h"
#include "Server/QVPictures.h"
#include "Server/QVResults.h"
#include "Server/QVUtilities.h"

#include <vector>

QVScreenSaver::QVScreenSaver(IArbitrator* arbitrator, int lcdType) : m_arbitrator(arbitrator), m_lcdType(lcdType) {}

QVScreenSaver::~QVScreenSaver()
{
    // Listening ends first, because the event handler uses the page and surface torn down below.
    StopListening();
    QVProxyLCD* proxy = nullptr;
    {
        StLock lock(m_mutex);
        m_goingDown = true;
        if (m_gfx)
            m_gfx->Shutdown();
        m_gfx.reset();
        m_page.RemoveAll();
        m_picture = QImage();
        // Taken out under the lock but let go of after it, since the virtual LCD deletes itself if
        // this was its last holder.
        proxy = m_proxy;
        m_proxy = nullptr;
    }
    // The virtual LCD goes when its last holder lets go.
    if (proxy)
        proxy->DeleteReference(this);
}

QString QVScreenSaver::PictureName(int lcdType)
{
    return lcdType == QVLCDKind::kMonochrome ? QStringLiteral("splash.bmp")
                                             : QStringLiteral("Color_ScreenSaver_quorvant.bmp");
}

int QVScreenSaver::Init(QVProxyLCD* proxy)
{
    if (!proxy)
        return QVResult::kBusy;
    {
        StLock lock(m_mutex);
        m_proxy = proxy;
        m_goingDown = false;
        m_deviceLost = false;
    }
    // The reference is taken before anything else uses the virtual LCD; the destructor gives it
    // back under the same token, this.
    proxy->AddReference(this);
    AddNotifierListeningTo(proxy);
    CreateLcdGfx();
    CreateScreenSaverControls();
    SendBitmapToVirtualLCD();
    return QVResult::kSuccess;
}

void QVScreenSaver::CreateLcdGfx()
{
    StLock lock(m_mutex);
    if (m_lcdType == QVLCDKind::kMonochrome)
        m_gfx = std::make_unique<CLCDGfxMono>();
    else
        m_gfx = std::make_unique<CLCDGfxColor>();
    m_gfx->Initialize();
}

void QVScreenSaver::CreateScreenSaverControls()
{
    StLock lock(m_mutex);
    m_textWidget.Initialize();
    m_textWidget.SetOrigin(0, 25);
    m_textWidget.SetSize(160, 20);
    m_textWidget.SetAlignment(1);
    m_textWidget.SetFontPointSize(14);

    const bool color = m_lcdType != QVLCDKind::kMonochrome;
    // A missing picture leaves the widget empty; the page still goes out.
    m_picture = LoadPicture(GetBundleResourcePath() + QLatin1Char('/') + PictureName(m_lcdType));
    m_pictureWidget.SetOrigin(0, 0);
    m_pictureWidget.SetBitmap(m_picture);
    m_pictureWidget.SetSize(color ? QVLCDKind::kColorWidth : QVLCDKind::kMonochromeWidth,
                            color ? QVLCDKind::kColorHeight : QVLCDKind::kMonochromeHeight);
    m_pictureWidget.Show(true);

    m_page.AddObject(&m_pictureWidget);
    m_page.AddObject(&m_textWidget);
}

void QVScreenSaver::DrawScreenSaverContents()
{
    StLock lock(m_mutex);
    if (!m_gfx)
        return;
    m_gfx->BeginDraw();
    m_gfx->ClearScreen();
    m_page.OnDraw(*m_gfx);
    m_gfx->EndDraw();
}

void QVScreenSaver::SendBitmapToVirtualLCD()
{
    std::vector<uint8_t> bitmap;
    QVProxyLCD* proxy = nullptr;
    {
        StLock lock(m_mutex);
        // m_gfx is null once the page has been sent, and GoDown sets m_goingDown, so a loss
        // reported while Init is still running ends here with nothing sent.
        if (!m_gfx || !m_proxy || m_goingDown)
            return;
        DrawScreenSaverContents();
        const uint8_t* screen = m_gfx->GetLCDScreen();
        if (!screen)
            return;
        // Copied because the surface is destroyed a few lines down, while the send happens only
        // after the lock is released.
        bitmap.assign(screen, screen + m_gfx->GetLCDScreenLength());
        proxy = m_proxy;
        // The page is drawn this once, and its virtual LCD keeps it: the
        // drawing surface and the picture (some 300 KB each in colour) go.
        m_gfx->Shutdown();
        m_gfx.reset();
        m_pictureWidget.SetBitmap(QImage());
        m_picture = QImage();
    }
    // Handed over without our mutex: the virtual LCD asks the arbitrator to
    // place it, and the arbitrator may be telling us of a loss meanwhile.
    proxy->SetBitmapSynchronous(bitmap.data(), bitmap.size(), kPriority);
}

int QVScreenSaver::CompletionRoutine(int32_t category, int32_t code, intptr_t, void*)
{
    if (category != QVEvent::VirtualLCD::kCategory)
        return QVResult::kBusy;
    if (code == QVEvent::VirtualLCD::kDeviceLost)
        HandleDeviceLostFromVirtualLCD();
    return QVResult::kSuccess;
}

void QVScreenSaver::HandleDeviceLostFromVirtualLCD()
{
    StLock lock(m_mutex);
    m_deviceLost = true;
    GoDown();
}

// Leaves m_proxy and its reference alone; the destructor gives them up. Once the page has been
// sent m_gfx is already null, so only the widgets are left to remove.
void QVScreenSaver::GoDown()
{
    StLock lock(m_mutex);
    m_goingDown = true;
    m_page.RemoveObject(&m_pictureWidget);
    m_page.RemoveObject(&m_textWidget);
    if (m_gfx)
        m_gfx->Shutdown();
}

// 2 after Init has built the page, 0 after GoDown.
int QVScreenSaver::PageObjectCount() const
{
    StLock lock(m_mutex);
    return m_page.GetObjectCount();
}

bool QVScreenSaver::IsGoingDown() const
{
    StLock lock(m_mutex);
    return m_goingDown;
}

bool QVScreenSaver::IsDeviceLost() const
{
    StLock lock(m_mutex);
    return m_deviceLost;
}
