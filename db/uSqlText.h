#pragma once
// Lexical help for SQL texts: where quoted strings, quoted identifiers and comments end, so that
// parameter markers and statement separators inside them are left alone.
#include <cstddef>
#include <string>
#include <string_view>

namespace velmar {

struct TSqlSpan {
    std::size_t End = 0;    // just past the span; equal to the start when none starts there
    bool IsComment = false; // "-- ", "#" (to the end of the line) or "/* */"
};

// The quoted string ('...' or "...", with doubled quotes and backslash escapes), quoted identifier
// (`...`) or comment that starts at `pos` of `sql`, if any. An unterminated one runs to the end.
TSqlSpan SqlQuotedOrComment(std::string_view sql, std::size_t pos);

// A string literal in single quotes, a quote or backslash inside doubled, for a session in which a
// backslash escapes (the server's default mode): a value can never end the literal.
void AppendSqlString(std::string& out, std::string_view text);

// An identifier in backticks, a backtick inside doubled, so a name can never end the quoting.
void AppendSqlIdentifier(std::string& out, std::string_view name);
std::string SqlIdentifier(std::string_view name);

} // namespace velmar
