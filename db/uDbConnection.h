#pragma once
// A connection to a MySQL/MariaDB server through MariaDB Connector/C, always over TCP (on Linux the
// client library would take "localhost" as the Unix socket; the port must count).
//
// Thread safety: a connection and the queries on it are used by one thread at a time; callers that
// share one serialise their use themselves. Distinct connections may be used from distinct threads.
#include "db/uDbError.h"
#include "shared/uRegional.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

struct st_mysql;
struct st_mysql_res;

namespace velmar {

struct TDbConfig;

// Everything a connection needs before it opens.
struct TDbConnectionSettings {
    std::string ProviderName = "MySQL"; // the only provider there is
    std::string Server;
    int Port = 3306;
    std::string Database;
    std::string UserName;
    std::string Password;
    bool UseUnicode = true; // texts travel as Unicode and their fields report wide kinds
    std::string Charset;    // the connection's character set; empty: utf8mb4 with UseUnicode, else latin1
    // With pooling a closed connection keeps its session and the next Open takes it back after a reset
    // of the session's state (one round trip instead of a new login). Without it Close ends the session.
    bool Pooling = false;
    int ConnectTimeoutSeconds = 15;
    // A server that stops answering in the middle of a statement fails it after this long (the client
    // library tries a read up to three times) instead of holding the calling thread, and with it the
    // service's stop, for good.
    int IoTimeoutSeconds = 120;
    // A local server's Unix socket: when set, the connection goes through it instead of TCP (the
    // installer's administration of a fresh server, whose root logs in by the socket's owner only).
    std::string UnixSocket;
    // There is no login prompt: a connection never asks anybody for anything.

    // The server's connections: the settings of `config`, UseUnicode, Charset "utf8mb4".
    static TDbConnectionSettings FromConfig(const TDbConfig& config);
    bool operator==(const TDbConnectionSettings&) const = default;
};

// The provider object of the "MySQL" provider: initialises the client library for the process (once,
// thread-safe) so that connections may then be opened from any thread. Owners keep one for as long
// as they open connections; connections make sure of the initialisation themselves as well.
class TMySQLProvider {
public:
    static constexpr const char* kName = "MySQL";
    TMySQLProvider();
    // The client library's version text.
    static std::string ClientVersion();
};

class TDbQuery;

class TDbConnection {
public:
    explicit TDbConnection(TDbConnectionSettings settings = {},
                           const TRegionalFormats& formats = TRegionalFormats::Process());
    ~TDbConnection();
    TDbConnection(const TDbConnection&) = delete;
    TDbConnection& operator=(const TDbConnection&) = delete;

    const TDbConnectionSettings& Settings() const { return FSettings; }
    // Closes the connection (ending a pooled session too) when the settings differ, then keeps them.
    void SetSettings(const TDbConnectionSettings& settings);
    // The formats in which fields of this connection's queries give floats and dates as text.
    const TRegionalFormats& Formats() const { return FFormats; }

    // Opens the connection; does nothing when it is open. Throws EDbError with the client library's
    // message ("Can't connect to server on '127.0.0.1' (111)", "Access denied for user ...").
    void Open();
    // Closes the connection when it is open (a pooled session is kept for the next Open). Never throws.
    void Close() noexcept;
    // Whether the connection is open. A connection whose link was found lost by a statement is closed.
    bool Connected() const { return FConnected; }
    // Checks the link with one round trip; a dead link closes the connection and gives false.
    bool Ping() noexcept;
    // Cuts the link at once, from any thread: a statement under way on the owning thread fails now
    // (instead of after the I/O time-out), and so does every later one until the next Open. For
    // stopping a thread that may be waiting on the server.
    void Cancel() noexcept;

    // Runs a statement without parameters and without rows (DDL, SET, INSERT ...); opens the connection
    // when it is closed. Returns the number of affected rows. Rows of a statement that returns some are
    // read and dropped.
    std::uint64_t ExecSQL(std::string_view sql);

    // The server's own escaping of `text` for use inside a quoted SQL literal, for this connection's
    // character set and SQL mode (NO_BACKSLASH_ESCAPES respected). Needs an open connection.
    std::string EscapeString(std::string_view text);
    // EscapeString in single quotes: a complete string literal.
    std::string QuoteString(std::string_view text);

    // The server's id of this session (CONNECTION_ID()), its version text, the last AUTO_INCREMENT value.
    // Need an open connection.
    std::uint64_t ThreadId();
    std::string ServerVersion();
    std::uint64_t LastInsertId();

private:
    friend class TDbQuery;
    struct THandleDeleter {
        void operator()(st_mysql* handle) const noexcept;
    };
    struct TResultDeleter {
        void operator()(st_mysql_res* result) const noexcept;
    };
    using TResultPtr = std::unique_ptr<st_mysql_res, TResultDeleter>;

    TDbConnectionSettings FSettings;
    TRegionalFormats FFormats;
    std::unique_ptr<st_mysql, THandleDeleter> FHandle; // live session (open, or parked by pooling)
    bool FConnected = false;
    std::mutex FHandleLock; // held while FHandle changes, and by Cancel from other threads

    st_mysql* RequireOpen(const char* what);
    void Connect();
    // Runs `sql`; the result set when the statement returns rows (buffered), otherwise null. Throws
    // EDbError; a lost link also closes the connection, so the next Open reconnects.
    TResultPtr Run(std::string_view sql, std::uint64_t* affectedRows = nullptr);
    // Runs `sql` and leaves its rows on the server, to be fetched one at a time; until they all have
    // been fetched (or the result freed) the connection runs nothing else.
    TResultPtr RunStreaming(std::string_view sql);
    [[noreturn]] void Fail();
    void Drop() noexcept;
};

} // namespace velmar
