/*
 * Opens a USB device on one suitable interface and guards the transfers on it. Open gets the
 * settings from the derived transport, lets ChoosePipes pick an interface, claims it and selects
 * its setting; a failed step after OpenDevice goes through Close, which undoes just what was
 * reached. The transfer methods check the stored pipes or the claim and hand over to the derived
 * class.
 */
#include "UsbTransport.h"

#include <algorithm>
#include <thread>

namespace {

constexpr uint8_t kDirectionIn = 0x80;

const UsbInterfaceSetting* findSetting(const std::vector<UsbInterfaceSetting>& settings, uint8_t interfaceNumber,
                                       uint8_t alternate)
{
    const auto found = std::find_if(settings.begin(), settings.end(), [&](const UsbInterfaceSetting& setting) {
        return setting.interfaceNumber == interfaceNumber && setting.alternateSetting == alternate;
    });
    return found == settings.end() ? nullptr : &*found;
}

} // namespace

std::optional<UsbPipes> ChoosePipes(const std::vector<UsbInterfaceSetting>& settings)
{
    std::vector<uint8_t> interfaces;
    for (const UsbInterfaceSetting& setting : settings)
        if (std::find(interfaces.begin(), interfaces.end(), setting.interfaceNumber) == interfaces.end())
            interfaces.push_back(setting.interfaceNumber);
    for (uint8_t number : interfaces) {
        const UsbInterfaceSetting* setting = findSetting(settings, number, 0);
        // Setting 1 is tried only when setting 0 is absent or empty. A setting 0 with endpoints
        // but no out pipe rules the interface out.
        if (!setting || setting->endpoints.empty())
            setting = findSetting(settings, number, 1);
        if (!setting || setting->interfaceClass == kUsbClassHid)
            continue;
        UsbPipes pipes {number, setting->alternateSetting, {}, {}};
        for (const UsbEndpoint& endpoint : setting->endpoints) {
            if (endpoint.transferType != kUsbTransferBulk && endpoint.transferType != kUsbTransferInterrupt)
                continue;
            // For example, interface 0 with only 0x81 has an in pipe and no out pipe, so it is
            // passed over; interface 1 with 0x82 and 0x01 gives in 0x82 and out 0x01.
            UsbEndpoint& pipe = (endpoint.address & kDirectionIn) ? pipes.in : pipes.out;
            if (!pipe.address)
                pipe = endpoint;
        }
        // An in pipe is optional: without one its address stays 0 and BulkRead returns -1.
        if (pipes.out.address)
            return pipes;
    }
    return std::nullopt;
}

bool UsbTransport::Open()
{
    if (m_open)
        return true;
    const std::optional<std::vector<UsbInterfaceSetting>> settings = OpenDevice();
    if (!settings)
        return false;
    // Set before the remaining steps so that Close, on a failure, does call CloseDevice.
    m_open = true;
    const std::optional<UsbPipes> pipes = ChoosePipes(*settings);
    if (!pipes) {
        Close();
        return false;
    }
    // Starting as Busy lets the first attempt run. With 20 attempts there are 19 pauses of 10 ms,
    // so a lasting Busy costs about 190 ms; Failed ends the loop at once.
    ClaimResult claim = ClaimResult::Busy;
    for (int attempt = 0; attempt < kClaimAttempts && claim == ClaimResult::Busy; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(kClaimRetryDelay);
        claim = ClaimInterface(pipes->interfaceNumber);
    }
    if (claim != ClaimResult::Claimed) {
        Close();
        return false;
    }
    m_claimed = true;
    // Stored before the setting is selected, since Close needs the interface number to release it.
    m_pipes = *pipes;
    if (m_pipes.alternateSetting != 0 && !SelectSetting(m_pipes.interfaceNumber, m_pipes.alternateSetting)) {
        Close();
        return false;
    }
    ClearHalt(m_pipes.out.address);
    return true;
}

void UsbTransport::Close()
{
    // The interface is released before m_pipes is cleared and before the device closes. The flags
    // make a second Close do nothing.
    if (m_claimed)
        ReleaseInterface(m_pipes.interfaceNumber);
    m_claimed = false;
    m_pipes = {};
    if (m_open)
        CloseDevice();
    m_open = false;
}

int UsbTransport::BulkWrite(const uint8_t* data, size_t length)
{
    if (!m_pipes.out.address || !data)
        return -1;
    return TransferOut(m_pipes.out, data, length);
}

int UsbTransport::BulkRead(uint8_t* data, size_t length)
{
    if (!m_pipes.in.address || !data)
        return -1;
    return TransferIn(m_pipes.in, data, length);
}

int UsbTransport::ControlOut(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                             const uint8_t* data, uint16_t length)
{
    if (!m_claimed)
        return -1;
    return Control(requestType, request, value, index, data, length);
}
