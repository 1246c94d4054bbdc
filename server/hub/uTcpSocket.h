#pragma once
// The TCP messaging hub: keeps the table of connected point-of-sale clients, lets them register and ping,
// relays their messages to each other, and pushes the service's own events (sales, broadcasts) to all of
// them. Every message in either direction is one compact JSON text in an application frame of the socket
// layer (uSocketServer.h); the hub sends with command "J":
//
//   {"type":"<type>","data":<JSON text>,"time":"yyyy-mm-dd hh:nn:ss"}
//
// Clients send {"type":"register"|"ping"|"message", "data":...}; see ProcessMessage in the source.
//
// Thread safety: every public operation may be called from any thread. The socket layer's network thread
// delivers the connection events; HTTP workers call the counts, the client list and the broadcasts. The
// client table is guarded by one re-entrant lock. Sends never block: each connection has its own queue.
#include "server/hub/uSocketServer.h"
#include "shared/uClock.h"
#include "shared/uDateTime.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velmar {

enum TClientType : std::uint8_t { ctUnknown, ctMobile, ctPC, ctWeb, ctElectron };

// "unknown", "mobile", "pc", "web", "electron".
const char* ClientTypeToStr(TClientType type) noexcept;

// One connected client; owned by the hub's table.
struct TClientInfo {
    std::string ID;       // "C<n>_hhnnss", unique within one run of the service
    TSocketHandle Socket; // the connection
    TClientType ClientType = ctUnknown;
    std::string DeviceName = "Bekliyor...";
    std::string Platform = "-";
    std::string IP; // remote IPv4 address, "127.0.0.1" when it could not be read
    TDateTime ConnectedAt{};
    TDateTime LastPing{}; // the last message of any type from the client
};

// An incoming message as the hub reads it: {"type": text, "data": any JSON}.
struct TClientMessage {
    std::string Type; // compared exactly; "" when missing or null
    // "data" re-written compactly with every non-ASCII and control character escaped and every number as
    // the client wrote it; {} when missing.
    std::string Data;
    // "register" only: "deviceName" ("Unknown" when missing or null), "platform" ("" then) and
    // "clientType" ("unknown" then), the last with its ASCII letters lower-cased.
    std::string DeviceName, Platform, ClientType;
};

// Reads one message text of a client. Nothing when the text is not JSON; throws std::runtime_error when it
// is JSON the hub cannot take (not an object, a member of the wrong kind, register data not an object).
std::optional<TClientMessage> ReadClientMessage(const std::string& Data);

class TVelmarTcpServer {
public:
    // `clock` gives every time the hub writes or keeps (identifiers, envelopes, pongs, connect and ping
    // times); it must outlive the hub.
    explicit TVelmarTcpServer(TClock& clock = SystemClock());
    ~TVelmarTcpServer(); // stops the hub
    TVelmarTcpServer(const TVelmarTcpServer&) = delete;
    TVelmarTcpServer& operator=(const TVelmarTcpServer&) = delete;

    // Listens on APort (1..65535). Never throws: a port that cannot be opened is logged
    // ("TCP Server baslatma hatasi: ...") and the hub stays stopped; Running() tells the outcome.
    // Does nothing when already running.
    void Start(int APort);
    // Closes every connection and empties the table. Never throws; does nothing when stopped.
    // Connection numbering goes on after a later Start.
    void Stop();

    int Port() const noexcept { return FPort.load(); }
    bool Running() const noexcept { return FRunning.load(); }
    bool GetRunning() const noexcept { return Running(); }

    // Sends one message to one client. Does nothing for an empty handle; a failure is ignored (the client
    // stays in the table until its connection reports the disconnect).
    void SendToClient(const TSocketHandle& Socket, std::string_view MsgType, std::string_view Data);
    // Sends one message to every client in the table (registered or not). A client whose connection can
    // no longer be written is removed ("Dead client silindi: <id>"). Does nothing while stopped.
    // `Data` must be a JSON text; it is inserted unchanged.
    void SendToAll(std::string_view MsgType, std::string_view Data);
    // The same, leaving out one connection.
    void SendToAllExcept(const TSocketHandle& ExceptSocket, std::string_view MsgType, std::string_view Data);

    // The service's own events, each sent to every client with SendToAll. Empty JSON data becomes {}.
    void BroadcastSale(std::int64_t SaleID, std::string_view SaleData);          // "sale": saleId, sale
    void BroadcastStockUpdate(std::int64_t ProductID, double NewStock);          // "stock": productId, stock
    void BroadcastSync(std::string_view SyncType, std::string_view Status);      // "sync": syncType, status
    void BroadcastProduct(std::int64_t ProductID, std::string_view ProductData); // "product": productId, product

    // Counts of table entries (0 while stopped).
    int GetClientCount() const { return CountOf(std::nullopt); }
    int GetMobileCount() const { return CountOf(ctMobile); }
    int GetPCCount() const { return CountOf(ctPC); }
    int GetWebCount() const { return CountOf(ctWeb); }
    int GetElectronCount() const { return CountOf(ctElectron); }

    // The client list: a JSON array, one object per client in connection order, with the string members
    // id, ip, deviceName, platform, clientType, connectedAt, lastPing; every character above U+007F is
    // written as \uXXXX. "[]" while stopped.
    std::string GetClientsJson() const;
    std::string GetClientList() const { return GetClientsJson(); }

private:
    // Keyed by the connection's serial number, so the table lists clients in connection order.
    using TClientTable = std::map<std::uint64_t, std::unique_ptr<TClientInfo>>;

    TClock& FClock;
    TSocketServer FServer;
    TClientTable FClients;
    mutable std::recursive_mutex FLock; // FClients and every TClientInfo in it
    std::mutex FStateLock;              // Start and Stop
    std::atomic<int> FPort{0};
    std::atomic<bool> FRunning{false};
    std::int64_t FClientCounter = 0; // connections accepted since creation; under FLock

    std::string NextClientId(TDateTime at);
    std::string BuildMessage(std::string_view MsgType, std::string_view Data) const;
    void SendToAllImpl(const TSocketConnection* ExceptSocket, std::string_view MsgType, std::string_view Data);
    int CountOf(std::optional<TClientType> type) const; // every entry, or those of one type
    void ProcessMessage(const TSocketHandle& Socket, TClientInfo& Client, const std::string& Data);

    void HandleClientConnect(const TSocketHandle& Socket);
    void HandleClientDisconnect(const TSocketHandle& Socket);
    void HandleClientRead(const TSocketHandle& Socket, const std::string& Data);
    void HandleClientError(TSocketErrorKind Kind, int Code, const std::string& Text);
};

// The hub of the process, created on the first call (also under concurrent first calls) and destroyed at
// process end, before the log writer.
TVelmarTcpServer& GetTcpServer();

} // namespace velmar
