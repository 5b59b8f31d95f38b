// Feeds arbitrary bytes to the request parser the way an applet's socket
// stream reaches it: header, length check, body, decode, one request after
// the other. Whatever the bytes, the parser must neither crash nor read
// outside the request.

#include "AppletProtocol/AppletProtocol.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

namespace {

volatile uint64_t g_sink;

void touch(const AppletProtocol::AppletRequest& request)
{
    std::visit(
        [](const auto& command) {
            using Command = std::decay_t<decltype(command)>;
            uint64_t sum = command.header.command;
            if constexpr (std::is_same_v<Command, AppletProtocol::VistrelCommandConnect>)
                sum += static_cast<uint64_t>(command.friendlyName.size() + command.path.size() + command.iconPath.size());
            if constexpr (std::is_same_v<Command, AppletProtocol::VistrelCommandSetBitmapBase>) {
                sum += command.pixels.front() + command.pixels.back();
                sum += command.bitmapRecord.front() + command.bitmapRecord.back();
            }
            g_sink = sum;
        },
        request);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace AppletProtocol;
    std::span<const uint8_t> stream(data, size);
    while (stream.size() >= kHeaderSize) {
        const VistrelCommandPacketHeader header = ReadRequestHeader(stream.first<kHeaderSize>());
        if (!IsAcceptableRequestLength(header.length) || header.length > stream.size())
            break;
        const DecodedRequest decoded = DecodeAppletRequest(stream.first(header.length));
        if (decoded.kind == DecodedRequest::Kind::Request)
            touch(*decoded.request);
        else if (decoded.kind == DecodedRequest::Kind::Malformed)
            break;
        stream = stream.subspan(header.length);
    }
    // The parser also stands alone, whatever length word the bytes carry.
    const DecodedRequest whole = DecodeAppletRequest(std::span(data, size));
    if (whole.kind == DecodedRequest::Kind::Request)
        touch(*whole.request);
    if (const auto message = DecodeServerMessage(std::span(data, size)))
        g_sink = message->index();
    return 0;
}
