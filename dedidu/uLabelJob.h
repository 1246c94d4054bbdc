#pragma once
// The label job: what the front end leaves in temp/etiket.json for one label, read into nine texts and a
// copy count. No widgets: the window reads a job through JSONOku and hands the texts to the report.
//
// The file is one JSON object. Only its own ten keys count (case-sensitive, the first of duplicates,
// never inside nested values); texts are taken as the reader turns values into text, numbers as written
// where that matters (long barcodes), so a streaming parser keeps each literal.
#include "shared/uRegional.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmar::dedidu {

// A job value the copy count cannot take ("'2.5' is not a valid integer value"), or a job file that
// exists but cannot be opened.
class ELabelJobError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class TJobValueKind { String, Number, True, False, Null, Nested };

// One member of the job object: strings decoded, numbers as their literal, nested values as compact JSON.
struct TJobValue {
    TJobValueKind Kind = TJobValueKind::Null;
    std::string Text;
};

// The top-level members in file order, each key once (its first occurrence).
struct TJobObject {
    std::vector<std::pair<std::string, TJobValue>> Members;
    const TJobValue* Find(std::string_view key) const;
};

// Parses `text` (UTF-8) as one top-level JSON object; nullopt with `reason` set when it is malformed or
// something else than an object.
std::optional<TJobObject> ParseJobObject(std::string_view text, std::string* reason = nullptr);

// The text of a key: "" when missing, a string's value, a number in the regional form (a literal of more
// than 11 characters without "." or exponent as written), "true", "false", "null", nested values as JSON.
std::string GetJSONString(const TJobObject& object, std::string_view key, const TRegionalFormats& formats);
// The copy count: `defaultValue` when missing; a number must be an integer literal in 32-bit range, else
// ELabelJobError; any other value's text read as a decimal integer, `defaultValue` when it is none.
std::int32_t GetJSONInt(const TJobObject& object, std::string_view key, std::int32_t defaultValue,
                        const TRegionalFormats& formats);

// The label job state.
struct TLabelJob {
    std::string FFirmaAdi, FUrunAdi, FBarkod, FFiyat, FBirimFiyat, FBirim, FKdvText, FMensei, FFiyatTarihi;
    std::int32_t FKopyaSayisi = 1;
    std::int32_t FRecordIndex = 0;

    // The job key of each text field, in reading order.
    static const std::vector<std::string_view>& TextKeys();
    // The text field of a key of TextKeys(); null for any other name.
    const std::string* Field(std::string_view key) const;
    std::string* Field(std::string_view key);
};

enum class TJobRead { Read, NoFile, Unreadable };

// Resets `job` (nine empty texts, one copy, record 0) and reads the file at `path` into it. No file:
// NoFile. A file that is no readable JSON object: Unreadable with `reason`, the job stays reset. Throws
// ELabelJobError when the file cannot be opened or "kopya" is a number that is no 32-bit integer (the
// texts read before are kept, the copy count stays 1).
TJobRead JSONOku(const std::string& path, TLabelJob& job, const TRegionalFormats& formats,
                 std::string* reason = nullptr);

// Reads as JSONOku does; a file that is no readable object is read once more after `pause` (the front
// end may be writing it) before it counts as Unreadable.
TJobRead ReadJobSettled(const std::string& path, TLabelJob& job, const TRegionalFormats& formats, std::string* reason,
                        const std::function<void()>& pause);

// More copies than this are refused before anything is prepared.
inline constexpr std::int32_t kMaxCopies = 1000;

// The template file of a label type: the shelf types' and the product label's; "" for any other type.
std::string TemplateOfType(std::string_view type);

// What the print actions say, word for word.
inline constexpr std::string_view kNoJobText = "etiket.json bulunamadı!";
std::string UnreadableJobText(const std::string& reason);
std::string NoLabelTypeText(const std::string& type);
std::string NoTemplateText(const std::string& fullPath);
std::string TooManyCopiesText(std::int32_t copies);

// The label type from the program's arguments (argv[0] excluded): the first one with only A–Z lowered,
// "" without arguments; the rest are ignored.
std::string LabelTypeFromArguments(const std::vector<std::string>& arguments);

} // namespace velmar::dedidu
