#include "server/hub/wire/uSocketFraming.h"

#include <cstring>
#include <limits>

namespace velmar {

namespace {

std::int32_t ReadLength(const char* p) noexcept {
    const auto b = reinterpret_cast<const unsigned char*>(p);
    const std::uint32_t v =
        std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
    return static_cast<std::int32_t>(v);
}

// Cuts complete frames off the front of `bytes` into `result`; returns how many bytes were used.
// On a failure sets result.Failure and returns the bytes used before the bad frame.
std::size_t CutFrames(std::string_view bytes, TFrameReader::TResult& result) {
    std::size_t pos = 0;
    while (bytes.size() - pos >= kFrameHeaderSize) {
        if (static_cast<unsigned char>(bytes[pos]) != kFrameMarker) {
            result.Failure = kErrNoMarker;
            return pos;
        }
        const std::int32_t length = ReadLength(bytes.data() + pos + 1);
        if (length <= 0 || length > kMaxReceiveFrameLength) {
            result.Failure = kErrBadLength;
            return pos;
        }
        if (bytes.size() - pos - kFrameHeaderSize < std::size_t(length)) break; // wait for the rest; the header stays
        result.Payloads.emplace_back(bytes.substr(pos + kFrameHeaderSize, std::size_t(length)));
        pos += kFrameHeaderSize + std::size_t(length);
    }
    return pos;
}

} // namespace

std::string ReceiveErrorText(std::string_view failure) {
    std::string text = "Tampon okumada hata (";
    text += failure;
    text += ')';
    return text;
}

std::string BuildFrame(char32_t kind, char32_t command, std::string_view data) {
    std::string payloadHead;
    AppendUtf8(payloadHead, kind);
    AppendUtf8(payloadHead, command);
    const std::size_t size = payloadHead.size() + data.size();
    if (size > std::size_t(std::numeric_limits<std::int32_t>::max())) throw TSocketError(kErrTooLarge);

    std::string frame;
    frame.reserve(kFrameHeaderSize + size);
    frame += char(kFrameMarker);
    for (int shift = 0; shift < 32; shift += 8)
        frame += char((size >> shift) & 0xFF);
    frame += payloadHead;
    frame += data;
    return frame;
}

TPayload SplitPayload(std::string_view payload) {
    std::size_t pos = 0;
    if (payload.empty()) throw TSocketError(kErrShortPayload);
    TPayload result;
    result.Kind = NextUtf8Char(payload, pos);
    if (pos >= payload.size()) throw TSocketError(kErrShortPayload);
    result.Command = NextUtf8Char(payload, pos);
    result.Data = DecodeUtf8(payload.substr(pos));
    return result;
}

void TFrameReader::Feed(std::string_view chunk, TResult& result) {
    result.Payloads.clear();
    result.Failure.clear();
    if (FBuffer.empty()) {
        // Usual case: nothing held back, so frames are cut straight from the chunk and only a tail is kept.
        const std::size_t used = CutFrames(chunk, result);
        if (result.Failure.empty()) FBuffer.assign(chunk.substr(used));
        return;
    }
    FBuffer.append(chunk);
    const std::size_t used = CutFrames(FBuffer, result);
    if (!result.Failure.empty()) {
        FBuffer.clear();
        FBuffer.shrink_to_fit();
        return;
    }
    FBuffer.erase(0, used);
    // A large frame's buffer is not kept around once it is consumed.
    if (FBuffer.empty() && FBuffer.capacity() > 64 * 1024) FBuffer.shrink_to_fit();
}

} // namespace velmar
