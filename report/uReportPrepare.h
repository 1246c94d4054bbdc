#pragma once
// Preparing a report: the template's pages filled from the datasets into pages ready to paint. Objects
// come out with absolute positions in millimetres from the sheet's top-left corner, their texts
// expanded and formatted, handlers run, auto sizes applied and barcodes encoded.
#include "report/uReportBarcode.h"
#include "report/uReportModel.h"
#include "report/uReportText.h"

#include <memory>
#include <vector>

namespace velmar::report {

class TReportDataSet;

inline constexpr int kMaxPreparedPages = 10000;
// Inner gaps of text objects: 2 px across and 1 px down at 96 dpi.
inline constexpr double kTextGapX = 2 * 25.4 / 96, kTextGapY = 25.4 / 96;

struct TPreparedItem {
    std::unique_ptr<TReportObject> Object;
    std::shared_ptr<const TBarcodeShape> Barcode; // barcodes only
};

struct TPreparedPage {
    double Width = 0, Height = 0; // the sheet, mm
    std::vector<TPreparedItem> Items;
};

// A page without a band prints once, on the first record of every dataset (First, no Eof test). A page
// with a band walks its dataset from First to Eof, one band instance per record stacked downwards, a
// new sheet when the next does not fit; a dataset without records gives no page. More than
// kMaxPreparedPages pages, a band on a dataset not supplied, an unknown dataset in a text, script errors
// and barcodes that cannot print throw EReportError. `decimalSeparator` serves display formats whose
// object names none.
// Resolves one placed object (absolute mm) as a preparation does: texts expanded and formatted, auto
// sizes applied, a barcode encoded and checked against the sheet's edges. Throws EReportError.
void ResolveItem(TPreparedItem& item, double sheetWidth, double sheetHeight, const TDataSetLookup& lookup,
                 const QString& decimalSeparator);

std::vector<TPreparedPage> PreparePages(const TReportModel& model, const std::vector<TReportDataSet*>& dataSets,
                                        const QString& decimalSeparator);

} // namespace velmar::report
