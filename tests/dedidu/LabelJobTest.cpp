// The job reader over real files: one table of file texts and what the nine texts and the copy count
// become, in the C and the Turkish regional formats.
#include "dedidu/uLabelJob.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace velmar::dedidu {
namespace {

// One row gives the file bytes, the texts expected (any key not listed must read as empty), the
// copy count, and either the exception text for a read that must throw or the result for one that
// must not.
struct TJobCase {
    // The defaults are the common case: one copy, no error, Read, and the Turkish formats.
    TJobCase(const char* name, std::optional<std::string> file, std::map<std::string, std::string> texts,
             std::int32_t kopya = 1, std::string error = {}, TJobRead result = TJobRead::Read, bool turkish = true)
        : Name(name), File(std::move(file)), Texts(std::move(texts)), Kopya(kopya), Error(std::move(error)),
          Result(result), Turkish(turkish) {}
    const char* Name;
    std::optional<std::string> File; // nullopt: no file at all
    std::map<std::string, std::string> Texts;
    std::int32_t Kopya;
    std::string Error; // ELabelJobError's text, when the read must fail
    TJobRead Result;
    bool Turkish;
};

// Both format sets are built once and shared. The Turkish one turns the JSON number 12.50 into
// "12,5", the default-constructed one into "12.5".
const TRegionalFormats& Formats(bool turkish) {
    static const TRegionalFormats tr = TRegionalFormats::FromLocale("tr_TR.UTF-8");
    static const TRegionalFormats c;
    return turkish ? tr : c;
}

TEST(LabelJobTest, FileTextsGiveTheNineTextsAndTheCopyCount) {
    // The first duplicate key wins, and keys are case-sensitive. Nested values come back as
    // compact JSON. Numbers lose trailing zeros and take the locale's decimal comma. Integers of
    // any length stay as written. Kopya takes integers and numeric strings. A non-numeric or
    // out-of-range string, or true, leaves it at 1. A fraction, an exponent or a number past int32
    // throws.
    const std::vector<TJobCase> cases = {
        {"bom and utf-8",
         "\xEF\xBB\xBF{\"urun_adi\":\"Çay 1000 g\",\"firma_adi\":\"Şen Market\"}",
         {{"urun_adi", "Çay 1000 g"}, {"firma_adi", "Şen Market"}}},
        {"invalid bytes",
         "{\"urun_adi\":\"a\xFF"
         "b\"}",
         {{"urun_adi", "a\xEF\xBF\xBD"
                       "b"}}},
        {"first duplicate counts", "{\"barkod\":\"1\",\"kopya\":2,\"barkod\":\"2\",\"kopya\":5}", {{"barkod", "1"}}, 2},
        {"keys are case-sensitive", "{\"Barkod\":\"8690000000005\",\"KOPYA\":3}", {}},
        {"nested values are not searched, but given as json",
         "{\"x\":{\"barkod\":\"9\"},\"birim\":{ \"a\" : [1.50, \"ş\\\"\", null, true], \"b\":{}, \"c\":[] }}",
         {{"birim", "{\"a\":[1.50,\"ş\\\"\",null,true],\"b\":{},\"c\":[]}"}}},
        {"null, true and false",
         "{\"mensei\":null,\"kdv_text\":true,\"birim\":false}",
         {{"mensei", "null"}, {"kdv_text", "true"}, {"birim", "false"}}},
        {"8 digits", "{\"barkod\":86900005}", {{"barkod", "86900005"}}},
        {"12 digits", "{\"barkod\":869000000001}", {{"barkod", "869000000001"}}},
        {"13 digits", "{\"barkod\":8690000000005}", {{"barkod", "8690000000005"}}},
        {"20 digits, beyond 64 bits", "{\"barkod\":86900000000000000005}", {{"barkod", "86900000000000000005"}}},
        {"2.50 in tr_TR", "{\"fiyat\":12.50,\"birim_fiyat\":\"12.50\"}", {{"fiyat", "12,5"}, {"birim_fiyat", "12.50"}}},
        {"2.50 in C", "{\"fiyat\":12.50}", {{"fiyat", "12.5"}}, 1, "", TJobRead::Read, false},
        {"exponents",
         "{\"fiyat\":1.5e3,\"birim_fiyat\":25E-1,\"barkod\":123456789012e0}",
         {{"fiyat", "1500"}, {"birim_fiyat", "2,5"}, {"barkod", "123456789012"}}},
        {"an array of labels", "[{\"barkod\":\"8690000000005\",\"kopya\":3}]", {}, 1, "", TJobRead::Unreadable},
        {"malformed", "{\"barkod\":\"8690000000005\"", {}, 1, "", TJobRead::Unreadable},
        {"empty file", "", {}, 1, "", TJobRead::Unreadable},
        {"no file", std::nullopt, {}, 1, "", TJobRead::NoFile},
        {"kopya \"3\"", "{\"kopya\":\"3\"}", {}, 3},
        {"kopya \"abc\"", "{\"kopya\":\"abc\"}", {}, 1},
        {"kopya true", "{\"kopya\":true}", {}, 1},
        {"kopya 0", "{\"kopya\":0}", {}, 0},
        {"kopya -2", "{\"kopya\":-2}", {}, -2},
        {"kopya 2.5 keeps the texts read",
         "{\"urun_adi\":\"Su\",\"kopya\":2.5}",
         {{"urun_adi", "Su"}},
         1,
         "'2.5' is not a valid integer value"},
        {"kopya 1e2", "{\"kopya\":1e2}", {}, 1, "'1e2' is not a valid integer value"},
        {"kopya 2147483648", "{\"kopya\":2147483648}", {}, 1, "'2147483648' is not a valid integer value"},
        {"kopya \"2147483648\"", "{\"kopya\":\"2147483648\"}", {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        test::TempDir dir;
        const std::string path = dir.folder() + "etiket.json";
        if (c.File) test::WriteFileBytes(path, *c.File);
        TLabelJob job;
        // The job is dirtied first, so the checks below prove that every read resets the texts,
        // the copy count and the record index, even one that fails.
        job.FKopyaSayisi = 7; // a read always starts afresh
        job.FRecordIndex = 4;
        job.FBarkod = "old";
        std::string reason;
        // These rows must throw ELabelJobError; the "kopya 2.5" row shows that texts read before
        // the bad copy count survive the throw.
        if (!c.Error.empty()) {
            try {
                JSONOku(path, job, Formats(c.Turkish));
                ADD_FAILURE() << "no error";
            } catch (const ELabelJobError& e) {
                EXPECT_EQ(e.what(), c.Error);
            }
        } else {
            // The reason must be filled exactly when the result is Unreadable, so a missing file
            // gives NoFile with no reason.
            EXPECT_EQ(JSONOku(path, job, Formats(c.Turkish), &reason), c.Result);
            EXPECT_EQ(reason.empty(), c.Result != TJobRead::Unreadable) << reason;
        }
        // All nine text keys are compared, so the "old" barkod set above must be gone wherever the
        // row lists no barkod.
        for (const auto key : TLabelJob::TextKeys()) {
            const auto expected = c.Texts.find(std::string(key));
            EXPECT_EQ(*job.Field(key), expected == c.Texts.end() ? "" : expected->second) << key;
        }
        EXPECT_EQ(job.FKopyaSayisi, c.Kopya);
        // The record index is back at 0 on every path, including a throw.
        EXPECT_EQ(job.FRecordIndex, 0);
        if (c.File) {
            // Reading must leave the bytes untouched, a leading BOM included.
            EXPECT_EQ(test::ReadFileBytes(path), *c.File); // only read
        }
    }
}

// Only the first argument counts, and only A–Z are lowered, so the dotted capital İ stays as it
// is.
TEST(LabelJobTest, LabelTypeIsTheFirstArgumentWithOnlyAsciiCapitalsLowered) {
    EXPECT_EQ(LabelTypeFromArguments({}), "");
    EXPECT_EQ(LabelTypeFromArguments({"DIKEYETIKET"}), "dikeyetiket");
    EXPECT_EQ(LabelTypeFromArguments({"YatayEtiket", "urun"}), "yatayetiket");
    EXPECT_EQ(LabelTypeFromArguments({"DİKEYETİKET"}), "dİkeyetİket");
}

} // namespace
} // namespace velmar::dedidu
