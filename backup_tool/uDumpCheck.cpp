/*
 * Checks a backup file in two passes that share one TDumpFacts. ReadDumpEnds opens the file, takes
 * its size, its first line (skipping one sandbox line) and its last non-blank line from a trailing
 * block. ReadDumpFacts then rereads the file from the start and feeds each line, CR stripped, to
 * TScanner. TScanner carries the quote state, block-comment state, current delimiter and
 * statement-empty flag from line to line. Only at a statement's start does it examine the first
 * word, for DELIMITER, a client command, or a statement handed to NoteStatement. Once a client
 * command is recorded, later lines are ignored.
 */
#include "backup_tool/uDumpCheck.h"

#include "shared/uAscii.h"

#include <cctype>
#include <filesystem>
#include <fstream>

namespace velmar::backuptool {

namespace fs = std::filesystem;

namespace {

bool StartsLikeDump(const std::string& firstLine) {
    // The prefix includes the trailing space, so a line that ends right after "dump" does not
    // count.
    return firstLine.starts_with("-- MariaDB dump ") || firstLine.starts_with("-- MySQL dump ");
}

bool IsCompletionLine(const std::string& line) {
    return line.starts_with("-- Dump completed");
}

std::string TrimRight(std::string text) {
    // Strips every trailing whitespace character, CR and LF included.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    return text;
}

// The last line of the file that holds more than blanks.
std::string LastLine(std::ifstream& in, std::uintmax_t size) {
    // A 10000-byte file seeks to 5904 and reads 4096 bytes, while a 300-byte file is read whole. A
    // last line longer than the block yields only its tail.
    const std::uintmax_t tail = std::min<std::uintmax_t>(size, 4096);
    // Resets the eof or fail state that the earlier getline can leave, for example on a one-line
    // file without a newline; the seek needs the stream in a good state.
    in.clear();
    in.seekg(std::streamoff(size - tail));
    std::string block(tail, '\0');
    in.read(block.data(), std::streamsize(tail));
    block.resize(std::size_t(in.gcount()));
    // Trimming first lets rfind find the newline before the last non-blank line; with no newline
    // the whole block is returned.
    block = TrimRight(block);
    const auto at = block.rfind('\n');
    return at == std::string::npos ? block : block.substr(at + 1);
}

// Client commands that the mysql client takes as its own when they open a statement (long forms; the
// short forms are a backslash and a character anywhere outside quotes).
bool IsClientCommandWord(const std::string& word) {
    static const char* const kCommands[] = {
        "?",        "clear",     "connect",        "edit", "ego",    "exit",   "go",     "help",   "nopager", "notee",
        "pager",    "print",     "prompt",         "quit", "rehash", "source", "status", "system", "tee",     "charset",
        "warnings", "nowarning", "resetconnection"};
    // The whole first word is compared, ignoring case.
    for (const char* command : kCommands)
        if (AsciiEqualsNoCase(word, command)) return true;
    return false;
}

// A backtick-quoted name at `at` (doubled backticks inside); empty when there is none.
std::string QuotedName(const std::string& text, std::size_t at) {
    // A doubled backtick yields one, so "`a``b`" gives a`b; an unterminated name also gives empty.
    if (at >= text.size() || text[at] != '`') return {};
    std::string name;
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        if (text[i] == '`') {
            if (i + 1 < text.size() && text[i + 1] == '`') {
                name += '`';
                ++i;
                continue;
            }
            return name;
        }
        name += text[i];
    }
    return {};
}

// The name that follows `keyword` in `line` (after optional "/*!nnnnn IF NOT EXISTS*/" and blanks).
std::string NameAfter(const std::string& line, const std::string& keyword) {
    auto at = line.find(keyword);
    if (at == std::string::npos) return {};
    at += keyword.size();
    for (;;) {
        while (at < line.size() && line[at] == ' ')
            ++at;
        if (line.compare(at, 3, "/*!") == 0) {
            const auto end = line.find("*/", at);
            if (end == std::string::npos) return {};
            at = end + 2;
            continue;
        }
        if (line.compare(at, 14, "IF NOT EXISTS ") == 0) {
            at += 14;
            continue;
        }
        if (line.compare(at, 10, "IF EXISTS ") == 0) {
            at += 10;
            continue;
        }
        // Anything but a backtick here, such as an unquoted name, gives empty.
        return QuotedName(line, at);
    }
}

// The backtick-quoted names of "(`a`, `b`)" starting at `open`.
std::vector<std::string> ColumnList(const std::string& line, std::size_t open) {
    std::vector<std::string> columns;
    std::size_t i = open + 1;
    // Stops at the first character after the separators that is not a backtick, so "(`id`,
    // `na``me`) VALUES" gives id and na`me.
    while (i < line.size() && line[i] == '`') {
        std::string name;
        for (++i; i < line.size(); ++i) {
            if (line[i] != '`') {
                name += line[i];
            } else if (i + 1 < line.size() && line[i + 1] == '`') {
                name += '`';
                ++i;
            } else {
                ++i;
                break;
            }
        }
        columns.push_back(std::move(name));
        while (i < line.size() && (line[i] == ',' || line[i] == ' '))
            ++i;
    }
    return columns;
}

// Reads the statements that open a line: databases, tables, insert columns.
void NoteStatement(const std::string& line, TDumpFacts& facts) {
    // Prefixes are matched at column 0 without skipping indentation. A name that does not parse
    // adds an empty string.
    if (line.starts_with("USE ")) facts.Databases.insert(QuotedName(line, 4));
    if (line.starts_with("CREATE DATABASE ")) facts.Databases.insert(NameAfter(line, "CREATE DATABASE "));
    if (line.starts_with("/*!40000 DROP DATABASE ")) facts.Databases.insert(NameAfter(line, "DROP DATABASE "));
    if (line.starts_with("CREATE TABLE ")) facts.CreatedTables.insert(NameAfter(line, "CREATE TABLE "));
    if (line.starts_with("INSERT INTO ")) {
        const std::string table = QuotedName(line, 12);
        facts.InsertedTables.insert(table);
        // For "INSERT INTO `t` (`a`)": 12 + 1 + 2 + 1 = 16, the position of "(".
        const std::size_t open = 12 + table.size() + 2 + 1; // "`name`" and a blank
        // Only the first insert's column list per table is kept. Inserts without a column list
        // record none.
        if (!facts.InsertColumns.count(table) && open < line.size() && line[open] == '(')
            facts.InsertColumns[table] = ColumnList(line, open);
    }
}

// Follows the client's reading of the file, line by line.
class TScanner {
public:
    explicit TScanner(TDumpFacts& facts) : FFacts(facts) {}

