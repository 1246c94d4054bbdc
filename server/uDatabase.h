#pragma once
// The local database gateway: VelmarServer's access to the shop's own database for the HTTP API. It
// runs fixed statements against the point-of-sale tables (urunler, cariler, satislar, kategoriler),
// turns their rows into the JSON texts that the API sends unchanged, and stores products that mobile
// clients upload.
//
// Concurrency: every public operation may be called from any number of threads at once (the HTTP API
// has up to 32 workers). The gateway keeps a small pool of connections: an operation borrows one for
// its whole run, so no two threads ever use one connection at the same time, and different requests
// run side by side on the server instead of queueing behind a single lock. A connection whose link was
// lost is closed by the database layer and opened again by the next operation that borrows it; one
// that sat idle for a while is checked with a ping before it is lent out.
#include "db/uDbConnection.h"
#include "shared/uConfig.h"
#include "shared/uRegional.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmar {

// A request value that does not convert to what the operation needs (not an object, a word where a
// number belongs).
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TSyncDatabase {
public:
    static constexpr int kDefaultMaxConnections = 4;

    // Not connected. `formats` decide how floats and dates appear in the JSON texts (the machine's
    // regional formats in the service; a named locale in tests). At most `maxConnections` connections
    // are open at once; callers beyond that wait for one to come back.
    explicit TSyncDatabase(const TRegionalFormats& formats = TRegionalFormats::Process(),
                           int maxConnections = kDefaultMaxConnections);
    // Disconnect. Every lease from GetConnection must have been returned before.
    ~TSyncDatabase();
    TSyncDatabase(const TSyncDatabase&) = delete;
    TSyncDatabase& operator=(const TSyncDatabase&) = delete;

    // A connection lent to one caller, open, for its exclusive use until the lease is destroyed.
    class TConnectionLease {
    public:
        TConnectionLease(TConnectionLease&& other) noexcept;
        TConnectionLease& operator=(TConnectionLease&&) = delete;
        ~TConnectionLease();
        TDbConnection& operator*() const { return *FConnection; }
        TDbConnection* operator->() const { return FConnection.get(); }

    private:
        friend class TSyncDatabase;
        TConnectionLease(TSyncDatabase& owner, std::unique_ptr<TDbConnection> connection, std::uint64_t generation);
        TSyncDatabase* FOwner;
        std::unique_ptr<TDbConnection> FConnection;
        std::uint64_t FGeneration;
    };

    // Keeps a copy of `Config`, closes the open connections (those lent out close when they come
    // back) and uses the new settings from the next connect on: server, port, database, user and
    // password of `Config`, provider "MySQL", UseUnicode, Charset "utf8mb4", no prompt, over TCP.
    void Configure(const TDbConfig& Config);
    // Opens a connection when none is open. Logs Success "DB Connected: host:port" on opening, or Error
    // "DB Connect Failed: " and the message, and then throws the layer's EDbError.
    void Connect();
    // Closes the open connections.
    void Disconnect();
    // Connect; true when a connection is open afterwards, false on any error.
    bool TestConnection();
    // Whether a connection is open (or lent out).
    bool Connected() const;
    // An open connection of the pool (connecting as Connect does).
    TConnectionLease GetConnection();

    // Data operations: JSON texts (UTF-8, no white space outside strings). Database errors are thrown
    // as EDbError with the server's message; the caller decides what follows.
    std::string GetUrunlerForMobile();
    // Upserts the products of the JSON body's "data" array. Answers {"success":false,"message":"Invalid
    // JSON"} for a body that is not JSON and {"success":false,"message":"Missing data array"} without
    // "data"; throws EConvertError for a body, "data" or element of the wrong kind or a member that
    // does not convert. Elements stored before a failing one stay stored.
    std::string SaveUrunlerFromMobile(const std::string& JsonData);
    std::string GetUrunlerCount();
    std::string GetCarilerForMobile();
    std::string SaveCarilerFromMobile(const std::string& JsonData);
    std::string GetCarilerCount();
    std::string GetSatislarForMobile();
    std::string SaveSatislarFromMobile(const std::string& JsonData);
    std::string GetSatislarCount();
    std::string GetStokSayimForMobile();
    std::string SaveStokSayimFromMobile(const std::string& JsonData);
    std::string GetStokSayimCount();
    // A page of active products or customers with the paging numbers. A Limit of 0 throws before the
    // page is queried; other values go to the server as they are (page 0 gives its error for OFFSET -50).
    std::string GetProducts(int Page, int Limit);
    std::string GetCategories();
    std::string GetCustomers(int Page, int Limit);
    // Sales and stock counts sent by clients are not stored: both return 0.
    int SaveSale(const std::string& JsonData);
    int SaveStockCount(const std::string& JsonData);

    // The rows of `sql` as one JSON array: each row an object of its columns in statement order, the
    // values by field kind (null; integers as digits; booleans true/false; floats and decimals as their
    // regional text with commas made full stops; everything else as an escaped string, dates in the
    // regional formats). Column names are written as the statement returns them, unescaped: the
    // statements are the gateway's own.
    static std::string QueryToJson(TDbConnection& connection, const std::string& sql);

private:
    struct TIdle {
        std::unique_ptr<TDbConnection> Connection;
        std::chrono::steady_clock::time_point Since;
    };

    const TRegionalFormats FFormats;
    const int FMaxConnections;
    TMySQLProvider FMySQLProvider;

    mutable std::mutex FLock; // guards everything below
    std::condition_variable FReturned;
    TDbConfig FDbConfig;
    TDbConnectionSettings FSettings;
    std::uint64_t FGeneration = 0; // bumped by Configure and Disconnect: older connections are dropped
    std::vector<TIdle> FIdle;      // connections not lent out, most recently returned last
    int FLent = 0;

    TConnectionLease Acquire();
    void Release(std::unique_ptr<TDbConnection> connection, std::uint64_t generation) noexcept;
    void OpenLogged(TDbConnection& connection, const TDbConfig& config);
    std::vector<TIdle> TakeIdle();

    std::string DataAnswer(const char* sql);
    std::string CountAnswer(const char* table, const char* where);
    std::string PageAnswer(const char* table, const char* sql, int Page, int Limit);
    static std::int64_t GetCount(TDbConnection& connection, const std::string& Table, const std::string& Where);
    static void AppendQueryJson(std::string& out, TDbConnection& connection, const std::string& sql);
};

} // namespace velmar
