/*
 * Reads the label job file. Its bytes are read in binary, a UTF-8 BOM is dropped, the text is
 * decoded and then streamed through Boost.JSON's basic_parser. The handler keeps only the
 * top-level members: numbers as their literal text, strings decoded, and nested values written
 * back as compact JSON. GetJSONString and GetJSONInt turn members into texts and the copy count.
 * JSONOku fills a TLabelJob by pairing each of TextKeys with its Field, and ReadJobSettled adds
 * one retry. The message helpers build the texts the print actions show.
 */
#include "dedidu/uLabelJob.h"

#include "shared/uAscii.h"
#include "shared/uJsonText.h"
#include "shared/uUtf8.h"

#include <boost/json/basic_parser_impl.hpp>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace velmar::dedidu {

namespace {

using boost::json::error_code;
using boost::json::string_view;

// Collects the top-level members of the document as they stream past. Numbers keep their literal and
// nested values are written back as compact JSON, so nothing is lost to a converted value.
class TJobHandler {
public:
    // basic_parser requires these limits from its handler; size_t(-1) sets no limit below what
    // memory allows.
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    TJobObject Object;
    bool TopIsObject = false;

    bool on_document_begin(error_code&) { return true; }
    bool on_document_end(error_code&) { return true; }
    // The top-level object is only noted, not captured. A top-level array or scalar never sets
    // TopIsObject, so ParseJobObject refuses it.
    bool on_object_begin(error_code&) {
        if (FDepth == 0)
            TopIsObject = true;
        else
            Open('{');
        ++FDepth;
        return true;
    }
    bool on_object_end(std::size_t, error_code&) {
        // When the depth falls back to 1, the closed container was a whole member value, and Close
        // stores it.
        if (--FDepth > 0) Close('}');
        return true;
    }
    bool on_array_begin(error_code&) {
        if (FDepth > 0) Open('[');
        ++FDepth;
        return true;
    }
    bool on_array_end(std::size_t, error_code&) {
        if (--FDepth > 0) Close(']');
        return true;
    }
    // Keys and strings can arrive in parts; FPart collects them until the final call.
    bool on_key_part(string_view s, std::size_t, error_code&) {
        FPart.append(s.data(), s.size());
        return true;
    }
    bool on_key(string_view s, std::size_t, error_code&) {
        FPart.append(s.data(), s.size());
        if (FDepth == 1) {
            // FPart is cleared after the move, so the next key or string starts empty.
            FKey = std::move(FPart);
        } else {
            // Inside nested values a key is written into the capture followed by ':', and
            // FAfterKey keeps the value after it from getting a comma.
            Separate();
            AppendJsonString(FCapture, FPart);
            FCapture += ':';
            FAfterKey = true;
        }
        FPart.clear();
        return true;
    }
    bool on_string_part(string_view s, std::size_t, error_code&) {
        FPart.append(s.data(), s.size());
        return true;
    }
    bool on_string(string_view s, std::size_t, error_code&) {
        FPart.append(s.data(), s.size());
        Scalar(TJobValueKind::String, FPart);
        FPart.clear();
        return true;
    }
    bool on_number_part(string_view s, error_code&) {
        FNumber.append(s.data(), s.size());
        return true;
    }
    // Each handler uses only the literal, so 8690000000012 or 1.50 stays exactly as written.
    bool on_int64(std::int64_t, string_view s, error_code&) { return Number(s); }
    bool on_uint64(std::uint64_t, string_view s, error_code&) { return Number(s); }
    bool on_double(double, string_view s, error_code&) { return Number(s); }
    bool on_bool(bool b, error_code&) {
        Scalar(b ? TJobValueKind::True : TJobValueKind::False, b ? "true" : "false");
        return true;
    }
    bool on_null(error_code&) {
        Scalar(TJobValueKind::Null, "null");
        return true;
    }
    bool on_comment_part(string_view, error_code&) { return true; }
    bool on_comment(string_view, error_code&) { return true; }

private:
    int FDepth = 0; // containers open around the next value; 1 inside the top-level object
    std::string FKey, FPart, FNumber;
    std::string FCapture;     // the nested value of the current top-level member, as JSON
    std::vector<bool> FFirst; // per open nested container: nothing written into it yet
    bool FAfterKey = false;   // the next value follows its key: no comma

