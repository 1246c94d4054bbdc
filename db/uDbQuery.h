#pragma once
// A statement on a connection, with :name parameters, and the cursor over its result set.
//
// Parameters are written in the SQL text as a colon and a name (":lastSync", ":barkod"); the same name
// may appear more than once. Colons inside quoted strings, quoted identifiers and comments are not
// parameters, nor is "::". Values are set by name before the statement runs and reach the server as
// literals built by the server's own escaping for the connection's character set, so no value can
// change the statement. Statements run one at a time (the connection never allows several in one text).
//
// Thread safety: as its connection's (one thread at a time). The connection must outlive the query.
#include "db/uDbConnection.h"
#include "db/uDbField.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmar {

class TDbQuery {
public:
    TDbQuery(TDbConnection& connection, std::string sql);
    ~TDbQuery();
    TDbQuery(const TDbQuery&) = delete;
    TDbQuery& operator=(const TDbQuery&) = delete;

    const std::string& SQL() const { return FSQL; }
    // The distinct parameter names in order of first appearance.
    std::vector<std::string> ParamNames() const;

    // Parameter values; throw EDbError for a name that the SQL text does not hold. A value stays set
    // for later runs of the same query.
    void SetText(std::string_view name, std::string_view value);
    void SetInteger(std::string_view name, std::int64_t value);
    // Sent with as many digits as it takes to read back the same double. Throws for NaN and infinities.
    void SetFloat(std::string_view name, double value);
    // Sent as 'yyyy-mm-dd hh:nn:ss' (with .zzz when there are milliseconds).
    void SetDateTime(std::string_view name, TDateTime value);
    void SetNull(std::string_view name);

    // Runs a statement that returns rows and positions the cursor on the first row. Opens the
    // connection when it is closed. Throws EDbError with the server's message, also for a parameter
    // without a value. A statement without rows gives an open, empty result with no fields.
    void Open();
    // With streaming on (before Open), the rows stay on the server and arrive one at a time as the
    // cursor moves, so a result of any size takes the memory of one row. The cursor then only moves
    // forward (First does nothing, RecordCount counts the rows fetched so far), a link lost on the way
    // throws EDbError from Next, and the connection runs nothing else until the query is closed
    // (closing early reads and drops the rows left).
    void SetStreaming(bool streaming) { FStreaming = streaming; }
    bool Streaming() const { return FStreaming; }
    // Runs a statement without rows; returns the number of affected rows.
    std::uint64_t Execute();
    // Releases the result set.
    void Close() noexcept;
    bool Active() const { return FActive; }

    // The fields of the open result set, in the statement's column order.
    const std::vector<TDbField>& Fields() const { return FFields; }
    std::size_t FieldCount() const { return FFields.size(); }
    const TDbField& Field(std::size_t index) const { return FFields.at(index); }
    // By name, ignoring ASCII letter case; FieldByName throws EDbError when there is none.
    const TDbField* FindField(std::string_view name) const;
    const TDbField& FieldByName(std::string_view name) const;

    // The cursor: all rows are read when the statement runs, so the rows can be walked again (unless
    // streaming).
    std::uint64_t RecordCount() const;
    void First();
    void Next();
    bool Eof() const { return FCursor.Row == nullptr; }

private:
    struct TNull {};
    using TParamValue = std::variant<std::monostate, TNull, std::string, std::int64_t, double, TDateTime>;
    struct TParam {
        std::string Name;
        TParamValue Value; // monostate: not set
    };
    // The SQL text cut at its parameters: Text[0], param Param[0], Text[1], ..., Text[n].
    struct TPiece {
        std::string Text;
        int Param = -1; // index into FParams, or -1 after the last piece
    };

    TDbConnection& FConnection;
    std::string FSQL;
    std::vector<TPiece> FPieces;
    std::vector<TParam> FParams;
    std::unique_ptr<st_mysql_res, TDbConnection::TResultDeleter> FResult;
    std::vector<TDbField> FFields;
    TDbRowCursor FCursor;
    bool FActive = false;
    bool FStreaming = false;

    void Parse();
    TParam& Param(std::string_view name);
    std::string BuildStatement();
    void Fetch();
};

} // namespace velmar
