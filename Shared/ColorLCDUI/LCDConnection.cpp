/*
 * Ties one connection of the LCD client library to a monochrome and a colour output.
 * Initialisation builds the outputs, registers callbacks, connects and opens the first device of
 * each sort. Soft-button and notification callbacks only queue events; Update() later drains that
 * queue, retries a lost connection, and then updates and draws the opened outputs. A connection
 * handle of -1 stands for "not connected" throughout, and it is what triggers the retries. The
 * client library itself is shared by all connections through a counter.
 */
#include "LCDConnection.h"

#include "WidgetClock.h"
#include "qvLcdLoader.h"

#include <algorithm>
#include <atomic>

namespace {

// Connections that initialised the client library; all run on one thread,
// the counter is atomic only so that a stray reader sees a whole value.
std::atomic<int32_t> g_lInitCount{0};

} // namespace

int32_t CLCDConnection::InitCount()
{
    return g_lInitCount.load();
}

CLCDConnection::CLCDConnection() = default;

CLCDConnection::~CLCDConnection()
{
    // Closes the outputs and the handle while the output objects still exist.
    Disconnect();
    FreeMonoOutput();
    FreeColorOutput();
}

// Copies the caller's settings into a fresh context instead of passing it on, so the caller's
// notification callback and connection handle are left behind and InitializeConnection() installs
// the queueing callback. The monochrome output is created here whatever the capabilities say, so a
// connection that asks only for colour has one too.
bool CLCDConnection::Initialize(const qvLcdConnectContext& context,
                                const qvLcdSoftbuttonsChangedContext* softButtons)
{
    FreeMonoOutput();
    AllocMonoOutput();
    m_GfxMono.Initialize();
    m_pMonoOutput->SetGfx(&m_GfxMono);
    qvLcdConnectContext fresh{};
    fresh.friendlyName = context.friendlyName;
    fresh.persistent = context.persistent;
    fresh.autoStart = context.autoStart;
    fresh.onConfigure = context.onConfigure;
    fresh.capabilities = context.capabilities;
    fresh.iconName = context.iconName;
    fresh.connection = -1;
    return InitializeConnection(fresh, softButtons);
}

bool CLCDConnection::InitializeConnection(const qvLcdConnectContext& context,
                                          const qvLcdSoftbuttonsChangedContext* softButtons)
{
    const uint32_t capabilities = context.capabilities;
    // Capabilities of 0 count as monochrome.
    if (capabilities == 0 || (capabilities & QVLCD_CAPABILITY_MONOCHROME)) {
        FreeMonoOutput();
        AllocMonoOutput();
        m_GfxMono.Initialize();
        m_pMonoOutput->SetGfx(&m_GfxMono);
    }
    if (capabilities & QVLCD_CAPABILITY_COLOR) {
        FreeColorOutput();
        AllocColorOutput();
        m_GfxColor.Initialize();
        m_pColorOutput->SetGfx(&m_GfxColor);
    }
    // m_counted lets this object count once however often it is initialised. Only the step from 0
    // to 1 starts the library; if that fails the count goes back, so the next attempt tries to
    // start it again.
    if (!m_counted) {
        if (++g_lInitCount == 1 && qvLcdInit() != 0) {
            --g_lInitCount;
            return false;
        }
        m_counted = true;
    }

    m_lcdConnectCtxEx = context;
    // The strings are copied into members because the stored context keeps bare pointers and is
    // used again at each reconnect, when the caller's buffers may be gone.
    m_friendlyName = QByteArray(context.friendlyName ? context.friendlyName : "");
    m_lcdConnectCtxEx.friendlyName = m_friendlyName.constData();
    if (context.iconName) {
        m_iconName = QByteArray(context.iconName);
        // The icon name in the options is only a fallback for a context that names none.
        m_lcdConnectCtxEx.iconName = m_iconName.constData();
    } else if (m_options && !m_options->iconName.isEmpty()) {
        m_iconName = m_options->iconName.toUtf8();
        m_lcdConnectCtxEx.iconName = m_iconName.constData();
    }
    // Without a caller's handler, presses go to this object's queue and reach the outputs through
    // ProcessEvents().
    m_plcdSoftButtonsChangedCtx = softButtons ? *softButtons
                                              : qvLcdSoftbuttonsChangedContext{&_OnSoftButtonsCallback, this};
    if (!m_lcdConnectCtxEx.onNotify.callback)
        m_lcdConnectCtxEx.onNotify = {&_OnNotificationCallback, this};
    if (!m_lcdConnectCtxEx.onConfigure.callback && m_options && m_options->onConfigure)
        m_lcdConnectCtxEx.onConfigure = {&_OnConfigureCallback, this};

    ConnectEx();
    if (IsConnected())
        EnumerateAndOpenConnectedDevices();
    // False here undoes nothing: the context and the library count stay, and later Update() calls
    // keep trying to connect.
    return IsConnected();
}

