/*
 * Turns a model and live datasets into prepared sheets. Run walks the pages in order: a page
 * without a band gives one sheet, and a page with a band gives one band instance per record of its
 * dataset, starting a new sheet whenever the next instance would not fit. Each sheet starts with a
 * fresh copy of the page's own objects. Every group of objects is cloned, bound to the script by
 * name, passed through its OnBeforePrint handlers, stripped of invisible objects and shifted to
 * sheet coordinates. ResolveItem then expands field references, sizes auto text and encodes
 * barcodes. Run moves the datasets' cursors and leaves them there.
 */
#include "report/uReportPrepare.h"

#include "report/uReportDataSet.h"
#include "report/uReportRender.h"
#include "report/uReportScript.h"
#include "report/uReportText.h"

#include <QHash>

namespace velmar::report {

namespace {

constexpr double kEpsilon = 0.005; // half of the model's 0.01 mm

class TPreparer {
public:
    // The script engine is created only when some object has a handler or the script has non-blank
    // text; otherwise FScript stays null and every script step is skipped.
    TPreparer(const TReportModel& model, const std::vector<TReportDataSet*>& dataSets, QString decimalSeparator)
        : FModel(model), FDataSets(dataSets), FDecimalSeparator(std::move(decimalSeparator)) {
        bool handlers = false;
        for (auto* o : model.AllObjects())
            handlers = handlers || !o->OnBeforePrint.isEmpty();
        if (handlers || !model.Script.trimmed().isEmpty())
            FScript = std::make_unique<TReportScript>(model.Script, model, dataSets);
    }

    std::vector<TPreparedPage> Run() {
        // Every dataset is rewound, not only those bound to bands.
        for (auto* dataSet : FDataSets)
            dataSet->First();
        for (const auto& page : FModel.Pages) {
            if (!page.Band) {
                StartSheet(page);
                continue;
            }
            TReportDataSet* dataSet = Find(page.Band->DataSet);
            if (!dataSet)
                throw EReportError(
                    QString("Veri bandı bilinmeyen veri kümesine bağlı: \"%1\"").arg(page.Band->DataSet));
            // For A4 portrait with 10 mm margins: 297 - 10 - 10 = 277 mm.
            const double printable = page.SheetHeight() - page.MarginTop - page.MarginBottom;
            // Checked up front: a band that cannot fit on an empty sheet would overflow every
            // sheet it starts.
            if (page.Band->Top + page.Band->Height > printable + kEpsilon)
                throw EReportError("Veri bandı sayfaya sığmıyor");
            dataSet->First();
            // The first record always opens a sheet; a dataset with no records gives this page no
            // sheet at all, so its own objects do not print.
            bool open = false;
            double y = 0;
            while (!dataSet->Eof()) {
                // With Top 20, Height 10 and 277 mm printable, records sit at y = 20, 30, … 260.
                // That is 25 per sheet, because the next one at 270 would end at 280 mm.
                if (!open || y + page.Band->Height > printable + kEpsilon) {
                    StartSheet(page);
                    open = true;
                    y = page.Band->Top;
                }
                // y is measured from the printable area, so the margins are added to place the
                // instance on the sheet.
                AddGroup(page, page.Band->Objects, page.MarginLeft, page.MarginTop + y);
                y += page.Band->Height;
                dataSet->Next();
            }
        }
        // FPages is moved out, so a preparer is good for one Run.
        return std::move(FPages);
    }

private:
    const TReportModel& FModel;
    const std::vector<TReportDataSet*>& FDataSets;
    QString FDecimalSeparator;
    std::unique_ptr<TReportScript> FScript;
    std::vector<TPreparedPage> FPages;

    TReportDataSet* Find(const QString& name) const {
        for (auto* d : FDataSets)
            if (d->Name() == name) return d;
        return nullptr;
    }

    void StartSheet(const TReportPage& page) {
        // Throws before the sheet is added, once kMaxPreparedPages sheets exist.
        if (int(FPages.size()) >= kMaxPreparedPages)
            throw EReportError(QString("Rapor %1 sayfayı aşıyor, hazırlama durduruldu").arg(kMaxPreparedPages));
        FPages.emplace_back();
        FPages.back().Width = page.SheetWidth();
        FPages.back().Height = page.SheetHeight();
        AddGroup(page, page.Objects, page.MarginLeft, page.MarginTop);
    }

