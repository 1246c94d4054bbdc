#pragma once
// Regional formats of this machine, as a person reading the server's answers expects them: the decimal
// separator, the short date and the long time. They come from the process locale (LC_NUMERIC, LC_TIME)
// and are read once; tests build them from a named locale or by hand instead.
#include "shared/uDateTime.h"

#include <memory>
#include <string>
#include <string_view>

namespace velmar {

struct TRegionalFormats {
    std::string DecimalSeparator = ".";
    // Patterns in the notation of the C library's locales. %d %e %m %y %Y %H %I %M %S %p, the shorthands
    // %D %F %R %T and %% are formatted here (with the AM/PM texts below); every other directive (%r %l %k
    // %P %b %A %Z, the %E and %O forms, ...) as the C library formats it in the formats' locale. Other
    // characters are copied.
    std::string ShortDateFormat = "%m/%d/%y";
    std::string LongTimeFormat = "%H:%M:%S";
    std::string TimeAMString = "AM";
    std::string TimePMString = "PM";

    // The formats of a named locale such as "tr_TR.UTF-8"; the empty name takes the locale that the
    // environment selects (LC_ALL, LC_NUMERIC / LC_TIME, LANG). Throws std::runtime_error when the
    // locale is not installed.
    static TRegionalFormats FromLocale(const std::string& name);
    // The process's formats: read from the environment on the first call (thread-safe) and kept; the C
    // locale's when the environment names a locale that is not installed.
    static const TRegionalFormats& Process();

    // General number format: up to `precision` significant digits, no thousands separators, trailing
    // zeros dropped; exponent notation ("1E20", "1,5E-6") only for magnitudes of 10^precision and above
    // or below 0.00001. 12.5 gives "12,5" with a decimal comma.
    std::string FloatToStr(double value, int precision = 15) const;
    // An exact decimal given in plain notation ("-12.50", "7", ".5") in the regional form: trailing
    // fractional zeros and a bare separator dropped ("-12,5", "7", "0,5"). The text is not validated
    // beyond its shape.
    std::string DecimalToStr(std::string_view plain) const;

    std::string DateToStr(TDateTime value) const;
    std::string TimeToStr(TDateTime value) const;
    // The date, a space and the time; the date alone when the time is exactly midnight.
    std::string DateTimeToStr(TDateTime value) const;

    // Equal when the five texts are; the locale behind the other directives is not compared.
    bool operator==(const TRegionalFormats& other) const;

private:
    // The locale the formats were read from (null: "C"), for the directives formatted by the C library.
    std::shared_ptr<void> FLocale;

    void AppendFormatted(std::string& out, std::string_view pattern, const TDateTimeParts& parts) const;
    void AppendByLocale(std::string& out, std::string_view directive, const TDateTimeParts& parts) const;
};

} // namespace velmar
