#pragma once

#include "LCDGfx.h"
#include "LCDOutput.h"
#include "qvLcd.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

// What a program asks of its connection beyond the connect record: whom to
// call on a configure request and on each notification (after the
// connection's own handling), and the name of its icon.
struct CLCDConnectionOptions {
    std::function<void()> onConfigure;
    std::function<void(uint32_t code)> onNotification;
    QString iconName;
};

// One program's connection to Vistrel through the client library, with an
// output for a monochrome and one for a colour LCD, each drawing into a
// graphics target the connection embeds. The client library's callbacks are
// queued and handled by Update, which the program calls once per frame on
// the thread that connected: it handles the events, reconnects after a loss
// and lets each open output update and draw its shown page.
//
// Reconnecting waits after a failed try: 0.5 s, doubling up to 8 s, on the
// widget clock; a success starts the wait again from 0.5 s.
class CLCDConnection {
public:
    // A queued library callback: type 0 soft buttons (device, mask), 1 a
    // configure request, 2 a notification (code, two values).
    struct CB_EVENT {
        uint32_t type = 0;
        uint32_t values[5] = {};
    };
    enum : uint32_t { kSoftButtonsEvent = 0, kConfigureEvent = 1, kNotificationEvent = 2 };
    enum : uint32_t { kDeviceArrival = 1, kDeviceRemoval = 2, kDisconnected = 3 };

    static constexpr uint32_t kFirstRetryDelay = 500;
    static constexpr uint32_t kLongestRetryDelay = 8000;

    CLCDConnection();
    CLCDConnection(const CLCDConnection&) = delete;
    CLCDConnection& operator=(const CLCDConnection&) = delete;
    virtual ~CLCDConnection();

    // Always makes a monochrome output, then connects as InitializeConnection.
    virtual bool Initialize(const qvLcdConnectContext& context,
                            const qvLcdSoftbuttonsChangedContext* softButtons = nullptr);
    // Outputs for the capabilities (0 or bit 1 monochrome, bit 2 colour);
    // the first counted connection of the process initialises the library.
    // True when connected.
    virtual bool InitializeConnection(const qvLcdConnectContext& context,
                                      const qvLcdSoftbuttonsChangedContext* softButtons = nullptr);
    // Disconnects; the last counted connection de-initialises the library.
    virtual void Shutdown();
    virtual bool IsConnected() const { return m_hConnection != -1; }
    virtual int32_t GetConnectionId() const { return m_hConnection; }
    virtual void Update(int redraw);
    // Update's first step alone: the queued events are handled (LCDs that
    // came are opened) and a lost connection is tried again; nothing is
    // drawn or sent.
    void ProcessEvents();
    virtual void OnNotification(uint32_t code, uint32_t first, uint32_t second);
    virtual void OnDeviceArrival(uint32_t kind, uint32_t index);
    virtual void OnDeviceRemoval(uint32_t kind);
    virtual void OnConfigure();
    virtual void OnSoftButtonEvent(int32_t device, uint32_t buttons);
    virtual void Connect();
    virtual void ConnectEx();
    virtual void Disconnect();
    virtual CLCDOutput* AllocMonoOutput();
    virtual CLCDOutput* AllocColorOutput();
    virtual void FreeMonoOutput();
    virtual void FreeColorOutput();

    void SetOptions(std::optional<CLCDConnectionOptions> options) { m_options = std::move(options); }
    const std::optional<CLCDConnectionOptions>& GetOptions() const { return m_options; }

    CLCDOutput* ColorOutput() const { return m_pColorOutput.get(); }
    CLCDOutput* MonoOutput() const { return m_pMonoOutput.get(); }
    // Whether an LCD of either kind is open.
    bool AnyOutputOpened() const
    {
        return (m_pMonoOutput && m_pMonoOutput->IsOpened()) || (m_pColorOutput && m_pColorOutput->IsOpened());
    }
    int32_t ColorDevice() const { return m_nColorDeviceId; }
    int32_t MonoDevice() const { return m_nMonoDeviceId; }

    void EnumerateAndOpenConnectedDevices();
    void EnumerateAndOpenConnectedDevicesByType();
    bool GetNextCallbackEvent(CB_EVENT& event);

    // Connections of the process that initialised the client library.
    static int32_t InitCount();

protected:
    std::unique_ptr<CLCDOutput> m_pColorOutput;
    std::unique_ptr<CLCDOutput> m_pMonoOutput;
    CLCDGfxColor m_GfxColor;
    CLCDGfxMono m_GfxMono;

private:
    static int _OnSoftButtonsCallback(int32_t device, uint32_t buttons, void* context);
    static int _OnConfigureCallback(int32_t connection, void* context);
    static int _OnNotificationCallback(int32_t connection, void* context, uint32_t code, uint32_t first,
                                       uint32_t second, uint32_t third, uint32_t fourth);
    void Queue(uint32_t type, uint32_t first = 0, uint32_t second = 0, uint32_t third = 0);
    void OpenOn(CLCDOutput* output, int32_t index, int32_t* device);
    void TryToReconnect();

    qvLcdConnectContext m_lcdConnectCtxEx{};
    // The record's strings, kept for as long as the record points at them.
    QByteArray m_friendlyName;
    QByteArray m_iconName;
    int32_t m_hConnection = -1;
    int32_t m_nColorDeviceId = -1;
    int32_t m_nMonoDeviceId = -1;
    std::optional<qvLcdSoftbuttonsChangedContext> m_plcdSoftButtonsChangedCtx;
    std::optional<CLCDConnectionOptions> m_options;
    std::deque<CB_EVENT> m_CallbackEventQueue;
    bool m_counted = false;
    uint32_t m_retryDelay = 0; // 0: try at the next Update
    uint32_t m_lastTry = 0;
};
