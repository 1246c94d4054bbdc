/*
 * Shows prepared pages in a scrollable, zoomable window and runs printing and export from its
 * toolbar. TReportPreviewView keeps a pointer to one prepared page and a zoom, sizes itself to the
 * sheet plus a desk margin, and paints the page through PaintPage. TfrmReportPreview keeps the
 * current page index and zoom; navigation and zoom actions all go through GoToPage or SetZoom,
 * which clamp the value and call Refresh to hand the page to the view and update the page label.
 * ShowReport prepares the pages before building the window, because the window only reads them.
 */
#include "report/ui/uReportPreview.h"

#include "qt/uDialogSeam.h"

#include "report/ui/uReportDialogs.h"
#include "report/ui/uReportPrint.h"
#include "report/uReportRender.h"

#include <QAction>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolBar>
#include <QVBoxLayout>

namespace velmar::report {

namespace {
constexpr int kDeskMargin = 20;
constexpr double kMinZoom = 0.1, kMaxZoom = 8;
} // namespace

void TReportPreviewView::SetPage(const TPreparedPage* page, double zoom) {
    FPage = page;
    FZoom = zoom;
    // Millimetres times pixels per mm times zoom, rounded up: an A4 width of 210 mm at 96 dpi
    // (about 3.78 px/mm) and zoom 1 gives ceil(793.7) = 794 px. With no page the size is empty and
    // the widget is just the desk margins, 40 by 40.
    const QSize sheet = page ? QSize(int(std::ceil(page->Width * PixelsPerMm() * zoom)),
                                     int(std::ceil(page->Height * PixelsPerMm() * zoom)))
                             : QSize();
    // A fixed size lets the scroll area show scroll bars exactly when the sheet plus its margins
    // no longer fits the viewport.
    setFixedSize(sheet + QSize(2 * kDeskMargin, 2 * kDeskMargin));
    update();
}

void TReportPreviewView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor("#808080"));
    if (!FPage) return;
    const QRectF sheet(kDeskMargin, kDeskMargin, FPage->Width * PixelsPerMm() * FZoom,
                       FPage->Height * PixelsPerMm() * FZoom);
    // The shadow is drawn first and offset by 3 px, so the white sheet covers it except along the
    // right and bottom edges.
    painter.fillRect(sheet.translated(3, 3), QColor(0, 0, 0, 90));
    painter.fillRect(sheet, Qt::white);
    // After this translation and scale the page is painted with the sheet's top-left corner as its
    // origin.
    painter.translate(sheet.topLeft());
    painter.scale(FZoom, FZoom);
    PaintPage(painter, *FPage);
}

TfrmReportPreview::TfrmReportPreview(TReport& report, TReportDialogs& dialogs, QWidget* parent)
    : QDialog(parent), FReport(report), FDialogs(dialogs) {
    setObjectName("frmReportPreview");
    setWindowTitle("Önizleme");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QToolBar(this);
    bar->setObjectName("tbPreview");
    layout->addWidget(bar);
    const TPreviewOptions& options = report.Model().PreviewOptions;
    // Print and export actions always exist but are hidden unless the template's preview options
    // allow them; zoom and navigation are always shown.
    AddAction(bar, "actPrint", "Yazdır", &TfrmReportPreview::actPrintTriggered)->setVisible(options.AllowPrint);
    AddAction(bar, "actExportPdf", "PDF", &TfrmReportPreview::actExportPdfTriggered)->setVisible(options.AllowExport);
    AddAction(bar, "actExportPng", "PNG", &TfrmReportPreview::actExportPngTriggered)->setVisible(options.AllowExport);
    bar->addSeparator();
    AddAction(bar, "actZoomIn", "Yakınlaştır", &TfrmReportPreview::actZoomInTriggered);
    AddAction(bar, "actZoomOut", "Uzaklaştır", &TfrmReportPreview::actZoomOutTriggered);
    AddAction(bar, "actFitWidth", "Sayfa genişliği", &TfrmReportPreview::actFitWidthTriggered);
    AddAction(bar, "actFitPage", "Tüm sayfa", &TfrmReportPreview::actFitPageTriggered);
    bar->addSeparator();
    // The lambdas pass unclamped indices, such as -1 from the first page, and rely on GoToPage to
    // clamp them.
    connect(bar->addAction("|◀"), &QAction::triggered, this, [this] { GoToPage(0); });
    // addAction appends, so the action just added is the last in the bar's list and can be named
    // here.
    bar->actions().back()->setObjectName("actFirst");
    connect(bar->addAction("◀"), &QAction::triggered, this, [this] { GoToPage(FPage - 1); });
    bar->actions().back()->setObjectName("actPrior");
    lblPage = new QLabel(bar);
    lblPage->setObjectName("lblPage");
    bar->addWidget(lblPage);
    connect(bar->addAction("▶"), &QAction::triggered, this, [this] { GoToPage(FPage + 1); });
    bar->actions().back()->setObjectName("actNext");
    connect(bar->addAction("▶|"), &QAction::triggered, this,
            [this] { GoToPage(int(FReport.PreparedPages().size()) - 1); });
    bar->actions().back()->setObjectName("actLast");
    bar->addSeparator();
    connect(bar->addAction("Kapat"), &QAction::triggered, this, &QDialog::accept);
    bar->actions().back()->setObjectName("actClose");

    FScroll = new QScrollArea(this);
    FScroll->setAlignment(Qt::AlignCenter);
    FScroll->setBackgroundRole(QPalette::Dark);
    FView = new TReportPreviewView;
    FView->setObjectName("viewPage");
    FScroll->setWidget(FView);
    layout->addWidget(FScroll, 1);
    resize(900, 600);
    // Must run last, once FView and lblPage exist, because Refresh uses both.
    Refresh();
}