    void Line(const std::string& line) {
        // Lines after the first client command are not scanned at all.
        if (!FFacts.ClientCommand.empty()) return;
        // Continuation lines of a multi-line statement, or lines inside a quote or comment, skip
        // the word check and go straight to Scan.
        if (FQuote == 0 && !FInComment && FStatementEmpty) {
            std::size_t first = 0;
            while (first < line.size() && (line[first] == ' ' || line[first] == '\t'))
                ++first;
            std::size_t end = first;
            // The word also ends at ";", so "quit;" reads as quit.
            while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end])) && line[end] != ';')
                ++end;
            const std::string word = line.substr(first, end - first);
            if (AsciiEqualsNoCase(word, "delimiter")) {
                std::string rest = TrimRight(line.substr(end));
                std::size_t from = 0;
                while (from < rest.size() && rest[from] == ' ')
                    ++from;
                // "DELIMITER ;;" sets ";;", while a bare DELIMITER keeps the current one. The line
                // is not scanned, so its text never ends a statement.
                if (!rest.substr(from).empty()) FDelimiter = rest.substr(from);
                return;
            }
            if (IsClientCommandWord(word)) return Found(line);
            NoteStatement(line, FFacts);
        }
        Scan(line);
    }

private:
    TDumpFacts& FFacts;
    char FQuote = 0; // the open quote character, or 0
    bool FInComment = false;
    // True until a quote or non-blank character appears after the last delimiter.
    bool FStatementEmpty = true;
    std::string FDelimiter = ";";

    void Found(const std::string& line) { FFacts.ClientCommand = line.substr(0, 80); }

    void Scan(const std::string& line) {
        for (std::size_t i = 0; i < line.size(); ++i) {
            const char c = line[i];
            if (FInComment) {
                if (c == '*' && i + 1 < line.size() && line[i + 1] == '/') {
                    FInComment = false;
                    ++i;
                }
                continue;
            }
            if (FQuote != 0) {
                // Inside quotes and double quotes a backslash skips the next character; inside
                // backticks it does not.
                if (c == '\\' && FQuote != '`')
                    ++i;
                else if (c == FQuote)
                    FQuote = 0;
                continue;
            }
            // "\-" turns the client's sandbox on (newer dump programs open with it); every other
            // backslash command is the client's own and never in a dump.
            if (c == '\\') {
                if (i + 1 < line.size() && line[i + 1] == '-') {
                    ++i;
                    continue;
                }
                return Found(line);
            }
            // "--" starts a comment only when followed by whitespace or the line end, so "a--b"
            // stays code; "#" starts one anywhere outside quotes.
            if (c == '#' || (c == '-' && line.compare(i, 2, "--") == 0 &&
                             (i + 2 == line.size() || std::isspace(static_cast<unsigned char>(line[i + 2])))))
                break; // a comment to the end of the line
            if (c == '/' && line.compare(i, 2, "/*") == 0 && line.compare(i, 3, "/*!") != 0 &&
                line.compare(i, 4, "/*M!") != 0) {
                FInComment = true;
                ++i;
                continue;
            }
            if (c == '\'' || c == '"' || c == '`') {
                FQuote = c;
                FStatementEmpty = false;
                continue;
            }
            // Matched anywhere outside quotes and comments; for ";;", i advances by 1 here and the
            // loop adds 1, passing both characters.
            if (line.compare(i, FDelimiter.size(), FDelimiter) == 0) {
                FStatementEmpty = true;
                i += FDelimiter.size() - 1;
                continue;
            }
            if (!std::isspace(static_cast<unsigned char>(c))) FStatementEmpty = false;
        }
    }
};

} // namespace

