/*
 * Wraps one MariaDB Connector/C session. The settings turn into connect options; Open either
 * revives a parked pooled handle with a session reset or logs in anew; Run and RunStreaming send
 * statements and turn client errors into EDbError. FHandle and FConnected are the shared state:
 * FConnected says whether statements may run, while FHandle outlives it when pooling parks the
 * session. Each change of FHandle happens under FHandleLock, so Cancel from another thread never
 * uses a handle while it is freed.
 */
#include "db/uDbConnection.h"

#include "shared/uConfig.h"

#include <errmsg.h>
#include <mutex>
#include <mysql.h>
#include <mysqld_error.h>

namespace velmar {

namespace {

// Called by the provider and by every connection constructor; if the library init throws,
// call_once leaves the flag unset, so a later call tries again.
void InitClientLibrary() {
    // mysql_init would do this lazily, but not safely from two threads at once.
    static std::once_flag once;
    std::call_once(once, [] {
        if (mysql_library_init(0, nullptr, nullptr) != 0)
            throw EDbError("the MariaDB client library could not be initialised");
    });
}

// Errors after which the session is gone; the connection then counts as closed.
bool IsLinkLost(unsigned code) {
    // CR_ codes come from the client when the link drops mid-exchange, ER_ codes from a server
    // that killed the session or is stopping; any other error leaves the session usable.
    return code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST || code == CR_SERVER_LOST_EXTENDED ||
           code == ER_CONNECTION_KILLED || code == ER_SERVER_SHUTDOWN;
}

} // namespace

// Pooling, the timeouts, UnixSocket and ProviderName keep their defaults; Charset is set here, so
// Connect's fallback does not apply.
TDbConnectionSettings TDbConnectionSettings::FromConfig(const TDbConfig& config) {
    TDbConnectionSettings s;
    s.Server = config.Host;
    s.Port = config.Port;
    s.Database = config.Database;
    s.UserName = config.User;
    s.Password = config.Password;
    s.UseUnicode = true;
    s.Charset = "utf8mb4";
    return s;
}

TMySQLProvider::TMySQLProvider() {
    InitClientLibrary();
}

std::string TMySQLProvider::ClientVersion() {
    return mysql_get_client_info();
}

void TDbConnection::THandleDeleter::operator()(st_mysql* handle) const noexcept {
    mysql_close(handle);
}

void TDbConnection::TResultDeleter::operator()(st_mysql_res* result) const noexcept {
    mysql_free_result(result);
}

TDbConnection::TDbConnection(TDbConnectionSettings settings, const TRegionalFormats& formats)
    : FSettings(std::move(settings)), FFormats(formats) {
    InitClientLibrary();
}

TDbConnection::~TDbConnection() {
    Drop();
}

void TDbConnection::SetSettings(const TDbConnectionSettings& settings) {
    // Equal settings keep the session, even a parked pooled one; any difference, for example only
    // the password, ends it, since the live login used the old values.
    if (settings == FSettings) return;
    Drop();
    FSettings = settings;
}

void TDbConnection::Open() {
    if (FConnected) return;
    // A handle without FConnected exists only after Close with Pooling; a failed reset frees it
    // under the lock before a fresh login.
    if (FHandle) {
        // A session parked by pooling: take it back when it still answers, with its state reset.
        if (mysql_reset_connection(FHandle.get()) == 0) {
            FConnected = true;
            return;
        }
        std::lock_guard lock(FHandleLock);
        FHandle.reset();
    }
    Connect();
}

void TDbConnection::Connect() {
    if (FSettings.ProviderName != TMySQLProvider::kName)
        throw EDbError("Provider \"" + FSettings.ProviderName + "\" is not supported");
    // The handle stays local until login succeeds, so a throw closes it through the deleter and
    // leaves FHandle and FConnected as they were.
    std::unique_ptr<st_mysql, THandleDeleter> handle(mysql_init(nullptr));
    if (!handle) throw EDbError("Out of memory for a database connection", CR_OUT_OF_MEMORY);
    MYSQL* h = handle.get();
    // An empty UnixSocket forces TCP, so a Server of "localhost" still uses the port.
    const unsigned protocol = FSettings.UnixSocket.empty() ? MYSQL_PROTOCOL_TCP : MYSQL_PROTOCOL_SOCKET;
    const unsigned timeout = unsigned(FSettings.ConnectTimeoutSeconds);
    const my_bool reconnect = 0; // a lost link is reported; the caller's next Open reconnects
    // A nonempty Charset always wins; with Charset empty and UseUnicode false this gives latin1.
    const std::string charset = !FSettings.Charset.empty() ? FSettings.Charset
                                : FSettings.UseUnicode     ? "utf8mb4"
                                                           : "latin1";
    mysql_optionsv(h, MYSQL_OPT_PROTOCOL, &protocol);
    mysql_optionsv(h, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    const unsigned ioTimeout = unsigned(FSettings.IoTimeoutSeconds);
    mysql_optionsv(h, MYSQL_OPT_READ_TIMEOUT, &ioTimeout);
    mysql_optionsv(h, MYSQL_OPT_WRITE_TIMEOUT, &ioTimeout);
    mysql_optionsv(h, MYSQL_OPT_RECONNECT, &reconnect);
    mysql_optionsv(h, MYSQL_SET_CHARSET_NAME, charset.c_str());
    // No option files: the settings above are all there is.
    if (!mysql_real_connect(h, FSettings.Server.c_str(), FSettings.UserName.c_str(), FSettings.Password.c_str(),
                            FSettings.Database.empty() ? nullptr : FSettings.Database.c_str(), unsigned(FSettings.Port),
                            FSettings.UnixSocket.empty() ? nullptr : FSettings.UnixSocket.c_str(), 0))
        throw EDbError(mysql_error(h), mysql_errno(h));
    {
        std::lock_guard lock(FHandleLock);
        FHandle = std::move(handle);
    }
    FConnected = true;
}

// With Pooling the handle stays for Open to reset and reuse; Connected turns false either way.
void TDbConnection::Close() noexcept {
    if (!FSettings.Pooling) {
        std::lock_guard lock(FHandleLock);
        FHandle.reset();
    }
    FConnected = false;
}

void TDbConnection::Drop() noexcept {
    std::lock_guard lock(FHandleLock);
    FHandle.reset();
    FConnected = false;
}

// The lock keeps Close or Drop on the owning thread from freeing the handle while mariadb_cancel
// uses it.
void TDbConnection::Cancel() noexcept {
    std::lock_guard lock(FHandleLock);
    if (FHandle) mariadb_cancel(FHandle.get());
}

bool TDbConnection::Ping() noexcept {
    // A closed connection gives false without a round trip; a parked pooled handle is not checked.
    if (!FConnected) return false;
    if (mysql_ping(FHandle.get()) == 0) return true;
    Drop();
    return false;
}

st_mysql* TDbConnection::RequireOpen(const char* what) {
    if (!FConnected) throw EDbError(std::string(what) + ": the connection is not open");
    return FHandle.get();
}

void TDbConnection::Fail() {
    // Message and code are copied before Drop, which frees the handle that mysql_error reads from.
    MYSQL* h = FHandle.get();
    const unsigned code = mysql_errno(h);
    EDbError error(mysql_error(h), code);
    if (IsLinkLost(code)) Drop();
    throw error;
}

TDbConnection::TResultPtr TDbConnection::Run(std::string_view sql, std::uint64_t* affectedRows) {
    // Open first makes a closed or dropped connection reconnect before the statement is sent.
    Open();
    MYSQL* h = FHandle.get();
    if (mysql_real_query(h, sql.data(), static_cast<unsigned long>(sql.size())) != 0) Fail();
    TResultPtr result(mysql_store_result(h));
    // A null result with a field count of zero is a statement without rows, not an error.
    if (!result && mysql_field_count(h) != 0) Fail(); // rows were announced but could not be read
    // A SELECT of 3 rows reports 3, the rows read; a statement without rows reports the server's
    // affected count.
    if (affectedRows) *affectedRows = result ? mysql_num_rows(result.get()) : mysql_affected_rows(h);
    return result;
}

TDbConnection::TResultPtr TDbConnection::RunStreaming(std::string_view sql) {
    Open();
    MYSQL* h = FHandle.get();
    if (mysql_real_query(h, sql.data(), static_cast<unsigned long>(sql.size())) != 0) Fail();
    // No row count here: mysql_use_result leaves the rows on the server, so their number is not
    // known yet.
    TResultPtr result(mysql_use_result(h));
    if (!result && mysql_field_count(h) != 0) Fail();
    return result;
}

std::uint64_t TDbConnection::ExecSQL(std::string_view sql) {
    std::uint64_t affected = 0;
    Run(sql, &affected);
    return affected;
}

std::string TDbConnection::EscapeString(std::string_view text) {
    MYSQL* h = RequireOpen("EscapeString");
    // Each byte may become two, plus a terminator: 5 bytes of text get an 11-byte buffer.
    std::string out(text.size() * 2 + 1, '\0');
    const unsigned long n =
        mysql_real_escape_string(h, out.data(), text.data(), static_cast<unsigned long>(text.size()));
    if (n == static_cast<unsigned long>(-1))
        throw EDbError("EscapeString: the text is not valid in the connection's character set");
    out.resize(n);
    return out;
}

std::string TDbConnection::QuoteString(std::string_view text) {
    std::string out = "'";
    out += EscapeString(text);
    out += '\'';
    return out;
}

std::uint64_t TDbConnection::ThreadId() {
    return mysql_thread_id(RequireOpen("ThreadId"));
}

std::string TDbConnection::ServerVersion() {
    return mysql_get_server_info(RequireOpen("ServerVersion"));
}

std::uint64_t TDbConnection::LastInsertId() {
    return mysql_insert_id(RequireOpen("LastInsertId"));
}

} // namespace velmar
