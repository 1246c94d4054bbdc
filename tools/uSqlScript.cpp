/*
 * Cuts a multi-statement SQL text into single statements and runs them one at a time on a
 * connection. SplitSqlScript walks the text with SqlQuotedOrComment, copying quoted parts whole so
 * that semicolons inside them don't cut a statement, and ExecuteSqlScript splits the whole script
 * before running any of it.
 */
#include "tools/uSqlScript.h"

#include "db/uSqlText.h"

namespace velmar {

std::vector<std::string> SplitSqlScript(std::string_view s) {
    std::vector<std::string> statements;
    std::string current;
    bool meaningful = false; // the current statement holds more than blanks and comments
    auto finish = [&] {
        const size_t first = current.find_first_not_of(" \t\r\n");
        const size_t last = current.find_last_not_of(" \t\r\n");
        // Only spaces, tabs and line ends are trimmed; a part holding nothing but blanks or
        // comments, such as the empty text after a final semicolon, is dropped.
        if (meaningful && first != std::string::npos) statements.push_back(current.substr(first, last - first + 1));
        current.clear();
        meaningful = false;
    };
    for (size_t i = 0; i < s.size();) {
        const TSqlSpan span = SqlQuotedOrComment(s, i);
        if (span.End > i) {
            // Quoted text stays as it is; a comment goes, leaving a blank where it divided words.
            if (span.IsComment)
                current += ' ';
            else {
                current.append(s.substr(i, span.End - i));
                meaningful = true;
            }
            i = span.End;
        } else if (s[i] == ';') {
            finish();
            ++i;
        } else {
            meaningful = meaningful || static_cast<unsigned char>(s[i]) > ' ';
            current += s[i++];
        }
    }
    finish();
    return statements;
}

std::size_t ExecuteSqlScript(TDbConnection& connection, std::string_view script) {
    const std::vector<std::string> statements = SplitSqlScript(script);
    for (const std::string& statement : statements)
        connection.ExecSQL(statement);
    return statements.size();
}

} // namespace velmar