    // The last part of the number is appended to any earlier parts, then FNumber is emptied for
    // the next number.
    bool Number(string_view s) {
        FNumber.append(s.data(), s.size());
        Scalar(TJobValueKind::Number, FNumber);
        FNumber.clear();
        return true;
    }
    // A container at depth 1 starts a new capture for the current member. A deeper one is an
    // element of its parent and needs a separator first.
    void Open(char bracket) {
        if (FDepth == 1) {
            FCapture.clear();
            FFirst.clear();
            FAfterKey = false;
        } else {
            Separate();
        }
        FCapture += bracket;
        FFirst.push_back(true);
    }
    // For example, {"a":{"b":[1,2]}} stores member a as Nested with the text {"b":[1,2]}.
    void Close(char bracket) {
        FCapture += bracket;
        FFirst.pop_back();
        if (FDepth == 1) Store(TJobValueKind::Nested, FCapture);
    }
    void Separate() {
        if (FAfterKey) {
            FAfterKey = false;
            return;
        }
        // Puts a comma before every element except the first of each open container.
        if (!FFirst.back()) FCapture += ',';
        FFirst.back() = false;
    }
    void Scalar(TJobValueKind kind, std::string_view text) {
        // A scalar at depth 0 is a top-level value that is not an object and is dropped.
        if (FDepth == 1) {
            Store(kind, text);
        } else if (FDepth > 1) {
            Separate();
            if (kind == TJobValueKind::String)
                AppendJsonString(FCapture, text);
            else
                FCapture += text;
        }
    }
    void Store(TJobValueKind kind, std::string_view text) {
        // Find keeps the first occurrence, so in {"kopya":2,"kopya":5} the count is 2.
        if (!Object.Find(FKey)) Object.Members.push_back({FKey, TJobValue{kind, std::string(text)}});
    }
};

// Any JSON number without '.', 'e' or 'E' is written as an integer: "-12" counts, "1e2" and "2.0"
// do not.
bool IsIntegerLiteral(std::string_view literal) {
    return literal.find_first_of(".eE") == std::string_view::npos;
}

// A decimal integer in 32-bit range: an optional sign and ASCII digits, nothing else.
std::optional<std::int32_t> ParseInt32(std::string_view text) {
    // from_chars does not accept a '+', so one is removed here: "+42" gives 42 and "++42" is
    // refused.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Refuses a value outside 32-bit range, such as "2147483648", and any trailing character, such
    // as "12a".
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace

const TJobValue* TJobObject::Find(std::string_view key) const {
    for (const auto& [name, value] : Members)
        if (name == key) return &value;
    return nullptr;
}

std::optional<TJobObject> ParseJobObject(std::string_view text, std::string* reason) {
    boost::json::basic_parser<TJobHandler> parser(boost::json::parse_options{});
    error_code ec;
    // false marks the text as the whole input, so a cut-off document, such as a file still being
    // written, is an error.
    parser.write_some(false, text.data(), text.size(), ec);
    if (ec) {
        // Empty or all-whitespace text gets its own reason instead of the parser's message.
        if (reason) *reason = text.find_first_not_of(" \t\r\n") == std::string_view::npos ? "dosya boş" : ec.message();
        return std::nullopt;
    }
    if (!parser.handler().TopIsObject) {
        if (reason) *reason = "bir JSON nesnesi değil";
        return std::nullopt;
    }
    return std::move(parser.handler().Object);
}

std::string GetJSONString(const TJobObject& object, std::string_view key, const TRegionalFormats& formats) {
    const TJobValue* value = object.Find(key);
    if (!value) return {};
    // Strings, true, false, null and nested values already hold their final text.
    if (value->Kind != TJobValueKind::Number) return value->Text;
    const std::string& literal = value->Text;
    // Long integer literals (barcodes) keep their digits; a double would round them.
    if (literal.size() > 11 && IsIntegerLiteral(literal)) return literal;
    double number = 0;
    std::from_chars(literal.data(), literal.data() + literal.size(), number);
    return formats.FloatToStr(number);
}

std::int32_t GetJSONInt(const TJobObject& object, std::string_view key, std::int32_t defaultValue,
                        const TRegionalFormats& formats) {
    const TJobValue* value = object.Find(key);
    if (!value) return defaultValue;
    if (value->Kind == TJobValueKind::Number) {
        // "3" gives 3. "2.0", "1e2" and "99999999999" throw instead of falling back to the
        // default.
        const auto number = IsIntegerLiteral(value->Text) ? ParseInt32(value->Text) : std::nullopt;
        if (!number) throw ELabelJobError("'" + value->Text + "' is not a valid integer value");
        return *number;
    }
    // A string such as "5" gives 5. "abc", " 5", true and nested values fall back to the default.
    return ParseInt32(GetJSONString(object, key, formats)).value_or(defaultValue);
}

const std::vector<std::string_view>& TLabelJob::TextKeys() {
    static const std::vector<std::string_view> keys{"firma_adi", "urun_adi", "barkod", "fiyat",       "birim_fiyat",
                                                    "birim",     "kdv_text", "mensei", "fiyat_tarihi"};
    return keys;
}

std::string* TLabelJob::Field(std::string_view key) {
    // The pointers are in the order of TextKeys, so index i of a key picks its member.
    std::string* const fields[] = {&FFirmaAdi, &FUrunAdi, &FBarkod, &FFiyat,      &FBirimFiyat,
                                   &FBirim,    &FKdvText, &FMensei, &FFiyatTarihi};
    const auto& keys = TextKeys();
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == key) return fields[i];
    return nullptr;
}

const std::string* TLabelJob::Field(std::string_view key) const {
    // The const overload uses the same lookup; the non-const one writes nothing.
    return const_cast<TLabelJob*>(this)->Field(key);
}

TJobRead JSONOku(const std::string& path, TLabelJob& job, const TRegionalFormats& formats, std::string* reason) {
    // Resetting first means every return or throw leaves either the reset job or the texts read so
    // far.
    job = TLabelJob{};
    std::error_code ec;
    // An error while checking counts as no file.
    if (!std::filesystem::exists(path, ec)) return TJobRead::NoFile;
    std::ifstream file(path, std::ios::binary);
    if (!file) throw ELabelJobError("Dosya açılamadı: " + path + " (" + std::strerror(errno) + ")");
    std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // Reading to the end of the file is expected, so only badbit counts as a read failure.
    if (file.bad()) throw ELabelJobError("Dosya okunamadı: " + path);
    std::string_view content = bytes;
    if (content.starts_with(kUtf8Bom)) content.remove_prefix(kUtf8Bom.size());

    const auto object = ParseJobObject(DecodeUtf8(content), reason);
    if (!object) return TJobRead::Unreadable;
    // Field is never null for a key of TextKeys.
    for (const auto key : TLabelJob::TextKeys())
        *job.Field(key) = GetJSONString(*object, key, formats);
    job.FKopyaSayisi = GetJSONInt(*object, "kopya", 1, formats);
    return TJobRead::Read;
}

TJobRead ReadJobSettled(const std::string& path, TLabelJob& job, const TRegionalFormats& formats, std::string* reason,
                        const std::function<void()>& pause) {
    // Only Unreadable is tried again. Read and NoFile return at once, and an exception from the
    // first read propagates without a retry.
    if (const TJobRead read = JSONOku(path, job, formats, reason); read != TJobRead::Unreadable) return read;
    if (pause) pause();
    // The second result stands, even if it is Unreadable again.
    return JSONOku(path, job, formats, reason);
}

// Matching is exact and case-sensitive, so callers lower the type first, as LabelTypeFromArguments
// does.
std::string TemplateOfType(std::string_view type) {
    if (type == "dikeyetiket") return "RafDikeyBarkod.fr3";
    if (type == "yatayetiket") return "RafYatayBarkod.fr3";
    if (type == "urun") return "UrunBarkod.fr3";
    return {};
}

std::string UnreadableJobText(const std::string& reason) {
    return "etiket.json okunamadı: " + reason;
}

std::string NoLabelTypeText(const std::string& type) {
    return "Etiket parametresi yok: " + type;
}

std::string NoTemplateText(const std::string& fullPath) {
    return "Rapor dosyası bulunamadı: " + fullPath;
}

// For example, 1500 copies gives "Kopya sayısı çok büyük: 1500 (en fazla 1000)".
std::string TooManyCopiesText(std::int32_t copies) {
    return "Kopya sayısı çok büyük: " + std::to_string(copies) + " (en fazla " + std::to_string(kMaxCopies) + ")";
}

std::string LabelTypeFromArguments(const std::vector<std::string>& arguments) {
    return arguments.empty() ? std::string() : AsciiLower(arguments.front());
}

} // namespace velmar::dedidu
