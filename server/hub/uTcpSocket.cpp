/*
 * Implements the hub on top of TSocketServer: the constructor routes the socket layer's four
 * events into the Handle methods, which keep FClients keyed by each connection's serial number.
 * Incoming text flows HandleClientRead, then ProcessMessage, then ReadClientMessage, and replies
 * or relays go back through SendToClient or SendToAllImpl, which wrap data in the envelope built
 * by BuildMessage. FClients, FClientCounter and each TClientInfo are touched only under FLock,
 * which must be re-entrant because ProcessMessage runs under it and calls GetClientCount and
 * SendToAllExcept, which both lock it again. Start and Stop are serialised by FStateLock and flip
 * FRunning, which the broadcast path checks.
 */
#include "server/hub/uTcpSocket.h"

#include "shared/uJsonText.h"
#include "shared/uLogger.h"
#include "shared/uUtf8.h"

#include <boost/json.hpp>

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace velmar {

namespace {

// Used for the envelope's time, the pong reply and the connectedAt and lastPing fields of the
// client list.
constexpr const char* kTimeFormat = "yyyy-mm-dd hh:nn:ss";

// A member read as text: `fallback` when it is missing or null; an error for any kind but a string.
std::string TextMember(const boost::json::object& object, std::string_view name, std::string_view fallback) {
    const boost::json::value* value = object.if_contains(name);
    if (!value || value->is_null()) return std::string(fallback);
    // Numbers, booleans, arrays and objects are rejected rather than converted, so {"type":5}
    // makes ReadClientMessage throw.
    if (!value->is_string()) throw std::runtime_error("\"" + std::string(name) + "\" metin degil");
    return std::string(value->get_string());
}

// Expects text already lowered by AsciiLower; any other value, the empty one included, maps to
// ctUnknown.
TClientType ClientTypeFromText(std::string_view lowered) {
    if (lowered == "mobile") return ctMobile;
    if (lowered == "pc") return ctPC;
    if (lowered == "web") return ctWeb;
    if (lowered == "electron") return ctElectron;
    return ctUnknown;
}

// Lowers only A to Z byte by byte, so UTF-8 multibyte sequences pass unchanged; "PC" becomes "pc".
std::string AsciiLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

// Text a client sent, as it may appear in a log line: control characters (line breaks above all) become
// U+FFFD, so no client can write a line of its own into the log.
std::string PeerTextForLog(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // The cast makes bytes of 0x80 and above count as large, so UTF-8 sequences pass and only
        // C0 controls and DEL are replaced; a, newline, b is logged as a, U+FFFD, b.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            AppendUtf8(out, kReplacementChar);
        else
            out += c;
    }
    return out;
}

std::string JsonOrEmptyObject(std::string_view data) {
    // Keeps the envelope valid JSON when a caller passes no data: BroadcastSale(7, "") sends
    // {"saleId":7,"sale":{}}.
    return data.empty() ? std::string("{}") : std::string(data);
}

} // namespace

const char* ClientTypeToStr(TClientType type) noexcept {
    switch (type) {
    case ctUnknown:
        return "unknown";
    case ctMobile:
        return "mobile";
    case ctPC:
        return "pc";
    case ctWeb:
        return "web";
    case ctElectron:
        return "electron";
    }
    // Reached only for a value outside the enumerators, such as one cast from another number.
    return "unknown";
}

TVelmarTcpServer::TVelmarTcpServer(TClock& clock) : FClock(clock) {
    GetLogger(); // created first, so it is destroyed after the hub, whose Stop still logs
    // The lambdas capture this; they run on the network thread until Stop closes the socket layer,
    // which the destructor does before the members are torn down.
    FServer.OnClientConnect = [this](TSocketServer&, const TSocketHandle& socket) { HandleClientConnect(socket); };
    FServer.OnClientDisconnect = [this](TSocketServer&, const TSocketHandle& socket) {
        HandleClientDisconnect(socket);
    };
    FServer.OnClientRead = [this](TSocketServer&, const TSocketHandle& socket, char32_t, const std::string& data) {
        HandleClientRead(socket, data); // the command character of incoming messages carries nothing
    };
    FServer.OnClientError = [this](TSocketServer&, const TSocketHandle&, TSocketErrorKind kind, int code,
                                   const std::string& text) { HandleClientError(kind, code, text); };
}

TVelmarTcpServer::~TVelmarTcpServer() {
    Stop();
}

