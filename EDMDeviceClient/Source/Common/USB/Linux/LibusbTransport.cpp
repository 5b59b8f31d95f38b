/*
 * Drives a USB device through libusb, opened from its device node. OpenDevice wraps the node's
 * file descriptor and returns the interface settings as a flat list; claims, transfers and control
 * requests then work on the handle it leaves. CloseDevice undoes as much of the opening as was
 * done, so it also cleans up after an open that failed halfway. Transfer errors come back as -1,
 * while a read that times out is a normal result.
 */
#include "LibusbTransport.h"

#include <libusb.h>

#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr unsigned kWriteTimeoutMs = 5000;
constexpr unsigned kControlTimeoutMs = 1000;
// A bulk read waits this long at most, so a reader comes back to see
// whether it should stop.
constexpr unsigned kUsbReadWaitMs = 250;

// Makes one entry for each alternate setting, so an interface with two alternates appears twice
// under the same number. Everything is copied, and the result outlives the libusb descriptor.
std::vector<UsbInterfaceSetting> settingsOf(const libusb_config_descriptor& config)
{
    std::vector<UsbInterfaceSetting> settings;
    for (int number = 0; number < config.bNumInterfaces; ++number) {
        const libusb_interface& interface = config.interface[number];
        for (int alternate = 0; alternate < interface.num_altsetting; ++alternate) {
            const libusb_interface_descriptor& described = interface.altsetting[alternate];
            UsbInterfaceSetting setting {described.bInterfaceNumber, described.bAlternateSetting, {},
                                         described.bInterfaceClass};
            // The low two bits of bmAttributes hold the transfer type, 2 for bulk and 3 for
            // interrupt; the mask drops the other bits, so 0x0D becomes 1, isochronous.
            for (int index = 0; index < described.bNumEndpoints; ++index)
                setting.endpoints.push_back({described.endpoint[index].bEndpointAddress,
                                             static_cast<uint8_t>(described.endpoint[index].bmAttributes & 3)});
            settings.push_back(setting);
        }
    }
    return settings;
}

class LibusbTransport : public UsbTransport {
public:
    explicit LibusbTransport(DeviceService service) : m_service(std::move(service)) {}
    // Closed here because the overrides below can no longer be reached from a base class
    // destructor.
    ~LibusbTransport() override { Close(); }

    DeviceDescriptor Descriptor() override
    {
        DeviceDescriptor descriptor {};
        descriptor.vendorID = m_service.vendorId;
        descriptor.productID = m_service.productId;
        return descriptor;
    }

    // Nothing to do: TransferIn waits at most kUsbReadWaitMs, so a read ends soon by itself.
    void CancelRead() override {}

protected:
    std::optional<std::vector<UsbInterfaceSetting>> OpenDevice() override
    {
        // With a null context the option becomes the default for contexts created later, so it has
        // to be set before libusb_init.
        static std::once_flag options;
        // Devices are opened from the node udev named, never by a scan.
        std::call_once(options, [] { libusb_set_option(nullptr, LIBUSB_OPTION_NO_DEVICE_DISCOVERY); });
        m_fd = ::open(m_service.node.c_str(), O_RDWR | O_CLOEXEC);
        libusb_config_descriptor* config = nullptr;
        // Each step needs the one before, and the chain stops at the first failure. Index 0 is the
        // device's first configuration.
        if (m_fd < 0 || libusb_init(&m_context) != 0 || libusb_wrap_sys_device(m_context, m_fd, &m_handle) != 0
            || libusb_get_config_descriptor(libusb_get_device(m_handle), 0, &config) != 0) {
            CloseDevice();
            return std::nullopt;
        }
        std::vector<UsbInterfaceSetting> settings = settingsOf(*config);
        libusb_free_config_descriptor(config);
        // A kernel driver on the chosen interface lets go while it is claimed.
        libusb_set_auto_detach_kernel_driver(m_handle, 1);
        return settings;
    }

    ClaimResult ClaimInterface(uint8_t interfaceNumber) override
    {
        const int result = libusb_claim_interface(m_handle, interfaceNumber);
        // Busy is kept apart from other failures, so the caller can tell an interface held
        // elsewhere from one that cannot be claimed.
        if (result == LIBUSB_ERROR_BUSY)
            return ClaimResult::Busy;
        return result == 0 ? ClaimResult::Claimed : ClaimResult::Failed;
    }

    bool SelectSetting(uint8_t interfaceNumber, uint8_t alternateSetting) override
    {
        return libusb_set_interface_alt_setting(m_handle, interfaceNumber, alternateSetting) == 0;
    }

    void ClearHalt(uint8_t endpoint) override { libusb_clear_halt(m_handle, endpoint); }

    void ReleaseInterface(uint8_t interfaceNumber) override { libusb_release_interface(m_handle, interfaceNumber); }

    void CloseDevice() override
    {
        // The handle goes before its context, and the file descriptor last: libusb does not close
        // a descriptor it was given to wrap, and uses it until the handle is closed. Each member
        // is reset, so a second call does nothing.
        if (m_handle)
            libusb_close(m_handle);
        m_handle = nullptr;
        if (m_context)
            libusb_exit(m_context);
        m_context = nullptr;
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    int TransferOut(const UsbEndpoint& endpoint, const uint8_t* data, size_t length) override
    {
        int sent = 0;
        // A timeout counts as failure here, even if part of the data has gone out.
        if (transfer(endpoint, const_cast<uint8_t*>(data), length, &sent, kWriteTimeoutMs) != 0)
            return -1;
        return sent;
    }

    int TransferIn(const UsbEndpoint& endpoint, uint8_t* data, size_t length) override
    {
        int received = 0;
        const int result = transfer(endpoint, data, length, &received, kUsbReadWaitMs);
        // A timeout is not an error for a read: it returns what arrived before the wait ended,
        // often 0, and the reader can try again.
        if (result == LIBUSB_ERROR_TIMEOUT)
            return received;
        return result == 0 ? received : -1;
    }

    int Control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, const uint8_t* data,
                uint16_t length) override
    {
        // libusb takes a non-const buffer for both directions; for a host-to-device request it
        // only reads from it.
        const int sent = libusb_control_transfer(m_handle, requestType, request, value, index,
                                                 const_cast<uint8_t*>(data), length, kControlTimeoutMs);
        return sent < 0 ? -1 : sent;
    }

private:
    // One synchronous transfer of the endpoint's own type.
    int transfer(const UsbEndpoint& endpoint, uint8_t* data, size_t length, int* moved, unsigned timeoutMs)
    {
        // The two libusb functions share one signature, so a single pointer serves both; a type
        // other than interrupt takes the bulk call.
        const auto call = endpoint.transferType == kUsbTransferInterrupt ? &libusb_interrupt_transfer
                                                                        : &libusb_bulk_transfer;
        return call(m_handle, endpoint.address, data, static_cast<int>(length), moved, timeoutMs);
    }

    DeviceService m_service;
    // -1 marks no descriptor, since 0 is a valid one.
    int m_fd = -1;
    libusb_context* m_context = nullptr;
    libusb_device_handle* m_handle = nullptr;
};

} // namespace

std::unique_ptr<UsbTransport> LibusbTransportFactory::MakeTransport(const DeviceService& service)
{
    return std::make_unique<LibusbTransport>(service);
}
