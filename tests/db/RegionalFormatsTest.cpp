/*
 * Checks TRegionalFormats, which turns doubles, decimal text and TDateTime values into text using
 * a decimal separator, AM/PM strings and strftime-style patterns held in its fields. FromLocale
 * fills these fields from a system locale and throws std::runtime_error for an unknown one. A
 * default-constructed value behaves like the C library's C locale, and its fields can then be set
 * by hand.
 */
#include "shared/uRegional.h"

#include <gtest/gtest.h>

namespace velmar {
namespace {

// Builds a TDateTime from calendar parts; the time parts default to zero.
TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return EncodeDateTime({y, mo, d, h, mi, s, ms});
}

TEST(RegionalFormats, TurkishLocaleGivesDecimalCommaAndTurkishDates) {
    const TRegionalFormats tr = TRegionalFormats::FromLocale("tr_TR.UTF-8");
    EXPECT_EQ(tr.DecimalSeparator, ",");
    EXPECT_EQ(tr.FloatToStr(12.5), "12,5");
    // Decimal text keeps its digits, drops trailing zeros and takes the locale's comma.
    EXPECT_EQ(tr.DecimalToStr("12.50"), "12,5");
    EXPECT_EQ(tr.DateToStr(At(2024, 3, 5, 14, 7, 9)), "05-03-2024");
    // Milliseconds are not shown in the long time format.
    EXPECT_EQ(tr.TimeToStr(At(2024, 3, 5, 14, 7, 9, 750)), "14:07:09");
    EXPECT_EQ(tr.DateTimeToStr(At(2024, 3, 5, 14, 7, 9)), "05-03-2024 14:07:09");
    EXPECT_EQ(tr.DateTimeToStr(At(2024, 3, 5)), "05-03-2024"); // midnight: the date alone
}

TEST(RegionalFormats, CLocaleAndUnknownLocale) {
    const TRegionalFormats c = TRegionalFormats::FromLocale("C");
    EXPECT_EQ(c.FloatToStr(12.5), "12.5");
    // The C locale's short date is month/day/two-digit year, so 5 March 2024 prints as 03/05/24.
    EXPECT_EQ(c.DateToStr(At(2024, 3, 5)), "03/05/24");
    EXPECT_EQ(c.TimeToStr(At(2024, 3, 5, 9, 4, 3)), "09:04:03");
    EXPECT_THROW(TRegionalFormats::FromLocale("xx_NOWHERE.UTF-8"), std::runtime_error);
}

// Rounds to Precision significant digits and uses the exponent form (E, no plus sign, no padding)
// only when fixed notation would need more: 1e20 becomes 1E20 and 1.5e-6 becomes 1,5E-6, while
// 0.00001 stays fixed. 123456789012345678 rounds to 15 digits as 1,23456789012346E17, and
// 999999999999999 fits 15 digits exactly.
TEST(RegionalFormats, GeneralNumberFormat) {
    TRegionalFormats f;
    f.DecimalSeparator = ",";
    const struct {
        double Value;
        int Precision;
        const char* Text;
    } cases[] = {
        {0, 15, "0"},
        {-12.5, 15, "-12,5"},
        {0.1 + 0.2, 15, "0,3"},
        {100, 15, "100"},
        {1e20, 15, "1E20"},
        {1.5e-6, 15, "1,5E-6"},
        {0.00001, 15, "0,00001"},
        {123456789012345678.0, 15, "1,23456789012346E17"},
        {999999999999999.0, 15, "999999999999999"},
        {0.1f, 7, "0,1"}, // a single's digits, not the double's 0.100000001490116
        {2.0 / 3.0, 15, "0,666666666666667"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(f.FloatToStr(c.Value, c.Precision), c.Text) << c.Value;
}

// The sign of -0.00 is dropped and a bare .5 gains a leading zero.
TEST(RegionalFormats, DecimalText) {
    TRegionalFormats f;
    f.DecimalSeparator = ",";
    const std::pair<const char*, const char*> cases[] = {
        {"12.50", "12,5"}, {"7.000", "7"}, {"100", "100"},     {"-3.10", "-3,1"},
        {"-0.00", "0"},    {".5", "0,5"},  {"0.005", "0,005"},
    };
    for (const auto& [plain, text] : cases)
        EXPECT_EQ(f.DecimalToStr(plain), text) << plain;
}

TEST(RegionalFormats, TwelveHourClockAndShorthands) {
    TRegionalFormats f;
    f.ShortDateFormat = "%e.%m.%Y %%";
    f.LongTimeFormat = "%I:%M %p";
    f.TimeAMString = "ÖÖ";
    f.TimePMString = "ÖS";
    EXPECT_EQ(f.DateTimeToStr(At(2024, 3, 5, 0, 30)), " 5.03.2024 % 12:30 ÖÖ");
    EXPECT_EQ(f.TimeToStr(At(2024, 3, 5, 13, 5)), "01:05 ÖS");
    f.ShortDateFormat = "%F";
    f.LongTimeFormat = "%T";
    EXPECT_EQ(f.DateTimeToStr(At(1999, 12, 31, 23, 59, 59)), "1999-12-31 23:59:59");
}

// Every directive a locale's date and time formats may hold is formatted, never copied as "%r".
TEST(RegionalFormats, DirectivesOfTheCLibraryComeFromTheLocale) {
    // 5 March 2024 is day 065 of its year, in the 20th century.
    const TDateTime at = At(2024, 3, 5, 13, 5, 9); // a Tuesday
    const TRegionalFormats us = TRegionalFormats::FromLocale("en_US.UTF-8");
    EXPECT_EQ(us.TimeToStr(at), "01:05:09 PM"); // en_US's long time is "%r"
    EXPECT_EQ(us.DateToStr(at), "03/05/2024");

    struct TCase {
        const char* Pattern;
        const char* C;       // in the C locale
        const char* Turkish; // in tr_TR
    };
    const TCase cases[] = {
        {"%r", "01:05:09 PM", "01:05:09 ÖS"},
        {"%l|%k|%P", " 1|13|pm", " 1|13|Ös"}, // the C library lower-cases ASCII letters only
        {"%a %A %b %B %h", "Tue Tuesday Mar March Mar", "Sal Salı Mar Mart Mar"},
        {"%Od.%Om.%Ey %OH:%OM:%OS %EY", "05.03.24 13:05:09 2024", "05.03.24 13:05:09 2024"},
        {"%C|%j|%u|%w|%n|%t|", "20|065|2|2|\n|\t|", "20|065|2|2|\n|\t|"},
    };
    // The same pattern goes to all three: the locale-built C and the hand-built one must agree,
    // and only names and AM/PM strings differ in tr_TR.
    TRegionalFormats c = TRegionalFormats::FromLocale("C");
    TRegionalFormats tr = TRegionalFormats::FromLocale("tr_TR.UTF-8");
    TRegionalFormats byHand; // no locale behind it: the C library's "C"
    for (const TCase& k : cases) {
        SCOPED_TRACE(k.Pattern);
        c.LongTimeFormat = tr.LongTimeFormat = byHand.LongTimeFormat = k.Pattern;
        EXPECT_EQ(c.TimeToStr(at), k.C);
        EXPECT_EQ(byHand.TimeToStr(at), k.C);
        EXPECT_EQ(tr.TimeToStr(at), k.Turkish);
    }
}

} // namespace
} // namespace velmar
