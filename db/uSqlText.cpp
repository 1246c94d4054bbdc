/*
 * Finds where a quoted string, a backtick identifier or a comment that begins at a position ends,
 * so a caller scanning SQL can step over it. It also writes values as quoted literals or
 * identifiers by doubling the quote character, and in strings the backslash too.
 */
#include "db/uSqlText.h"

namespace velmar {

TSqlSpan SqlQuotedOrComment(std::string_view s, std::size_t i) {
    const char c = s[i];
    if (c == '\'' || c == '"' || c == '`') {
        for (std::size_t j = i + 1; j < s.size(); ++j) {
            // Inside '...' and "..." a backslash skips the character after it, so \' does not
            // close the string; inside backticks a backslash is an ordinary character.
            if (s[j] == '\\' && c != '`')
                ++j;
            else if (s[j] == c) {
                // A doubled quote, as in 'it''s', stays inside the span.
                if (j + 1 < s.size() && s[j + 1] == c)
                    ++j;
                else
                    return {j + 1, false};
            }
        }
        return {s.size(), false};
    }
    // "--" opens a comment only before a space, a control character or the end, so "5--3" is not a
    // comment.
    if (c == '#' || (s.substr(i, 2) == "--" && (i + 2 == s.size() || static_cast<unsigned char>(s[i + 2]) <= ' '))) {
        const std::size_t end = s.find('\n', i);
        // The span stops at the newline, so the newline itself stays outside it.
        return {end == std::string_view::npos ? s.size() : end, true};
    }
    if (s.substr(i, 2) == "/*") {
        const std::size_t end = s.find("*/", i + 2);
        return {end == std::string_view::npos ? s.size() : end + 2, true};
    }
    return {i, false};
}

namespace {

void AppendQuoted(std::string& out, std::string_view text, char quote, bool backslash) {
    out += quote;
    for (const char c : text) {
        if (c == quote || (backslash && c == '\\')) out += c;
        out += c;
    }
    out += quote;
}

} // namespace

void AppendSqlString(std::string& out, std::string_view text) {
    AppendQuoted(out, text, '\'', true);
}

void AppendSqlIdentifier(std::string& out, std::string_view name) {
    AppendQuoted(out, name, '`', false);
}

std::string SqlIdentifier(std::string_view name) {
    std::string out;
    AppendSqlIdentifier(out, name);
    return out;
}

} // namespace velmar
