// JSON text writing: string escaping in both forms and the ASCII-only writer.
#include "shared/uJsonText.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

using namespace velmar;

TEST(JsonText, StringEscaping) {
    struct {
        std::string In;
        const char* Plain;
        const char* AsciiShort;
        const char* AsciiUnicode;
    } const cases[] = {
        {"a\"b\\c", R"("a\"b\\c")", R"("a\"b\\c")", R"("a\"b\\c")"},
        {"\n\t\x01", R"("\n\t\u0001")", R"("\n\t\u0001")", R"("\u000a\u0009\u0001")"},
        {"Şube ı", "\"Şube ı\"", R"("\u015eube \u0131")", R"("\u015eube \u0131")"},
        {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\"", R"("\ud83d\ude00")", R"("\ud83d\ude00")"},
        {"x\xFFy", "\"x\xFFy\"", R"("x\ufffdy")", R"("x\ufffdy")"}, // invalid UTF-8 from a peer
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JsonQuote(c.In), c.Plain);
        std::string shortForm, unicodeForm;
        AppendJsonAsciiString(shortForm, c.In);
        AppendJsonAsciiString(unicodeForm, c.In, TJsonControls::jcUnicode);
        EXPECT_EQ(shortForm, c.AsciiShort);
        EXPECT_EQ(unicodeForm, c.AsciiUnicode);
    }
}

TEST(JsonText, AsciiWriterKeepsOrderAndShortestNumbers) {
    const auto value = boost::json::parse(R"({"z":[1,-2,2.5,1e300,true,null],"ç":{"a":"ö"}})");
    std::string out;
    AppendJsonAscii(out, value);
    EXPECT_EQ(out, R"({"z":[1,-2,2.5,1e+300,true,null],"\u00e7":{"a":"\u00f6"}})");
}

TEST(JsonText, IndentedLayout) {
    boost::json::object o;
    o["a"] = 1;
    o["b"] = boost::json::object{{"c", "x"}, {"d", false}};
    o["e"] = boost::json::object{};
    EXPECT_EQ(FormatJsonIndented(o),
              "{\r\n  \"a\": 1,\r\n  \"b\": {\r\n    \"c\": \"x\",\r\n    \"d\": false\r\n  },\r\n"
              "  \"e\": {}\r\n}");
}
