/*
 * Lets a test play Vistrel's side towards an applet by changing the state inside the fake client
 * library and calling the callbacks the applet registered there. The constructor finds that state
 * through an exported function and resets it, and the other methods work on it directly. Events
 * change the state first and call back afterwards, so a handler that enumerates or draws already
 * sees the new situation. Callbacks run synchronously, inside the call the test makes.
 */
#include "FakeLcd.h"

#include "qvLcdLoader.h"

#include <QByteArray>

#include <stdexcept>

#include <dlfcn.h>

FakeLcd::FakeLcd(Kinds kinds)
{
    qputenv("SUITE_QVLCD_LIBRARY", QByteArray(FAKE_LCD_LINK_PATH));
    // The shim loads the file through a checked descriptor; the loader knows
    // it for the same object as this handle, so both share one state.
    void* library = ::dlopen(FAKE_LCD_LINK_PATH, RTLD_NOW | RTLD_LOCAL);
    auto* find = library ? reinterpret_cast<FakeLcdLinkState* (*)()>(::dlsym(library, "fakeLcdLink")) : nullptr;
    if (!find)
        throw std::runtime_error("the fake LCD link cannot be loaded");
    // The state is a static of the library and outlives this object, so it is reset here to keep
    // one test's connections and bitmaps out of the next. The library handle is not closed, which
    // keeps the pointer valid.
    m_link = find();
    *m_link = FakeLcdLinkState();
    m_link->monoPresent = (kinds & kMono) != 0;
    m_link->colorPresent = (kinds & kColor) != 0;
}

int32_t FakeLcd::device(int32_t connection, int32_t type) const
{
    for (const FakeLcdDevice& device : m_link->devices) {
        // Closed devices stay in the list with their old handles, so the open flag decides which
        // entry counts.
        if (device.connection == connection && device.type == type && device.open)
            return device.handle;
    }
    return -1;
}

void FakeLcd::Arrive(int32_t type)
{
    (type == kFakeLcdMono ? m_link->monoPresent : m_link->colorPresent) = true;
    // The monochrome LCD is enumerated first, so color has index 1 beside it and index 0 alone, as
    // in the library's own list.
    const uint32_t index = type == kFakeLcdColor && m_link->monoPresent ? 1 : 0;
    // Loops over a copy, because a handler may connect again and so grow the list.
    for (const FakeLcdConnection& connection : std::vector<FakeLcdConnection>(m_link->connections)) {
        if (connection.connected)
            Notify(connection.handle, QVLCD_NOTIFY_DEVICE_ARRIVED, static_cast<uint32_t>(type), index);
    }
}

void FakeLcd::Remove(int32_t type)
{
    (type == kFakeLcdMono ? m_link->monoPresent : m_link->colorPresent) = false;
    // Closed before anyone is told, so a handler that still draws to the device is refused.
    for (FakeLcdDevice& device : m_link->devices) {
        if (device.type == type)
            device.open = false;
    }
    for (const FakeLcdConnection& connection : std::vector<FakeLcdConnection>(m_link->connections)) {
        if (connection.connected)
            Notify(connection.handle, QVLCD_NOTIFY_DEVICE_REMOVED, static_cast<uint32_t>(type));
    }
}

void FakeLcd::Press(int32_t device, uint32_t buttons)
{
    for (const FakeLcdDevice& opened : m_link->devices) {
        if (opened.handle == device && opened.open && opened.buttons.callback) {
            opened.buttons.callback(device, buttons, opened.buttons.context);
            // Returns straight after the callback, which may have changed the list this loop
            // walks.
            return;
        }
    }
}

void FakeLcd::Notify(int32_t connection, uint32_t code, uint32_t first, uint32_t second)
{
    for (const FakeLcdConnection& made : m_link->connections) {
        if (made.handle == connection && made.notify.callback) {
            made.notify.callback(connection, made.notify.context, code, first, second, 0, 0);
            return;
        }
    }
}

void FakeLcd::Configure(int32_t connection)
{
    for (const FakeLcdConnection& made : m_link->connections) {
        if (made.handle == connection && made.configure.callback) {
            made.configure.callback(connection, made.configure.context);
            return;
        }
    }
}

void FakeLcd::LoseVistrel()
{
    m_link->vistrelGone = true;
    for (FakeLcdDevice& device : m_link->devices)
        device.open = false;
    // The copy is taken before the flags are cleared, as it alone still tells who was connected
    // and is to hear of the end.
    const std::vector<FakeLcdConnection> connections = m_link->connections;
    for (FakeLcdConnection& connection : m_link->connections)
        connection.connected = false;
    for (const FakeLcdConnection& connection : connections) {
        if (connection.connected && connection.notify.callback)
            connection.notify.callback(connection.handle, connection.notify.context, QVLCD_NOTIFY_CLOSED, 0, 0, 0, 0);
    }
}

std::vector<const FakeLcdBitmap*> FakeLcd::Sent(int32_t device) const
{
    // The pointers lead into the link's own list of bitmaps, so use them before the state is
    // reset.
    std::vector<const FakeLcdBitmap*> sent;
    for (const FakeLcdBitmap& bitmap : m_link->bitmaps) {
        if (bitmap.device == device)
            sent.push_back(&bitmap);
    }
    return sent;
}

QImage FakeLcd::Frame(const FakeLcdBitmap& bitmap)
{
    // The pixel count must fit the format, 6880 bytes for 160 by 43 grey or 307200 for 320 by 240
    // RGBA; anything else gives a null picture. Rows are copied one at a time through scanLine(),
    // so the picture's line stride does not matter.
    if (bitmap.format == 1 && bitmap.pixels.size() == 160 * 43) {
        QImage picture(160, 43, QImage::Format_Grayscale8);
        for (int y = 0; y < 43; ++y)
            std::copy_n(bitmap.pixels.data() + y * 160, 160, picture.scanLine(y));
        return picture;
    }
    if (bitmap.format == 3 && bitmap.pixels.size() == 320 * 240 * 4) {
        QImage picture(320, 240, QImage::Format_RGBA8888);
        for (int y = 0; y < 240; ++y)
            std::copy_n(bitmap.pixels.data() + y * 320 * 4, 320 * 4, picture.scanLine(y));
        return picture;
    }
    return {};
}

QImage FakeLcd::LastFrame(int32_t device) const
{
    const std::vector<const FakeLcdBitmap*> sent = Sent(device);
    return sent.empty() ? QImage() : Frame(*sent.back());
}

bool FakeLcd::SaveLastFrame(int32_t device, const QString& path) const
{
    const QImage frame = LastFrame(device);
    return !frame.isNull() && frame.save(path, "PNG");
}
