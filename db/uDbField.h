#pragma once
// Fields of a query's result set: name, kind and the value in the current row.
#include "shared/uDateTime.h"
#include "shared/uRegional.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace velmar {

// The kinds of field that callers tell apart. How server column types map to them:
//
//   TINYINT(1), BIT(1)                         fkBoolean
//   TINYINT, SMALLINT, YEAR                    fkSmallint      TINYINT UNSIGNED   fkByte
//   SMALLINT UNSIGNED                          fkWord          MEDIUMINT, INT     fkInteger
//   INT UNSIGNED                               fkLongWord      BIGINT, BIT(n>1)   fkLargeint
//   TINYINT..INT (and unsigned) AUTO_INCREMENT fkAutoInc       (BIGINT AUTO_INCREMENT stays fkLargeint)
//   DOUBLE                                     fkFloat         FLOAT              fkSingle
//   DECIMAL                                    fkFMTBcd (exact; never rounded through a double)
//   CHAR                                       fkFixedWideChar VARCHAR, ENUM, SET fkWideString
//   TEXT kinds, JSON                           fkWideMemo
//     (without UseUnicode: fkFixedChar, fkString and fkMemo instead)
//   BINARY                                     fkBytes         VARBINARY          fkVarBytes
//   BLOB kinds, GEOMETRY                       fkBlob
//   DATE                                       fkDate          TIME               fkTime
//   DATETIME                                   fkDateTime      TIMESTAMP          fkTimeStamp
//   anything else (the NULL type)              fkUnknown
enum TFieldKind : int {
    fkUnknown,
    fkSmallint,
    fkInteger,
    fkLargeint,
    fkWord,
    fkAutoInc,
    fkByte,
    fkLongWord,
    fkBoolean,
    fkFloat,
    fkSingle,
    fkFMTBcd,
    fkString,
    fkFixedChar,
    fkWideString,
    fkFixedWideChar,
    fkMemo,
    fkWideMemo,
    fkDate,
    fkTime,
    fkDateTime,
    fkTimeStamp,
    fkBytes,
    fkVarBytes,
    fkBlob,
};

// "fkWideString" and the like, for messages and tests.
const char* FieldKindName(TFieldKind kind);
// Signed 16/32/64-bit, unsigned 16-bit and auto-increment: the kinds whose text is plain decimal digits
// and that callers write as numbers. (fkByte and fkLongWord are not among them.)
bool IsIntegerKind(TFieldKind kind);
// Floating and decimal kinds: their text follows the regional decimal separator.
bool IsFloatKind(TFieldKind kind);
// Character kinds: fixed and variable strings, wide strings, memos and wide memos.
bool IsStringKind(TFieldKind kind);

// The current row of a result set as the query holds it; fields read their values through it.
struct TDbRowCursor {
    char** Row = nullptr;                   // null: no current row
    const unsigned long* Lengths = nullptr; // byte length of each value
    const TRegionalFormats* Formats = nullptr;
};

// One field of an open result set. Values are those of the query's current row; reading a value when
// there is no current row (the cursor is past the end) throws EDbError. A value that does not convert
// to the type asked for throws EDbError with the value in its message.
class TDbField {
public:
    TDbField(std::string name, TFieldKind kind, unsigned index, const TDbRowCursor& cursor, bool bitField = false)
        : FName(std::move(name)), FKind(kind), FIndex(index), FCursor(&cursor), FBitField(bitField) {}

    const std::string& Name() const { return FName; }
    TFieldKind Kind() const { return FKind; }

    // SQL NULL. Dates that no calendar holds ("0000-00-00", "2024-00-10") read as NULL too.
    bool IsNull() const;
    // SQL NULL only: such dates are values here (Text gives them as the server wrote them).
    bool IsSqlNull() const { return RawValue() == nullptr; }
    // The value exactly as the server sent it in its text form: digits, "12.50", "2024-03-05 14:07:09",
    // the raw bytes of strings and blobs (BIT values: their raw bytes). Empty for NULL.
    std::string_view Text() const;

    // The value as a person reads it: floats and decimals with the regional decimal separator,
    // dates in the short date format, times in the long time format, date-times as both (without the
    // time at midnight), booleans "True" or "False", BIT values as decimal digits, everything else as
    // Text(). Empty for NULL.
    std::string AsString() const;
    // Integers as they are; floats and decimals rounded half away from zero; booleans 1 or 0; strings
    // that hold a whole number. 0 for NULL.
    std::int64_t AsInteger() const;
    // Non-zero numbers are true; strings "true"/"false" in any letter case or a number. False for NULL.
    bool AsBoolean() const;
    // Numbers, and strings that hold one in plain notation. 0 for NULL.
    double AsFloat() const;
    // Dates at midnight, times as the time after midnight of the zero day (1970-01-01), date-times to
    // the millisecond; strings of the forms "yyyy-mm-dd" and "yyyy-mm-dd hh:nn:ss[.fff]". Zero for NULL.
    TDateTime AsDateTime() const;

private:
    std::string FName;
    TFieldKind FKind;
    unsigned FIndex;
    const TDbRowCursor* FCursor;
    bool FBitField; // BIT columns travel as raw big-endian bytes

    const char* RawValue() const; // throws when there is no current row; null for NULL
    std::uint64_t BitValue() const;
    [[noreturn]] void ConversionError(const char* typeName) const;
};

} // namespace velmar