void TVelmarTcpServer::Start(int APort) {
    std::lock_guard state(FStateLock);
    // A second Start while running is ignored, even with another port.
    if (FRunning) return;
    FPort = APort;
    TLogger& log = GetLogger();
    log.Info("TCP Server baslatiliyor... Port: " + std::to_string(APort));
    try {
        // A port is 16 bits; anything else would silently open some other port.
        if (APort < 0 || APort > 65535) throw TSocketError("Geçersiz bağlantı noktası: " + std::to_string(APort));
        // The range check above keeps this cast exact; without it 70000 would wrap to 4464.
        FServer.SetPort(static_cast<std::uint16_t>(APort));
        FServer.Open();
        // FRunning becomes true only after Open succeeded; on any exception it stays false and the
        // error is only logged, so callers must check Running().
        FRunning = true;
        log.Success("TCP Server BASLATILDI! Port: " + std::to_string(APort));
    } catch (const std::exception& e) {
        log.Error(std::string("TCP Server baslatma hatasi: ") + e.what());
    }
}

void TVelmarTcpServer::Stop() {
    std::lock_guard state(FStateLock);
    if (!FRunning) return;
    try {
        FRunning = false; // broadcasts stop here; the connections go next
        // Closed without FLock held: a handler on the network thread may be waiting for FLock, and Close
        // waits for that handler.
        FServer.Close();
        {
            std::lock_guard lock(FLock);
            // Close has already ended the network thread, so no connect handler can add an entry
            // after this clear.
            FClients.clear();
        }
        GetLogger().Info("TCP Server DURDURULDU");
    } catch (const std::exception& e) {
        GetLogger().Error(std::string("TCP Server durdurma hatasi: ") + e.what());
    }
}

// Called under FLock from HandleClientConnect; the counter is never reset, so the third connection
// at 14:05:09 gets C3_140509, and the count goes on after Stop and Start.
std::string TVelmarTcpServer::NextClientId(TDateTime at) {
    ++FClientCounter;
    std::string id = "C";
    id += std::to_string(FClientCounter);
    id += '_';
    id += FormatDateTime("hhnnss", at);
    return id;
}

// Data is spliced in raw and must already be JSON; only the type and the time are escaped. The
// extra 64 bytes leave room for the fixed keys and the timestamp.
std::string TVelmarTcpServer::BuildMessage(std::string_view MsgType, std::string_view Data) const {
    std::string out;
    out.reserve(MsgType.size() + Data.size() + 64);
    out += "{\"type\":";
    AppendJsonString(out, MsgType);
    out += ",\"data\":";
    out += Data;
    out += ",\"time\":";
    AppendJsonString(out, FormatDateTime(kTimeFormat, FClock.Now()));
    out += '}';
    return out;
}

void TVelmarTcpServer::SendToClient(const TSocketHandle& Socket, std::string_view MsgType, std::string_view Data) {
    // An empty handle is skipped; Send's throw for a closed or overfull connection is swallowed
    // below.
    if (!Socket) return;
    try {
        FServer.Send(Socket, kCommandJson, BuildMessage(MsgType, Data));
    } catch (const std::exception&) {
        // One client's failure is not the caller's: the connection reports its own end.
    }
}

void TVelmarTcpServer::SendToAll(std::string_view MsgType, std::string_view Data) {
    SendToAllImpl(nullptr, MsgType, Data);
}

void TVelmarTcpServer::SendToAllExcept(const TSocketHandle& ExceptSocket, std::string_view MsgType,
                                       std::string_view Data) {
    SendToAllImpl(ExceptSocket.get(), MsgType, Data);
}

void TVelmarTcpServer::SendToAllImpl(const TSocketConnection* ExceptSocket, std::string_view MsgType,
                                     std::string_view Data) {
    // Returning early saves building a frame while stopped; the repeat test under FLock covers a
    // Stop that lands in between.
    if (!FRunning) return;
    // One frame for everybody: built once, shared by every connection's queue.
    const auto frame =
        std::make_shared<const std::string>(BuildFrame(kKindApplication, kCommandJson, BuildMessage(MsgType, Data)));

    std::lock_guard lock(FLock);
    if (!FRunning) return; // stopped while this thread waited for the lock
    // Failed keys are erased only after the loop, because erasing the current element of FClients
    // inside the range-for would invalidate its iterator.
    std::vector<std::uint64_t> dead;
    for (const auto& [key, client] : FClients) {
        // Comparing raw pointers lets SendToAll pass nullptr, so that no client is left out.
        if (!client->Socket || client->Socket.get() == ExceptSocket) continue;
        try {
            FServer.SendFrame(client->Socket, frame);
        } catch (const std::exception&) {
            dead.push_back(key);
        }
    }
    for (const std::uint64_t key : dead) {
        const auto it = FClients.find(key);
        if (it == FClients.end()) continue;
        GetLogger().Info("Dead client silindi: " + it->second->ID);
        // The socket layer may still report this disconnect later; HandleClientDisconnect then
        // finds no entry and returns.
        FClients.erase(it);
    }
}

