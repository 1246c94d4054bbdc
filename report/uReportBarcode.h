#pragma once
// Barcodes through zint: the data is checked for the type (never silently corrected or switched to
// another symbology) and encoded into bars measured in modules, drawn later at any resolution.
#include "report/uReportModel.h"

#include <QString>

#include <vector>

namespace velmar::report {

struct TBarcodeShape {
    struct TBar {
        double X, Width; // modules from the symbol's left edge
        bool Guard;      // EAN guard bars reach down into the text line
    };
    struct TLabel {
        double X;   // modules; the anchor of the alignment
        int HAlign; // 0 centred on X, 1 starting at X, 2 ending at X
        QString Text;
    };
    double WidthModules = 0; // including the quiet zone zint lays out for the human-readable text
    std::vector<TBar> Bars;
    std::vector<TLabel> Labels; // empty without human-readable text
    bool Empty() const { return Bars.empty(); }
};

// The standard form of the error every barcode failure raises.
QString BarcodeErrorText(const QString& objectName, const QString& value, const QString& reason);

// Encodes `data` as `type`. Empty data gives an empty shape (nothing is drawn). Data the type cannot
// take throws EReportError "Barkod basılamadı: <object>: <value> (<reason>)".
TBarcodeShape EncodeBarcode(TBarcodeType type, const QString& data, bool showText, const QString& objectName);

// Width of one module in millimetres at the given zoom (zoom 1: 1/96 inch).
inline double ModuleMm(double zoom) {
    return zoom * 25.4 / 96.0;
}

} // namespace velmar::report
