#pragma once
// JSON as text: quoting of string values, the indented file layout of the settings files, and
// reading text files whatever their byte-order mark.
#include <boost/json/fwd.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmar {

// Appends `text` as a JSON string literal (quotes included): `"` and `\` escaped, control characters
// as \b \f \n \r \t or \u00XX; characters beyond ASCII unchanged.
void AppendJsonString(std::string& out, std::string_view text);
std::string JsonQuote(std::string_view text);

// How control characters appear in ASCII-only JSON: \b \f \n \r \t where JSON has a short form and
// \u00XX otherwise (jcShort), or always \u00XX (jcUnicode).
enum class TJsonControls { jcShort, jcUnicode };

// Appends `text` as a JSON string in ASCII only: `"` and `\` escaped, every character above U+007E as
// \uXXXX (UTF-16 units, surrogate pairs beyond U+FFFF), control characters as `controls` says. Invalid
// UTF-8 reads as U+FFFD.
void AppendJsonAsciiString(std::string& out, std::string_view text, TJsonControls controls = TJsonControls::jcShort);
// Compact JSON text of `value` with its strings written as above; numbers in their shortest form, a
// non-finite number as null.
void AppendJsonAscii(std::string& out, const boost::json::value& value,
                     TJsonControls controls = TJsonControls::jcShort);

// Appends the JSON text `json` as AppendJsonAscii writes its parsed value, except that every number
// keeps its text as sent (12.0, 1.50, a 20-digit integer stay so): text relayed for a peer is passed on,
// not rounded through a double. Returns false, with `out` unchanged, when `json` is not one valid JSON
// value (surrounding white space allowed).
bool AppendJsonAsciiLiteral(std::string& out, std::string_view json, TJsonControls controls = TJsonControls::jcShort);
// The value of the top-level member `name` of the JSON object `json`, written as AppendJsonAsciiLiteral
// writes it; the last one when the name repeats (as the parsed object keeps it). nullopt when `json` is
// not a valid JSON object or has no such member.
std::optional<std::string> JsonMemberAsciiLiteral(std::string_view json, std::string_view name,
                                                  TJsonControls controls = TJsonControls::jcShort);

// The settings-file layout: "{" CR LF, each member on its own line indented two spaces per level,
// `"key": value`, a comma after every member line but the last, nested closing braces at their
// parent's indentation, the outer brace at column 1 with no line break after it.
std::string FormatJsonIndented(const boost::json::object& object);

// The UTF-8 byte-order mark, which the settings files begin with.
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Reads a whole text file and gives it as UTF-8. A UTF-8, UTF-16 LE or UTF-16 BE byte-order mark
// selects the encoding and is dropped; without one the bytes are taken as UTF-8.
// Throws std::runtime_error when the file cannot be read or its UTF-16 is malformed.
std::string ReadTextFileUtf8(const std::filesystem::path& path);

// Replaces `path` with `bytes` atomically: a temporary file in the same folder, flushed to disk, then
// renamed over the target, so readers see the old or the new file and never half of one.
// Throws std::runtime_error (with the system's reason) when any step fails; the target is then untouched.
void WriteFileAtomic(const std::filesystem::path& path, std::string_view bytes);

} // namespace velmar
