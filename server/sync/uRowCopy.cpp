#include "server/sync/uRowCopy.h"

#include "db/uSqlText.h"
#include "shared/uDateTime.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace velmar {

namespace {

void AppendHex(std::string& out, std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += "X'";
    for (const unsigned char b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    out += '\'';
}

void AppendDateTime(std::string& out, std::string_view pattern, TDateTime value) {
    out += '\'';
    out += FormatDateTime(pattern, value);
    out += '\'';
}

// [-+]digits[.digits][e[-+]digits]: safe to place in a statement unquoted.
bool IsPlainNumber(std::string_view text) {
    std::size_t i = 0;
    auto digits = [&] {
        const std::size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        return i > start;
    };
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    bool whole = digits();
    bool fraction = false;
    if (i < text.size() && text[i] == '.') {
        ++i;
        fraction = digits();
    }
    if (!whole && !fraction) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
        if (!digits()) return false;
    }
    return i == text.size();
}

} // namespace

void AppendSqlValue(std::string& out, const TDbField& field) {
    if (field.IsSqlNull()) {
        out += "NULL";
        return;
    }
    const TFieldKind kind = field.Kind();
    if (IsStringKind(kind)) {
        AppendSqlString(out, field.Text());
        return;
    }
    // A zero or impossible date ("0000-00-00", which the server's default mode allows) is a value, not
    // NULL: it travels as the server wrote it.
    if (field.IsNull()) {
        AppendSqlString(out, field.Text());
        return;
    }
    switch (kind) {
    case fkBoolean:
        // TINYINT(1) may hold any small number (2, -1): its digits travel as they are. BIT(1) comes
        // as a raw byte.
        if (IsPlainNumber(field.Text()))
            out += field.Text();
        else
            out += field.AsBoolean() ? '1' : '0';
        return;
    case fkDate:
        AppendDateTime(out, "yyyy-mm-dd", field.AsDateTime());
        return;
    case fkTime:
        AppendDateTime(out, "hh:nn:ss", field.AsDateTime());
        return;
    case fkDateTime:
    case fkTimeStamp:
        AppendDateTime(out, "yyyy-mm-dd hh:nn:ss", field.AsDateTime());
        return;
    case fkBytes:
    case fkVarBytes:
    case fkBlob:
        AppendHex(out, field.Text());
        return;
    default:
        break;
    }
    // Floats travel as the server's own text: exact, with a decimal point whatever the regional
    // formats say (the regional text keeps only 15 digits and would alter a double on its way).
    std::string text = IsFloatKind(kind) ? std::string(field.Text()) : field.AsString();
    for (char& c : text)
        if (c == ',') c = '.';
    if (IsPlainNumber(text))
        out += text;
    else
        AppendSqlString(out, text);
}

std::string FieldToSqlValue(const TDbField& field) {
    std::string out;
    AppendSqlValue(out, field);
    return out;
}

std::string CopySelect(TDbConnection& source, const std::string& table) {
    TDbQuery columns(source, "SELECT * FROM " + SqlIdentifier(table) + " LIMIT 0");
    columns.Open();
    bool widened = false;
    std::string list;
    for (const TDbField& field : columns.Fields()) {
        if (!list.empty()) list += ", ";
        if (field.Kind() == fkSingle) {
            // The server shows a FLOAT with six digits (12345.67 as 12345.7); as a DOUBLE it shows
            // the stored value exactly, and the target's FLOAT takes back the same bits.
            list += "CAST(" + SqlIdentifier(field.Name()) + " AS DOUBLE) AS " + SqlIdentifier(field.Name());
            widened = true;
        } else {
            AppendSqlIdentifier(list, field.Name());
        }
    }
    return "SELECT " + (widened ? list : std::string("*")) + " FROM " + table;
}

void PrepareCopySession(TDbConnection& connection) {
    connection.ExecSQL(
        "SET SESSION sql_mode = REPLACE(@@SESSION.sql_mode, 'NO_BACKSLASH_ESCAPES', ''), autocommit = 1");
}