QAction* TfrmReportPreview::AddAction(QWidget* bar, const QString& name, const QString& text,
                                      void (TfrmReportPreview::*slot)()) {
    auto* action = new QAction(text, this);
    action->setObjectName(name);
    connect(action, &QAction::triggered, this, slot);
    bar->addAction(action);
    return action;
}

void TfrmReportPreview::SetZoom(double zoom) {
    // Repeated zooming in from 1 goes 1.25, 1.56 and so on; the ninth step is about 7.45 and the
    // tenth, 9.31, is clamped to 8.
    FZoom = std::clamp(zoom, kMinZoom, kMaxZoom);
    Refresh();
}

void TfrmReportPreview::GoToPage(int index) {
    // The std::max keeps the upper bound at 0 when there are no pages, so the clamp's bounds never
    // cross and the index stays 0.
    FPage = std::clamp(index, 0, std::max(0, int(FReport.PreparedPages().size()) - 1));
    Refresh();
}

void TfrmReportPreview::Refresh() {
    const auto& pages = FReport.PreparedPages();
    // FPage is used as an index only when pages exist; otherwise the view gets null and paints
    // just the desk.
    FView->SetPage(pages.empty() ? nullptr : &pages[size_t(FPage)], FZoom);
    // The label counts from 1 and reads "0 / 0" when there are no pages.
    lblPage->setText(QString(" %1 / %2 ").arg(pages.empty() ? 0 : FPage + 1).arg(pages.size()));
}

void TfrmReportPreview::actFitWidthTriggered() {
    const auto& pages = FReport.PreparedPages();
    if (pages.empty()) return;
    // The desk margins on both sides are taken from the viewport: at 900 px there are 860 px left,
    // and an A4 sheet of 793.7 px at zoom 1 gives a zoom of about 1.08.
    const double available = FScroll->viewport()->width() - 2 * kDeskMargin;
    SetZoom(available / (pages[size_t(FPage)].Width * FView->PixelsPerMm()));
}

void TfrmReportPreview::actFitPageTriggered() {
    const auto& pages = FReport.PreparedPages();
    if (pages.empty()) return;
    const auto& page = pages[size_t(FPage)];
    const double byWidth = (FScroll->viewport()->width() - 2 * kDeskMargin) / (page.Width * FView->PixelsPerMm());
    const double byHeight = (FScroll->viewport()->height() - 2 * kDeskMargin) / (page.Height * FView->PixelsPerMm());
    // The smaller of the two ratios is the one at which both the width and the height fit.
    SetZoom(std::min(byWidth, byHeight));
}

void TfrmReportPreview::actPrintTriggered() {
    Print(FReport, this, &FDialogs);
}

void TfrmReportPreview::actExportPdfTriggered() {
    QString path = FDialogs.GetSaveFileName(this, "PDF olarak kaydet", "etiket.pdf", "PDF (*.pdf)");
    if (path.isEmpty()) return;
    // The extension check ignores case, so a name already ending in ".PDF" is kept as typed.
    if (!path.endsWith(".pdf", Qt::CaseInsensitive)) path += ".pdf";
    try {
        // All prepared pages go into the PDF; a failure is shown as a message and the window stays
        // open.
        ExportPdf(FReport.PreparedPages(), path);
    } catch (const EReportError& e) {
        FDialogs.ShowMessage(this, e.Message());
    }
}

void TfrmReportPreview::actExportPngTriggered() {
    // Only the current page is exported, so it returns early when there is no page to take.
    if (FReport.PreparedPages().empty()) return;
    QString path = FDialogs.GetSaveFileName(this, "PNG olarak kaydet", "etiket.png", "PNG (*.png)");
    if (path.isEmpty()) return;
    if (!path.endsWith(".png", Qt::CaseInsensitive)) path += ".png";
    try {
        ExportPng(FReport.PreparedPages()[size_t(FPage)], path, 300);
    } catch (const EReportError& e) {
        FDialogs.ShowMessage(this, e.Message());
    }
}

void ShowReport(TReport& report, QWidget* parent, TReportDialogs* dialogs) {
    // The fallback dialogs live on the stack for the whole call, covering both the message and the
    // window.
    TQtReportDialogs qtDialogs;
    TReportDialogs& ask = dialogs ? *dialogs : qtDialogs;
    report.PrepareReport(true);
    if (report.PreparedPages().empty()) {
        ask.ShowMessage(parent, kNoPagesText);
        return;
    }
    TfrmReportPreview preview(report, ask, parent);
    // The window is maximised only when the template's preview options ask for it.
    if (report.Model().PreviewOptions.Maximized) preview.setWindowState(Qt::WindowMaximized);
    qt::ExecModal(preview);
}

} // namespace velmar::report
