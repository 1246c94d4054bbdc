#pragma once
// SQL scripts of several statements (the schema file, generated demo data) run through the database
// layer, which sends one statement at a time.
#include "db/uDbConnection.h"

#include <string>
#include <string_view>
#include <vector>

namespace velmar {

// The statements of `script`, cut at semicolons outside quoted strings, quoted identifiers and
// comments; without their semicolons, trimmed, and without parts that hold only comments.
std::vector<std::string> SplitSqlScript(std::string_view script);

// Runs every statement of `script` on `connection` in order; the first failure throws EDbError.
// Returns the number of statements run.
std::size_t ExecuteSqlScript(TDbConnection& connection, std::string_view script);

} // namespace velmar
