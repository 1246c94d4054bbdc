#pragma once
// Text of report objects: field references expanded in one pass, and the numeric display formats.
#include <QString>

#include <functional>

namespace velmar::report {

class TReportDataSet;

// Finds a dataset by name; nullptr when there is none.
using TDataSetLookup = std::function<TReportDataSet*(const QString& name)>;

// Replaces every [DataSet."field"] and [DataSet.field] with the dataset's value for the current record,
// passed through `formatValue` when given. Values are inserted as they are and never expanded again.
// Text in brackets that is not a reference prints as written. A reference to an unknown dataset throws
// EReportError naming the object.
QString ExpandText(const QString& text, const TDataSetLookup& lookup, const QString& objectName,
                   const std::function<QString(const QString&)>& formatValue = {});

// True when the text is a plain number: an optional sign, digits, and at most one "," or "." part.
bool IsPlainNumber(const QString& value);

// Applies "%W.Dn" (D decimals, thousands grouped) or "%W.Df" (no grouping), padded to at least W
// characters, with `decimalSeparator` (never empty) and the other of "," and "." as the group separator.
// Rounds half away from zero on the decimal digits, never through a binary double. A value that is not
// a plain number, or a format of another shape, gives the value unchanged.
QString FormatDisplay(const QString& value, const QString& format, const QString& decimalSeparator);

} // namespace velmar::report
