#pragma once
// The hub's frames as the tests write and read them, written out here by hand from the format
// (0x02, int32 little-endian length, UTF-8 payload of kind, command, data) and sharing no code with
// uSocketFraming, so a fault there cannot hide in the tests' own reading of the bytes.
#include "shared/uUtf8.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmar::test {

// The UTF-8 bytes of one code point.
inline std::string Utf8Of(char32_t c) {
    std::string out;
    AppendUtf8(out, c);
    return out;
}

// A frame header announcing `length` payload bytes.
inline std::string WireHeader(std::int32_t length) {
    const auto u = std::uint32_t(length);
    return std::string{char(0x02), char(u & 0xFF), char((u >> 8) & 0xFF), char((u >> 16) & 0xFF),
                       char((u >> 24) & 0xFF)};
}

// A whole frame around a raw payload.
inline std::string WireFrame(std::string_view payload) {
    return WireHeader(std::int32_t(payload.size())) + std::string(payload);
}

// A whole frame of kind, command and data.
inline std::string WireFrame(char32_t kind, char32_t command, std::string_view data) {
    return WireFrame(Utf8Of(kind) + Utf8Of(command) + std::string(data));
}

struct TWireMessage {
    char32_t Kind = 0;
    char32_t Command = 0;
    std::string Data;
};

// One code point off the front of `bytes` (well-formed UTF-8 expected: these are the server's frames).
inline char32_t TakeUtf8(std::string_view& bytes) {
    if (bytes.empty()) throw std::runtime_error("payload too short");
    const auto b0 = static_cast<unsigned char>(bytes[0]);
    const std::size_t n = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    if (bytes.size() < n) throw std::runtime_error("cut UTF-8 sequence");
    char32_t c = n == 1 ? b0 : n == 2 ? (b0 & 0x1F) : n == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t i = 1; i < n; ++i)
        c = (c << 6) | (static_cast<unsigned char>(bytes[i]) & 0x3F);
    bytes.remove_prefix(n);
    return c;
}

// Cuts whole frames off a byte stream; throws on a frame the server should never send.
class TWireDecoder {
public:
    void Add(std::string_view bytes) { FBytes += bytes; }
    std::optional<TWireMessage> Next() {
        if (FBytes.size() < 5) return std::nullopt;
        if (FBytes[0] != char(0x02)) throw std::runtime_error("frame without its 0x02 marker");
        std::uint32_t length = 0;
        for (int i = 0; i < 4; ++i)
            length |= std::uint32_t(static_cast<unsigned char>(FBytes[std::size_t(1 + i)])) << (8 * i);
        if (length < 2 || length > 0x7FFFFFFF) throw std::runtime_error("frame with a bad length");
        if (FBytes.size() < 5 + length) return std::nullopt;
        std::string_view payload = std::string_view(FBytes).substr(5, length);
        TWireMessage message;
        message.Kind = TakeUtf8(payload);
        message.Command = TakeUtf8(payload);
        message.Data = std::string(payload);
        FBytes.erase(0, 5 + length);
        return message;
    }

private:
    std::string FBytes;
};

} // namespace velmar::test