void CLCDConnection::Shutdown()
{
    // The handle is given back before the library may be closed down, which happens only when the
    // last counted connection leaves.
    Disconnect();
    if (m_counted) {
        m_counted = false;
        if (--g_lInitCount == 0)
            qvLcdDeInit();
    }
    // Without this context OpenOn() and EnumerateAndOpenConnectedDevicesByType() open nothing.
    m_plcdSoftButtonsChangedCtx.reset();
}

void CLCDConnection::ConnectEx()
{
    // Drops the old handle and closes the outputs opened on it, so that a reconnect does not leave
    // the previous connection behind.
    Disconnect();
    m_hConnection = qvLcdConnectEx(&m_lcdConnectCtxEx) == 0 ? m_lcdConnectCtxEx.connection : -1;
}

void CLCDConnection::Connect()
{
    Disconnect();
    m_hConnection = qvLcdConnect(&m_lcdConnectCtxEx) == 0 ? m_lcdConnectCtxEx.connection : -1;
}

void CLCDConnection::Disconnect()
{
    // Outputs close first, while the connection they were opened on still exists. Calling this
    // again is harmless to the handle, since -1 skips the library call.
    if (m_pColorOutput)
        m_pColorOutput->Close();
    if (m_pMonoOutput)
        m_pMonoOutput->Close();
    if (m_hConnection != -1) {
        qvLcdDisconnect(m_hConnection);
        m_hConnection = -1;
    }
}

CLCDOutput* CLCDConnection::AllocMonoOutput()
{
    m_pMonoOutput = std::make_unique<CLCDOutput>();
    return m_pMonoOutput.get();
}

CLCDOutput* CLCDConnection::AllocColorOutput()
{
    m_pColorOutput = std::make_unique<CLCDOutput>();
    return m_pColorOutput.get();
}

void CLCDConnection::FreeMonoOutput()
{
    m_pMonoOutput.reset();
}

void CLCDConnection::FreeColorOutput()
{
    m_pColorOutput.reset();
}

void CLCDConnection::OpenOn(CLCDOutput* output, int32_t index, int32_t* device)
{
    if (!m_plcdSoftButtonsChangedCtx)
        return;
    // The device id is stored only after a successful open, because OnSoftButtonEvent() routes
    // presses by it.
    qvLcdOpenContext open{m_hConnection, index, *m_plcdSoftButtonsChangedCtx, -1};
    if (output->Open(open))
        *device = open.device;
}

