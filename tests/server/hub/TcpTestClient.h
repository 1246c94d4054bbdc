#pragma once
// A blocking loopback client of the hub's framing for the tests: raw bytes out, whole frames in, every
// wait bounded. Frames are written and read with the tests' own codec (TestWire.h). Writes use MSG_NOSIGNAL, so a
// closed peer never raises SIGPIPE.
#include "server/hub/wire/uSocketFraming.h"
#include "tests/server/hub/TestWire.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace velmar::test {

class TcpTestClient {
public:
    explicit TcpTestClient(std::uint16_t port, int receiveBuffer = 0) {
        FFd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (FFd < 0) throw std::runtime_error("socket failed");
        if (receiveBuffer > 0) // before connect, so the window stays small
            ::setsockopt(FFd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        const int one = 1;
        ::setsockopt(FFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(FFd);
            throw std::runtime_error(std::string("connect failed: ") + std::strerror(errno));
        }
    }
    ~TcpTestClient() { Close(); }
    TcpTestClient(const TcpTestClient&) = delete;
    TcpTestClient& operator=(const TcpTestClient&) = delete;

    void Close() {
        if (FFd >= 0) ::close(FFd);
        FFd = -1;
    }

    void SendRaw(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(FFd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw std::runtime_error(std::string("send failed: ") + std::strerror(errno));
            bytes.remove_prefix(std::size_t(n));
        }
    }
    void SendFrame(char32_t kind, char32_t command, std::string_view data) { SendRaw(WireFrame(kind, command, data)); }
    // An application message (the hub ignores the command character).
    void SendJson(std::string_view json) { SendFrame(kKindApplication, U'J', json); }

    // The opening exchange: "L", then the "A" answer. Frames that arrive before it are kept for Read.
    void Open() {
        SendFrame(kKindControl, kCommandOpen, "");
        for (;;) {
            for (auto it = FPending.begin(); it != FPending.end(); ++it) {
                if (it->Kind == kKindControl && it->Command == kCommandAccepted) {
                    FPending.erase(it);
                    return;
                }
            }
            if (!Fill(std::chrono::seconds(5))) throw std::runtime_error("no opening answer");
        }
    }

    // The next frame, or nothing when none arrives in time (or the connection ended).
    std::optional<TWireMessage> Read(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (FPending.empty()) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::milliseconds(0) ||
                !Fill(std::chrono::duration_cast<std::chrono::milliseconds>(left)))
                return std::nullopt;
        }
        TWireMessage payload = std::move(FPending.front());
        FPending.pop_front();
        return payload;
    }
    // The data of the next hub message ("J" frame); fails the test when none comes.
    std::string ReadJson(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        const auto payload = Read(timeout);
        if (!payload) {
            ADD_FAILURE() << "no message arrived";
            return {};
        }
        EXPECT_EQ(payload->Kind, kKindApplication);
        EXPECT_EQ(payload->Command, kCommandJson);
        return payload->Data;
    }
    // True when the server closed the connection within the time.
    bool WaitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!Fill(std::chrono::milliseconds(50)) && FEof) return true;
        }
        return FEof;
    }

private:
    int FFd = -1;
    bool FEof = false;
    TWireDecoder FDecoder;
    std::deque<TWireMessage> FPending;

    // Reads one chunk into the pending frames; false when nothing came in time or the peer closed.
    bool Fill(std::chrono::milliseconds timeout) {
        pollfd p{FFd, POLLIN, 0};
        if (FEof || ::poll(&p, 1, int(timeout.count())) <= 0) return false;
        char buf[65536];
        const ssize_t n = ::recv(FFd, buf, sizeof buf, 0);
        if (n <= 0) {
            FEof = true;
            return false;
        }
        FDecoder.Add(std::string_view(buf, std::size_t(n)));
        while (auto message = FDecoder.Next())
            FPending.push_back(std::move(*message));
        return true;
    }
};

} // namespace velmar::test