    // One instance of a group of objects (the page's, or one band's): cloned, handlers run, resolved.
    void AddGroup(const TReportPage& page, const TObjectList& objects, double originX, double originY) {
        // Handlers change these clones, never the template.
        std::vector<std::unique_ptr<TReportObject>> instances;
        QHash<QString, TReportObject*> byName;
        for (const auto& o : objects) {
            instances.push_back(o->Clone());
            // Keyed by the template's names. QHash::insert keeps the last clone when a name
            // repeats.
            byName.insert(o->Name, instances.back().get());
        }
        // The script sees only this group's clones, and the binding is cleared again at the end.
        if (FScript) FScript->Bind(byName);
        for (auto& instance : instances) {
            // The handler runs before the Visible check, so it can hide the object. It also runs
            // before the origin is added, so it sees group-relative coordinates.
            if (FScript && !instance->OnBeforePrint.isEmpty()) FScript->RunHandler(instance->OnBeforePrint, *instance);
            if (!instance->Visible) continue;
            instance->Left += originX;
            instance->Top += originY;
            TPreparedItem item;
            // The moved-from pointer left in instances is never read again; clones that were
            // skipped die with the vector.
            item.Object = std::move(instance);
            Resolve(page, item);
            FPages.back().Items.push_back(std::move(item));
        }
        if (FScript) FScript->Bind({});
    }

    TDataSetLookup Lookup() const {
        // Captures this, so the lookup is valid only while the preparer lives.
        return [this](const QString& name) { return Find(name); };
    }

    void Resolve(const TReportPage& page, TPreparedItem& item) {
        ResolveItem(item, page.SheetWidth(), page.SheetHeight(), Lookup(), FDecimalSeparator);
    }
};

} // namespace

void ResolveItem(TPreparedItem& item, double sheetWidth, double sheetHeight, const TDataSetLookup& lookup,
                 const QString& decimalSeparator) {
    TReportObject& object = *item.Object;
    if (object.Kind() == TObjectKind::Text) {
        auto& text = static_cast<TTextObject&>(object);
        // The object's own separator wins over the caller's.
        const QString separator = text.DecimalSeparator.isEmpty() ? decimalSeparator : text.DecimalSeparator;
        std::function<QString(const QString&)> format;
        // Without a display format, an empty std::function is passed and values stay as read.
        if (!text.DisplayFormat.isEmpty())
            format = [&](const QString& value) { return FormatDisplay(value, text.DisplayFormat, separator); };
        text.Text = ExpandText(text.Text, lookup, text.Name, format);
        if (text.AutoWidth) {
            text.WordWrap = false; // one line, as measured
            // Measured as one unbroken line. With right alignment, width 40 and text 30, Left
            // moves 10 mm right; centred, it moves 5 mm.
            const double width = MeasureText(text, text.Text, 0).width();
            // Grows away from the alignment edge: right-aligned text keeps its right edge.
            if (text.HAlign == THAlign::Right) text.Left += text.Width - width;
            if (text.HAlign == THAlign::Center) text.Left += (text.Width - width) / 2;
            text.Width = width;
        }
        // Done after any width change. The wrap width is 0 when wrapping is off.
        if (text.AutoHeight) text.Height = MeasureText(text, text.Text, text.WordWrap ? text.Width : 0).height();
    } else if (object.Kind() == TObjectKind::Barcode) {
        auto& barcode = static_cast<TBarcodeObject&>(object);
        barcode.Data = ExpandText(barcode.Data, lookup, barcode.Name);
        auto shape =
            std::make_shared<TBarcodeShape>(EncodeBarcode(barcode.Type, barcode.Data, barcode.ShowText, barcode.Name));
        // An empty shape skips sizing and the bounds check but is still stored on the item.
        if (!shape->Empty()) {
            const double length = shape->WidthModules * ModuleMm(barcode.Zoom);
            const bool upright = barcode.Rotation == 0 || barcode.Rotation == 180;
            // The bars run along Width at 0 or 180 degrees and along Height at 90 or 270, so
            // AutoWidth sets whichever one the bars lie along.
            if (barcode.AutoWidth) (upright ? barcode.Width : barcode.Height) = length;
            // The bars' real length is checked even without AutoWidth, against the whole sheet,
            // since the origin was already added.
            const double right = barcode.Left + (upright ? length : barcode.Width);
            const double bottom = barcode.Top + (upright ? barcode.Height : length);
            if (barcode.Left < -kEpsilon || barcode.Top < -kEpsilon || right > sheetWidth + kEpsilon ||
                bottom > sheetHeight + kEpsilon)
                throw EReportError(BarcodeErrorText(barcode.Name, barcode.Data, "çubuklar sayfa kenarını aşıyor"));
        }
        item.Barcode = std::move(shape);
    }
}

// Throws EReportError for a band on an unknown dataset, a band taller than the printable area, too
// many sheets or bars past the sheet edge.
std::vector<TPreparedPage> PreparePages(const TReportModel& model, const std::vector<TReportDataSet*>& dataSets,
                                        const QString& decimalSeparator) {
    return TPreparer(model, dataSets, decimalSeparator).Run();
}

} // namespace velmar::report