TDumpFacts ReadDumpEnds(const std::string& path) {
    TDumpFacts facts;
    std::error_code ec;
    // If the size or the open fails, facts return with Readable false.
    facts.Size = fs::file_size(path, ec);
    std::ifstream in(path, std::ios::binary);
    if (ec || !in) return facts;
    facts.Readable = true;
    std::string first;
    std::getline(in, first);
    // Newer dump programs write a line that turns the client's sandbox on before their heading.
    if (first.starts_with("/*M!999999\\- enable the sandbox mode */")) std::getline(in, first);
    facts.StartsLikeDump = StartsLikeDump(first);
    // An empty file is never Complete.
    facts.Complete = facts.Size > 0 && IsCompletionLine(LastLine(in, facts.Size));
    return facts;
}

TDumpFacts ReadDumpFacts(const std::string& path) {
    TDumpFacts facts = ReadDumpEnds(path);
    if (!facts.Readable) return facts;
    // A fresh stream starts again at byte 0.
    std::ifstream in(path, std::ios::binary);
    TScanner scanner(facts);
    std::string line;
    while (std::getline(in, line)) {
        // Stripping CR makes CR LF files scan the same as LF files.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        scanner.Line(line);
    }
    // Reaching end of file is normal; only a read error clears Readable, and the facts gathered so
    // far are kept.
    if (in.bad()) facts.Readable = false;
    return facts;
}

} // namespace velmar::backuptool
