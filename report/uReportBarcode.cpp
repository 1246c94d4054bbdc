/*
 * Checks barcode data against its type, then turns zint's vector output into bars and labels
 * measured in modules. EncodeBarcode picks the symbology and input mode and rejects data it will
 * not pass on: EAN length and check digit, and GS1 without bracketed identifiers. It then lets
 * zint encode with warnings treated as failures and scales every rectangle and text string by two
 * units per module. Every failure becomes an EReportError worded by BarcodeErrorText.
 */
#include "report/uReportBarcode.h"

#include <zint.h>

#include <memory>

namespace velmar::report {

namespace {

// Lets unique_ptr free the symbol with ZBarcode_Delete on every exit, including the throws in
// EncodeBarcode.
struct TSymbolDeleter {
    void operator()(zint_symbol* symbol) const noexcept { ZBarcode_Delete(symbol); }
};
using TSymbolPtr = std::unique_ptr<zint_symbol, TSymbolDeleter>;

// zint's vector output counts two units per module.
constexpr double kUnitsPerModule = 2.0;

// An empty string passes; EncodeBarcode returns before calling this for empty data.
bool AllDigits(const QString& s) {
    for (QChar c : s)
        if (c < u'0' || c > u'9') return false;
    return true;
}

// The GS1 check digit of the digits before it.
int CheckDigit(const QString& digits) {
    int sum = 0;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        const int d = digits[digits.size() - 1 - i].digitValue();
        // Weights run 3, 1, 3 … from the rightmost digit. For "1234567": 7·3+6+5·3+4+3·3+2+1·3 =
        // 60, so the check digit is (10−0)%10 = 0, and "12345670" is a valid EAN-8.
        sum += (i % 2 == 0) ? 3 * d : d;
    }
    return (10 - sum % 10) % 10;
}

// EAN-13 and EAN-8 take the data without or with its check digit, nothing else.
QString CheckEan(const QString& data, int length, const char* typeName) {
    if (!AllDigits(data)) return "yalnız rakam olmalı";
    // EAN-8 accepts 7 or 8 digits, EAN-13 accepts 12 or 13; any other count is refused rather than
    // padded or cut.
    if (data.size() != length - 1 && data.size() != length)
        return QString("%1 için %2 ya da %3 rakam olmalı").arg(typeName).arg(length - 1).arg(length);
    if (data.size() == length) {
        const int expected = CheckDigit(data.left(length - 1));
        // For example, "12345671" fails with the expected digit 0 named in the reason.
        if (data.back().digitValue() != expected) return QString("denetim rakamı %1 olmalı").arg(expected);
    }
    return {};
}

QString ZintReason(const zint_symbol& symbol) {
    QString text = QString::fromUtf8(symbol.errtxt);
    // "Error 275: Invalid check digit …" → "Invalid check digit …"
    const qsizetype colon = text.indexOf(": ");
    // Only prefixed messages are trimmed; other zint texts are passed on whole.
    if ((text.startsWith("Error ") || text.startsWith("Warning ")) && colon > 0) text = text.mid(colon + 2);
    return text;
}

} // namespace

QString BarcodeErrorText(const QString& objectName, const QString& value, const QString& reason) {
    return QString("Barkod basılamadı: %1: %2 (%3)").arg(objectName, value, reason);
}

TBarcodeShape EncodeBarcode(TBarcodeType type, const QString& data, bool showText, const QString& objectName) {
    TBarcodeShape shape;
    // Empty data returns before any zint symbol is created, so nothing is drawn and nothing
    // throws.
    if (data.isEmpty()) return shape;

    TSymbolPtr symbol(ZBarcode_Create());
    if (!symbol) throw EReportError(BarcodeErrorText(objectName, data, "bellek yetersiz"));
    symbol->warn_level = WARN_FAIL_ALL; // a warning (a bad GS1 check digit) must not print
    symbol->show_hrt = showText ? 1 : 0;
    symbol->height = 50;
    QByteArray input = data.toUtf8();
    QString reason;
    switch (type) {
    case TBarcodeType::EAN13:
    case TBarcodeType::EAN8: {
        const bool ean13 = type == TBarcodeType::EAN13;
        reason = CheckEan(data, ean13 ? 13 : 8, ean13 ? "EAN-13" : "EAN-8");
        symbol->symbology = BARCODE_EANX;
        input = input.left(ean13 ? 12 : 7); // zint adds the check digit it has just been checked against
        break;
    }
    case TBarcodeType::GS1_128:
        symbol->symbology = BARCODE_GS1_128;
        symbol->input_mode = GS1_MODE;
        if (data.startsWith(u'('))
            symbol->input_mode |= GS1PARENS_MODE;
        else if (!data.startsWith(u'['))
            reason = "GS1 verisi (01)… ya da [01]… biçiminde olmalı";
        break;
    case TBarcodeType::CODE128:
        symbol->symbology = BARCODE_CODE128;
        symbol->input_mode = UNICODE_MODE;
        break;
    }
    // All validation reasons are raised here, after the switch, so zint never sees rejected data.
    if (!reason.isEmpty()) throw EReportError(BarcodeErrorText(objectName, data, reason));

    if (ZBarcode_Encode(symbol.get(), reinterpret_cast<const unsigned char*>(input.constData()), int(input.size())) !=
            0 ||
        ZBarcode_Buffer_Vector(symbol.get(), 0) != 0 || !symbol->vector)
        throw EReportError(BarcodeErrorText(objectName, data, ZintReason(*symbol)));

    const zint_vector& vector = *symbol->vector;
    // For example, a vector 190 units wide gives 95 modules.
    shape.WidthModules = vector.width / kUnitsPerModule;
    // The shortest rectangle is taken as an ordinary bar; a bar taller by more than half a unit
    // counts as a guard. With a shortest height of 45, a 50-unit bar is a guard and a 45.3-unit
    // bar is not.
    float shortest = 0;
    for (const zint_vector_rect* r = vector.rectangles; r; r = r->next)
        if (shortest == 0 || r->height < shortest) shortest = r->height;
    for (const zint_vector_rect* r = vector.rectangles; r; r = r->next)
        shape.Bars.push_back({r->x / kUnitsPerModule, r->width / kUnitsPerModule, r->height > shortest + 0.5f});
    for (const zint_vector_string* s = vector.strings; s; s = s->next)
        shape.Labels.push_back(
            {s->x / kUnitsPerModule, s->halign, QString::fromUtf8(reinterpret_cast<const char*>(s->text))});
    return shape;
}

} // namespace velmar::report