void TVelmarTcpServer::BroadcastSale(std::int64_t SaleID, std::string_view SaleData) {
    SendToAll("sale", "{\"saleId\":" + std::to_string(SaleID) + ",\"sale\":" + JsonOrEmptyObject(SaleData) + "}");
}

void TVelmarTcpServer::BroadcastStockUpdate(std::int64_t ProductID, double NewStock) {
    std::string data = "{\"productId\":" + std::to_string(ProductID) + ",\"stock\":";
    if (std::isfinite(NewStock)) {
        char buf[64];
        // General format with 15 significant digits: 12.5 gives 12.5 and 1e20 gives 1e+20, well
        // within the 64-byte buffer.
        const auto res = std::to_chars(buf, buf + sizeof buf, NewStock, std::chars_format::general, 15);
        data.append(buf, res.ptr);
    } else {
        data += "null"; // JSON has no infinity or NaN
    }
    data += '}';
    SendToAll("stock", data);
}

void TVelmarTcpServer::BroadcastSync(std::string_view SyncType, std::string_view Status) {
    std::string data = "{\"syncType\":";
    // Both values are escaped as strings, unlike sale and product data, which are inserted as
    // JSON.
    AppendJsonString(data, SyncType);
    data += ",\"status\":";
    AppendJsonString(data, Status);
    data += '}';
    SendToAll("sync", data);
}

void TVelmarTcpServer::BroadcastProduct(std::int64_t ProductID, std::string_view ProductData) {
    SendToAll("product",
              "{\"productId\":" + std::to_string(ProductID) + ",\"product\":" + JsonOrEmptyObject(ProductData) + "}");
}

int TVelmarTcpServer::CountOf(std::optional<TClientType> type) const {
    std::lock_guard lock(FLock);
    // No type means every entry, registered or not.
    if (!type) return int(FClients.size());
    int count = 0;
    for (const auto& [key, client] : FClients)
        count += client->ClientType == *type ? 1 : 0;
    return count;
}

std::string TVelmarTcpServer::GetClientsJson() const {
    std::string out = "[";
    std::lock_guard lock(FLock);
    for (const auto& [key, client] : FClients) {
        // Anything past the opening bracket means an object was already written, so a comma
        // separates objects.
        if (out.size() > 1) out += ',';
        const std::pair<const char*, std::string> members[] = {
            {"id", client->ID},
            {"ip", client->IP},
            {"deviceName", client->DeviceName},
            {"platform", client->Platform},
            {"clientType", ClientTypeToStr(client->ClientType)},
            {"connectedAt", FormatDateTime(kTimeFormat, client->ConnectedAt)},
            {"lastPing", FormatDateTime(kTimeFormat, client->LastPing)},
        };
        out += '{';
        for (const auto& [name, value] : members) {
            // The same test inside an object: the first member follows the brace, every later one
            // gets a comma.
            if (out.back() != '{') out += ',';
            AppendJsonAsciiString(out, name);
            out += ':';
            AppendJsonAsciiString(out, value);
        }
        out += '}';
    }
    out += ']';
    return out;
}

void TVelmarTcpServer::HandleClientConnect(const TSocketHandle& Socket) {
    std::string ip = Socket->RemoteAddress();
    // The fallback keeps the log and the client list from showing an empty address.
    if (ip.empty()) ip = "127.0.0.1";
    const TDateTime now = FClock.Now();

    // FClientCounter is read and advanced only while FLock is held.
    std::lock_guard lock(FLock);
    auto client = std::make_unique<TClientInfo>();
    client->ID = NextClientId(now);
    client->Socket = Socket;
    client->IP = ip;
    client->ConnectedAt = now;
    client->LastPing = now;
    const std::string id = client->ID;
    // Keyed by the connection serial rather than the text id, so later events find the entry
    // through Socket->Id().
    FClients[Socket->Id()] = std::move(client);

    TLogger& log = GetLogger();
    log.Info("Client BAGLANDI: " + id + " IP=" + ip);
    log.Info("Toplam client: " + std::to_string(FClients.size()));

    std::string data = "{\"clientId\":";
    AppendJsonString(data, id);
    // The count includes this client; the welcome is queued while FLock is still held, which is
    // fine since Send never blocks.
    data += ",\"status\":\"connected\",\"clients\":" + std::to_string(FClients.size()) + "}";
    SendToClient(Socket, "welcome", data);
}

void TVelmarTcpServer::HandleClientDisconnect(const TSocketHandle& Socket) {
    std::lock_guard lock(FLock);
    const auto it = FClients.find(Socket->Id());
    // A missing entry is normal here: SendToAllImpl may already have removed the client as dead.
    if (it == FClients.end()) return;
    const std::string id = it->second->ID;
    FClients.erase(it);
    GetLogger().Info("Client AYRILDI: " + id);
    GetLogger().Info("Kalan client: " + std::to_string(FClients.size()));
}

