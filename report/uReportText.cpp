/*
 * Expands field references in object texts and formats numeric display strings. ExpandText scans
 * for "[", ReadReference tries to parse a reference there, and the lookup supplies the dataset
 * whose current value is appended. Scanning then resumes after the closing bracket, so inserted
 * values are never rescanned. FormatDisplay parses the format, then rounds and groups the number
 * as a string of decimal digits.
 */
#include "report/uReportText.h"

#include "report/uReportDataSet.h"
#include "report/uReportModel.h"

#include <QRegularExpression>

#include <optional>

namespace velmar::report {

namespace {

bool IsNameChar(QChar c) {
    return c.isLetterOrNumber() || c == u'_';
}

struct TReference {
    QString DataSet, Field;
    qsizetype End = 0; // index just after the closing bracket
};

// Reads a reference starting at the "[" at `start`; nullopt when the brackets hold something else.
std::optional<TReference> ReadReference(const QString& text, qsizetype start) {
    // A reference is a name of letters, digits or "_", a ".", then either a name or a quoted
    // field. For example, [Data."unit price"] gives DataSet "Data" and Field "unit price".
    qsizetype i = start + 1;
    const qsizetype nameStart = i;
    while (i < text.size() && IsNameChar(text[i]))
        ++i;
    // An empty dataset name, the end of the text, or anything but "." after the name means no
    // reference.
    if (i == nameStart || i >= text.size() || text[i] != u'.') return std::nullopt;
    TReference ref;
    ref.DataSet = text.mid(nameStart, i - nameStart);
    ++i;
    // A quoted field may hold any characters but a quote; an unterminated quote means no
    // reference.
    if (i < text.size() && text[i] == u'"') {
        const qsizetype close = text.indexOf(u'"', i + 1);
        if (close < 0) return std::nullopt;
        ref.Field = text.mid(i + 1, close - i - 1);
        i = close + 1;
    } else {
        const qsizetype fieldStart = i;
        while (i < text.size() && IsNameChar(text[i]))
            ++i;
        if (i == fieldStart) return std::nullopt;
        ref.Field = text.mid(fieldStart, i - fieldStart);
    }
    // An empty field, as in [A.""], or a missing "]" means no reference.
    if (ref.Field.isEmpty() || i >= text.size() || text[i] != u']') return std::nullopt;
    ref.End = i + 1;
    return ref;
}

} // namespace

QString ExpandText(const QString& text, const TDataSetLookup& lookup, const QString& objectName,
                   const std::function<QString(const QString&)>& formatValue) {
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        // Text before each "[" is copied as is; once no "[" remains, the rest is appended after
        // the loop.
        const qsizetype open = text.indexOf(u'[', i);
        if (open < 0) break;
        out += QStringView(text).mid(i, open - i);
        const auto ref = ReadReference(text, open);
        // Only the "[" is emitted and scanning restarts right after it, so "[[A.b]" prints "["
        // followed by the value of A.b.
        if (!ref) {
            out += u'[';
            i = open + 1;
            continue;
        }
        // With no lookup, every reference throws.
        TReportDataSet* dataSet = lookup ? lookup(ref->DataSet) : nullptr;
        if (!dataSet) throw EReportError(QString("%1: bilinmeyen veri kümesi \"%2\"").arg(objectName, ref->DataSet));
        const QString value = dataSet->GetValue(ref->Field);
        out += formatValue ? formatValue(value) : value;
        i = ref->End;
    }
    out += QStringView(text).mid(i);
    return out;
}

bool IsPlainNumber(const QString& value) {
    static const QRegularExpression number(R"(^[+-]?[0-9]+([.,][0-9]+)?$)");
    return number.match(value).hasMatch();
}

QString FormatDisplay(const QString& value, const QString& format, const QString& decimalSeparator) {
    // "%10.2n" gives width 10, 2 decimals and grouping; "%f" gives width 0 and the default 2
    // decimals; decimals are capped at 18.
    static const QRegularExpression shape(R"(^%([0-9]*)(?:\.([0-9]+))?([nNfF])$)");
    const auto m = shape.match(format);
    if (!m.hasMatch() || !IsPlainNumber(value)) return value;
    const int width = m.captured(1).isEmpty() ? 0 : m.captured(1).toInt();
    const int decimals = m.captured(2).isEmpty() ? 2 : std::min(m.captured(2).toInt(), 18);
    const bool grouped = m.captured(3).toLower() == "n";

    QString digits = value;
    bool negative = false;
    if (digits.startsWith(u'+') || digits.startsWith(u'-')) {
        negative = digits.startsWith(u'-');
        digits.remove(0, 1);
    }
    // The first "." or "," splits the integer part from the fraction.
    const qsizetype sep = digits.indexOf(QRegularExpression("[.,]"));
    QString intPart = sep < 0 ? digits : digits.left(sep);
    QString fracPart = sep < 0 ? QString() : digits.mid(sep + 1);

    // Round half away from zero at `decimals`, carrying through the digits.
    bool roundUp = fracPart.size() > decimals && fracPart[decimals] >= u'5';
    // The kept fraction is cut or zero-padded to `decimals`. With 2 decimals, "2.345" keeps "34",
    // the dropped '5' rounds up, and all becomes "235", then 2.35.
    fracPart = fracPart.left(decimals).leftJustified(decimals, u'0');
    QString all = intPart + fracPart;
    // The carry runs right to left through the digits: for "9.995", "999" becomes "000" and keeps
    // carrying.
    for (qsizetype k = all.size() - 1; roundUp && k >= 0; --k) {
        if (all[k] == u'9') {
            all[k] = u'0';
        } else {
            all[k] = QChar(all[k].unicode() + 1);
            roundUp = false;
        }
    }
    // A carry out of the first digit adds a new leading "1": "000" becomes "1000", giving 10.00.
    if (roundUp) all.prepend(u'1');
    intPart = all.left(all.size() - decimals);
    fracPart = all.right(decimals);
    // Leading zeros are dropped down to a single digit: "007" becomes "7", and "0" stays.
    while (intPart.size() > 1 && intPart.startsWith(u'0'))
        intPart.remove(0, 1);
    if (intPart.isEmpty()) intPart = "0";

    if (grouped) {
        const QString group = decimalSeparator == "," ? "." : ",";
        // Groups are inserted from the right: "1234567" becomes "1234,567", then "1,234,567" (with
        // "." when the decimal separator is ",").
        for (qsizetype k = intPart.size() - 3; k > 0; k -= 3)
            intPart.insert(k, group);
    }
    // A value that rounds to zero gets no sign: "-0.001" with 2 decimals prints "0.00".
    const bool zero = !all.contains(QRegularExpression("[1-9]"));
    QString out = (negative && !zero ? "-" : "") + intPart;
    if (decimals > 0) out += decimalSeparator + fracPart;
    // Padded with spaces on the left to at least `width`; longer results are not cut.
    return out.rightJustified(width, u' ');
}

} // namespace velmar::report
