#pragma once
// The socket layer under the TCP hub: listens on a port on every IPv4 address, runs the opening exchange
// with each client, cuts each connection's byte stream into frames (uSocketFraming.h) and hands
// connections, disconnections, application messages and errors to the hub as events.
//
// Threads: Open starts one network thread (Boost.Asio, one io_context). Every event of every connection
// is delivered on that thread, one at a time; a handler runs to its end before the next event. Send may
// be called from any thread, inside a handler too, and never blocks: frames go through a per-connection
// queue and leave in the order they were sent, each written whole.
#include "server/hub/wire/uSocketFraming.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velmar {

class TSocketServer;

// Kind of event an error belongs to.
enum TSocketErrorKind : int { ekGeneral, ekSend, ekReceive, ekConnect, ekDisconnect, ekAccept, ekLookup };

// A frame built once and shared by every connection it is sent to.
using TFramePtr = std::shared_ptr<const std::string>;

// One accepted connection, shared through TSocketHandle. Id() identifies it for its whole life and is
// never reused by its server; the hub keys its client table by it.
class TSocketConnection {
public:
    // Bytes that may wait in the send queue of a client that does not read. Past this the connection is
    // closed (the peer cannot keep up; holding more would let one client eat the server's memory) and
    // the Send that found it full raises. One frame larger than this still goes when the queue is empty.
    static constexpr std::size_t kMaxQueuedBytes = 8 * 1024 * 1024;

    ~TSocketConnection();
    TSocketConnection(const TSocketConnection&) = delete;
    TSocketConnection& operator=(const TSocketConnection&) = delete;

    // Serial number of the connection, counted from 1 in accept order.
    std::uint64_t Id() const noexcept { return FId; }
    // Remote IPv4 address in dotted form, read at accept; empty when it could not be read.
    const std::string& RemoteAddress() const noexcept { return FRemoteAddress; }
    // Whether the opening exchange ("L") has happened. Changes on the network thread only.
    bool Auth() const noexcept { return FAuth.load(std::memory_order_relaxed); }
    // False once the connection is closed or broken: every later Send raises.
    bool Connected() const noexcept;

private:
    friend class TSocketServer;
    struct TImpl;
    TSocketConnection(std::unique_ptr<TImpl> impl, std::uint64_t id);

    std::unique_ptr<TImpl> FImpl;
    std::uint64_t FId;
    std::string FRemoteAddress;
    std::atomic<bool> FAuth{false};
};

using TSocketHandle = std::shared_ptr<TSocketConnection>;

class TSocketServer {
public:
    using TConnectionEvent = std::function<void(TSocketServer&, const TSocketHandle&)>;
    using TReadEvent =
        std::function<void(TSocketServer&, const TSocketHandle&, char32_t command, const std::string& data)>;
    // `connection` is null for errors of the listening socket (accept) and of the network thread itself.
    using TErrorEvent = std::function<void(TSocketServer&, const TSocketHandle& connection, TSocketErrorKind kind,
                                           int code, const std::string& text)>;

    TSocketServer();
    ~TSocketServer(); // closes
    TSocketServer(const TSocketServer&) = delete;
    TSocketServer& operator=(const TSocketServer&) = delete;

    // Event handlers; set them before Open. An exception thrown by a handler is dropped: it never reaches
    // the network thread's loop.
    TConnectionEvent OnClientConnect;    // a connection was accepted
    TConnectionEvent OnClientDisconnect; // the peer closed, or a read or write failed
    TReadEvent OnClientRead;             // an application message arrived on an opened connection
    TErrorEvent OnClientError;           // a socket error, or a framing error (code -1, receive)

    std::uint16_t Port() const noexcept { return FPort; }
    void SetPort(std::uint16_t port) noexcept { FPort = port; }

    // Bytes of incomplete frames held over all connections together. The number of connections has no
    // limit, so this sum needs one: a connection whose incomplete frame would pass it loses that frame,
    // reported as a framing error ("Geçersiz mesaj boyutu"). Set before Open.
    static constexpr std::size_t kReceiveBudget = 256 * 1024 * 1024;
    void SetReceiveBudget(std::size_t bytes) noexcept { FReceiveBudget = bytes; }

    // Starts listening on Port() on every IPv4 address and starts the network thread. Throws TSocketError:
    // "Bağlantı noktası belirtilmedi" for port 0, "Bağlantı noktası zaten kullanımda" when the port is taken,
    // otherwise the system's text. Does nothing when already open.
    void Open();
    // Stops accepting, closes every connection and ends the network thread (waits for the handler that is
    // running, if any). Connections closed here raise no events: the caller forgets them itself. Must not
    // be called from inside an event handler.
    void Close();
    bool Active() const noexcept { return FActive.load(); }

    // Queues one application frame (kind U+0010) with `command` and `data` on `connection`. Thread-safe and
    // non-blocking. Throws TSocketError when the connection can no longer be written (closed, a write
    // failed, or its queue is full; a full queue also closes it), or kErrTooLarge.
    void Send(const TSocketHandle& connection, char32_t command, std::string_view data);
    // The same with a frame built once by BuildFrame, for sending one message to many connections.
    void SendFrame(const TSocketHandle& connection, const TFramePtr& frame);

private:
    struct TRun;

    std::uint16_t FPort = 0;
    std::size_t FReceiveBudget = kReceiveBudget;
    std::atomic<bool> FActive{false};
    std::mutex FOpenLock;       // Open and Close
    std::unique_ptr<TRun> FRun; // set while open
    std::uint64_t FNextId = 1;  // network thread only; goes on across Close and Open

    // Everything below runs on the network thread, except Enqueue.
    void RunLoop(TRun& run);
    void StartAccept();
    void Accepted(const TSocketHandle& connection);
    void StartWait(const TSocketHandle& connection);
    void ReadReady(const TSocketHandle& connection);
    void Dispatch(const TSocketHandle& connection, std::string_view payload);
    void Enqueue(const TSocketHandle& connection, const TFramePtr& frame);
    void StartWrite(const TSocketHandle& connection);
    void Shutdown(const TSocketHandle& connection, bool raiseEvent);
    void RaiseError(const TSocketHandle& connection, TSocketErrorKind kind, int code, const std::string& text);
};

} // namespace velmar
