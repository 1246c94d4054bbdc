/*
 * Keeps an INI settings file in memory as its list of lines, so a save rewrites only what
 * WriteString changed and leaves comments, blank lines and other keys as they were. The
 * constructor loads and splits the file once. FindSection finds a header line, and FindKey
 * searches the lines after it up to the next header; ReadString and WriteString both go through
 * them. WriteString edits only the vector, and nothing reaches the disk until UpdateFile joins the
 * lines again.
 */
#include "backup_tool/uIniFile.h"

#include "shared/uAscii.h"
#include "shared/uJsonText.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <system_error>
#include <unistd.h>

namespace velmar::backuptool {

namespace {

std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// A line counts as a header when it starts with '[' and has a second character, so a lone "[" does
// not, while "[Database" without its closing bracket does.
bool IsHeader(const std::string& trimmed) {
    return trimmed.size() >= 2 && trimmed.front() == '[';
}

// Takes the text between '[' and the first ']', or up to the end when there is no ']', and trims
// it: "[ Database ]x" gives "Database".
std::string HeaderName(const std::string& trimmed) {
    const auto close = trimmed.find(']');
    return Trim(trimmed.substr(1, close == std::string::npos ? std::string::npos : close - 1));
}

} // namespace

TIniFile::TIniFile(std::filesystem::path path) : FPath(std::move(path)) {
    std::error_code ec;
    if (!std::filesystem::exists(FPath, ec)) return;
    std::string text;
    try {
        text = ReadTextFileUtf8(FPath);
    } catch (const std::exception& e) {
        throw TIniError(e.what());
    }
    // Splits on '\n' and drops one trailing '\r', so both line endings read alike. A final newline
    // adds no empty line, because start then equals the size: "a\r\nb\n" gives exactly two lines.
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        FLines.push_back(std::move(line));
        start = end + 1;
    }
}

long TIniFile::FindSection(const std::string& section) const {
    for (size_t i = 0; i < FLines.size(); ++i) {
        const std::string t = Trim(FLines[i]);
        if (IsHeader(t) && AsciiEqualsNoCase(HeaderName(t), section)) return long(i);
    }
    return -1;
}

long TIniFile::FindKey(long header, const std::string& key) const {
    for (size_t i = size_t(header) + 1; i < FLines.size(); ++i) {
        const std::string t = Trim(FLines[i]);
        if (IsHeader(t)) break;
        // Blank lines and lines starting with ';' are skipped. A line without '=' never matches,
        // and the key name is the trimmed text before the first '='.
        if (t.empty() || t.front() == ';') continue;
        const auto eq = t.find('=');
        if (eq != std::string::npos && AsciiEqualsNoCase(Trim(t.substr(0, eq)), key)) return long(i);
    }
    return -1;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& fallback) const {
    const long header = FindSection(section);
    const long at = header < 0 ? -1 : FindKey(header, key);
    if (at < 0) return fallback;
    const std::string& line = FLines[size_t(at)];
    std::string value = Trim(line.substr(line.find('=') + 1));
    // One pair of the same quote is removed: Port = "3306" gives 3306, while "3306' stays as it
    // is.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return value;
}

void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
    if (value.find_first_of("\r\n") != std::string::npos)
        throw TIniError("the value of " + key + " holds a line break");
    const std::string line = key + "=" + value;
    long header = FindSection(section);
    if (header < 0) {
        if (!FLines.empty() && !Trim(FLines.back()).empty()) FLines.emplace_back();
        FLines.push_back("[" + section + "]");
        FLines.push_back(line);
        return;
    }
    if (const long at = FindKey(header, key); at >= 0) {
        FLines[size_t(at)] = line;
        return;
    }
    // After the section's last non-empty line.
    size_t end = size_t(header) + 1;
    // Trailing blank lines stay before the next header: with [A], x=1, a blank line, [B], end
    // moves to 2 and the new key goes right after x=1.
    for (size_t i = end; i < FLines.size() && !IsHeader(Trim(FLines[i])); ++i)
        if (!Trim(FLines[i]).empty()) end = i + 1;
    FLines.insert(FLines.begin() + long(end), line);
}

void TIniFile::UpdateFile() const {
    std::string text;
    // Every line, the last one too, ends in a bare '\n', so a file read with CRLF endings is
    // written back with LF.
    for (const auto& line : FLines)
        text += line + "\n";
    // An installation lets the desktop users' group write the INI but not the program's folder beside it:
    // no temporary file can go there, so the file is rewritten where it is.
    const std::filesystem::path folder = FPath.has_parent_path() ? FPath.parent_path() : ".";
    if (::access(folder.c_str(), W_OK) != 0 && ::access(FPath.c_str(), W_OK) == 0) {
        std::ofstream out(FPath, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) throw TIniError("cannot write " + FPath.string());
        return;
    }
    try {
        WriteFileAtomic(FPath, text);
    } catch (const std::exception& e) {
        throw TIniError(e.what());
    }
}

} // namespace velmar::backuptool
