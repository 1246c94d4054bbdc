/*
 * Sends prepared pages to a printer. Print chooses the printer, either through the print dialog or
 * from the template's print options, and PaintToPrinter then draws the chosen range, giving each
 * page its own sheet size as the page layout.
 */
#include "report/ui/uReportPrint.h"

#include "report/ui/uReportDialogs.h"
#include "report/uReportRender.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>

namespace velmar::report {

namespace {

QPageLayout SheetLayout(const TPreparedPage& page) {
    // The sheet's exact size in mm with zero margins and portrait orientation; ExactMatch keeps a
    // custom size from being replaced by the nearest standard size.
    return QPageLayout(
        QPageSize(QSizeF(page.Width, page.Height), QPageSize::Millimeter, QString(), QPageSize::ExactMatch),
        QPageLayout::Portrait, QMarginsF(0, 0, 0, 0));
}

} // namespace

bool PaintToPrinter(const TReport& report, QPrinter& printer) {
    const auto& pages = report.PreparedPages();
    int from = 1, to = int(pages.size());
    // The range counts from 1 and applies only when the dialog set a page range; with 5 pages and
    // a range of 2 to 9, pages 2 to 5 print, and a toPage of 0 means through the last page.
    if (printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0) {
        from = std::max(1, printer.fromPage());
        to = std::min(to, printer.toPage() > 0 ? printer.toPage() : to);
    }
    // A range that starts past the last page ends here, before the painter opens the printer.
    if (from > to) return false;
    printer.setFullPage(true); // the origin is the sheet's corner, not the printable area's
    // The first layout must be set before begin() starts the first page; each later page sets its
    // layout before newPage().
    printer.setPageLayout(SheetLayout(pages[size_t(from - 1)]));
    QPainter painter;
    if (!painter.begin(&printer)) return false;
    for (int i = from; i <= to; ++i) {
        if (i > from) {
            printer.setPageLayout(SheetLayout(pages[size_t(i - 1)]));
            if (!printer.newPage()) return false;
        }
        PaintPage(painter, pages[size_t(i - 1)]);
    }
    return painter.end() && printer.printerState() != QPrinter::Aborted && printer.printerState() != QPrinter::Error;
}

bool Print(TReport& report, QWidget* parent, TReportDialogs* dialogs) {
    TQtReportDialogs qtDialogs;
    TReportDialogs& ask = dialogs ? *dialogs : qtDialogs;
    if (report.PreparedPages().empty()) {
        ask.ShowMessage(parent, kNoPagesText);
        return false;
    }
    const TPrintOptions& options = report.Model().PrintOptions;
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageLayout(SheetLayout(report.PreparedPages().front()));
    // A copy count of zero or below still prints one copy.
    printer.setCopyCount(std::max(1, options.Copies));
    printer.setDocName(report.FileName().isEmpty() ? "VelmarPay" : report.FileName());
    if (options.ShowDialog) {
        if (!ask.ExecPrintDialog(printer, parent)) return false;
    } else {
        const QPrinterInfo info =
            options.Printer.isEmpty() ? QPrinterInfo::defaultPrinter() : QPrinterInfo::printerInfo(options.Printer);
        if (info.isNull()) {
            ask.ShowMessage(parent, kNoPrinterText);
            return false;
        }
        printer.setPrinterName(info.printerName());
    }
    if (!PaintToPrinter(report, printer)) {
        ask.ShowMessage(parent, "Yazdırma başarısız oldu");
        return false;
    }
    return true;
}

} // namespace velmar::report
