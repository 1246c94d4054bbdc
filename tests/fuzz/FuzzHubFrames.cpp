// Bytes from a hub client -> the frame reader and the hub's reading of each message, as the socket layer
// and the hub run them: the input is cut into chunks (sizes from its first bytes), each complete payload
// is split, and every application message is read as the hub reads it. Checked: the reader never holds
// more than one frame's bytes, and every message the hub would relay is compact ASCII JSON holding the
// value the client sent.
#include "server/hub/uTcpSocket.h"
#include "server/hub/wire/uSocketFraming.h"

#include <boost/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

using namespace velmar;

namespace {

[[noreturn]] void Fail(const char* what, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", what, text.substr(0, 400).c_str());
    std::abort();
}

void ReadMessage(const std::string& payload) {
    TPayload split;
    try {
        split = SplitPayload(payload);
    } catch (const TSocketError&) {
        return; // reported to the hub as a framing error
    }
    if (split.Kind != kKindApplication) return;
    std::optional<TClientMessage> message;
    try {
        message = ReadClientMessage(split.Data);
    } catch (const std::runtime_error&) {
        return; // logged by the hub as a processing error
    }
    if (!message) return;
    for (const unsigned char c : message->Data)
        if (c >= 0x80 || c < 0x20) Fail("re-written data is not ASCII", message->Data);
    boost::system::error_code ec;
    const boost::json::value relayed = boost::json::parse(message->Data, ec);
    if (ec) Fail("re-written data is not JSON", message->Data);
    // The same value as the client sent: its numbers are the same literals, so they parse the same. Compared
    // as serialized text, because the parser reads some literals (0e400) as NaN, which equals nothing.
    const boost::json::value sent = boost::json::parse(split.Data);
    const boost::json::value* data = sent.as_object().if_contains("data");
    if (boost::json::serialize(relayed) != boost::json::serialize(data ? *data : boost::json::object{}))
        Fail("re-written data differs from the sent data", split.Data);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (bytes.empty()) return 0;
    const std::size_t chunkSize = 1 + static_cast<unsigned char>(bytes[0]);
    bytes.remove_prefix(1);

    TFrameReader reader;
    TFrameReader::TResult result;
    while (!bytes.empty()) {
        const std::string_view chunk = bytes.substr(0, chunkSize);
        bytes.remove_prefix(chunk.size());
        reader.Feed(chunk, result);
        if (reader.Buffered() > kFrameHeaderSize + std::size_t(kMaxReceiveFrameLength))
            Fail("reader holds more than one frame", std::to_string(reader.Buffered()));
        for (const std::string& payload : result.Payloads)
            ReadMessage(payload);
    }
    return 0;
}