void TVelmarTcpServer::HandleClientRead(const TSocketHandle& Socket, const std::string& Data) {
    std::lock_guard lock(FLock);
    const auto it = FClients.find(Socket->Id());
    if (it == FClients.end()) return; // for example a client already removed as dead
    // Any message, not only ping, refreshes LastPing.
    it->second->LastPing = FClock.Now();
    ProcessMessage(Socket, *it->second, Data);
}

void TVelmarTcpServer::HandleClientError(TSocketErrorKind, int Code, const std::string& Text) {
    GetLogger().Error("Socket hatasi: " + Text + " (Code: " + std::to_string(Code) + ")");
}

std::optional<TClientMessage> ReadClientMessage(const std::string& Data) {
    boost::system::error_code ec;
    // The error_code overload reports invalid JSON without throwing, so it becomes nullopt and
    // only the wrong-shape cases throw.
    const boost::json::value message = boost::json::parse(Data, ec);
    if (ec) return std::nullopt;
    if (!message.is_object()) throw std::runtime_error("mesaj bir JSON nesnesi degil");
    const boost::json::object& object = message.get_object();
    TClientMessage read;
    read.Type = TextMember(object, "type", "");
    // The data goes on as the client wrote it, numbers included (12.0 stays 12.0).
    read.Data = JsonMemberAsciiLiteral(Data, "data").value_or("{}");
    if (read.Type == "register") {
        // A static empty object lets a register without data still take the defaults: deviceName
        // Unknown, platform empty, clientType unknown.
        static const boost::json::object kNoFields;
        const boost::json::value* registration = object.if_contains("data");
        if (registration && !registration->is_object())
            throw std::runtime_error("\"register\" verisi bir JSON nesnesi degil");
        const boost::json::object& fields = registration ? registration->get_object() : kNoFields;
        read.DeviceName = TextMember(fields, "deviceName", "Unknown");
        read.Platform = TextMember(fields, "platform", "");
        read.ClientType = AsciiLower(TextMember(fields, "clientType", "unknown"));
    }
    return read;
}

// Incoming messages (ReadClientMessage):
//   register -> "welcome" (registered form) to the sender; data {"deviceName","platform","clientType"}
//   ping     -> "pong" to the sender
//   message  -> "broadcast" {"from","fromDevice","message"} to every other client
//   other    -> nothing
// Called with FLock held.
void TVelmarTcpServer::ProcessMessage(const TSocketHandle& Socket, TClientInfo& Client, const std::string& Data) {
    TLogger& log = GetLogger();
    try {
        // Invalid JSON returns nullopt and is logged with a prefix of the raw text, while
        // wrong-shaped JSON throws and is caught below; neither closes the connection.
        const std::optional<TClientMessage> message = ReadClientMessage(Data);
        if (!message) {
            log.Error("JSON parse hatasi - RawData: " + PeerTextForLog(Utf8Prefix(Data, 50)));
            return;
        }
        if (message->Type == "register") {
            Client.DeviceName = message->DeviceName;
            Client.Platform = message->Platform;
            Client.ClientType = ClientTypeFromText(message->ClientType);
            log.Info("Client KAYIT: " + Client.ID + " = " + PeerTextForLog(Client.DeviceName) + " (" +
                     PeerTextForLog(message->ClientType) + ")");

            std::string reply = "{\"clientId\":";
            AppendJsonString(reply, Client.ID);
            reply += ",\"registered\":true,\"deviceName\":";
            AppendJsonString(reply, Client.DeviceName);
            // GetClientCount locks FLock again, which works only because FLock is recursive.
            reply += ",\"clients\":" + std::to_string(GetClientCount()) + "}";
            SendToClient(Socket, "welcome", reply);
        } else if (message->Type == "ping") {
            std::string reply = "{\"time\":";
            AppendJsonString(reply, FormatDateTime(kTimeFormat, FClock.Now()));
            reply += '}';
            SendToClient(Socket, "pong", reply);
        } else if (message->Type == "message") {
            std::string relay = "{\"from\":";
            AppendJsonString(relay, Client.ID);
            relay += ",\"fromDevice\":";
            AppendJsonString(relay, Client.DeviceName);
            // SendToAllExcept re-enters FLock and may erase dead entries; the sender is excluded
            // from the loop, so the Client reference held here is never among them.
            relay += ",\"message\":" + message->Data + "}";
            SendToAllExcept(Socket, "broadcast", relay);
        }
    } catch (const std::exception& e) {
        log.Error(std::string("Mesaj isleme hatasi: ") + e.what());
    }
}

TVelmarTcpServer& GetTcpServer() {
    // Built with the default SystemClock on the first call.
    static TVelmarTcpServer instance;
    return instance;
}

} // namespace velmar
