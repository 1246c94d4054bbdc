#pragma once
// One renderer for every output: a prepared page in millimetres painted onto any QPainter (preview,
// printer, PDF, image). Fonts keep their physical size, PDF text stays text, and barcode modules fall on
// whole device dots.
#include "report/uReportModel.h"
#include "report/uReportPrepare.h"

#include <QFont>
#include <QImage>
#include <QSizeF>

class QPainter;

namespace velmar::report {

// The renderer's world unit: 1/100 mm, fine enough that font metrics need no hinting.
inline constexpr double kUnitsPerMm = 100;

// The face a template's font name stands for here: Arial → Liberation Sans, Arial Black → DejaVu Sans
// Bold, Times New Roman → Liberation Serif, Courier New → Liberation Mono, Segoe UI, Tahoma and Verdana
// → DejaVu Sans; any other name is asked of fontconfig as it stands.
QString FontFace(const QString& name, bool* forceBold = nullptr);
// The font at its size in world units (96-dpi px × 25.4 / 96 mm).
QFont ReportFont(const TFontStyle& style);
// Size of the text laid out in the text object (wrapped at `wrapWidth` mm when > 0), in mm, gaps included.
QSizeF MeasureText(const TTextObject& object, const QString& text, double wrapWidth);
// Flags for QPainter::drawText of a text object.
int TextFlags(const TTextObject& object);

// Paints `page` with its top-left corner at the painter's origin. The painter's transform on entry maps
// device dots (a freshly begun painter); the renderer scales by the device's logical resolution.
void PaintPage(QPainter& painter, const TPreparedPage& page);
// Paints one object (absolute mm) in world units; used by the page painter and the designer.
void PaintItem(QPainter& painter, const TPreparedItem& item, double sheetWidth);

// The page as an image at `dpi` dots per inch, white background.
QImage RenderImage(const TPreparedPage& page, double dpi);
// All pages (or the one at `pageIndex`) into one PDF, each sheet its own size and never turned.
void ExportPdf(const std::vector<TPreparedPage>& pages, const QString& path, int pageIndex = -1);
void ExportPng(const TPreparedPage& page, const QString& path, double dpi);

} // namespace velmar::report
