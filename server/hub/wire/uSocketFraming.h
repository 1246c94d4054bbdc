#pragma once
// The hub's wire format, without any I/O: frames, payloads and the receive algorithm that cuts a byte
// stream into frames. Every client of the hub is written against these bytes.
//
// Frame (both directions):   0x02 | length: int32 little-endian, 1..2^31-1 | payload: `length` bytes
// Payload (UTF-8 text):      kind character | command character | data text
//   kind U+0005: control message, handled by the socket layer ("L" opening request, "A" its answer)
//   kind U+0010: application message, handed to the hub (the hub sends with command "J")
// Example: data "{}" sent by the server is 02 04 00 00 00 10 4A 7B 7D.
#include "shared/uUtf8.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

// A failure of the socket layer or of the framing; the message is the text the hub logs.
class TSocketError : public std::runtime_error {
public:
    explicit TSocketError(const std::string& message, int code = -1) : std::runtime_error(message), FCode(code) {}
    // The operating system's error number, or -1 for failures of the framing itself.
    int Code() const noexcept { return FCode; }

private:
    int FCode;
};

inline constexpr unsigned char kFrameMarker = 0x02;
inline constexpr std::size_t kFrameHeaderSize = 5;
inline constexpr char32_t kKindControl = 0x05;
inline constexpr char32_t kKindApplication = 0x10;
inline constexpr char32_t kCommandOpen = U'L';     // client to server: opening request
inline constexpr char32_t kCommandAccepted = U'A'; // server to client: opening accepted
inline constexpr char32_t kCommandJson = U'J';     // server to client: a JSON message of the hub

// Largest frame length the receiver accepts. The format allows 2 GiB, but the hub's messages are small
// JSON texts; a peer announcing more is treated as a framing error, so its buffer never grows past this.
inline constexpr std::int32_t kMaxReceiveFrameLength = 16 * 1024 * 1024;

// Failure texts of the framing.
inline constexpr const char* kErrNoMarker = "İçerik ident char ile başlamıyor";
inline constexpr const char* kErrBadLength = "Geçersiz mesaj boyutu";
inline constexpr const char* kErrShortPayload = "Mesaj bölümünün geçersiz boyutu";
inline constexpr const char* kErrBadKind = "Geçersiz dahili komut";
inline constexpr const char* kErrTooLarge = "Mesaj boyutu çok büyük";

// The text a framing failure is reported with to the hub: "Tampon okumada hata (<failure>)".
std::string ReceiveErrorText(std::string_view failure);

// One frame: marker, byte count, then the UTF-8 payload kind + command + data, ready to be written as
// one unit. Throws TSocketError(kErrTooLarge) when the payload exceeds 2,147,483,647 bytes.
std::string BuildFrame(char32_t kind, char32_t command, std::string_view data);

// A payload split into its parts; `Data` is valid UTF-8 (see DecodeUtf8).
struct TPayload {
    char32_t Kind = 0;
    char32_t Command = 0;
    std::string Data;
};

// Decodes a payload as UTF-8 and splits it. Throws TSocketError(kErrShortPayload) when the text has
// fewer than two characters. The kind is not checked here.
TPayload SplitPayload(std::string_view payload);

// The receive buffer of one connection with the receive algorithm: bytes are appended, complete frames
// are cut off the front. A frame that does not start with the marker, or whose length is not within
// 1..kMaxReceiveFrameLength, discards the whole buffer; the payloads completed before it in the same
// chunk are still returned.
class TFrameReader {
public:
    struct TResult {
        std::vector<std::string> Payloads; // in arrival order
        std::string Failure;               // empty, or the failure text (kErrNoMarker, kErrBadLength)
    };

    // Adds one chunk of received bytes and cuts what is complete. `result` is cleared first.
    void Feed(std::string_view chunk, TResult& result);
    // Bytes held back: an incomplete frame, header included.
    std::size_t Buffered() const noexcept { return FBuffer.size(); }
    // Drops the incomplete frame and gives its memory back.
    void Discard() noexcept {
        FBuffer.clear();
        FBuffer.shrink_to_fit();
    }

private:
    std::string FBuffer;
};

} // namespace velmar
