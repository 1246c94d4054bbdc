#pragma once
// The preview window: prepared pages at true size (zoom 100 % = the sheet's real size on the screen),
// zoom in and out, fit width or page, page by page navigation, print and export to PDF or PNG as the
// template's preview options allow.
#include "report/uReport.h"

#include <QDialog>
#include <QWidget>

class QAction;
class QLabel;
class QScrollArea;

namespace velmar::report {

class TReportDialogs;

// One prepared page painted at a zoom, centred on a grey desk.
class TReportPreviewView : public QWidget {
    Q_OBJECT
public:
    explicit TReportPreviewView(QWidget* parent = nullptr) : QWidget(parent) {}
    void SetPage(const TPreparedPage* page, double zoom);
    double Zoom() const { return FZoom; }
    // Pixels per millimetre on this screen at zoom 1.
    double PixelsPerMm() const { return logicalDpiX() / 25.4; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const TPreparedPage* FPage = nullptr;
    double FZoom = 1;
};

class TfrmReportPreview : public QDialog {
    Q_OBJECT
public:
    // The report must have prepared pages and outlive the window.
    TfrmReportPreview(TReport& report, TReportDialogs& dialogs, QWidget* parent = nullptr);

    int CurrentPage() const { return FPage; } // from 0
    double Zoom() const { return FZoom; }
    void SetZoom(double zoom);
    void GoToPage(int index);

public slots:
    void actPrintTriggered();
    void actExportPdfTriggered();
    void actExportPngTriggered();
    void actZoomInTriggered() { SetZoom(FZoom * 1.25); }
    void actZoomOutTriggered() { SetZoom(FZoom / 1.25); }
    void actFitWidthTriggered();
    void actFitPageTriggered();

private:
    TReport& FReport;
    TReportDialogs& FDialogs;
    int FPage = 0;
    double FZoom = 1;
    QScrollArea* FScroll;
    TReportPreviewView* FView;
    QLabel* lblPage;

    QAction* AddAction(QWidget* bar, const QString& name, const QString& text, void (TfrmReportPreview::*slot)());
    void Refresh();
};

// Prepares the report afresh and shows it in the modal, maximised preview. No pages: the message
// "Yazdırılacak sayfa yok" and no window. Preparation errors throw EReportError.
void ShowReport(TReport& report, QWidget* parent = nullptr, TReportDialogs* dialogs = nullptr);

} // namespace velmar::report
