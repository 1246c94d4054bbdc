/*
 * Paints prepared pages onto any QPainter in a world unit of 1/100 mm, and exports them as PNG or
 * PDF. PaintPage scales the painter from device dots to world units using the device's logical
 * resolution. It then passes each item to PaintItem inside its own save/restore, and PaintItem
 * dispatches on the object kind to the text, picture, barcode, line and rectangle painters.
 * ReportFont gives fonts a pixel size in world units, so text keeps its physical size on every
 * device. PaintBarcode instead drops to a bare device-dot transform so that every module covers
 * whole dots. RenderImage and ExportPdf only set up a device and call PaintPage.
 */
#include "report/uReportRender.h"

#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <cmath>

namespace velmar::report {

namespace {

// PDF resolution: a multiple of 96, so a module of zoom 1 is exactly 12 dots.
constexpr int kPdfDpi = 1152;

// Millimetres to world units: 12.5 mm becomes 1250.
double Units(double mm) {
    return mm * kUnitsPerMm;
}

// normalized() turns a negative width or height into a positive box: Left 20, Width -10 covers 10
// to 20 mm, i.e. 1000 to 2000 units.
QRectF UnitsRect(const TReportObject& o) {
    return QRectF(Units(o.Left), Units(o.Top), Units(o.Width), Units(o.Height)).normalized();
}

void PaintText(QPainter& painter, const TTextObject& text) {
    painter.setFont(ReportFont(text.Font));
    painter.setPen(text.Font.Color);
    // The inset is the same gap MeasureText adds on each side, so a box auto-sized from a
    // measurement holds exactly the measured text.
    const QRectF inner =
        UnitsRect(text).adjusted(Units(kTextGapX), Units(kTextGapY), -Units(kTextGapX), -Units(kTextGapY));
    painter.drawText(inner, TextFlags(text), text.Text);
}

// A picture without a decoded image paints nothing, not even its frame.
void PaintPicture(QPainter& painter, const TPictureObject& picture) {
    if (picture.Image.isNull()) return;
    QRectF target = UnitsRect(picture);
    // Fits the image inside the box and centres it: a 200×100 px image in a 40×40 mm box becomes
    // 40×20 mm, with 10 mm free above and below.
    if (picture.KeepAspect) {
        const QSizeF fitted = QSizeF(picture.Image.size()).scaled(target.size(), Qt::KeepAspectRatio);
        target = QRectF(target.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
    }
    painter.drawImage(target, picture.Image);
}

// Draws in device dots rather than world units, so bar widths are whole dots; `sheetWidth` in mm
// only limits how far the bars may run right.
void PaintBarcode(QPainter& painter, const TBarcodeObject& barcode, const TBarcodeShape& shape, double sheetWidth) {
    if (shape.Empty()) return;
    // Maps world units to device dots; it is read before the painter is reset so the object's
    // corner and the dot scale can be taken from it.
    const QTransform world = painter.worldTransform();
    // Device dots per world unit along each axis (the transform carries scale and translation only).
    const double scale = std::hypot(world.m11(), world.m12());
    const double moduleUnits = Units(ModuleMm(barcode.Zoom));
    // At least one dot per module. At 1152 dpi the scale is 1152 / 25.4 / 100 ≈ 0.4535, so a
    // zoom-1 module of 12 dots stays 12 dots.
    double moduleDots = std::max(1.0, std::round(moduleUnits * scale));
    const bool upright = barcode.Rotation == 0 || barcode.Rotation == 180;
    // Rounding up must not push the bars past the sheet's right edge.
    if (upright && Units(barcode.Left) * scale + shape.WidthModules * moduleDots > Units(sheetWidth) * scale + 0.5)
        moduleDots = std::max(1.0, std::floor(moduleUnits * scale));
    // Both extents are in dots: `length` along the bars' sequence, `across` the full box height
    // (or width when turned) including the text band.
    const double length = shape.WidthModules * moduleDots;                         // along the code, dots
    const double across = Units(upright ? barcode.Height : barcode.Width) * scale; // bar height with text, dots

    // The transform is reset to plain dots and the corner is rounded, so the first bar starts on a
    // whole dot and every later edge does too.
    painter.save();
    const QPointF corner = world.map(QPointF(Units(barcode.Left), Units(barcode.Top)));
    painter.setWorldTransform(QTransform());
    painter.translate(std::round(corner.x()), std::round(corner.y()));
    // Qt rotates clockwise about the origin, so each case shifts the origin first and the turned
    // code still fills the box below and right of the corner: at 90 the code runs down with its
    // bars reaching left, hence the shift by `across`.
    switch (barcode.Rotation) {
    case 90:
        painter.translate(across, 0);
        break;
    case 180:
        painter.translate(length, across);
        break;
    case 270:
        painter.translate(0, length);
        break;
    default:
        break;
    }
    painter.rotate(barcode.Rotation);

    const QFont font = ReportFont(barcode.Font);
    const QFontMetricsF metrics(font);
    // The font's metrics are in world units, so multiplying by `scale` gives dots; with no labels
    // the bars take the whole height.
    const double textBand = shape.Labels.empty() ? 0 : metrics.height() * scale;
    const double barHeight = std::max(1.0, std::round(across - textBand));
    // EAN guard bars reach down towards the digits but stop a module above their tops.
    const double digitTop = across - (metrics.descent() + metrics.capHeight()) * scale - moduleDots;
    // Guards reach at most five modules below the other bars and never past `digitTop`, and they
    // are never shorter than the bars. For example, barHeight 300 and moduleDots 12 give up to 360
    // dots.
    const double guardHeight = std::max(barHeight, std::min(barHeight + std::round(5 * moduleDots), digitTop));
    painter.setPen(Qt::NoPen);
    painter.setBrush(barcode.Color);
    // Bar positions and widths are in modules, so multiplying by the whole-dot module keeps every
    // edge on a dot.
    for (const auto& bar : shape.Bars)
        painter.drawRect(QRectF(bar.X * moduleDots, 0, bar.Width * moduleDots, bar.Guard ? guardHeight : barHeight));

    if (!shape.Labels.empty()) {
        painter.scale(scale, scale); // text in world units again, so the font keeps its size
        painter.setFont(font);
        painter.setPen(barcode.Font.Color);
        // The baseline sits one descent above the box's bottom, in world units again after the
        // scale above.
        const double baseline = across / scale - metrics.descent();
        for (const auto& label : shape.Labels) {
            const double x = label.X * moduleDots / scale;
            const double width = metrics.horizontalAdvance(label.Text);
            // HAlign 1 starts the label at its x, 2 ends it there, and any other value centres it.
            const double left = label.HAlign == 1 ? x : label.HAlign == 2 ? x - width : x - width / 2;
            painter.drawText(QPointF(left, baseline), label.Text);
        }
    }
    painter.restore();
}

} // namespace

// Case-insensitive lookup in the table below; an unknown name comes back unchanged with
// `forceBold` false. `forceBold` may be null.
QString FontFace(const QString& name, bool* forceBold) {
    static const struct {
        const char* Name;
        const char* Face;
        bool Bold;
    } kFaces[] = {{"Arial", "Liberation Sans", false},
                  {"Arial Black", "DejaVu Sans", true},
                  {"Times New Roman", "Liberation Serif", false},
                  {"Courier New", "Liberation Mono", false},
                  {"Segoe UI", "DejaVu Sans", false},
                  {"Tahoma", "DejaVu Sans", false},
                  {"Verdana", "DejaVu Sans", false}};
    for (const auto& f : kFaces)
        if (name.compare(f.Name, Qt::CaseInsensitive) == 0) {
            if (forceBold) *forceBold = f.Bold;
            return f.Face;
        }
    if (forceBold) *forceBold = false;
    return name;
}

QFont ReportFont(const TFontStyle& style) {
    bool forceBold = false;
    QFont font(FontFace(style.Name, &forceBold));
    // 96-dpi pixels to mm to world units, rounded and at least 1: 12 px is 3.175 mm, which is
    // 317.5 and rounds to 318 units.
    font.setPixelSize(std::max(1, int(std::lround(style.SizePx * 25.4 / 96 * kUnitsPerMm))));
    font.setBold(style.Bold || forceBold);
    font.setItalic(style.Italic);
    // Unhinted glyphs scale linearly, so what is measured here lays out the same on screen,
    // printer and PDF.
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setKerning(true);
    return font;
}

int TextFlags(const TTextObject& object) {
    // Any horizontal value other than Left and Center aligns right; any vertical value other than
    // Top and Center aligns bottom.
    int flags = object.HAlign == THAlign::Left     ? Qt::AlignLeft
                : object.HAlign == THAlign::Center ? Qt::AlignHCenter
                                                   : Qt::AlignRight;
    flags |= object.VAlign == TVAlign::Top      ? Qt::AlignTop
             : object.VAlign == TVAlign::Center ? Qt::AlignVCenter
                                                : Qt::AlignBottom;
    if (object.WordWrap) flags |= Qt::TextWordWrap;
    return flags;
}

// MeasureText lays the text out with the same font and flags as PaintText, then converts the size
// back to mm and adds the inner gaps.
QSizeF MeasureText(const TTextObject& object, const QString& text, double wrapWidth) {
    const QFontMetricsF metrics(ReportFont(object.Font));
    int flags = TextFlags(object);
    double width = 1e9;
    // With a wrap width the layout gets the box's inner width, at least one unit. Without one the
    // width is effectively unbounded and wrapping is cleared, so only explicit line breaks make
    // new lines.
    if (wrapWidth > 0) {
        width = std::max(1.0, Units(wrapWidth - 2 * kTextGapX));
    } else {
        flags &= ~Qt::TextWordWrap;
    }
    // Empty text is measured as a space, so an empty auto-height box still keeps one line's
    // height.
    const QRectF bounds = metrics.boundingRect(QRectF(0, 0, width, 1e9), flags, text.isEmpty() ? " " : text);
    // Painting clips to the object's box: a hundredth of a millimetre spare keeps the last glyph whole.
    return {bounds.width() / kUnitsPerMm + 2 * kTextGapX + 0.01, bounds.height() / kUnitsPerMm + 2 * kTextGapY + 0.01};
}

// The caller saves and restores around each call, because the painters below leave their pen,
// brush and transform changed.
void PaintItem(QPainter& painter, const TPreparedItem& item, double sheetWidth) {
    const TReportObject& object = *item.Object;
    switch (object.Kind()) {
    case TObjectKind::Text:
        PaintText(painter, static_cast<const TTextObject&>(object));
        break;
    case TObjectKind::Picture:
        PaintPicture(painter, static_cast<const TPictureObject&>(object));
        break;
    case TObjectKind::Barcode:
        // A barcode paints only with an encoded shape, which is absent when encoding failed in the
        // designer.
        if (item.Barcode) PaintBarcode(painter, static_cast<const TBarcodeObject&>(object), *item.Barcode, sheetWidth);
        break;
    case TObjectKind::Line: {
        const auto& line = static_cast<const TLineObject&>(object);
        // The pen width is in world units; flat caps end the line exactly at its two points. A
        // negative Width or Height makes the line point left or up.
        painter.setPen(QPen(line.Color, Units(line.LineWidth), Qt::SolidLine, Qt::FlatCap));
        painter.drawLine(QPointF(Units(line.Left), Units(line.Top)),
                         QPointF(Units(line.Left + line.Width), Units(line.Top + line.Height)));
        break;
    }
    case TObjectKind::Rectangle: {
        const auto& rect = static_cast<const TRectObject&>(object);
        // A frame width of zero or less draws no outline, only the fill.
        painter.setPen(rect.FrameWidth > 0 ? QPen(rect.FrameColor, Units(rect.FrameWidth)) : QPen(Qt::NoPen));
        painter.setBrush(rect.FillColor);
        painter.drawRect(UnitsRect(rect));
        break;
    }
    }
}

void PaintPage(QPainter& painter, const TPreparedPage& page) {
    painter.save();
    const QPaintDevice* device = painter.device();
    // Device dots per world unit: 1152 dpi gives about 0.4535, and 96 dpi about 0.0378.
    painter.scale(device->logicalDpiX() / 25.4 / kUnitsPerMm, device->logicalDpiY() / 25.4 / kUnitsPerMm);
    painter.setRenderHint(QPainter::Antialiasing, false); // crisp bars and frames
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // Each item gets a fresh save/restore, so a pen or brush set for one never leaks into the
    // next.
    for (const auto& item : page.Items) {
        painter.save();
        PaintItem(painter, item, page.Width);
        painter.restore();
    }
    painter.restore();
}

QImage RenderImage(const TPreparedPage& page, double dpi) {
    // Rounded sheet size in dots, at least 1: 50 mm at 300 dpi is 590.55, which rounds to 591
    // dots.
    const QSize size(std::max(1, int(std::lround(page.Width / 25.4 * dpi))),
                     std::max(1, int(std::lround(page.Height / 25.4 * dpi))));
    QImage image(size, QImage::Format_RGB32);
    // The image's resolution is set to the requested dpi because PaintPage reads the logical dpi
    // to scale; 300 dpi is 11811 dots per metre.
    const int dotsPerMeter = int(std::lround(dpi / 0.0254));
    image.setDotsPerMeterX(dotsPerMeter);
    image.setDotsPerMeterY(dotsPerMeter);
    image.fill(Qt::white);
    QPainter painter(&image);
    PaintPage(painter, page);
    return image;
}

void ExportPng(const TPreparedPage& page, const QString& path, double dpi) {
    // Throws when the image cannot be written to `path`.
    if (!RenderImage(page, dpi).save(path, "PNG")) throw EReportError("PNG yazılamadı: " + path);
}

// A negative `pageIndex` exports every page; any other index exports only that page, and an index
// out of range exports none.
void ExportPdf(const std::vector<TPreparedPage>& pages, const QString& path, int pageIndex) {
    QPdfWriter writer(path);
    writer.setResolution(kPdfDpi);
    writer.setCreator("VelmarPay");
    // Each page gets its own exact size, zero margins and no rotation, so the painter's origin is
    // the sheet's corner.
    auto layoutOf = [](const TPreparedPage& page) {
        return QPageLayout(
            QPageSize(QSizeF(page.Width, page.Height), QPageSize::Millimeter, QString(), QPageSize::ExactMatch),
            QPageLayout::Portrait, QMarginsF(0, 0, 0, 0));
    };
    QPainter painter;
    bool first = true;
    for (size_t i = 0; i < pages.size(); ++i) {
        // Skips pages other than the requested one.
        if (pageIndex >= 0 && int(i) != pageIndex) continue;
        writer.setPageLayout(layoutOf(pages[i]));
        // The layout must be set before begin() for the first page and before newPage() for the
        // later ones, so that each page takes its own size.
        if (first) {
            if (!painter.begin(&writer)) throw EReportError("PDF yazılamadı: " + path);
            first = false;
        } else {
            writer.newPage();
        }
        PaintPage(painter, pages[i]);
    }
    // end() is called only when a page was begun.
    if (!first) painter.end();
}

} // namespace velmar::report