void CLCDConnection::EnumerateAndOpenConnectedDevices()
{
    bool monoChosen = false, colorChosen = false;
    for (int32_t index = 0;; ++index) {
        qvLcdDeviceDesc description{};
        // The width is preset to a marker, and a width still holding it after the call ends the
        // loop; the call's own result is not looked at.
        description.width = static_cast<uint32_t>(-1);
        qvLcdEnumerate(m_hConnection, index, &description);
        if (description.width == static_cast<uint32_t>(-1))
            return;
        CLCDOutput* output = nullptr;
        int32_t* device = nullptr;
        // The first device of each sort wins. With depths of 1, 32 and 32 bits, index 0 goes to
        // the monochrome output, index 1 to the colour one and index 2 is passed over. The choice
        // counts even if that output was not allocated.
        if (description.bpp == 1 && !monoChosen) {
            monoChosen = true;
            output = m_pMonoOutput.get();
            device = &m_nMonoDeviceId;
        } else if (description.bpp >= 2 && !colorChosen) {
            colorChosen = true;
            output = m_pColorOutput.get();
            device = &m_nColorDeviceId;
        }
        if (output)
            OpenOn(output, index, device);
    }
}

void CLCDConnection::EnumerateAndOpenConnectedDevicesByType()
{
    if (!m_plcdSoftButtonsChangedCtx)
        return;
    // Asks for a kind of device rather than an enumerated index, and leaves an output that is
    // already open on its device.
    const auto openByType = [this](CLCDOutput* output, int32_t kind, int32_t* device) {
        if (!output || output->IsOpened())
            return;
        qvLcdOpenByTypeContext open{m_hConnection, kind, *m_plcdSoftButtonsChangedCtx, -1};
        output->OpenByType(open);
        *device = open.device;
    };
    openByType(m_pMonoOutput.get(), QVLCD_DEVICE_MONOCHROME, &m_nMonoDeviceId);
    openByType(m_pColorOutput.get(), QVLCD_DEVICE_COLOR, &m_nColorDeviceId);
}

void CLCDConnection::OnNotification(uint32_t code, uint32_t first, uint32_t second)
{
    switch (code) {
    case kDeviceArrival: OnDeviceArrival(first, second); break;
    case kDeviceRemoval: OnDeviceRemoval(first); break;
    // The handle becomes -1, so the ProcessEvents() call that delivered this event goes on to
    // TryToReconnect() once the queue is empty.
    case kDisconnected: Disconnect(); break;
    default: break;
    }
}

void CLCDConnection::OnDeviceArrival(uint32_t kind, uint32_t index)
{
    CLCDOutput* output = kind == QVLCD_DEVICE_MONOCHROME ? m_pMonoOutput.get()
                         : kind == QVLCD_DEVICE_COLOR   ? m_pColorOutput.get()
                                                        : nullptr;
    // An unknown kind has no output, and an open output keeps its device when a second one of the
    // same kind arrives.
    if (!output || output->IsOpened())
        return;
    OpenOn(output, static_cast<int32_t>(index),
           kind == QVLCD_DEVICE_MONOCHROME ? &m_nMonoDeviceId : &m_nColorDeviceId);
}

void CLCDConnection::OnDeviceRemoval(uint32_t kind)
{
    CLCDOutput* output = kind == QVLCD_DEVICE_MONOCHROME ? m_pMonoOutput.get()
                         : kind == QVLCD_DEVICE_COLOR   ? m_pColorOutput.get()
                                                        : nullptr;
    if (!output || !output->IsOpened())
        return;
    // The id is reset along with the close so that a press still queued for the removed device no
    // longer matches this output.
    output->Close();
    (kind == QVLCD_DEVICE_MONOCHROME ? m_nMonoDeviceId : m_nColorDeviceId) = -1;
}

void CLCDConnection::OnConfigure()
{
    if (m_options && m_options->onConfigure)
        m_options->onConfigure();
}

void CLCDConnection::OnSoftButtonEvent(int32_t device, uint32_t buttons)
{
    if (m_pMonoOutput && m_nMonoDeviceId == device)
        m_pMonoOutput->OnSoftButtonEvent(buttons);
    else if (m_pColorOutput && m_nColorDeviceId == device)
        m_pColorOutput->OnSoftButtonEvent(buttons);
}