namespace {

// Runs the copy's statements on a worker thread, one at a time, so that the next statement is built
// while the server executes the current one. The executor is only ever used by one thread at a time.
class TStatementPipe {
public:
    explicit TStatementPipe(const TStatementExecutor& execute) : FExecute(execute), FThread([this] { Work(); }) {}
    // A statement in flight is completed first.
    ~TStatementPipe() {
        {
            std::lock_guard lock(FLock);
            FClosing = true;
        }
        FChanged.notify_all();
        FThread.join();
    }
    TStatementPipe(const TStatementPipe&) = delete;
    TStatementPipe& operator=(const TStatementPipe&) = delete;

    // Hands over the next statement; the previous one must have been waited for.
    void Start(std::string sql) {
        {
            std::lock_guard lock(FLock);
            FSql = std::move(sql);
            FBusy = true;
        }
        FChanged.notify_all();
    }
    // Waits until the statement handed over has been executed; rethrows its failure.
    void Wait() {
        std::unique_lock lock(FLock);
        FChanged.wait(lock, [&] { return !FBusy; });
        if (FError) std::rethrow_exception(std::exchange(FError, nullptr));
    }

private:
    const TStatementExecutor& FExecute;
    std::mutex FLock;
    std::condition_variable FChanged;
    std::string FSql;
    bool FBusy = false;
    bool FClosing = false;
    std::exception_ptr FError;
    std::thread FThread; // last: starts once the fields above exist

    void Work() noexcept {
        std::unique_lock lock(FLock);
        for (;;) {
            FChanged.wait(lock, [&] { return FBusy || FClosing; });
            if (!FBusy) return;
            const std::string sql = std::move(FSql);
            lock.unlock();
            std::exception_ptr error;
            try {
                FExecute(sql);
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            FError = error;
            FBusy = false;
            FChanged.notify_all();
        }
    }
};

} // namespace

std::int64_t CopyRows(const TStatementExecutor& execute, const std::string& table, TDbQuery& source, int batchSize,
                      const std::function<bool()>& stopRequested) {
    if (!source.Streaming()) source.First();
    if (source.Eof()) return 0;
    if (batchSize < 1) batchSize = 1;

    // "REPLACE INTO `table` (`a`, `b`) VALUES ", built once.
    std::string head = "REPLACE INTO ";
    AppendSqlIdentifier(head, table);
    head += " (";
    const auto& fields = source.Fields();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) head += ", ";
        AppendSqlIdentifier(head, fields[i].Name());
    }
    head += ") VALUES ";

    // Statement k runs while statement k + 1 is built; it counts once it has run, and the stop request
    // is looked at after each statement that ran, before the next one starts.
    TStatementPipe pipe(execute);
    std::int64_t count = 0;
    int rowsInFlight = 0;
    auto awaitInFlight = [&] {
        if (rowsInFlight == 0) return;
        pipe.Wait();
        count += std::exchange(rowsInFlight, 0);
    };
    std::size_t lastSize = 0;
    while (!source.Eof()) {
        std::string sql;
        int rows = 0;
        try {
            sql.reserve(lastSize);
            sql += head;
            while (rows < batchSize && !source.Eof()) {
                if (rows > 0) sql += ", ";
                sql += '(';
                for (std::size_t i = 0; i < fields.size(); ++i) {
                    if (i > 0) sql += ", ";
                    AppendSqlValue(sql, fields[i]);
                }
                sql += ')';
                source.Next();
                ++rows;
            }
        } catch (...) {
            awaitInFlight(); // the statement before this one fails first, if it does
            throw;
        }
        lastSize = sql.size();
        awaitInFlight();
        if (count > 0 && stopRequested && stopRequested()) return count;
        pipe.Start(std::move(sql));
        rowsInFlight = rows;
    }
    awaitInFlight();
    return count;
}

std::int64_t CopyRows(TDbConnection& target, const std::string& table, TDbQuery& source, int batchSize,
                      const std::function<bool()>& stopRequested) {
    bool prepared = false;
    const auto execute = [&](const std::string& sql) {
        if (!prepared) {
            PrepareCopySession(target);
            prepared = true;
        }
        target.ExecSQL(sql);
    };
    return CopyRows(execute, table, source, batchSize, stopRequested);
}

} // namespace velmar
