#pragma once
// ASCII-only case handling for keywords, switches and file extensions: the letters A–Z and a–z and
// nothing else, whatever the process locale (Turkish "I" must never become a dotless "ı" here).
#include <algorithm>
#include <string>
#include <string_view>

namespace velmar {

constexpr char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

inline std::string AsciiLower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return AsciiLower(c); });
    return out;
}

constexpr bool AsciiEqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

} // namespace velmar