bool CLCDConnection::GetNextCallbackEvent(CB_EVENT& event)
{
    // Cleared first, so the caller gets a blank event, not a stale one, when the queue is empty.
    event = CB_EVENT{};
    if (m_CallbackEventQueue.empty())
        return false;
    event = m_CallbackEventQueue.front();
    m_CallbackEventQueue.pop_front();
    return true;
}

void CLCDConnection::Queue(uint32_t type, uint32_t first, uint32_t second, uint32_t third)
{
    CB_EVENT event;
    event.type = type;
    event.values[0] = first;
    event.values[1] = second;
    event.values[2] = third;
    m_CallbackEventQueue.push_back(event);
}

int CLCDConnection::_OnSoftButtonsCallback(int32_t device, uint32_t buttons, void* context)
{
    // The context is the object registered in InitializeConnection(). The device id travels as
    // unsigned and is cast back in ProcessEvents(), so -1 survives the trip.
    static_cast<CLCDConnection*>(context)->Queue(kSoftButtonsEvent, static_cast<uint32_t>(device), buttons);
    return 0;
}

int CLCDConnection::_OnConfigureCallback(int32_t, void* context)
{
    auto* connection = static_cast<CLCDConnection*>(context);
    // With options present the handler runs inside the library's callback; otherwise the request
    // waits in the queue and the options are looked up again when it is handled.
    if (connection->m_options)
        connection->OnConfigure();
    else
        connection->Queue(kConfigureEvent);
    return 0;
}

int CLCDConnection::_OnNotificationCallback(int32_t, void* context, uint32_t code, uint32_t first,
                                            uint32_t second, uint32_t, uint32_t)
{
    // Of the four notification parameters only the first two are kept.
    static_cast<CLCDConnection*>(context)->Queue(kNotificationEvent, code, first, second);
    return 0;
}

void CLCDConnection::TryToReconnect()
{
    const uint32_t now = GetTickCount();
    // Unsigned subtraction keeps the wait right across a clock wrap. A delay of 0 means no failed
    // attempt is pending, so the try happens at once.
    if (m_retryDelay != 0 && now - m_lastTry < m_retryDelay)
        return;
    m_lastTry = now;
    ConnectEx();
    if (IsConnected()) {
        m_retryDelay = 0;
        EnumerateAndOpenConnectedDevices();
        return;
    }
    // Each failure doubles the wait up to the longest one: a first delay of d is followed by 2d,
    // then 4d. A success sets it back to 0.
    m_retryDelay = m_retryDelay == 0 ? kFirstRetryDelay : std::min(m_retryDelay * 2, kLongestRetryDelay);
}

void CLCDConnection::ProcessEvents()
{
    CB_EVENT event;
    // Each event is removed before it is handled, so one that a handler queues is still processed
    // in this call.
    while (GetNextCallbackEvent(event)) {
        switch (event.type) {
        case kConfigureEvent:
            OnConfigure();
            break;
        case kNotificationEvent:
            OnNotification(event.values[0], event.values[1], event.values[2]);
            // The program's handler comes second and so finds the outputs already opened or closed
            // for this notification.
            if (m_options && m_options->onNotification)
                m_options->onNotification(event.values[0]);
            break;
        case kSoftButtonsEvent:
            OnSoftButtonEvent(static_cast<int32_t>(event.values[0]), event.values[1]);
            break;
        default:
            break;
        }
    }
    if (m_hConnection == -1)
        TryToReconnect();
}

void CLCDConnection::Update(int redraw)
{
    // Events go first, so an output opened by an arrival or a reconnect is drawn in this same
    // call, and one just closed is skipped.
    ProcessEvents();
    for (CLCDOutput* output : {m_pColorOutput.get(), m_pMonoOutput.get()}) {
        if (output && output->IsOpened()) {
            // The clock comes before drawing because widgets draw from the state their OnUpdate()
            // left.
            output->OnUpdate(GetTickCount());
            output->OnDraw(redraw);
        }
    }
}
