#pragma once

// Drives the fake LCD link (FakeLcdLinkState.h) from a test on the thread
// that runs the applet, which is the thread its connections were made on:
// LCDs that arrive late or go, soft-button masks, notification codes,
// configure requests and Vistrel's end, and the frames the applet sent,
// as pictures or PNG files.
#include "FakeLcdLinkState.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <vector>

class FakeLcd {
public:
    enum Kinds { kNone = 0, kMono = 1, kColor = 2, kBoth = 3 };

    // Makes the loader shim load the fake library and starts from an empty
    // state with these LCDs listed. Call before the applet connects.
    explicit FakeLcd(Kinds kinds = kBoth);
    FakeLcd(const FakeLcd&) = delete;
    FakeLcd& operator=(const FakeLcd&) = delete;

    FakeLcdLinkState& link() const { return *m_link; }

    // Connections in the order they were made, and the device one of them
    // opened of a type (kFakeLcdMono or kFakeLcdColor), -1 when none.
    const FakeLcdConnection& connection(size_t index) const { return m_link->connections.at(index); }
    int32_t device(int32_t connection, int32_t type) const;

    // An LCD of that type is listed from now on and every connection hears
    // of it (code 1 with the type and its enumeration index).
    void Arrive(int32_t type);
    // Code 2 to every connection; the LCD is no longer listed.
    void Remove(int32_t type);
    // The soft-button callback of that device, with the mask.
    void Press(int32_t device, uint32_t buttons);
    // A notification code (1 to 5, or any) to one connection.
    void Notify(int32_t connection, uint32_t code, uint32_t first = 0, uint32_t second = 0);
    // Vistrel asks the connection's applet to configure itself.
    void Configure(int32_t connection);
    // Vistrel is gone: code 3 to every connection, every request fails.
    void LoseVistrel();

    // The bitmaps sent to a device, oldest first.
    std::vector<const FakeLcdBitmap*> Sent(int32_t device) const;
    size_t SentCount(int32_t device) const { return Sent(device).size(); }
    // A bitmap as a picture: 160 by 43 grey or 320 by 240 RGBA.
    static QImage Frame(const FakeLcdBitmap& bitmap);
    // The last picture sent to a device; null when none.
    QImage LastFrame(int32_t device) const;
    // Saves the last picture sent to a device as a PNG file.
    bool SaveLastFrame(int32_t device, const QString& path) const;

private:
    FakeLcdLinkState* m_link = nullptr;
};
