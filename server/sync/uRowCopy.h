#pragma once
// The batched row copy of the sync engine: the rows of an open result set written to a table of
// another database as REPLACE INTO statements of up to `batchSize` rows each, so that a row whose key
// exists on the target is replaced and a new one is inserted.
//
// Text values are written with every \ and ' doubled. That literal holds whatever bytes the text
// contains only while the session reads backslashes as escapes and its character set never hides
// a \ or ' inside a multi-byte character: PrepareCopySession sees to the first, and every
// connection of the engine uses utf8mb4 (never one of the Asian multi-byte sets).
#include "db/uDbConnection.h"
#include "db/uDbField.h"
#include "db/uDbQuery.h"

#include <cstdint>
#include <functional>
#include <string>

namespace velmar {

// The literal of one field value of the current row:
//   NULL                        for a null value of any kind
//   'text'                      character kinds, with \ doubled first, then '
//   1 / 0                       booleans
//   12.5                        floating and decimal kinds, the exact value with a decimal point
//   'yyyy-mm-dd'                dates
//   'hh:nn:ss'                  times
//   'yyyy-mm-dd hh:nn:ss'       date-times and timestamps (fractions of a second dropped)
//   123                         integer kinds
//   X'0A1B'                     raw bytes (binary strings, blobs)
//   '0000-00-00'                zero and impossible dates, as the server wrote them
//   2, -1                       TINYINT(1) keeps its number; BIT(1) gives 1 / 0
// A value of any other kind whose text is not a plain number is written as a text literal.
// A FLOAT arrives here already rounded by the server's text (six digits) unless it was read as a
// DOUBLE: CopySelect below reads it so.
std::string FieldToSqlValue(const TDbField& field);
// FieldToSqlValue, appended to `out`.
void AppendSqlValue(std::string& out, const TDbField& field);

// "SELECT * FROM table", or with every FLOAT column of `table` (on `source`) read as a DOUBLE under its
// own name, so its value reaches the target bit for bit. Callers append their WHERE clause.
std::string CopySelect(TDbConnection& source, const std::string& table);

// Makes `connection`'s session read the literals above as written (backslash escapes on, whatever the
// server's default SQL mode says) and commit every statement on its own, so that a statement that has
// run is on the target for good (callers mark rows as sent by it). Once per session, before the first
// statement.
void PrepareCopySession(TDbConnection& connection);

// Runs one statement of the copy; CopyRows below runs them on a connection.
using TStatementExecutor = std::function<void(const std::string& sql)>;

// Copies every row of `source` (an open query, from its first row; a streaming one from its current
// row, as the rows arrive) into `table`, in statements of at
// most `batchSize` rows ("REPLACE INTO `t` (`a`, `b`) VALUES (1, 'x'), (2, 'y')"), each handed to
// `execute`, in order and one at a time, on a worker thread of the copy (the next statement is built
// meanwhile). `stopRequested` is asked, on the calling thread, after each statement; when it says yes
// the copy ends there.
// Returns the number of rows placed in executed statements; without rows it returns 0 and executes
// nothing. An error thrown by `execute` passes unchanged; the statements before it stay executed.
std::int64_t CopyRows(const TStatementExecutor& execute, const std::string& table, TDbQuery& source, int batchSize,
                      const std::function<bool()>& stopRequested = {});

// CopyRows onto `target`, whose session is first prepared (PrepareCopySession).
// Nothing reaches the target when there are no rows. A failing statement throws the database layer's
// EDbError; the rows of the statements before it stay written (there is no enclosing transaction).
std::int64_t CopyRows(TDbConnection& target, const std::string& table, TDbQuery& source, int batchSize,
                      const std::function<bool()>& stopRequested = {});

} // namespace velmar
