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
        // Both strings start empty, so each comparison below sees exactly what one call appended.
        AppendJsonAsciiString(unicodeForm, c.In, TJsonControls::jcUnicode);
        EXPECT_EQ(shortForm, c.AsciiShort);
        EXPECT_EQ(unicodeForm, c.AsciiUnicode);
    }
}

TEST(JsonText, AsciiWriterKeepsOrderAndShortestNumbers) {
    // 1e300 is parsed into a double, so its original spelling is lost and the writer chooses the
    // text. It comes back as 1e+300, while the integers keep their plain form.
    const auto value = boost::json::parse(R"({"z":[1,-2,2.5,1e300,true,null],"ç":{"a":"ö"}})");
    std::string out;
    AppendJsonAscii(out, value);
    EXPECT_EQ(out, R"({"z":[1,-2,2.5,1e+300,true,null],"\u00e7":{"a":"\u00f6"}})");
}

// Relayed JSON: numbers keep the text the peer sent, everything else is written as the ASCII writer does.
TEST(JsonText, LiteralWriterKeepsNumbersAsSent) {
    struct {
        const char* In;
        const char* Out; // nullptr: not valid JSON
    } const cases[] = {
        {R"({"fiyat":12.0,"miktar":1.50,"id":12345678901234567890123})",
         R"({"fiyat":12.0,"miktar":1.50,"id":12345678901234567890123})"},
        {R"( [ -0 , 1E2 , 2.50e-3 , 1e400 , 18446744073709551615 , -9223372036854775809 ] )",
         R"([-0,1E2,2.50e-3,1e400,18446744073709551615,-9223372036854775809])"},
        {R"({"ç":["ö\n",true,null,{},[]],"a\"b":{"x":{"y":0.10}}})",
         R"({"\u00e7":["\u00f6\n",true,null,{},[]],"a\"b":{"x":{"y":0.10}}})"},
        {R"("\ud83d\ude00 \u0041")", R"("\ud83d\ude00 A")"},
        {"7", "7"},
        {"", nullptr},
        {"{\"a\":1} x", nullptr},
        {"[1,]", nullptr},
        {"01", nullptr},
        {"\"\xC3\"", nullptr}, // invalid UTF-8 inside a string
    };
    for (const auto& c : cases) {
        // The "<" already in the buffer shows that the writer appends rather than replaces, and on
        // failure that it leaves no partial output behind.
        std::string out = "<";
        const bool ok = AppendJsonAsciiLiteral(out, c.In);
        if (!c.Out) {
            EXPECT_FALSE(ok) << c.In;
            EXPECT_EQ(out, "<") << c.In;
            continue;
        }
        EXPECT_TRUE(ok) << c.In;
        EXPECT_EQ(out, std::string("<") + c.Out) << c.In;
    }
    std::string unicodeForm;
    ASSERT_TRUE(AppendJsonAsciiLiteral(unicodeForm, R"(["\n"])", TJsonControls::jcUnicode));
    EXPECT_EQ(unicodeForm, R"(["\u000a"])");
}

TEST(JsonText, LiteralMemberIsTheTopLevelOneAndTheLastOfItsName) {
    const std::string message =
        R"({"type":"message","x":{"data":1},"data":{"data":[2.0]},"data":{"p":12.0,"q":[1.50,{"data":3}]}})";
    // Only top-level members count, and the last of two "data" members wins. The "data" inside "x"
    // and inside the chosen value are ignored. The value is returned as its literal text, with
    // 12.0 and 1.50 kept as written.
    EXPECT_EQ(JsonMemberAsciiLiteral(message, "data"), R"({"p":12.0,"q":[1.50,{"data":3}]})");
    EXPECT_EQ(JsonMemberAsciiLiteral(message, "type"), R"("message")");
    EXPECT_EQ(JsonMemberAsciiLiteral(R"({"data":0.50})", "data"), "0.50");
    // The lookup fails with nullopt when the name occurs only nested, when the root is an array,
    // or when the text ends before the object closes.
    EXPECT_EQ(JsonMemberAsciiLiteral(message, "p"), std::nullopt);              // only nested
    EXPECT_EQ(JsonMemberAsciiLiteral(R"([{"data":1}])", "data"), std::nullopt); // not an object
    EXPECT_EQ(JsonMemberAsciiLiteral(R"({"data":1)", "data"), std::nullopt);    // cut short
}

TEST(JsonText, IndentedLayout) {
    boost::json::object o;
    o["a"] = 1;
    o["b"] = boost::json::object{{"c", "x"}, {"d", false}};
    o["e"] = boost::json::object{};
    // Each level is indented by two more spaces, lines end in CR LF, and keys are followed by ":
    // ". An empty object stays "{}" on one line, and nothing follows the final closing brace.
    EXPECT_EQ(FormatJsonIndented(o),
              "{\r\n  \"a\": 1,\r\n  \"b\": {\r\n    \"c\": \"x\",\r\n    \"d\": false\r\n  },\r\n"
              "  \"e\": {}\r\n}");
}
