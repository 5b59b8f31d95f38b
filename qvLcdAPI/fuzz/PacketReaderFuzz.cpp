// Feeds arbitrary bytes to the client's packet reader the way Vistrel's
// socket stream reaches it: header, length check, rest, decode, one packet
// after the other. Whatever the bytes, the reader must neither crash, read
// outside the packet, nor allocate from a length word.

#include "CTransporter.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <variant>

namespace {

volatile uint64_t g_sink;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    size_t offset = 0;
    CTransporter::ReadServerPackets(
        [&](uint8_t* into, size_t count) {
            if (size - offset < count)
                return false;
            std::memcpy(into, data + offset, count);
            offset += count;
            return true;
        },
        [](CTransporter::ServerPacket packet) {
            g_sink = std::visit([](const auto& p) { return static_cast<uint64_t>(sizeof p); }, packet);
        });
    return 0;
}
