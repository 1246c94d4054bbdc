#pragma once
// Printing prepared pages: the print dialog unless the template turns it off, else the template's
// printer or the default one, each sheet at the template's own page size.
#include "report/uReport.h"

class QPrinter;
class QWidget;

namespace velmar::report {

class TReportDialogs;

inline const QString kNoPrinterText = QStringLiteral("Yazıcı bulunamadı");

// Prints the report's prepared pages. Without pages shows "Yazdırılacak sayfa yok"; without a printer
// (and no dialog) "Yazıcı bulunamadı". True only when a job was sent in full: a cancelled dialog, an
// aborted or failed job never count as printed. Errors are shown, never thrown.
bool Print(TReport& report, QWidget* parent = nullptr, TReportDialogs* dialogs = nullptr);
// Paints every prepared page (within the printer's chosen range) onto `printer`; false on failure.
bool PaintToPrinter(const TReport& report, QPrinter& printer);

} // namespace velmar::report
